#pragma once
// One wave unit of a card (index 0 the input unit, receiving from the
// network; index 1 the output unit, sending to it): its packet clock, its
// RTP stream with SRTP, its UDP endpoint, and the application's buffers.
//
// Locks, in the order they may be taken: the unit mutex (one wave request
// at a time), the clock lock (start count and timer), the wave lock (all
// stream and buffer state; the period work holds it), then the endpoint's
// and the status queue's own locks. Requests are completed and the timer is
// started or cancelled only with the wave lock released.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/Irp.h"
#include "platform/timers/Timer.h"
#include "platform/wave/WaveFormat.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/media/DriverContext.h"
#include "wavedrv/media/RtpFrame.h"
#include "wavedrv/media/UnitSrtp.h"
#include "wavedrv/media/WaveCodes.h"
#include "wavedrv/queue/CaptureRing.h"
#include "wavedrv/transport/TdiXfer.h"

namespace halvo::wavedrv {

inline constexpr uint32_t kClockTickMs = 4;
inline constexpr size_t kG729PatternSize = 6000;
// The periods a received packet may wait for the input unit's cushion to fill.
inline constexpr uint32_t kMaxHeldPeriods = 3;
// How often at most an input unit reports what it lost.
inline constexpr uint32_t kLossReportMs = 1000;
// ... or sooner, once loss has stopped for this many periods.
inline constexpr uint32_t kQuietPeriodsToReport = 3;
// How much recorded audio an input unit keeps for a reader that is late.
inline constexpr uint32_t kCaptureRingMs = 1000;

class KestravUnit {
 public:
  KestravUnit(DriverContext& context, unsigned card, unsigned index);
  ~KestravUnit();
  KestravUnit(const KestravUnit&) = delete;
  KestravUnit& operator=(const KestravUnit&) = delete;

  unsigned Card() const { return card_; }
  unsigned UnitNumber() const { return card_ * 10 + index_; }
  bool SendUnit() const { return send_; }
  uint32_t Direction() const { return send_ ? kDirectionSend : kDirectionReceive; }

  // --- the network side (driven by the unit's network device worker) ---
  // Starts (or restarts on new parameters) the stream; a block with local
  // port 0 gets the chosen port in *chosenPort.
  NTSTATUS StartStream(const UdpAddr& block, uint16_t* chosenPort);
  NTSTATUS StopStream();
  void SetSilenceDetect(const SilenceRequest& request);
  void SetIcmpDetect(const IcmpRequest& request);
  bool StreamRunning() const;
  uint16_t DefaultPort() const;
  TdiXfer* Endpoint() { return endpoint_.get(); }

  // --- the wave side (the unit's wave device; see WaveRequests.cpp) ---
  NTSTATUS Create(kernel::FileObject& file);
  NTSTATUS QueueBuffer(const kernel::IrpPtr& irp);
  NTSTATUS DeviceControl(const kernel::IrpPtr& irp);
  void CleanUp(kernel::FileObject& file);

  // For tests: the state a caller cannot read through a request.
  bool Streaming() const;
  int ClockStarts() const;
  uint32_t Ssrc() const;
  size_t G729PatternOffset() const;
  uint64_t PeriodsRun() const;
  // Input unit: bytes recorded and lost because the reader was late (since recording started).
  uint64_t InputOverrunBytes() const;

 private:
  using Completions = std::vector<std::pair<kernel::IrpPtr, NTSTATUS>>;
  static void Finish(Completions& done);

  // The packet clock.
  void StartTimer();
  void StopTimer();
  void TimerCallback();
  void SoundWaveDeferredLocked(Completions& done);
  void SoundOutDeferredLocked(Completions& done);
  void SoundInDeferredLocked(Completions& done);
  // Input unit: a datagram as it comes off the socket, judged at once
  // (size, header, SSRC, SRTP tag, sequence); what is to play waits in the
  // endpoint's packet list, the rest is counted by why it does not play.
  void OnReceived(TdiBuffer* packet);
  bool JudgeLocked(TdiBuffer* packet);
  // Input unit: adds a judged packet's audio (after silence for the packets
  // its sequence number says were lost) to what plays next.
  void PlayPacketLocked(const TdiBuffer& packet);
  // Input unit: hands what the capture ring holds to the pending buffers.
  void DrainCaptureLocked(Completions& done);
  InputLoss TakeInputLossLocked();
  // What to report now (nothing while a report is not due); period: called by the packet clock.
  InputLoss TakeDueInputLossLocked(bool period);
  uint64_t PendingLossLocked() const;
  void ReportInputLoss(const InputLoss& loss);
  void SetPacketSizeLocked(uint32_t ms);
  void IcmpCountdownLocked();

  // Streaming (under the wave lock; the caller starts or stops the clock after).
  bool SoundStartWaveDeviceLocked(const kernel::IrpPtr& irp, Completions& done);
  bool SoundStopDmaLocked(bool keepBuffers, Completions& done);
  void SoundResetOutputLocked(Completions& done);
  void QueuePendingLocked(const kernel::IrpPtr& irp, bool atHead, Completions& done);
  kernel::IrpPtr TakePendingLocked();
  void CancelPending(const kernel::IrpPtr& irp);
  static std::vector<uint8_t>& Data(const kernel::IrpPtr& irp);
  void SnapshotGain();

