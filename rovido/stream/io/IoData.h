#pragma once
// The one record all audio of a stream travels in: a network packet buffer,
// an application read or write request, or the head of a queue. A record is
// in one list at a time (a pending list, a completed list, the free pool, a
// chain handed to delivery) or, for a packet buffer, with the socket while
// an operation on it is outstanding.
//
// Queues have no lock: the owning stream's lock guards them.
#include <cstdint>

#include "platform/net/CompletionUdp.h"
#include "rovido/base/list/List.h"
#include "rovido/codec/RtpCodec.h"
#include "rovido/stream/RtpCallbacks.h"

namespace RTP {
class clRtpStream;
}

namespace RTP::Internal {

struct WSABUF {
  uint32_t len;  // bytes of data in the buffer
  char* buf;
};

enum : int32_t { kIoPacket = 0, kIoRead = 1, kIoWrite = 2 };

class _clIoData : public cl2List, public halvo::net::UdpOperation {
 public:
  _clIoData() = default;
  _clIoData(const _clIoData&) = delete;
  _clIoData& operator=(const _clIoData&) = delete;
  // Frees an owned buffer and unlinks the record.
  ~_clIoData() override;

  // Unlinks e (null: this record) from its list, as cl2List::Remove does,
  // and forgets the queue it was appended to.
  cl2List* Remove(cl2List* e = nullptr);

  // The record that holds an operation block handed to the socket layer.
  static _clIoData* FromOperation(halvo::net::UdpOperation* op) { return static_cast<_clIoData*>(op); }
  // The next record of the list this one is in (null at the end).
  _clIoData* Next() const { return static_cast<_clIoData*>(GetAfter()); }
  uint32_t Unprocessed() const { return data.len > done ? data.len - done : 0; }

  uint32_t status = 0;
  void* stream = nullptr;
  void* userA = nullptr;  // the connection's handle
  void* userB = nullptr;  // the session's handle
  uint64_t deadline = 0;  // 100-ns units; 0 while not set
  uint64_t tolerance = 0;
  int32_t kind = kIoPacket;
  bool silence = false;      // a read delivered as silence; a packet buffer holding a silence fill
  bool lossCounted = false;  // a received packet already counted as lost (part of it was skipped)
  bool ownsBuffer = false;
  uint32_t capacity = 0;
  WSABUF data{0, nullptr};
  uint32_t done = 0;
  void* userParam = nullptr;
  RtpEndpointCallback callbackA = nullptr;
  RtpDataCallback callbackB = nullptr;
  RtpConnCallback callbackC = nullptr;
  RtpSessionCallback callbackD = nullptr;
  RtpSessionCallback callbackE = nullptr;  // never set by the library
  RTP::clRtpStream* owner = nullptr;
  uint32_t generation = 0;  // the owner's socket this operation was posted on
  bool posted = false;      // a receive posted to the socket (not one handed in by InjectReceived)
  class _clIoQueue* queuedIn = nullptr;  // the queue that linked the record in, while it is there
};

// A network packet buffer: 2048 bytes of room in a 2080-byte block aligned to 32.
class _clIoRtpData : public _clIoData {
 public:
  static constexpr uint32_t kCapacity = 2048;
  static constexpr uint32_t kBlock = 2080;
  _clIoRtpData();
  ~_clIoRtpData() override;
};

// A queue: the queue heads the pending list; completed entries wait in a
// second list for delivery or reuse. Only the two list heads and the counts,
// together: a stream's tick goes through each of its queues, every one cold.
class _clIoQueue : public cl2List {
 public:
  _clIoQueue();
  // Unlinks both lists; the entries are not freed (CleanAll does that).
  ~_clIoQueue() override;
  _clIoQueue(const _clIoQueue&) = delete;
  _clIoQueue& operator=(const _clIoQueue&) = delete;

