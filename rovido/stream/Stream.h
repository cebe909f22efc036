#pragma once
// A stream: one RTP media flow over one UDP socket. A receiving stream (1)
// turns RTP packets from the network into audio for the application, a
// sending stream (2) the application's audio into RTP packets; direction 3
// opens its socket but moves nothing. Audio passes from the source side
// (where it enters the pump) to the destination side, converted by the
// destination side's codec: for a receiving stream the source is the network
// and the destination the application, for a sending stream the reverse.
//
// Threads: interface threads (open, start, stop, close, queueing), timer
// records on pool threads (the pump tick, the no-data check, the deferred
// deletion) and socket completions on pool threads all work under the
// stream's lock. Application callbacks never run under it: they run in pool
// work items. A stream is freed only when no socket operation and no
// interface call on it is outstanding.
#include <atomic>
#include <cstdint>
#include <memory>

#include "rovido/base/Export.h"
#include "rovido/base/list/List.h"
#include "rovido/base/locks/ThreadSync.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/perf/RtpPerf.h"
#include "rovido/sockets/RtpSocket.h"
#include "rovido/stream/ReceiveDropCounts.h"
#include "rovido/stream/crypto/RtpCrypto.h"
#include "rovido/stream/io/IoData.h"
#include "rovido/stream/rtp/RtpHeader.h"
#include "rovido/timers/HighResTimer.h"

namespace RTP {

class clRtpConn;
class clRtpStream;

namespace Internal {
// The stream whose tick is handing its finished requests back on this thread.
extern thread_local clRtpStream* tDelivering;
// The records that delivery is done with, for that stream's next requests.
extern thread_local RequestRecycler* tRecycler;

// A timer record that belongs to a stream.
struct _clRtpStreamTimerCallback : _clTimerCallback {
  _clRtpStreamTimerCallback(clRtpStream* stream, Function fn) : _clTimerCallback(1000, fn, true), owner(stream) {}
  clRtpStream* owner;
};
}  // namespace Internal

// On a cache line of its own: the lines a tick reads are the same for every
// stream, so the timer's look-ahead asks for each of them once.
class ROVIDO_API __attribute__((aligned(64))) clRtpStream : public cl2List, public clRtpTspIdObject {
 public:
  // Received packets queued for the pump at most, per stream: a flood or a
  // sender faster than real time drops the oldest instead of growing memory.
  static constexpr unsigned kMaxQueuedPackets = 16;

  clRtpStream(int direction, const WAVEFORMATEX* srcFormat, uint32_t srcMs, const WAVEFORMATEX* dstFormat,
              uint32_t dstMs);
  ~clRtpStream() override;
  clRtpStream(const clRtpStream&) = delete;
  clRtpStream& operator=(const clRtpStream&) = delete;

  // Lifecycle. Each returns its result and leaves the reason as the calling
  // thread's last error.
  bool Start();
  bool OpenAndBuffer();
  bool StartBuffered();
  bool Stop();
  bool Close();

  // Queues an application buffer: a write on the source side, a read on the
  // destination side. Callbacks given replace the stream's for this request.
  bool QueueWrite(void* buffer, uint32_t length, void* param, RtpDataCallback b, RtpEndpointCallback a);
  bool QueueRead(void* buffer, uint32_t length, void* param, RtpDataCallback b, RtpEndpointCallback a);
  // Synchronous forms: wait until the whole buffer was transferred, the
  // transfer failed or the stream closed; return the bytes transferred.
  uint32_t Read(void* buffer, uint32_t length);
  uint32_t Write(void* buffer, uint32_t length);

