/*
 * Keeps a stream's audio records in counted queues and hands the finished ones to the
 * application's callbacks. A record waits in the pending list, gathers progress in its done count,
 * moves to the completed list, is detached onto a chain and is delivered from there, directly or
 * on a pool thread. A pending record points back at its queue, so removing or destroying it
 * corrects that queue's tail and entry count, while the byte counts are kept by the queue's own
 * methods. Nothing here takes a lock.
 */
#include "rovido/stream/io/IoData.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "platform/threadpool/ThreadPool.h"
#include "rovido/codec/CodecManager.h"

namespace RTP::Internal {

// Only the address serves as the mark; the value is not read.
const char kRtpReservedParam = 0;

_clIoData::~_clIoData() {
  if (queuedIn != nullptr) queuedIn->Forget(this);
  if (ownsBuffer) std::free(data.buf);
  data = {0, nullptr};
  capacity = 0;
  done = 0;
}

_clIoRtpData::_clIoRtpData() {
  void* block = std::aligned_alloc(32, kBlock);
  if (block != nullptr) {
    std::memset(block, 0, kBlock);
    data = {kCapacity, static_cast<char*>(block)};
    capacity = kCapacity;
  }
}

_clIoRtpData::~_clIoRtpData() {
  // The constructor leaves ownsBuffer false, so the base destructor, which runs next, does not
  // free this block a second time.
  std::free(data.buf);
  data = {0, nullptr};
}

_clIoQueue::_clIoQueue() = default;

_clIoQueue::~_clIoQueue() {
  Clean(false);
  completed.Clean(false);
}

void _clIoQueue::Link(_clIoData* entry) {
  entry->queuedIn = this;
  ++m_pendingCount;
}

unsigned _clIoQueue::Clean(bool destroy) {
  // The back pointers are cleared first: with destroy set, each entry's destructor would otherwise
  // call Forget on this queue in the middle of the clean. pendingBytes is left alone here;
  // CleanAll resets it.
  for (auto* e = static_cast<_clIoData*>(GetAfter()); e != nullptr; e = e->Next()) e->queuedIn = nullptr;
  m_tail = nullptr;
  m_pendingCount = 0;
  return cl2List::Clean(destroy);
}

void _clIoQueue::Append(_clIoData* entry) {
  entry->Remove();
  // The remembered tail is used only while it is still this queue's last entry.
  _clIoData* last = m_tail;
  if (last == nullptr || last->queuedIn != this || last->GetFlink() != nullptr || last->GetBlink() == nullptr) {
    last = nullptr;
    for (auto* e = static_cast<_clIoData*>(GetAfter()); e != nullptr; e = e->Next()) last = e;
  }
  if (last != nullptr) last->SetAfter(entry);
  else SetFirst(entry);
  Link(entry);
  m_tail = entry;
  pendingBytes += entry->data.len;
}

void _clIoQueue::Prepend(_clIoData* entry) {
  entry->Remove();
  const bool wasEmpty = GetAfter() == nullptr;
  SetFirst(entry);
  Link(entry);
  // In a queue that already had entries the tail does not change. If it was unknown it stays so
  // until the next Append walks the list.
  if (wasEmpty) m_tail = entry;
  pendingBytes += entry->data.len;
}

void _clIoQueue::Unlink(_clIoData* entry) {
  if (entry == nullptr || entry->queuedIn != this) return;
  entry->Remove();
  // Stops at zero rather than wrapping if the record's length changed after it was counted: 100
  // pending bytes less a length of 160 gives 0.
  pendingBytes -= entry->data.len < pendingBytes ? entry->data.len : pendingBytes;
}

void _clIoQueue::CompleteFirst(_clIoData* entry) {
  if (entry == nullptr || entry != GetAfter()) return;
  // Must come before data.len is rewritten, because it takes the full old length off pendingBytes.
  // A record of length 320 and capacity 320 with 160 done lowers pendingBytes by 320, raises
  // completedBytes by 160 and ends with length 160.
  GetFirst(true);
  completed.SetLast(entry);
  completedBytes += entry->done;
  entry->data.len = entry->done < entry->capacity ? entry->done : entry->capacity;
  entry->done = 0;
}

// With two untouched records of 160 bytes, skipping 200 completes the first, leaves done at 40 in
// the second and returns 120. Bytes asked for beyond the last record are dropped, and n of 0 only
// reports what is left.
uint32_t _clIoQueue::SkipBytes(uint32_t n) {
  while (n != 0) {
    _clIoData* first = GetFirst(false);
    if (first == nullptr) break;
    const uint32_t left = first->Unprocessed();
    if (n < left) {
      first->done += n;
      break;
    }
    first->done = first->data.len;
    CompleteFirst(first);
    n -= left;
  }
  _clIoData* first = GetFirst(false);
  const uint32_t consumed = first != nullptr ? first->done : 0;
  return pendingBytes > consumed ? pendingBytes - consumed : 0;
}

void _clIoQueue::CleanAll() {
  Clean(true);
  completed.Clean(true);
  pendingBytes = 0;
  completedBytes = 0;
}

_clIoData* _clIoQueue::TakeCompleted() {
  auto* first = static_cast<_clIoData*>(completed.GetAfter());
  if (first != nullptr) first->Remove();
  return first;
}

void _clIoQueue::DetachCompleted(_clIoData* chain) {
  while (_clIoData* e = TakeCompleted()) chain->SetLast(e);
  completedBytes = 0;
}

_clIoInfo::_clIoInfo(const WAVEFORMATEX* format, uint32_t ms) : packetMs(ms) {
  if (format != nullptr) RtpCodecSideSet(&codec, format);
}

_clIoInfo::~_clIoInfo() {
  if (codec.format.wFormatTag != 0) RtpCodecSideRelease(&codec);
}

const clRtpCodec& _clIoInfo::SetCodec(const WAVEFORMATEX* format) {
  if (codec.format.wFormatTag != 0) RtpCodecSideRelease(&codec);
  // Zeroing the tag marks the side as holding no codec, so a null format does not lead to a second
  // release later.
  std::memset(&codec, 0, sizeof codec);
  if (format != nullptr) RtpCodecSideSet(&codec, format);
  return codec;
}

unsigned RtpIoDeliver(_clIoData* head) {
  const unsigned count = RtpIoDeliverEntries(head);
  delete head;
  return count;
}

RequestRecycler::~RequestRecycler() {
  while (m_count > 0) delete m_slots[--m_count];
}

bool RequestRecycler::Keep(_clIoData* r) {
  // Only the plain records of application requests: packet buffers and
  // records carrying a socket failure own or point at other memory.
  if (m_count == kSlots || (r->kind != kIoRead && r->kind != kIoWrite) || r->ownsBuffer ||
      typeid(*r) != typeid(_clIoData))
    return false;
  m_slots[m_count++] = r;
  return true;
}

_clIoData* RequestRecycler::Take() {
  if (m_count == 0) return nullptr;
  _clIoData* r = m_slots[--m_count];
  // Nothing of the request it carried may reach the next one.
  r->~_clIoData();
  // Rebuilding in place is sound because Keep accepts only records of exactly this type; the
  // storage still came from new, so a later delete works as usual.
  return ::new (r) _clIoData();
}

unsigned RtpIoDeliverEntries(_clIoData* head, RequestRecycler* recycler) {
  unsigned count = 0;
  if (head == nullptr) return 0;
  while (auto* r = static_cast<_clIoData*>(head->GetAfter())) {
    head->Remove(r);
    // An owned buffer is freed with its record, so the application may use it only during the
    // callback; a failed record passes null instead.
    void* buffer = (r->status != 0 && r->ownsBuffer) ? nullptr : r->data.buf;
    void* param = r->userParam;
    if (param == RtpReservedParam()) {
      buffer = nullptr;
      param = nullptr;
    }
    // The callback gets copies: the record may be reused by a request the
    // callback itself queues.
    const uint32_t length = r->data.len;
    const uint32_t status = r->status;
    const bool silence = r->silence;
    const int32_t kind = r->kind;
    void* const stream = r->stream;
    void* const userA = r->userA;
    void* const userB = r->userB;
    const RtpEndpointCallback a = r->callbackA;
    const RtpDataCallback b = r->callbackB;
    const RtpConnCallback c = r->callbackC;
    const RtpSessionCallback d = r->callbackD;
    const RtpSessionCallback e = r->callbackE;
    const bool kept = recycler != nullptr && recycler->Keep(r);
    if (a != nullptr) {
      a(userA, stream, status, buffer, length, param, silence, kind);
    } else if (b != nullptr) {
      b(stream, status, buffer, length, param, silence);
    } else if (c != nullptr) {
      c(userA, stream, status, buffer, length, param, silence);
    } else if (d != nullptr) {
      d(userB, userA, stream, status, buffer, length, param, silence);
    } else if (e != nullptr) {
      e(userB, userA, stream, status, buffer, length, param, silence);
    }
    // Deleted only after the callback, which may still be reading the record's owned buffer. A
    // record with no callback set is dropped here and counted all the same.
    if (!kept) delete r;
    ++count;
  }
  return count;
}

// Takes over the chain on every path, so the caller must not touch it afterwards; an empty chain's
// head is deleted at once.
void RtpIoDeliverLater(_clIoData* chain) {
  if (chain == nullptr) return;
  if (chain->GetAfter() == nullptr) {
    delete chain;
    return;
  }
  if (!halvo::ProcessThreadPool().Submit([chain] { RtpIoDeliver(chain); })) {
    chain->Clean(true);
    delete chain;
  }
}

}  // namespace RTP::Internal
