// The receive path: socket completions, the source check, SRTP, the RTP
// header check, the bounded source queue, the no-data watchdog and the
// receive tick that fills the application's read requests.
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/threadpool/ThreadPool.h"
#include "platform/timers/Clock.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/RtpGlobals.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/stream/Stream.h"

namespace RTP {

using Internal::_clIoData;
using Guard = std::lock_guard<clThreadSync>;

namespace {

// True when a and b name the same host (and, with ports, the same port); b
// is an IPv4 or IPv6 socket address (a stream's remote or latched source).
bool SameSource(const halvo::net::UdpPeer& a, const sockaddr& b, bool ports) {
  if (a.any.sa_family != b.sa_family) return false;
  if (b.sa_family == AF_INET) {
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return a.v4.sin_addr.s_addr == y.sin_addr.s_addr && (!ports || a.v4.sin_port == y.sin_port);
  }
  if (b.sa_family == AF_INET6) {
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return std::memcmp(&a.v6.sin6_addr, &y.sin6_addr, sizeof y.sin6_addr) == 0 &&
           (!ports || a.v6.sin6_port == y.sin6_port);
  }
  return false;
}

}  // namespace

void clRtpStream::CompletionRoutine(uint32_t error, uint32_t bytes, halvo::net::UdpOperation* op) {
  _clIoData* io = _clIoData::FromOperation(op);
  clRtpStream* stream = io->owner;
  // No timer looked ahead for a datagram: the stream's lines the receive
  // path reads are asked for at once, not missed one after another.
  PrefetchTickState(stream);
  io->data.len = bytes < io->capacity ? bytes : io->capacity;
  if (error != 0 || stream->m_closing) {
    stream->SocketErrorCompletion(io, error, bytes);
  } else if (stream->m_direction == 1) {
    stream->ReceiveCompletion(io, io->posted);
  } else if (stream->m_direction == 2) {
    stream->SendCompletion(io);
  } else {
    Guard guard(stream->m_lock);
    if (stream->m_buffersInUse > 0) --stream->m_buffersInUse;
    delete io;
  }
  // Last: the stream may be freed as soon as nothing is outstanding.
  --stream->m_ioOutstanding;
}

void clRtpStream::ReceiveAhead(const halvo::net::UdpOperation* op) {
  // A posted receive is the stream's own record, and the stream outlives
  // its outstanding records: only addresses are taken from them here.
  const auto* io = static_cast<const _clIoData*>(op);
  PrefetchTickState(io->owner);
  // The first bytes of the buffer the system copies the datagram into:
  // 20 ms of G.711 with its RTP header and SRTP tag fit.
  constexpr uint32_t kAheadBytes = 256;
  const auto* at = static_cast<const char*>(op->buffer);
  for (uint32_t offset = 0; offset < kAheadBytes && offset < op->length; offset += 64) __builtin_prefetch(at + offset, 1);
}

bool clRtpStream::SourceAllowed(const _clIoData* packet) {
  // Once the far end's address is known only its packets are taken; before
  // that the stream keeps to the first source that sent a valid packet.
  if (m_remoteSysLength != 0 && IsValidAddress(m_remote.addr))
    return SameSource(packet->peer, reinterpret_cast<const sockaddr&>(m_remoteSys), false);
  if (m_haveSource) return SameSource(packet->peer, m_source.any, true);
  return true;
}

// The packet that makes room in a full queue: the oldest silence fill, else
// the oldest packet the pump has not begun (cutting into the one it is
// halfway through would lose the rest of it unseen).
_clIoData* clRtpStream::OldestDroppable() {
  _clIoData* oldestAudio = nullptr;
  for (_clIoData* q = m_src.GetFirst(false); q != nullptr; q = q->Next()) {
    if (q->done != 0) continue;
    if (q->silence) return q;
    if (oldestAudio == nullptr) oldestAudio = q;
  }
  return oldestAudio;
}

// A bounded queue: a flood or a sender faster than real time costs the
// oldest audio, counted, instead of memory. A silence fill never pushes out
// audio, and only audio pushed out counts as dropped.
void clRtpStream::QueueReceived(_clIoData* packet) {
  if (packet->silence && m_src.PendingCount() >= kMaxQueuedPackets) {
    ReturnPacketBuffer(packet);
    return;
  }
  while (m_src.PendingCount() >= kMaxQueuedPackets) {
    _clIoData* victim = OldestDroppable();
    if (victim == nullptr) break;
    if (!victim->silence && !victim->lossCounted) ++m_rxDrops.queueBound;
    m_src.Unlink(victim);
    ReturnPacketBuffer(victim);
  }
  m_src.Append(packet);
}

// Source audio no read takes in its packet time is gone: each received
// packet it cuts into counts once as dropped, so the application can tell
// loss from silence.
void clRtpStream::SkipSource(uint32_t bytes) {
  if (m_direction == 1) {
    uint32_t left = bytes;
    for (_clIoData* q = m_src.GetFirst(false); q != nullptr && left != 0; q = q->Next()) {
      const uint32_t unread = q->Unprocessed();
      if (unread == 0) continue;
      if (!q->silence && !q->lossCounted) {
        q->lossCounted = true;
        ++m_rxDrops.unread;
      }
      left -= unread < left ? unread : left;
    }
  }
  m_src.SkipBytes(bytes);
}

void clRtpStream::ReceiveCompletion(_clIoData* packet, bool fromSocket) {
  Guard guard(m_lock);
  // The protection's state comes into the cache while the packet is checked,
  // and the free buffer the next receive is posted with too.
  m_crypto.Prefetch();
  if (fromSocket) PrefetchRecord(m_pool.Next());
  const bool current = packet->generation == m_generation;
  if (fromSocket && current) {
    m_receivePosted = false;
    // Datagrams the system dropped before this one (its buffer was full) are lost audio too.
    m_rxDrops.socket += packet->socketDrops - m_socketDropsSeen;
    m_socketDropsSeen = packet->socketDrops;
  }
  if (fromSocket) m_counting.CountTransferredBytes(m_perf.get(), true, packet->data.len);
  if ((!m_started && !m_opened) || m_closing || (fromSocket && !current)) {
    ++m_rxDrops.inactive;
    ReturnPacketBuffer(packet);
    return;
  }
  uint32_t length = packet->data.len;
  auto* bytes = reinterpret_cast<uint8_t*>(packet->data.buf);
  if (!SourceAllowed(packet)) {
    cltrace(RTP_TRACE_DEBUG, "RTP Rx: packet from another source than the stream's.");
    ++m_rxDrops.foreign;
    length = 0;
  }
  if (length != 0 && m_crypto.Wanted() && !m_crypto.Unprotect(bytes, &length, packet->capacity)) {
    ++m_rxDrops.unprotect;
    length = 0;
  }
  if (length != 0) {
    uint32_t payload = 0;
    RtpRxResult why = RtpRxResult::kBadHeader;
    const bool accepted = m_rtp.StripRtpHdr(bytes, length, &payload, &why, halvo::timers::NowMs()) != nullptr;
    // Audio the sequence check refused once the source was proved is lost
    // audio too, not silence.
    m_rxDrops.sequence += std::exchange(m_rtp.receive.refusedAudio, 0);
    // Packets the sequence numbers say never came: loss on the way, for
    // the counters and the application alike.
    for (uint32_t gap = static_cast<uint32_t>(std::exchange(m_rtp.receive.missed, 0)); gap != 0; --gap) {
      ++m_rxMissed;
      m_counting.CountMissedPacket(m_perf.get());
    }
    if (why == RtpRxResult::kBadHeader || why == RtpRxResult::kBadLength || why == RtpRxResult::kBadPadding)
      ++m_rxDrops.header;
    if (why == RtpRxResult::kForeignSsrc) ++m_rxDrops.ssrc;
    if (why == RtpRxResult::kLate) ++m_rxDrops.late;
    if (!m_haveSource && (why == RtpRxResult::kAccepted || why == RtpRxResult::kFirstPacket ||
                          why == RtpRxResult::kBadSequence)) {
      m_source = packet->peer;
      m_haveSource = true;
    }
    length = accepted ? payload : 0;
  }
  if (length != 0) {
    packet->data.len = length < packet->capacity ? length : packet->capacity;
    const uint32_t bpms = m_src.BytesPerMs();
    const int32_t ms = bpms != 0 ? static_cast<int32_t>(length / bpms) : 0;
    m_noDataCountdown = m_noDataReset = ms + ms * RtpTuningGet().pcktFract4Silence / 100;
    QueueReceived(packet);
    ++m_packetsQueued;
  } else {
    ReturnPacketBuffer(packet);
  }
  if (fromSocket) PostReceive();
}

void clRtpStream::InjectReceived(const void* data, uint32_t length, const sockaddr_storage& from,
                                 socklen_t fromLength) {
  _clIoData* packet = nullptr;
  uint32_t n = 0;
  {
    Guard guard(m_lock);
    packet = TakePacketBuffer();
    if (packet == nullptr) return;
    n = length < packet->capacity ? length : packet->capacity;
    if (n != 0) std::memcpy(packet->data.buf, data, n);
    const size_t kept = fromLength < sizeof packet->peer ? fromLength : sizeof packet->peer;
    packet->peer = {};
    std::memcpy(&packet->peer, &from, kept);
    packet->peerLength = static_cast<socklen_t>(kept);
    packet->generation = m_generation;
    ++m_ioOutstanding;
  }
  // The same way in as a datagram from the socket.
  CompletionRoutine(0, n, packet);
}

void clRtpStream::SocketErrorCompletion(_clIoData* packet, uint32_t error, uint32_t) {
  Guard guard(m_lock);
  const bool current = packet->generation == m_generation;
  if (m_direction == 1 && current && packet->posted) m_receivePosted = false;
  if (m_closing) {
    cltrace(RTP_TRACE_DEBUG, "clRtpStream %p trash rtp buffer: %p on socket error: 0x%x", static_cast<void*>(this),
            static_cast<void*>(packet), error);
    if (m_buffersInUse > 0) --m_buffersInUse;
    delete packet;
    return;
  }
  cltrace(RTP_TRACE_DEBUG, "clRtpStream (%s) socket (0x%x) error: 0x%x", m_direction == 1 ? "IN" : "OUT",
          static_cast<unsigned>(m_local.Socket()), error);
  if (!m_started || !current) {
    // A stopped stream's socket was closed: its operations come back aborted.
    ReturnPacketBuffer(packet);
    return;
  }
  if (!ReportSocketError(packet, error, 0)) delete packet;
  // A receiving stream that kept its socket goes on receiving.
  if (m_direction == 1 && m_local.HasSocket()) PostReceive();
}

void clRtpStream::NoDataRun(Internal::_clTimerCallback* record) {
  static_cast<Internal::_clRtpStreamTimerCallback*>(record)->owner->NoDataCheck();
}

void clRtpStream::NoDataCheck() {
  Guard guard(m_lock);
  if (m_direction != 1 || !m_started || m_closing) return;
  const int32_t p = static_cast<int32_t>(m_src.packetMs);
  m_noDataCountdown -= p;
  if (m_noDataCountdown <= 0) {
    // Not counted as missed: the far end may simply be silent or done; a
    // packet lost on the way shows as a gap in the sequence numbers.
    cltrace(RTP_TRACE_DEBUG, "+++ No data  IN +++");
    if (_clIoData* packet = TakePacketBuffer()) {
      uint32_t n = m_src.BytesPerMs() * static_cast<uint32_t>(p);
      if (n > packet->capacity) n = packet->capacity;
      if (m_src.codec.SilenceFill != nullptr) m_src.codec.SilenceFill(&m_silence, packet->data.buf, n);
      packet->data.len = n;
      packet->silence = true;
      QueueReceived(packet);
    }
    m_noDataCountdown = m_noDataReset;
  }
  ScheduleNext(m_noDataRecord, static_cast<uint32_t>(p), m_noDataDue);
}

uint32_t clRtpStream::ReceiveTick(_clIoData* finished, uint32_t turns) {
  ++m_tickCount;
  PrefetchQueueHeads(0);  // the pool's buffers wait for the socket, not for this tick
  // A receive that found no buffer is posted again here.
  if (!m_receivePosted) PostReceive();
  ReceiveRound(finished);
  // The packet times that passed while the run waited, and those an earlier
  // late run owed: each moves a waiting packet now, in order, so a backlog
  // drains at the stream's first turn instead of one packet a tick until the
  // queue bound drops the oldest. One with no packet or no read yet stays
  // owed rather than handing the application silence or skipping audio.
  uint32_t extra = turns - 1 + m_rxOwed;
  while (extra != 0 && m_src.PendingCount() != 0 && !m_dst.Empty()) {
    ReceiveRound(finished);
    --extra;
  }
  m_rxOwed = extra < kMaxQueuedPackets ? extra : kMaxQueuedPackets;
  while (_clIoData* used = m_src.TakeCompleted()) ReturnPacketBuffer(used);
  m_src.completedBytes = 0;
  return turns;
}

void clRtpStream::ReceiveRound(_clIoData* finished) {
  uint32_t silent = 0;
  const bool anySilent = DetectSilence(&silent);
  Pump(silent);
  if (m_dst.FirstCompleted() == nullptr) return;
  // The round's reads follow those of earlier rounds on the chain.
  _clIoData* before = finished;
  while (before->Next() != nullptr) before = before->Next();
  m_dst.DetachCompleted(finished);
  _clIoData* last = nullptr;
  for (_clIoData* r = before->Next(); r != nullptr; r = r->Next()) {
    if (anySilent) r->silence = true;
    last = r;
  }
  const uint32_t c = m_dst.BytesPerMs() * m_dst.packetMs;
  const uint32_t size = last->capacity < c ? last->capacity : c;
  if (last->data.len < size && m_dst.codec.SilenceFill != nullptr && last->data.buf != nullptr) {
    m_dst.codec.SilenceFill(&m_silence, last->data.buf + last->data.len, size - last->data.len);
    last->data.len = size;
  }
}

}  // namespace RTP