  // Settings (the RTP interface calls them with the stream referenced).
  sRTPAddrInfo* SetAddrIn(const sRTPAddrInfo* record);
  bool SetLocalFromPool();
  void SetRemote(const sRTPAddrInfo* record);
  sRTPAddrInfo* Local() { return m_local.Record(); }
  sRTPAddrInfo* Remote() { return &m_remote; }
  Internal::_clIoInfo& Source() { return m_src; }
  Internal::_clIoInfo& Destination() { return m_dst; }
  void SetSourceCodec(const WAVEFORMATEX* format, uint32_t ms);
  void SetDestinationCodec(const WAVEFORMATEX* format, uint32_t ms);
  void SetPacketMs(bool source, uint32_t ms);
  RTPSIL* Silence() { return &m_silence; }
  void SetSilence(const RTPSIL* settings);
  clRtpCrypto& Crypto() { return m_crypto; }
  clRtp& Rtp() { return m_rtp; }
  int Direction() const { return m_direction; }
  bool Started();
  bool Opened();
  bool Closing() const { return m_closing.load(); }

  void* Handle() const { return m_handle; }
  void SetHandle(void* handle) { m_handle = handle; }
  clThreadSync& Lock() { return m_lock; }
  RtpDataCallback DataCallback(RtpDataCallback callback);
  RtpSilenceCallback SilenceCallback(RtpSilenceCallback callback);
  void SetEndpointCallback(RtpEndpointCallback callback) { m_callbackA = callback; }
  // Set by the connection when the stream is attached.
  void Attach(clRtpConn* conn, void* connHandle, RtpConnCallback c, void* sessionHandle, RtpSessionCallback d);
  clRtpConn* Connection() const { return m_conn; }

  // Keeps the stream from being freed while an interface call uses it.
  void AddRef() { ++m_refs; }
  void Release() { --m_refs; }
  // The stream of handle, referenced, when this thread is handing that
  // stream's finished requests back from its tick and the stream is open:
  // the request the application queues again from its callback (one a
  // packet) then skips the library lock and the handle table. Null
  // otherwise (the caller looks the handle up).
  static clRtpStream* ReferenceDelivering(void* handle);

  // Counters for tests and statistics.
  uint32_t BuffersInUse() const { return m_buffersInUse; }
  uint32_t BuffersAllocated() const { return m_buffersAllocated; }
  // Received packets the application never got in full: dropped by the
  // system for a full socket receive buffer, refused by the sequence check
  // after the stream's first three, pushed out of the full queue, or skipped
  // (wholly or in part) while no read took them.
  uint64_t ReceiveDrops() const { return m_rxDrops.Lost(); }
  uint64_t SourceRejects() const { return m_rxDrops.foreign; }
  // Packets of the stream's source that never came, from the gaps in its
  // sequence numbers (lost on the way; one that comes after all is late).
  uint64_t ReceiveMissed() const { return m_rxMissed.load(); }
  // Those and every other datagram the receive path let go, by where.
  const ReceiveDropCounts& ReceiveDropsByCause() const { return m_rxDrops; }
  uint32_t TickCount() const { return m_tickCount; }
  // Whether the pump's next turn goes to the pool ahead of its other work.
  bool PumpRunsFirst() const { return m_pumpRecord.RunsFirst(); }
  uint64_t PacketsSent() const { return m_packetsSent; }
  uint64_t PacketsQueued() const { return m_packetsQueued; }
  // Streams not yet deleted, in the process.
  static unsigned Alive();

  // The socket completion routine (also the fuzzer's entry to the receive path).
  static void CompletionRoutine(uint32_t error, uint32_t bytes, halvo::net::UdpOperation* op);
  // The look-ahead of a receive the socket is about to read: the stream's
  // lines the receive path reads and the bytes the datagram lands in come
  // into the cache while the system call runs.
  static void ReceiveAhead(const halvo::net::UdpOperation* op);
  // Hands one datagram to the receive path as if the socket had completed a
  // receive with it from the given source (tests and fuzzing).
  void InjectReceived(const void* data, uint32_t length, const sockaddr_storage& from, socklen_t fromLength);
  // Runs one pump tick now, outside the timer (tests that need ticks at
  // chosen times).
  void RunPumpTick();

