// A unit's RTP stream: started, restarted and stopped by its network
// device's worker, with the port choice, the SRTP session and the settings
// of silence and port-unreachable detection.
#include <sys/random.h>

#include <algorithm>

#include "wavedrv/media/Formats.h"
#include "wavedrv/media/KestravUnit.h"

namespace halvo::wavedrv {

namespace {

uint32_t RandomWord() {
  uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}

}  // namespace

KestravUnit::KestravUnit(DriverContext& context, unsigned card, unsigned index)
    : context_(context), card_(card), index_(index), send_(index == 1) {
  defaultPort_ = static_cast<uint16_t>(context_.localPort.fetch_add(2));
  endpoint_ = std::make_unique<TdiXfer>(context_.ports, send_);
  if (!send_) endpoint_->SetReceiver([this](TdiBuffer* packet) { OnReceived(packet); });
  const WAVEFORMATEX pcm{kTagPcm, 1, 8000, 16000, 2, 16, 0};
  clientFormat_ = pcm;
  networkFormat_ = pcm;
  SetPacketSizeLocked(30);
  for (int i = 0; i < 256; ++i) recordGain_[i] = playbackGain_[i] = static_cast<uint8_t>(i);
}

KestravUnit::~KestravUnit() {
  timer_.Cancel();
  if (endpoint_) endpoint_->CloseAddress();
  Completions done;
  {
    std::lock_guard guard(waveLock_);
    for (auto& irp : pending_) done.emplace_back(irp, STATUS_CANCELLED);
    for (auto& irp : inProgress_) done.emplace_back(irp, STATUS_CANCELLED);
    pending_.clear();
    inProgress_.clear();
    current_ = nullptr;
  }
  Finish(done);
}

bool KestravUnit::StreamRunning() const {
  std::lock_guard guard(waveLock_);
  return running_;
}

uint16_t KestravUnit::DefaultPort() const {
  std::lock_guard guard(waveLock_);
  return defaultPort_;
}

uint32_t KestravUnit::Ssrc() const {
  std::lock_guard guard(waveLock_);
  return ssrc_;
}

size_t KestravUnit::G729PatternOffset() const {
  std::lock_guard guard(waveLock_);
  return g729Offset_;
}

uint64_t KestravUnit::PeriodsRun() const {
  std::lock_guard guard(waveLock_);
  return periodsRun_;
}

uint64_t KestravUnit::InputOverrunBytes() const {
  std::lock_guard guard(waveLock_);
  return capture_.LostBytes();
}

bool KestravUnit::Streaming() const {
  std::lock_guard guard(waveLock_);
  return streaming_;
}

NTSTATUS KestravUnit::StartStream(const UdpAddr& block, uint16_t* chosenPort) {
  if (const NTSTATUS status = SoundQueryFormat(block.format); !NT_SUCCESS(status)) return status;
  // A packet period must fill at least one byte and fit a datagram buffer
  // with its header and tag.
  if (block.packetMs == 0 || block.packetMs > 1000 ||
      kRtpHeaderSize + BytesPerPeriod(block.format, block.packetMs) + kDriverTagLength > kTdiBufferSize ||
      BytesPerPeriod(block.format, block.packetMs) == 0)
    return STATUS_INVALID_PARAMETER;
  if (block.localPort > 0xFFFF || block.remotePort > 0xFFFF || block.dscp > 63) return STATUS_INVALID_PARAMETER;
  bool wantsSrtp = false;
  if (const NTSTATUS status = CheckStartKeys(block, &wantsSrtp); !NT_SUCCESS(status)) return status;
  if (!endpoint_) return STATUS_INVALID_PARAMETER;

  bool wasRunning;
  {
    std::lock_guard guard(waveLock_);
    SetPacketSizeLocked(block.packetMs);
    // A recording or playing the application began before the stream (a
    // fresh unit's packet time is 30 ms) takes its periods at the stream's
    // packet time from now on: one left at the old size ran the recording
    // fast, and found no packet whole enough to play.
    if (streaming_) {
      bytesWanted_ = BytesPerPeriod(clientFormat_, packetMs_);
      if (!send_) periodAudio_.assign(bytesWanted_, 0);
    }
    wasRunning = running_;
    running_ = false;
  }
  // A restart stops the clock once and closes the address before starting afresh.
  if (wasRunning) {
    StopTimer();
    endpoint_->CloseAddress();
  }

  {
    std::lock_guard guard(waveLock_);
    // A fresh, unpredictable source for every stream start.
    ssrc_ = RandomWord();
    sequence_ = static_cast<uint16_t>(RandomWord());
    receive_ = RtpReceiveState{};
    netAudio_.clear();
    playedAny_ = false;
    waitedBytes_ = 0;
    wrongSizeReport_ = false;
    lossWrongSize_ = 0;
    networkFormat_ = block.format;
    networkSilence_ = SilenceByte(block.format.wFormatTag);
    // A new session from the new keys (never the old ones); with keys asked
    // for and no session, the stream does not start.
    srtp_.Release();
    if (wantsSrtp) {
      const NTSTATUS status = srtp_.Create(block, send_);
      if (!NT_SUCCESS(status)) return status;
    }
  }

  NTSTATUS status;
  const uint16_t remotePort = static_cast<uint16_t>(block.remotePort);
  if (block.localPort != 0) {
    status = endpoint_->OpenAddress(static_cast<uint16_t>(block.localPort), block.localAddress, remotePort,
                                    block.remoteAddress, block.dscp, /*shared=*/true);
  } else {
    uint16_t port = DefaultPort();
    status = endpoint_->OpenAddress(port, block.localAddress, remotePort, block.remoteAddress, block.dscp, false);
    if (!NT_SUCCESS(status)) {
      uint32_t candidate = (context_.localPort.load() + 1) & ~1u;
      for (; candidate <= kLastLocalPort; candidate += 2) {
        status = endpoint_->OpenAddress(static_cast<uint16_t>(candidate), block.localAddress, remotePort,
                                        block.remoteAddress, block.dscp, false);
        if (NT_SUCCESS(status)) break;
      }
      if (NT_SUCCESS(status)) {
        std::lock_guard guard(waveLock_);
        defaultPort_ = static_cast<uint16_t>(candidate);
      }
    }
    if (chosenPort != nullptr) *chosenPort = DefaultPort();
  }
  if (!NT_SUCCESS(status)) {
    std::lock_guard guard(waveLock_);
    srtp_.Release();
    return status;
  }
  {
    std::lock_guard guard(waveLock_);
    running_ = true;
  }
  StartTimer();
  return STATUS_SUCCESS;
}

NTSTATUS KestravUnit::StopStream() {
  if (!endpoint_) return STATUS_INVALID_PARAMETER;
  bool wasRunning;
  {
    std::lock_guard guard(waveLock_);
    wasRunning = running_;
    running_ = false;
  }
  // Only a running stream holds a start of the clock.
  if (wasRunning) StopTimer();
  const NTSTATUS status = endpoint_->CloseAddress();
  std::lock_guard guard(waveLock_);
  srtp_.Release();
  return status;
}

void KestravUnit::SetSilenceDetect(const SilenceRequest& request) {
  std::lock_guard guard(waveLock_);
  silenceType_ = request.type;
  if (request.type == 2) return;
  silentMs_ = 0;
  audioState_ = true;
  silenceDurationMs_ = request.durationMs;
  silenceLevel_ = request.level;
}

void KestravUnit::SetIcmpDetect(const IcmpRequest& request) {
  std::lock_guard guard(waveLock_);
  if (request.arm != 0) {
    icmpCountdownMs_ = static_cast<int32_t>(std::min<uint32_t>(request.startDelayMs, 0x7FFFFFFF));
    return;
  }
  icmpCountdownMs_ = 0;
  if (endpoint_) endpoint_->DisableIcmpEvent();
}

}  // namespace halvo::wavedrv