  // Wave requests (WaveRequests.cpp).
  NTSTATUS SetFormat(const kernel::IrpPtr& irp, bool set);
  NTSTATUS SetState(const kernel::IrpPtr& irp);
  NTSTATUS GetState(const kernel::IrpPtr& irp);
  NTSTATUS GetPosition(const kernel::IrpPtr& irp);
  NTSTATUS GetCapabilities(const kernel::IrpPtr& irp);
  NTSTATUS Volume(const kernel::IrpPtr& irp, bool set);
  NTSTATUS GetPitch(const kernel::IrpPtr& irp);
  void StartWaveRecord();
  void StopWaveRecord();
  void StopDma(bool keepBuffers);

  DriverContext& context_;
  const unsigned card_;
  const unsigned index_;
  const bool send_;
  std::unique_ptr<TdiXfer> endpoint_;

  std::mutex unitMutex_;  // the exclusion of wave requests
  uint64_t ownerSerial_ = 0;  // the handle that owns the unit, 0 when free
  bool preventVolume_ = false;
  uint32_t volumeLeft_ = 0;
  uint32_t volumeRight_ = 0;
  bool volumeChanged_ = false;

  mutable std::mutex clockLock_;
  int startCount_ = 0;
  timers::Timer timer_;

  mutable std::mutex waveLock_;
  // Stream (network side).
  bool running_ = false;
  uint16_t defaultPort_;
  int32_t icmpCountdownMs_ = 0;
  uint16_t sequence_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t ssrc_ = 0;
  bool markerPending_ = true;
  RtpReceiveState receive_;
  UnitSrtp srtp_;
  size_t g729Offset_ = 0;
  uint64_t periodsRun_ = 0;
  uint64_t nextLossReport_ = 0;  // the period from which the input unit's next loss report may go
  uint64_t pendingLoss_ = 0;     // what it had lost and not reported, as the last period found it
  uint32_t quietPeriods_ = 0;    // periods since that last grew
  // Clock bookkeeping in counter units x 1000 (the counter counts milliseconds).
  int64_t period_ = 0;
  int64_t credit_ = 0;
  uint64_t lastCounter_ = 0;
  // Wave side.
  uint32_t state_ = kWaveIdle;
  bool streaming_ = false;
  WAVEFORMATEX clientFormat_{};
  WAVEFORMATEX networkFormat_{};
  uint32_t packetMs_ = 30;
  uint8_t networkSilence_ = 0;
  uint8_t clientSilence_ = 0;
  uint32_t bytesWanted_ = 0;
  std::deque<kernel::IrpPtr> pending_;
  std::deque<kernel::IrpPtr> inProgress_;  // send unit: touched, not yet completed
  kernel::IrpPtr current_;
  uint32_t currentPosition_ = 0;
  uint64_t bytePosition_ = 0;
  uint32_t silenceType_ = 2;
  uint32_t silenceDurationMs_ = 250;
  uint32_t silentMs_ = 0;
  uint32_t silenceLevel_ = 512;
  bool audioState_ = true;
  bool waitingForPackets_ = false;
  uint32_t heldPeriods_ = 0;  // periods the wait has held packets
  // Input unit: the periods recorded and not yet taken by a buffer, and the
  // buffer that gets the first audio after a loss (it completes as overwritten).
  CaptureRing capture_;
  std::vector<uint8_t> periodAudio_;
  kernel::IrpPtr afterGap_;
  uint64_t lossBytes_ = 0;
  uint64_t lossDatagrams_ = 0;
  uint64_t lossOutOfSequence_ = 0;
  uint64_t lossMissed_ = 0;           // packets the sequence skipped (silence played in their place)
  uint64_t lossUnauthenticated_ = 0;  // packets that failed the SRTP check
  uint64_t lossMalformed_ = 0;        // datagrams that are no packet the unit plays
  uint64_t lossLate_ = 0;             // behind the highest sequence number taken
  uint64_t lossRepeated_ = 0;         // the highest taken again, or an SRTP replay
  uint64_t lossWrongSize_ = 0;        // packets whose payload is no whole number of frames
  uint32_t wrongSizeSeen_ = 0;
  uint32_t wrongSizeExpected_ = 0;
  bool wrongSizeReport_ = false;
  // Input unit: network audio of the packets taken, in sequence order, with
  // silence for the lost ones; each period plays the next period of it.
  std::vector<uint8_t> netAudio_;
  std::vector<uint8_t> periodNet_;
  bool playedAny_ = false;  // a packet of the stream played: later losses are silence in their place
  size_t waitedBytes_ = 0;  // silence played since the last packet taken, for want of one
  uint64_t lossForeignSsrc_ = 0;  // packets of another SSRC, refused
  bool formatChanged_ = false;
  uint8_t recordGain_[256];
  uint8_t playbackGain_[256];
  bool useRecordGain_ = false;
  bool usePlaybackGain_ = false;
};

}  // namespace halvo::wavedrv