 private:
  friend class clRtpConn;
  struct SyncContext;

  bool OpenSocket();
  void ConnectSendSocket();
  bool PostReceive();
  // Opens the socket with its first receive (unless open) and the SRTP session.
  bool OpenWithSrtp();
  void InsertPump();
  void InsertNoData();
  void RemoveRecords();
  void ClearStatistics();
  bool CheckRemote();
  void StartPerf(bool withBandwidth);
  void StopPerf();
  void CancelRequests();
  bool ScheduleDeletion();
  static void DeletionRun(Internal::_clTimerCallback* record);
  static void DeleteWhenIdle(clRtpStream* stream);
  bool Idle() const { return m_ioOutstanding.load() == 0 && m_refs.load() == 0; }
  void StampRequest(Internal::_clIoData* r) const;
  bool Queue(bool write, void* buffer, uint32_t length, void* param, RtpDataCallback b, RtpEndpointCallback a);
  uint32_t Transfer(bool write, void* buffer, uint32_t length);
  static void SyncCompletion(void* stream, uint32_t status, void* buffer, uint32_t length, void* param,
                             bool silence);

  // Packet buffer pool.
  Internal::_clIoData* TakePacketBuffer();
  void ReturnPacketBuffer(Internal::_clIoData* buffer);
  // Socket failures: told once to the application, then the socket is closed.
  bool ReportSocketError(Internal::_clIoData* record, uint32_t error, uint32_t length);
  void CloseSocketNow();

  // Receive path.
  void ReceiveCompletion(Internal::_clIoData* packet, bool fromSocket);
  void SocketErrorCompletion(Internal::_clIoData* packet, uint32_t error, uint32_t bytes);
  bool SourceAllowed(const Internal::_clIoData* packet);
  void QueueReceived(Internal::_clIoData* packet);
  Internal::_clIoData* OldestDroppable();
  void SkipSource(uint32_t bytes);
  static void NoDataRun(Internal::_clTimerCallback* record);
  void NoDataCheck();
  // A receive turn that stands for turns packet times; returns them.
  uint32_t ReceiveTick(Internal::_clIoData* finished, uint32_t turns);
  // One packet time of the receive tick: its read filled and padded, on finished.
  void ReceiveRound(Internal::_clIoData* finished);

  // Pump and send path.
  static void PumpRun(Internal::_clTimerCallback* record);
  // The timer's look-ahead for a stream record: the stream's lines a tick
  // touches, asked for while the record before it runs.
  static void PrefetchTickState(const void* stream);
  void NoteTickLines() const;
  // Asks the cache for the first entry of the source and destination queues
  // and the first lines of its data, and, with packetBytes, for the packet
  // buffer the tick will fill and that many bytes of it: the records and
  // buffers a tick takes are each a miss of their own, reached one after
  // another through the queues otherwise.
  void PrefetchQueueHeads(uint32_t packetBytes) const;
  // Asks the cache for the lines of a record that a queue operation reads.
  static void PrefetchRecord(const Internal::_clIoData* record);
  // The clock in 100-ns units, read once a tick: a request's deadline and
  // its lateness are both taken within one tick of a few microseconds, on a
  // clock of whole milliseconds.
  uint64_t TickNow100ns();
  // How long after it was due the pump's running turn came (its tick or
  // the pool held it up); 0 on time.
  uint64_t LateNs() const;
  // The packet times a turn that late stands for: its own and every whole
  // one that passed, unless the stall is past making good.
  uint32_t TurnsDue(uint64_t lateNs) const;
  void ScheduleNext(Internal::_clTimerCallback& record, uint32_t periodMs, uint64_t& due, uint32_t turns = 1);
  bool DetectSilence(uint32_t* silentBytes);
  uint32_t Pump(uint32_t silentBytes);
  Internal::_clIoData* NextSource();
  Internal::_clIoData* DestinationHead();
  void CompleteSource(Internal::_clIoData* request);
  void ConsumeSource(uint32_t bytes);
  void TraceStatistics(uint32_t c, uint32_t d);
  void SendTick(Internal::_clIoData* finished);
  void SendCompletion(Internal::_clIoData* packet);

