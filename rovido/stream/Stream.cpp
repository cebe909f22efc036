#include "rovido/stream/Stream.h"

#include <sched.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/threadpool/ThreadPool.h"
#include "platform/timers/Clock.h"
#include "rovido/base/LibraryState.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/Engine.h"
#include "rovido/engine/LocalAddrTable.h"
#include "rovido/engine/RtpGlobals.h"
#include "rovido/qos/RtpQos.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/shared/PortPool.h"
#include "rovido/stream/session/Session.h"

namespace RTP {

using Internal::_clIoData;
using Internal::_clIoRtpData;
using Guard = std::lock_guard<clThreadSync>;

namespace {

const char* AddrText(const sRTPAddrInfo* a, char* buffer, size_t size) {
  if (a == nullptr || WinSockAddrFamily(a->addr) == 0 || RtpAddrToString(a, true, buffer, size) == nullptr) return "??";
  return buffer;
}

std::atomic<unsigned> gStreamsAlive{0};

}  // namespace

namespace Internal {
// The stream whose tick is delivering finished requests on this thread.
thread_local clRtpStream* tDelivering = nullptr;
thread_local RequestRecycler* tRecycler = nullptr;
}  // namespace Internal

clRtpStream* clRtpStream::ReferenceDelivering(void* handle) {
  clRtpStream* stream = Internal::tDelivering;
  // The tick runs from the stream's own timer record, whose destruction
  // waits for it: the object outlives the delivery. A stream closed
  // meanwhile (or a closed library) goes the slow way and is refused there.
  if (stream == nullptr || handle == nullptr || stream->m_handle != handle) return nullptr;
  stream->AddRef();
  if (stream->m_closing.load() || !RovIdoLibraryIsOpen()) {
    stream->Release();
    return nullptr;
  }
  return stream;
}

clRtpStream::clRtpStream(int direction, const WAVEFORMATEX* srcFormat, uint32_t srcMs, const WAVEFORMATEX* dstFormat,
                         uint32_t dstMs)
    : clRtpTspIdObject(RTP_HANDLE_STREAM),
      m_direction(direction),
      m_src(srcFormat, srcMs),
      m_dst(dstFormat, dstMs),
      m_pumpRecord(this, &clRtpStream::PumpRun),
      m_noDataRecord(this, &clRtpStream::NoDataRun) {
  std::memset(&m_remote, 0, sizeof m_remote);
  m_remote.sock = kRtpInvalidSocket;
  m_remote.ai.ai_addr = m_remote.addr;
  if (m_dst.codec.SilenceDetectorCreate != nullptr) m_dst.codec.SilenceDetectorCreate(&m_silence, 0, 0, 0);
  NoteTickLines();
  m_pumpRecord.SetPrefetcher(&clRtpStream::PrefetchTickState, this);
  m_noDataRecord.SetPrefetcher(&clRtpStream::PrefetchTickState, this);
  ++gStreamsAlive;
}

unsigned clRtpStream::Alive() { return gStreamsAlive; }

clRtpStream::~clRtpStream() {
  --gStreamsAlive;
  {
    Guard guard(m_lock);
    StopPerf();
    m_pool.CleanAll();
    m_src.CleanAll();
    m_dst.CleanAll();
    cltrace(RTP_TRACE_DEBUG, "~clRtpStream this=%p type=%s RTP pkts: get=%d allocated=%d", static_cast<void*>(this),
            m_direction == 1 ? "In " : "Out", m_buffersInUse, m_buffersAllocated);
  }
  RemoveRecords();
}

void clRtpStream::Attach(clRtpConn* conn, void* connHandle, RtpConnCallback c, void* sessionHandle,
                         RtpSessionCallback d) {
  Guard guard(m_lock);
  m_conn = conn;
  m_userA = connHandle;
  m_callbackC = c;
  m_userB = sessionHandle;
  m_callbackD = d;
}

RtpDataCallback clRtpStream::DataCallback(RtpDataCallback callback) {
  Guard guard(m_lock);
  if (callback != nullptr) m_callbackB = callback;
  return m_callbackB;
}

RtpSilenceCallback clRtpStream::SilenceCallback(RtpSilenceCallback callback) {
  Guard guard(m_lock);
  if (callback != nullptr) m_silenceCallback = callback;
  return m_silenceCallback;
}

bool clRtpStream::Started() {
  Guard guard(m_lock);
  return m_started && !m_closing;
}

bool clRtpStream::Opened() {
  Guard guard(m_lock);
  return m_opened && !m_closing;
}

void clRtpStream::SetSourceCodec(const WAVEFORMATEX* format, uint32_t ms) {
  Guard guard(m_lock);
  m_src.SetCodec(format);
  if (ms != 0) m_src.packetMs = ms;
}

void clRtpStream::SetDestinationCodec(const WAVEFORMATEX* format, uint32_t ms) {
  Guard guard(m_lock);
  m_dst.SetCodec(format);
  if (ms != 0) m_dst.packetMs = ms;
  if (m_dst.codec.SilenceDetectorCreate != nullptr) m_dst.codec.SilenceDetectorCreate(&m_silence, 0, 0, 0);
}

void clRtpStream::SetPacketMs(bool source, uint32_t ms) {
  Guard guard(m_lock);
  if (ms == 0) return;
  (source ? m_src : m_dst).packetMs = ms;
}

void clRtpStream::SetSilence(const RTPSIL* settings) {
  Guard guard(m_lock);
  if (settings != nullptr && m_dst.codec.SilenceDetectorCreate != nullptr)
    m_dst.codec.SilenceDetectorCreate(&m_silence, settings->mode, settings->hangover, settings->threshold);
}

sRTPAddrInfo* clRtpStream::SetAddrIn(const sRTPAddrInfo* record) {
  // The library lock before the stream's: the addresses, ports and timers live under it.
  Guard library(RtpGlobalLock());
  Guard guard(m_lock);
  if (record != nullptr) {
    const int family = record->ai.ai_family;
    if (family != 2 && family != 23) {
      clerror("clRtpStream::SetAddrIn - wrong ai_family: %d", family);
      return nullptr;
    }
    // A port the stream took from the pool goes back to it: the address given replaces it.
    if (m_local.IsFromPool()) RtpPortGiveBack(RtpAddrGetPort(m_local.Record()));
    const uint64_t keep = m_local.Socket();
    m_local.Addr(record);
    m_local.Record()->sock = keep;  // the stream's socket is its own, whatever the record named
    m_local.SetFromPool(false);
    m_local.Record()->ai.ai_protocol = 17;
    m_local.Record()->ai.ai_socktype = 2;
    if (RtpLocalAddrIsUsable(m_local.Record())) return m_local.Record();
  }
  return SetLocalFromPool() ? m_local.Record() : nullptr;
}

bool clRtpStream::SetLocalFromPool() {
  Guard library(RtpGlobalLock());
  Guard guard(m_lock);
  if (m_local.IsFromPool()) RtpPortGiveBack(RtpAddrGetPort(m_local.Record()));
  ::clRtpAddr taken;
  if (RtpLocalAddrForStream(&taken, true) == nullptr) {
    m_local.SetFromPool(false);
    RtpErrorSet(RTP_ERR_NO_PORT);
    return false;
  }
  const uint64_t keep = m_local.Socket();
  m_local.Addr(&taken.addr);
  m_local.Record()->sock = keep;
  m_local.SetFromPool(true);
  return true;
}

void clRtpStream::SetRemote(const sRTPAddrInfo* record) {
  Guard guard(m_lock);
  std::memcpy(&m_remote, record, sizeof m_remote);
  m_remote.ai.ai_addr = m_remote.addr;
  m_remote.sock = kRtpInvalidSocket;  // the remote record names no socket of ours
  m_remoteSysLength = 0;
  if (!WinToSysSockAddr(m_remote.addr, &m_remoteSys, &m_remoteSysLength)) m_remoteSysLength = 0;
  if (m_started) ConnectSendSocket();
}

// A sending stream's socket is connected to the remote, so its packets go
// without an address and the system keeps the route it found for the peer
// instead of looking it up for every packet. When that fails the packets
// carry the address (which a connected socket honours too).
void clRtpStream::ConnectSendSocket() {
  m_sendConnected = false;
  if (m_direction != 2 || !m_local.HasSocket() || m_remoteSysLength == 0) return;
  m_sendConnected = connect(static_cast<int>(m_local.Socket()), reinterpret_cast<const sockaddr*>(&m_remoteSys),
                            m_remoteSysLength) == 0;
}

bool clRtpStream::OpenSocket() {
  if (!RtpLocalAddrIsUsable(m_local.Record()) && !SetLocalFromPool()) return false;
  if (m_local.HasSocket()) m_local.Close();
  ++m_generation;
  if (!m_local.Open(&clRtpStream::CompletionRoutine, &clRtpStream::ReceiveAhead)) {
    int error = 0;
    RtpErrorGetInto(&error);
    clerror("clRtpStream %p cannot open its socket (error %d)", static_cast<void*>(this), error);
    m_local.Close();
    if (error == 0) RtpErrorSet(RTP_ERR_NO_PORT);
    return false;
  }
  m_haveSource = false;
  m_sendConnected = false;
  m_socketDropsSeen = 0;  // a new socket counts from 0
  // The stream's turns run on the pool thread that takes its socket's
  // reports: its state is touched on one processor, not handed between two.
  const int home = halvo::ProcessThreadPool().HomeOf(static_cast<int>(m_local.Socket()));
  m_pumpRecord.SetHome(home);
  m_noDataRecord.SetHome(home);
  return true;
}

bool clRtpStream::PostReceive() {
  if (m_direction != 1 || !m_local.HasSocket() || m_receivePosted || m_closing) return true;
  _clIoData* packet = TakePacketBuffer();
  if (packet == nullptr) return true;  // tried again at the next tick
  packet->buffer = packet->data.buf;
  packet->length = packet->capacity;
  packet->generation = m_generation;
  packet->posted = true;
  ++m_ioOutstanding;
  m_receivePosted = true;
  const uint32_t error = halvo::net::UdpPostReceive(static_cast<int>(m_local.Socket()), packet);
  if (error == 0) return true;
  --m_ioOutstanding;
  m_receivePosted = false;
  RtpErrorSet(static_cast<int>(error));
  if (!ReportSocketError(packet, error, 0)) delete packet;
  return false;
}

bool clRtpStream::OpenWithSrtp() {
  if (!m_opened) {
    if (!OpenSocket()) return false;
    if (!PostReceive()) {
      CloseSocketNow();
      return false;
    }
  }
  m_opened = true;
  RtpErrorSet(0);
  if (const int status = m_crypto.CreateSrtpSession(m_direction, RtpEngineSrtpReady()); status != 0) {
    clerror("clRtpStream %p: SRTP was asked for and cannot be set up (status %d); not started",
            static_cast<void*>(this), status);
    Stop();
    RtpErrorSet(RTP_ERR_SRTP);
    return false;
  }
  return true;
}

bool clRtpStream::CheckRemote() {
  if ((m_direction & 2) == 0) return true;
  bool bad = false;
  const int localFamily = WinSockAddrFamily(m_local.Record()->addr);
  const int remoteFamily = WinSockAddrFamily(m_remote.addr);
  if (localFamily != remoteFamily) {
    RtpErrorSet(RTP_ERR_FAMILY_MISMATCH);
    bad = true;
  }
  const uint16_t port = WinSockAddrPort(m_remote.addr);
  if (port == 0 || port == 65535 || m_remote.ai.ai_addr == nullptr) {
    RtpErrorSet(RTP_ERR_REMOTE_PORT);
    bad = true;
  }
  if (!IsValidAddress(m_remote.addr)) {
    RtpErrorSet(RTP_ERR_REMOTE_ADDRESS);
    bad = true;
  }
  return !bad;
}

void clRtpStream::InsertPump() {
  if (m_dst.packetMs != 0) m_pumpRecord.Resolution(static_cast<int>(m_dst.packetMs));
  // A sending pump's lateness is the packet's: it runs ahead of receive work due with it.
  m_pumpRecord.SetRunsFirst(m_direction == 2);
  // Due at the next tick, or at a less crowded one within the packet time
  // when many streams start together; no overshoot carried into the first interval.
  m_pumpDue = 0;
  m_rxOwed = 0;
  m_timer->AddTimerCallbackSpread(&m_pumpRecord, static_cast<int>(m_dst.packetMs));
  if (m_direction == 1 && RtpTuningGet().missedCheck) {
    const int p = static_cast<int>(m_src.packetMs);
    m_noDataCountdown = m_noDataReset = p + p * RtpTuningGet().pcktFract4Silence / 100;
    m_noDataRecord.Resolution(p != 0 ? p : 1000);
    m_noDataRecord.Elapsed(p);
    m_noDataDue = 0;
    m_timer->AddTimerCallback(&m_noDataRecord);
  }
}

void clRtpStream::RemoveRecords() {
  if (Internal::_clHighResTimer* t = m_pumpRecord.Timer()) t->RemoveTimerCallback(&m_pumpRecord);
  if (Internal::_clHighResTimer* t = m_noDataRecord.Timer()) t->RemoveTimerCallback(&m_noDataRecord);
}

void clRtpStream::ClearStatistics() {
  m_lastSrcSize = m_lastDstSize = 0;
  m_missedDst = m_missedSrc = m_avgDstDropped = m_avgSrcDropped = m_ticksSinceReport = 0;
}

void clRtpStream::StartPerf(bool withBandwidth) {
  if (!m_perf) m_perf = std::make_unique<clRtpStreamPerf>();
  m_perf->Start(m_direction, (m_direction & 2) != 0 ? &m_remote : nullptr, m_local.Record());
  if (m_counting.Missed() != 0) m_perf->SetStreamMissed(static_cast<uint32_t>(m_counting.Missed()));
  if (!withBandwidth) return;
  if ((m_direction & 1) != 0) m_perf->AddBandwidthIn(static_cast<int>(m_src.codec.format.nAvgBytesPerSec));
  if ((m_direction & 2) != 0) m_perf->AddBandwidthOut(static_cast<int>(m_dst.codec.format.nAvgBytesPerSec));
}

void clRtpStream::StopPerf() {
  if (!m_perf) return;
  if (m_started) {
    if ((m_direction & 1) != 0) m_perf->AddBandwidthIn(-static_cast<int>(m_src.codec.format.nAvgBytesPerSec));
    if ((m_direction & 2) != 0) m_perf->AddBandwidthOut(-static_cast<int>(m_dst.codec.format.nAvgBytesPerSec));
  }
  m_counting.FlushMissed(m_perf.get());
  m_perf->Stop();
  m_perf.reset();
}

bool clRtpStream::Start() {
  // The library lock before the stream's: the addresses, ports and timers live under it.
  Guard library(RtpGlobalLock());
  Guard guard(m_lock);
  if (m_closing) {
    RtpErrorSet(RTP_ERR_STREAM_CLOSING);
    return false;
  }
  if (m_started) return true;
  if (m_src.Tag() == 0 || m_dst.Tag() == 0) {
    cltrace(RTP_TRACE_WARNING, "clRtpStream::Start failed, CODEC not set IN: 0x%x OUT: 0x%x", m_src.Tag(), m_dst.Tag());
    RtpErrorSet(RTP_ERR_CODEC_NOT_SET);
    return false;
  }
  if (m_timer == nullptr) m_timer = RtpTimerGetNext();
  if (m_timer == nullptr) {
    RtpErrorSet(RTP_ERR_NO_TIMER);
    return false;
  }
  if (!OpenWithSrtp()) return false;
  if (!CheckRemote()) {
    int error = 0;
    RtpErrorGetInto(&error);
    Stop();
    RtpErrorSet(error);
    return false;
  }
  if (m_direction != 1) {
    const uint32_t remoteDscp = m_remote.dscp, localDscp = m_local.Record()->dscp;
    if (remoteDscp != 0 || localDscp != remoteDscp)
      m_qosFlow = _RtpQosAddSocket(static_cast<int64_t>(m_local.Socket()), &m_remote,
                                   remoteDscp != 0 ? remoteDscp : localDscp);
  }
  ConnectSendSocket();
  InsertPump();
  RtpPerfAddStreams(1);
  m_started = true;
  char local[96], remote[96];
  if (RtpTraceWanted(RTP_TRACE_INFO))
    cltrace(RTP_TRACE_INFO, "clRtpStream Open 0x%p Type: %d IPL: %s IPR: %s ", static_cast<void*>(this), m_direction,
            AddrText(m_local.Record(), local, sizeof local),
            (m_direction & 2) != 0 ? AddrText(&m_remote, remote, sizeof remote) : "");
  StartPerf(true);
  ClearStatistics();
  cltrace(RTP_TRACE_INFO, "clRtpStream::Start ok (%s%s) socket (0x%x) CODEC IN: 0x%x OUT: 0x%x",
          (m_direction & 1) != 0 ? "IN" : "", (m_direction & 2) != 0 ? "OUT" : "",
          static_cast<unsigned>(m_local.Socket()), m_src.Tag(), m_dst.Tag());
  return true;
}

bool clRtpStream::OpenAndBuffer() {
  // The library lock before the stream's: the addresses, ports and timers live under it.
  Guard library(RtpGlobalLock());
  Guard guard(m_lock);
  if (m_started || m_closing) return false;
  if (m_opened) return true;
  if (!OpenWithSrtp()) return false;
  StartPerf(false);
  ClearStatistics();
  return true;
}

bool clRtpStream::StartBuffered() {
  // After OpenAndBuffer the start keeps the open socket and what it buffered;
  // without it, it does the whole start (and makes the counter holder).
  return Start();
}

bool clRtpStream::Stop() {
  // The library lock before the stream's: the addresses, ports and timers live under it.
  Guard library(RtpGlobalLock());
  Guard guard(m_lock);
  if (!m_started && !m_opened) return false;
  const bool wasStarted = m_started;
  StopPerf();
  if (wasStarted) RtpPerfAddStreams(-1);
  m_started = false;
  m_opened = false;
  m_crypto.CloseSrtpSession();
  if (m_qosFlow != 0) _RtpQosRemoveSocket(static_cast<int64_t>(m_local.Socket()), m_qosFlow);
  m_qosFlow = 0;
  CloseSocketNow();
  RemoveRecords();
  return false;
}

void clRtpStream::CloseSocketNow() {
  // Outstanding operations complete with 995 on pool threads.
  m_local.Close();
  m_receivePosted = false;
  m_sendConnected = false;
}

void clRtpStream::StampRequest(_clIoData* r) const {
  r->stream = m_handle;
  r->userA = m_userA;
  r->userB = m_userB;
  r->callbackA = m_callbackA;
  r->callbackB = m_callbackB;
  r->callbackC = m_callbackC;
  r->callbackD = m_callbackD;
  r->owner = const_cast<clRtpStream*>(this);
}

bool clRtpStream::Queue(bool write, void* buffer, uint32_t length, void* param, RtpDataCallback b,
                        RtpEndpointCallback a) {
  Guard guard(m_lock);
  if (m_closing) {
    RtpErrorSet(RTP_ERR_STREAM_CLOSING);
    return false;
  }
  // A request queued again from the callback of this stream's delivery
  // reuses a record that delivery is done with.
  _clIoData* r = Internal::tDelivering == this && Internal::tRecycler != nullptr ? Internal::tRecycler->Take() : nullptr;
  if (r == nullptr) r = new (std::nothrow) _clIoData();
  if (r == nullptr) {
    RtpErrorSet(RTP_ERR_NO_MEMORY);
    return false;
  }
  Internal::_clIoInfo& side = write ? m_src : m_dst;
  r->data = {length, static_cast<char*>(buffer)};
  r->capacity = length;
  r->done = 0;
  (write ? m_lastSrcSize : m_lastDstSize) = length;
  StampRequest(r);
  r->userParam = param;
  if (b != nullptr) r->callbackB = b;
  if (a != nullptr) r->callbackA = a;
  r->kind = write ? Internal::kIoWrite : Internal::kIoRead;
  side.Append(r);
  return true;
}

bool clRtpStream::QueueWrite(void* buffer, uint32_t length, void* param, RtpDataCallback b, RtpEndpointCallback a) {
  return Queue(true, buffer, length, param, b, a);
}

bool clRtpStream::QueueRead(void* buffer, uint32_t length, void* param, RtpDataCallback b, RtpEndpointCallback a) {
  return Queue(false, buffer, length, param, b, a);
}

struct clRtpStream::SyncContext {
  clRtpStream* stream;
  bool write;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  uint8_t* buffer;
  uint32_t length;
  uint32_t transferred = 0;
};

void clRtpStream::SyncCompletion(void*, uint32_t status, void*, uint32_t length, void* param, bool) {
  auto* ctx = static_cast<SyncContext*>(param);
  if (status == 0 && length != 0) {
    ctx->transferred += length;
    if (ctx->transferred < ctx->length) {
      uint8_t* rest = ctx->buffer + ctx->transferred;
      if (ctx->stream->Queue(ctx->write, rest, ctx->length - ctx->transferred, ctx, &SyncCompletion, nullptr)) return;
    }
  }
  std::lock_guard<std::mutex> guard(ctx->lock);
  ctx->done = true;
  ctx->finished.notify_all();
}

uint32_t clRtpStream::Transfer(bool write, void* buffer, uint32_t length) {
  if (m_closing) {
    RtpErrorSet(RTP_ERR_STREAM_CLOSING);
    return 0;
  }
  if (buffer == nullptr || length == 0) {
    cltrace(RTP_TRACE_WARNING, write ? "RTP_ERR_PARAM_INVALID: cannot write buffer: %p length: %d"
                                     : "RTP_ERR_PARAM_INVALID: cannot read buffer: %p length: %d",
            buffer, static_cast<int>(length));
    RtpErrorSet(RTP_ERR_PARAM_INVALID);
    return 0;
  }
  SyncContext ctx;
  ctx.stream = this;
  ctx.write = write;
  ctx.buffer = static_cast<uint8_t*>(buffer);
  ctx.length = length;
  if (!Queue(write, buffer, length, &ctx, &SyncCompletion, nullptr)) return 0;
  std::unique_lock<std::mutex> guard(ctx.lock);
  ctx.finished.wait(guard, [&] { return ctx.done; });
  return ctx.transferred;
}

uint32_t clRtpStream::Read(void* buffer, uint32_t length) { return Transfer(false, buffer, length); }
uint32_t clRtpStream::Write(void* buffer, uint32_t length) { return Transfer(true, buffer, length); }

_clIoData* clRtpStream::TakePacketBuffer() {
  if (m_closing) return nullptr;
  _clIoData* b = m_pool.GetFirst(true);
  if (b == nullptr) {
    b = new (std::nothrow) _clIoRtpData();
    if (b == nullptr || b->data.buf == nullptr) {
      delete b;
      return nullptr;
    }
    StampRequest(b);
    ++m_buffersAllocated;
  }
  b->data.len = b->capacity;
  b->done = 0;
  b->status = 0;
  b->posted = false;
  b->silence = false;
  b->lossCounted = false;
  ++m_buffersInUse;
  (m_direction == 1 ? m_lastSrcSize : m_lastDstSize) = b->capacity;
  return b;
}

void clRtpStream::ReturnPacketBuffer(_clIoData* b) {
  if (b == nullptr) return;
  b->Remove();
  b->data.len = b->capacity;
  m_pool.Prepend(b);
  if (m_buffersInUse > 0) --m_buffersInUse;
}

bool clRtpStream::ReportSocketError(_clIoData* record, uint32_t error, uint32_t length) {
  if (record != nullptr && m_buffersInUse > 0) --m_buffersInUse;
  // A sending stream rides out errors of its first five seconds.
  if (m_direction == 2 && static_cast<uint64_t>(m_tickCount) * m_dst.packetMs <= 4999) return false;
  if (!m_local.HasSocket()) return false;
  CloseSocketNow();
  if (record == nullptr) return false;
  StampRequest(record);
  record->Remove();
  record->status = error;
  record->data.len = length < record->capacity ? length : record->capacity;
  record->userParam = Internal::RtpReservedParam();
  auto* chain = new (std::nothrow) _clIoData();
  if (chain == nullptr) return false;
  chain->SetLast(record);
  Internal::RtpIoDeliverLater(chain);
  return true;
}

void clRtpStream::CancelRequests() {
  Internal::_clIoInfo& app = m_direction == 1 ? m_dst : m_src;
  auto* chain = new (std::nothrow) _clIoData();
  if (chain == nullptr) return;
  app.DetachCompleted(chain);
  while (_clIoData* r = app.GetFirst(true)) chain->SetLast(r);
  for (auto* r = static_cast<_clIoData*>(chain->GetAfter()); r != nullptr; r = r->Next()) r->status = 995;
  Internal::RtpIoDeliverLater(chain);
}

bool clRtpStream::Close() {
  Guard library(RtpGlobalLock());
  clRtpConn* conn = m_conn;
  if (conn != nullptr) conn->Lock().lock();
  bool result = false;
  {
    Guard guard(m_lock);
    if (!m_closing && m_handle != nullptr) {
      char local[96], remote[96];
      if (RtpTraceWanted(RTP_TRACE_INFO))
        cltrace(RTP_TRACE_INFO, "clRtpStream Close 0x%p Type: %d IPL: %s IPR: %s ", static_cast<void*>(this),
                m_direction, AddrText(m_local.Record(), local, sizeof local),
                (m_direction & 2) != 0 ? AddrText(&m_remote, remote, sizeof remote) : "");
      Stop();
      Remove();  // out of the connection's list
      m_conn = nullptr;
      m_closing = true;
      RtpHandleRemove(m_handle);
      if (m_local.IsFromPool()) {
        RtpPortGiveBack(RtpAddrGetPort(m_local.Record()));
        m_local.SetFromPool(false);
      }
      CancelRequests();
      result = true;
    }
  }
  if (conn != nullptr) conn->Lock().unlock();
  if (result) ScheduleDeletion();
  return result;
}

namespace {
struct DeletionRecord : Internal::_clTimerCallback {
  DeletionRecord(clRtpStream* s, Function fn) : _clTimerCallback(60000, fn, false), stream(s) {}
  clRtpStream* stream;
};
}  // namespace

bool clRtpStream::ScheduleDeletion() {
  const uint32_t p = m_direction == 2 ? m_dst.packetMs : m_src.packetMs;
  auto* record = new (std::nothrow) DeletionRecord(this, &clRtpStream::DeletionRun);
  if (record != nullptr) {
    record->Elapsed(static_cast<int>(10 * (p != 0 ? p : 20)));
    Internal::_clHighResTimer* timer = m_timer != nullptr && m_timer->IsRunning() ? m_timer : RtpTimerGetNext();
    if (timer != nullptr && timer->AddTimerCallback(record)) return true;
    delete record;
  }
  // No running timer: the pool frees the stream once nothing uses it.
  if (!halvo::ProcessThreadPool().Submit([this] { DeleteWhenIdle(this); })) return false;
  return true;
}

void clRtpStream::DeleteWhenIdle(clRtpStream* stream) {
  if (!stream->Idle()) {
    // Outstanding operations were aborted by the close and complete soon.
    sched_yield();
    if (halvo::ProcessThreadPool().Submit([stream] { DeleteWhenIdle(stream); })) return;
  }
  delete stream;
}

void clRtpStream::DeletionRun(Internal::_clTimerCallback* r) {
  auto* record = static_cast<DeletionRecord*>(r);
  clRtpStream* stream = record->stream;
  if (!stream->Idle()) {
    // An aborted receive or an interface call has not come back yet: the
    // stream is never freed under it.
    const uint32_t p = stream->m_direction == 2 ? stream->m_dst.packetMs : stream->m_src.packetMs;
    record->Elapsed(static_cast<int>(10 * (p != 0 ? p : 20)));
    if (RtpTimerAddCallback(record) == 0) return;
    delete record;
    if (!halvo::ProcessThreadPool().Submit([stream] { DeleteWhenIdle(stream); })) delete stream;
    return;
  }
  {
    Guard guard(stream->m_lock);
    stream->m_timer = nullptr;
    stream->m_closing = true;
    (stream->m_direction == 1 ? stream->m_src : stream->m_dst).CleanAll();
  }
  delete stream;
  delete record;
}

}  // namespace RTP
