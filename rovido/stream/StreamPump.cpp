// The pump and the send path: every packet time the pump moves one packet
// of audio from the source side to the destination side through the
// destination codec, skipping what the silence detector calls silent; the
// send tick then puts an RTP header on each packet, protects it and sends it.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/threadpool/ThreadPool.h"
#include "rovido/base/CacheLines.h"
#include "platform/timers/Clock.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/RtpGlobals.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/stream/Stream.h"
#include "rovido/timers/LatenessTrace.h"

namespace RTP {

using Internal::_clIoData;
using Guard = std::lock_guard<clThreadSync>;

namespace {

uint64_t Now100ns() { return halvo::timers::NowMs() * 10000; }

struct SilenceNotice {
  RtpSilenceCallback callback;
  void* stream;
  bool silent;
};

}  // namespace

namespace {
// Where in a stream the lines a tick touches lie, as byte offsets of whole
// lines (a stream starts on a line), each once: the same for every stream,
// noted from the first one made.
static_assert(alignof(clRtpStream) == 64);
struct TickLines {
  static constexpr unsigned kMost = 48;
  uintptr_t offsets[kMost] = {};
  unsigned count = 0;
  void Add(const void* stream, const void* member, size_t bytes) {
    const auto from = static_cast<uintptr_t>(static_cast<const char*>(member) - static_cast<const char*>(stream));
    count = Internal::AddCacheLines(from, bytes, offsets, count, kMost);
  }
};
std::atomic<const TickLines*> gTickLines{nullptr};
}  // namespace

void clRtpStream::NoteTickLines() const {
  static const TickLines lines = [this] {
    TickLines l;
    // The lock, the per-tick fields, the stamps, the detector, the RTP
    // state, the queues, the latched source and what protection reads of
    // its binding: one run of lines.
    l.Add(this, &m_lock,
          static_cast<size_t>(reinterpret_cast<const char*>(&m_crypto) - reinterpret_cast<const char*>(&m_lock)) +
              m_crypto.HotBytes());
    // Each queue (its lists and counts), its codec and packet time.
    for (const Internal::_clIoQueue* q : {static_cast<const Internal::_clIoQueue*>(&m_src),
                                          static_cast<const Internal::_clIoQueue*>(&m_dst), &m_pool})
      l.Add(this, q, sizeof(Internal::_clIoQueue));
    l.Add(this, &m_src.codec, sizeof m_src.codec + sizeof m_src.packetMs);
    l.Add(this, &m_dst.codec, sizeof m_dst.codec + sizeof m_dst.packetMs);
    l.Add(this, &m_local.Record()->sock, sizeof(uint64_t));
    // The addresses' first bytes: family, port and host.
    l.Add(this, &m_remoteSys, sizeof(sockaddr_in6));
    l.Add(this, &m_source, sizeof m_source);
    return l;
  }();
  gTickLines.store(&lines, std::memory_order_release);
}

void clRtpStream::PrefetchTickState(const void* stream) {
  // Byte offsets only: nothing of the stream is read (its lock is not held,
  // and it may be gone), and a prefetch of a freed line is harmless.
  const TickLines* lines = gTickLines.load(std::memory_order_acquire);
  if (lines == nullptr) return;
  const auto* base = static_cast<const char*>(stream);
  for (unsigned i = 0; i < lines->count; ++i) __builtin_prefetch(base + lines->offsets[i], 1);
}

void clRtpStream::PrefetchRecord(const _clIoData* record) {
  if (record == nullptr) return;
  const auto* at = reinterpret_cast<const char*>(record);
  for (size_t offset = 0; offset < sizeof(_clIoData); offset += 64) __builtin_prefetch(at + offset, 1);
  __builtin_prefetch(at + sizeof(_clIoData) - 1, 1);
}

void clRtpStream::PrefetchQueueHeads(uint32_t packetBytes) const {
  // The audio of one packet at most: 20 ms of 16-bit PCM.
  constexpr uint32_t kDataBytes = 320;
  const _clIoData* first[3] = {m_src.Next(), m_dst.Next(), packetBytes != 0 ? m_pool.Next() : nullptr};
  // The records first, all together; their data once each record is read.
  for (const _clIoData* e : first) PrefetchRecord(e);
  // The last requests, which the application's next ones are linked after
  // (its links and its queue mark), asked for too.
  for (const _clIoData* last : {m_src.RememberedTail(), m_dst.RememberedTail()}) {
    if (last == nullptr) continue;
    __builtin_prefetch(last, 1);
    __builtin_prefetch(&last->queuedIn, 1);
  }
  for (int i = 0; i < 3; ++i) {
    const _clIoData* e = first[i];
    if (e == nullptr || e->data.buf == nullptr) continue;
    const uint32_t most = i == 2 ? packetBytes : kDataBytes;
    const uint32_t bytes = e->data.len < most ? e->data.len : most;
    for (uint32_t at = 0; at < bytes; at += 64) __builtin_prefetch(e->data.buf + at, 1);
  }
}

void clRtpStream::PumpRun(Internal::_clTimerCallback* record) {
  static_cast<Internal::_clRtpStreamTimerCallback*>(record)->owner->RunPumpTick();
}

void clRtpStream::RunPumpTick() {
  // The requests this tick finishes, in a chain of its own (no allocation a tick).
  _clIoData finished;
  {
    Guard guard(m_lock);
    if (!m_started || m_closing) return;
    m_tickNow100ns = 0;
    uint32_t turns = 1;
    uint64_t lateNs = 0;
    if (m_direction == 1) {
      lateNs = LateNs();
      turns = ReceiveTick(&finished, TurnsDue(lateNs));
    } else if (m_direction == 2) {
      SendTick(&finished);
    } else {
      return;
    }
    // Run by hand while still listed, the record is left where it is.
    if (m_pumpRecord.Timer() == nullptr) {
      // A receive turn the pool held back half the queue bound's packet
      // times goes to the pool as the sends do next time, ahead of the
      // other work: left behind them, its packets (read on time) would
      // reach the bound while the sends it pairs with go out on time. One
      // on time goes back behind the socket reports, so it does not
      // overtake its packet's; shorter hold-ups are the catch-up's to
      // make good, and do not put receive work in the sends' way.
      const uint64_t period = uint64_t{m_dst.packetMs} * 1000000;
      if (m_direction == 1) m_pumpRecord.SetRunsFirst(lateNs >= period * (kMaxQueuedPackets / 2));
      ScheduleNext(m_pumpRecord, m_dst.packetMs, m_pumpDue, turns);
    }
  }
  // The tick's finished requests go back to the application on this pool
  // thread, with no lock held.
  if (finished.GetAfter() == nullptr) return;
  Internal::RequestRecycler recycler;
  clRtpStream* const outer = std::exchange(Internal::tDelivering, this);
  Internal::RequestRecycler* const outerRecycler = std::exchange(Internal::tRecycler, &recycler);
  Internal::RtpIoDeliverEntries(&finished, &recycler);
  Internal::tDelivering = outer;
  Internal::tRecycler = outerRecycler;
}

// The schedule is kept on the timer's own clock, in nanoseconds: each turn
// is due one period after the last one was due (not after the pool ran it),
// at the first tick at or after that. A run the pool held up past the next
// tick therefore leaves the schedule where it was, a period that is not a
// multiple of the tick is carried exactly, and a turn whose tick has passed
// runs at the next tick (one packet a tick until the stream is on time
// again), so packets are never sent slow. A receive turn that stood for
// several packet times (it moved each of them) moves the schedule by as
// many. A stall of more than a second is not made good: the stream starts
// afresh from the tick that ran it.
constexpr uint64_t kCatchUpLimitNs = 1000000000;
void clRtpStream::ScheduleNext(Internal::_clTimerCallback& record, uint32_t periodMs, uint64_t& due, uint32_t turns) {
  if (periodMs == 0 || m_timer == nullptr) return;
  record.Resolution(static_cast<int>(periodMs));
  const uint64_t ran = record.FiredAtNs();
  if (due == 0 || ran > due + kCatchUpLimitNs) due = ran;
  due += uint64_t{periodMs} * 1000000 * turns;
  m_timer->AddTimerCallbackAt(&record, due);
}

uint64_t clRtpStream::LateNs() const {
  if (m_pumpDue == 0) return 0;
  // The clock now, not the tick that queued the run: a run the pool held
  // up is as late as the packets waiting for it.
  const uint64_t now = halvo::timers::NowNs();
  return now > m_pumpDue ? now - m_pumpDue : 0;
}

uint32_t clRtpStream::TurnsDue(uint64_t lateNs) const {
  const uint64_t period = uint64_t{m_dst.packetMs} * 1000000;
  if (period == 0 || lateNs > kCatchUpLimitNs) return 1;
  return 1 + static_cast<uint32_t>(lateNs / period);
}

bool clRtpStream::DetectSilence(uint32_t* silentBytes) {
  *silentBytes = 0;
  if (m_src.codec.SilenceDetect == nullptr) return false;
  const uint32_t n = m_src.BytesPerMs() * m_dst.packetMs;
  const int32_t ms = static_cast<int32_t>(m_src.packetMs);
  bool any = false;
  uint32_t examined = 0;
  _clIoData* q = m_src.GetFirst(false);
  for (;;) {
    bool changed = false, silent = false;
    uint32_t size = n;
    if (q == nullptr) {
      silent = m_src.codec.SilenceDetect(&m_silence, ms, &changed, nullptr, 0);
    } else {
      size = q->Unprocessed() < n ? q->Unprocessed() : n;
      silent = m_src.codec.SilenceDetect(&m_silence, ms, &changed, q->data.buf + q->done, size);
    }
    examined += size;
    if (silent) {
      *silentBytes += size;
      any = true;
    }
    if (changed && m_silenceCallback != nullptr) {
      auto* notice = new (std::nothrow) SilenceNotice{m_silenceCallback, m_handle, silent};
      if (notice != nullptr && !halvo::ProcessThreadPool().Submit([notice] {
            notice->callback(notice->stream, notice->silent);
            delete notice;
          }))
        delete notice;
    }
    if (!silent || examined >= n || q == nullptr) break;
    q = q->Next();
  }
  return any;
}

uint64_t clRtpStream::TickNow100ns() {
  if (m_tickNow100ns == 0) m_tickNow100ns = Now100ns();
  return m_tickNow100ns;
}

_clIoData* clRtpStream::NextSource() {
  if (m_closing || (m_direction != 1 && m_direction != 2)) return nullptr;
  _clIoData* q = m_src.GetFirst(false);
  if (q != nullptr && q->deadline == 0) {
    const uint32_t bpms = m_src.BytesPerMs();
    const uint64_t ms = bpms != 0 ? q->data.len / bpms : 0;
    q->deadline = TickNow100ns() + ms * 10000;
    q->tolerance = ms * static_cast<uint64_t>(RtpTuningGet().pcktFract4Silence) / 100 * 10000;
  }
  return q;
}

_clIoData* clRtpStream::DestinationHead() {
  if (m_closing) return nullptr;
  if (m_direction == 1) return m_dst.GetFirst(false);
  if (m_direction != 2) return nullptr;
  const uint32_t c = m_dst.BytesPerMs() * m_dst.packetMs;
  if (m_dst.Empty()) {
    _clIoData* b = TakePacketBuffer();
    if (b == nullptr) return nullptr;
    b->data.len = b->capacity < c ? b->capacity : c;
    m_dst.Append(b);
  }
  _clIoData* r = m_dst.GetFirst(false);
  const uint32_t len = r->capacity < c ? r->capacity : c;
  m_dst.pendingBytes = m_dst.pendingBytes - r->data.len + len;
  r->data.len = len;
  r->done = 0;
  return r;
}

void clRtpStream::CompleteSource(_clIoData* q) {
  m_src.CompleteFirst(q);
  if (m_direction != 2) return;
  // Lateness in 64 bits: the clock in 100-ns units passes 2^32 every seven minutes.
  if (TickNow100ns() <= q->deadline + q->tolerance) return;
  const RtpTuning tuning = RtpTuningGet();
  if (++m_lateCount <= static_cast<uint32_t>(tuning.maxLateSrcPckts)) return;
  const uint32_t p = m_dst.packetMs;
  if ((tuning.perfSettings & 2) != 0 && p < static_cast<uint32_t>(tuning.maxRtpPacketSizeMs)) {
    m_dst.packetMs = p * 2;
    cltrace(RTP_TRACE_DEBUG, "clStream %p packet size reset to %lu ms after %lu(%d) missed packets",
            static_cast<void*>(this), static_cast<unsigned long>(m_dst.packetMs),
            static_cast<unsigned long>(m_lateCount), tuning.maxLateSrcPckts);
  }
  m_lateCount = 0;
}

void clRtpStream::ConsumeSource(uint32_t bytes) {
  while (bytes != 0) {
    _clIoData* q = NextSource();
    if (q == nullptr) break;
    const uint32_t take = q->Unprocessed() < bytes ? q->Unprocessed() : bytes;
    q->done += take;
    bytes -= take;
    if (q->done < q->data.len) break;
    CompleteSource(q);
  }
}

void clRtpStream::TraceStatistics(uint32_t c, uint32_t d) {
  char local[96] = "??", remote[96] = "??";
  if (WinSockAddrFamily(m_local.Record()->addr) != 0) RtpAddrToString(m_local.Record(), true, local, sizeof local);
  if (m_direction == 2) RtpAddrToString(&m_remote, true, remote, sizeof remote);
  const bool in = m_direction == 1;
  cltrace(RTP_TRACE_WARNING,
          "RTP stream direction: %s\n    LIP: %s (codec %d)\n    RIP: %s (codec: %d)\n"
          "    avg. missed packets (per sec.) dst: %d src: %d\n    avg. bytes trashed (per packet) dst: %d src: %d\n"
          "    last dst packet size: %d required: %d\n    last src packet size: %d required: %d",
          in ? "ToApp" : "ToNwk", local, in ? m_dst.Tag() : m_src.Tag(), remote, in ? m_src.Tag() : m_dst.Tag(),
          static_cast<int>(m_missedDst / 10), static_cast<int>(m_missedSrc / 10), static_cast<int>(m_avgDstDropped),
          static_cast<int>(m_avgSrcDropped), static_cast<int>(m_lastDstSize), static_cast<int>(c),
          static_cast<int>(m_lastSrcSize), static_cast<int>(d));
}

uint32_t clRtpStream::Pump(uint32_t silentBytes) {
  const uint32_t p = m_dst.packetMs;
  const uint32_t c = m_dst.BytesPerMs() * p;
  uint32_t d = m_src.BytesPerMs() * p;
  _clIoData* q = NextSource();
  _clIoData* r = DestinationHead();
  if (q != nullptr && r == nullptr) {
    SkipSource(d);
    return 0;
  }
  if (c == 0) return 0;
  uint32_t sum = 0;
  bool firstRound = true;
  for (;;) {
    if (r == nullptr || r->data.buf == nullptr || q == nullptr || q->data.buf == nullptr) break;
    const uint32_t silent = firstRound ? silentBytes : 0;
    firstRound = false;
    if (silent >= d) {
      cltrace(RTP_TRACE_DEBUG, "### SILENCE (%s), SKIP %u BYTES ###", m_direction == 1 ? "In" : "Out", d);
      ConsumeSource(d);
      m_dst.CompleteFirst(r);
      return sum;
    }
    DWORD source = q->Unprocessed() < d ? q->Unprocessed() : d;
    const uint32_t free = r->data.len > r->done ? r->data.len - r->done : 0;
    DWORD room = (c - sum) < free ? (c - sum) : free;
    const WORD tag = m_src.Tag();
    DWORD produced = 0;
    if (m_dst.codec.ConvertFromFormat != nullptr && source != 0 && room != 0)
      produced = m_dst.codec.ConvertFromFormat(&tag, q->data.buf + q->done, &source, r->data.buf + r->done, &room);
    else
      source = 0;
    if (produced == 0 && source == 0) break;  // nothing moves: no endless round
    q->done = q->done + source < q->data.len ? q->done + source : q->data.len;
    d -= source < d ? source : d;
    if (q->done >= q->data.len) {
      CompleteSource(q);
      q = NextSource();
    }
    r->done = r->done + produced < r->data.len ? r->done + produced : r->data.len;
    sum += produced;
    if (r->done >= r->data.len) {
      m_dst.CompleteFirst(r);
      r = DestinationHead();
      if (sum < c) continue;
      return sum;
    }
    if (sum < c) continue;
    m_dst.CompleteFirst(r);
    return sum;
  }
  if (r == nullptr || r->data.buf == nullptr) ++m_missedDst;
  if (q == nullptr || q->data.buf == nullptr) ++m_missedSrc;
  m_avgDstDropped = m_avgDstDropped == 0 ? c : (m_avgDstDropped + c) / 2;
  if (d != 0) m_avgSrcDropped = m_avgSrcDropped == 0 ? d : (m_avgSrcDropped + d) / 2;
  ++m_ticksSinceReport;
  if (static_cast<uint64_t>(m_ticksSinceReport) * p >= 10000) {
    if (RtpTraceWanted(RTP_TRACE_WARNING)) TraceStatistics(c, d);
    m_missedDst = m_missedSrc = m_avgDstDropped = m_avgSrcDropped = m_ticksSinceReport = 0;
    m_lastSrcSize = m_lastDstSize = 0;
  }
  SkipSource(d);
  if (r != nullptr) m_dst.CompleteFirst(r);
  return sum;
}

void clRtpStream::SendTick(_clIoData* finished) {
  const uint32_t p = m_dst.packetMs;
  ++m_tickCount;
  // The protection's state and the socket's record (cold, each of a
  // thousand) come into the cache while the pump converts the audio.
  m_crypto.Prefetch();
  if (m_local.HasSocket()) halvo::net::UdpPrefetch(static_cast<int>(m_local.Socket()));
  // The packet: its RTP header, the audio and the authentication tag.
  PrefetchQueueHeads(12 + m_dst.BytesPerMs() * p + 16);
  uint32_t silent = 0;
  DetectSilence(&silent);
  Pump(silent);
  const uint32_t c = m_dst.BytesPerMs() * p;
  uint32_t lastSent = 0;
  bool stamped = false;
  while (_clIoData* packet = m_dst.TakeCompleted()) {
    const uint32_t size = packet->capacity < c ? packet->capacity : c;
    uint32_t n = packet->data.len;
    auto* bytes = reinterpret_cast<uint8_t*>(packet->data.buf);
    if (n == 0 || n > size || !m_local.HasSocket()) {
      cltrace(RTP_TRACE_DEBUG, "--- No data OUT (%d) or no socket (0x%x) ---", static_cast<int>(n),
              static_cast<unsigned>(m_local.Socket()));
      if (!stamped) m_rtp.UpdateRtpTimeStamp(8 * p);
      stamped = true;
      ReturnPacketBuffer(packet);
      continue;
    }
    if (n < size && m_dst.codec.SilenceFill != nullptr) {
      m_dst.codec.SilenceFill(&m_silence, bytes + n, size - n);
      n = size;
    }
    m_rtp.UpdateRtpTimeStamp(8 * p);
    stamped = true;
    uint32_t length = m_rtp.BuildRtpHeader(bytes, n, m_dst.Tag());
    if (length > packet->capacity) length = packet->capacity;
    // A packet that cannot be protected is dropped, never sent in the clear or empty.
    if (!m_crypto.Protect(bytes, &length, packet->capacity)) {
      ReturnPacketBuffer(packet);
      lastSent = 0;
      continue;
    }
    packet->data.len = length;
    packet->buffer = bytes;
    packet->length = length;
    // A connected socket's packets carry no address: none is copied.
    packet->peerLength = m_sendConnected ? 0 : m_remoteSysLength;
    if (packet->peerLength != 0 && packet->peerLength <= sizeof packet->peer)
      std::memcpy(&packet->peer, &m_remoteSys, packet->peerLength);
    packet->generation = m_generation;
    ++m_ioOutstanding;
    bool sentNow = false;
    const uint32_t error = halvo::net::UdpPostSend(static_cast<int>(m_local.Socket()), packet, &sentNow);
    if (error == 0) {
      HALVO_LATENESS(send, m_pumpRecord.FiredAtNs());
      ++m_packetsSent;
      lastSent = length;
      if (sentNow) {
        --m_ioOutstanding;
        m_counting.CountTransferredBytes(m_perf.get(), false, length);
        ReturnPacketBuffer(packet);
      }
    } else {
      --m_ioOutstanding;
      if (!ReportSocketError(packet, error, 0)) delete packet;
      lastSent = 0;
    }
  }
  m_dst.completedBytes = 0;
  if (lastSent == 0) {
    m_rtp.MarkerBitSet();
    m_counting.CountMissedPacket(m_perf.get());
  }
  if (m_src.FirstCompleted() != nullptr) m_src.DetachCompleted(finished);
}

void clRtpStream::SendCompletion(_clIoData* packet) {
  Guard guard(m_lock);
  m_counting.CountTransferredBytes(m_perf.get(), false, packet->data.len);
  ReturnPacketBuffer(packet);
}

}  // namespace RTP