  void* m_handle = nullptr;
  clThreadSync m_lock;
  // What a tick or a packet reads and writes sits together after the lock,
  // in as few cache lines as it takes: with a thousand streams each tick
  // finds its stream cold, and every line is a miss of its own.
  bool m_started = false;
  bool m_opened = false;
  std::atomic<bool> m_closing{false};
  bool m_sendConnected = false;  // the socket is connected to m_remoteSys: packets go without an address
  bool m_receivePosted = false;
  bool m_haveSource = false;  // the source packets are latched to (m_source)
  int m_direction;
  socklen_t m_remoteSysLength = 0;
  // Socket state: each open makes a new generation, so late completions of
  // an earlier socket are told apart from those of the current one.
  uint32_t m_generation = 0;
  uint32_t m_socketDropsSeen = 0;  // the socket's drop count as of its last datagram
  uint32_t m_tickCount = 0;
  uint32_t m_lateCount = 0;
  // Receive packet times a late run had no packet or read for: made good
  // by a later run as soon as both are there.
  uint32_t m_rxOwed = 0;
  uint32_t m_buffersInUse = 0;
  uint32_t m_lastSrcSize = 0;
  uint32_t m_lastDstSize = 0;
  int32_t m_noDataCountdown = 0;
  int32_t m_noDataReset = 0;
  std::atomic<int32_t> m_ioOutstanding{0};
  std::atomic<int32_t> m_refs{0};
  Internal::_clHighResTimer* m_timer = nullptr;
  uint64_t m_pumpDue = 0, m_noDataDue = 0;  // when the records are next due (timer clock, ns)
  uint64_t m_tickNow100ns = 0;  // the clock as the running tick first read it; 0: not read yet
  std::atomic<uint64_t> m_packetsSent{0}, m_packetsQueued{0};
  std::unique_ptr<clRtpStreamPerf> m_perf;
  RtpStreamCounting m_counting;
  // What every request is stamped with.
  void* m_userA = nullptr;
  void* m_userB = nullptr;
  RtpEndpointCallback m_callbackA = nullptr;
  RtpDataCallback m_callbackB = nullptr;
  RtpConnCallback m_callbackC = nullptr;
  RtpSessionCallback m_callbackD = nullptr;
  RtpSilenceCallback m_silenceCallback = nullptr;
  RTPSIL m_silence{};
  clRtp m_rtp;
  // The queues and the latched source before the protection, whose state
  // the tick reads only in part: no cold bytes of it between them.
  Internal::_clIoInfo m_src;
  Internal::_clIoInfo m_dst;
  Internal::_clIoQueue m_pool;
  halvo::net::UdpPeer m_source{};
  clRtpCrypto m_crypto;
  sockaddr_storage m_remoteSys{};  // the remote address in the system's form, set at start
  clRtpAddr m_local;
  sRTPAddrInfo m_remote{};
  // Seldom touched.
  ReceiveDropCounts m_rxDrops;
  std::atomic<uint64_t> m_rxMissed{0};
  clRtpConn* m_conn = nullptr;
  uint32_t m_buffersAllocated = 0;
  uint32_t m_qosFlow = 0;
  // Statistics of the pump.
  uint32_t m_missedDst = 0, m_missedSrc = 0, m_avgDstDropped = 0, m_avgSrcDropped = 0, m_ticksSinceReport = 0;
  // Last, so destroyed first: a record's destruction waits for its running
  // callback, which may still need the members above.
  Internal::_clRtpStreamTimerCallback m_pumpRecord;
  Internal::_clRtpStreamTimerCallback m_noDataRecord;
};

}  // namespace RTP