  void Append(_clIoData* entry);
  // Links entry at the front (the free pool reuses the most recent buffer first).
  void Prepend(_clIoData* entry);
  _clIoData* GetFirst(bool remove);
  // The first pending entry (null when none).
  _clIoData* Next() const { return static_cast<_clIoData*>(GetAfter()); }
  // Takes a pending entry out wherever it sits; its bytes leave the pending count.
  void Unlink(_clIoData* entry);
  // The first pending entry (which the caller passes) moves to the completed
  // list; its length becomes min(done, capacity) and done 0.
  void CompleteFirst(_clIoData* entry);
  // Consumes n bytes from the front of the pending list; returns the bytes
  // not yet consumed.
  uint32_t SkipBytes(uint32_t n);
  // Deletes every pending and completed entry.
  void CleanAll();
  // Moves the completed entries, in order, to the end of chain's list.
  void DetachCompleted(_clIoData* chain);
  _clIoData* FirstCompleted() const { return static_cast<_clIoData*>(completed.GetAfter()); }
  _clIoData* TakeCompleted();
  bool Empty() const { return GetAfter() == nullptr; }
  // The pending entries, counted as they are linked and unlinked (no walk).
  unsigned PendingCount() const { return m_pendingCount; }
  // The entry an append links after, as last remembered: for asking the
  // cache only (it may have left the queue, or been freed).
  const _clIoData* RememberedTail() const { return m_tail; }

  // Unlinks the pending entries (deleting them with destroy).
  unsigned Clean(bool destroy);

  cl2List completed;
  uint32_t pendingBytes = 0;
  uint32_t completedBytes = 0;

 private:
  friend class _clIoData;
  // The last pending entry, so an append does not walk the list; null when
  // not known (found by a walk then).
  _clIoData* m_tail = nullptr;
  unsigned m_pendingCount = 0;  // entries that name this queue as theirs
  void Forget(_clIoData* entry);
  void Link(_clIoData* entry);
};

// Inline: each packet passes through these several times.
inline void _clIoQueue::Forget(_clIoData* entry) {
  if (m_tail == entry) m_tail = nullptr;
  entry->queuedIn = nullptr;
  if (m_pendingCount > 0) --m_pendingCount;
}

inline cl2List* _clIoData::Remove(cl2List* e) {
  auto* entry = e != nullptr ? static_cast<_clIoData*>(e) : this;
  if (entry->queuedIn != nullptr) entry->queuedIn->Forget(entry);
  return cl2List::Remove(entry);
}

inline _clIoData* _clIoQueue::GetFirst(bool remove) {
  auto* first = static_cast<_clIoData*>(GetAfter());
  if (first != nullptr && remove) {
    first->Remove();
    pendingBytes -= first->data.len < pendingBytes ? first->data.len : pendingBytes;
  }
  return first;
}

// One side of a stream: a queue with the codec record of the side's format.
class _clIoInfo : public _clIoQueue {
 public:
  _clIoInfo(const WAVEFORMATEX* format, uint32_t packetMs);
  ~_clIoInfo() override;
  // Gives back the codec in use and takes the one of format's tag (zero when none).
  const clRtpCodec& SetCodec(const WAVEFORMATEX* format);
  WORD Tag() const { return codec.format.wFormatTag; }
  // Average bytes per second of the side's format, divided by 1000 (bytes per ms).
  uint32_t BytesPerMs() const { return codec.format.nAvgBytesPerSec / 1000; }

  clRtpCodec codec{};
  uint32_t packetMs = 0;
};

// The user parameter that marks a record carrying a socket failure.
extern const char kRtpReservedParam;
inline void* RtpReservedParam() { return const_cast<char*>(&kRtpReservedParam); }

// Read and write request records a delivery is done with, kept for the
// requests the application queues again from its callbacks on the same
// thread (one a packet time): no allocation per request. Lives for one
// delivery; what is not taken again is freed with it.
class RequestRecycler {
 public:
  RequestRecycler() = default;
  RequestRecycler(const RequestRecycler&) = delete;
  RequestRecycler& operator=(const RequestRecycler&) = delete;
  ~RequestRecycler();
  // Keeps an unlinked read or write request; false (the caller frees it)
  // when r is anything else or the recycler is full.
  bool Keep(_clIoData* r);
  // A kept record, as freshly made as a new one; null when none is left.
  _clIoData* Take();

 private:
  static constexpr int kSlots = 8;
  _clIoData* m_slots[kSlots] = {};
  int m_count = 0;
};

// Delivers a chain (the entries after head), each through its first callback,
// deletes each entry and the head; returns the number delivered. No lock held.
unsigned RtpIoDeliver(_clIoData* head);
// The same for a head the caller keeps: the entries are delivered and
// deleted (or, with a recycler, kept in it before their callback runs, so
// the callback's next request can reuse them), the head left empty.
unsigned RtpIoDeliverEntries(_clIoData* head, RequestRecycler* recycler = nullptr);
// Queues delivery of chain as a pool work item; when it cannot be queued the
// entries are deleted undelivered. Does nothing for an empty chain.
void RtpIoDeliverLater(_clIoData* chain);

}  // namespace RTP::Internal
