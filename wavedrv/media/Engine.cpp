// The packet clock and the period work of a unit: one packet period sent
// from the application's buffers, or one received packet delivered to them.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/timers/Clock.h"
#include "wavedrv/media/Formats.h"
#include "wavedrv/media/KestravUnit.h"

namespace halvo::wavedrv {

namespace {

// The background pattern a G.729 client records while no packet comes.
const uint8_t* G729Silence() {
  static const uint8_t pattern[kG729PatternSize] = {};
  return pattern;
}

}  // namespace

void KestravUnit::Finish(Completions& done) {
  for (auto& [irp, status] : done) irp->Complete(status);
  done.clear();
}

std::vector<uint8_t>& KestravUnit::Data(const kernel::IrpPtr& irp) {
  return irp->Kind() == kernel::RequestKind::Write ? irp->Input() : irp->Output();
}

void KestravUnit::SetPacketSizeLocked(uint32_t ms) {
  packetMs_ = ms;
  period_ = int64_t{1000} * ms;  // counter frequency (1000 per second) x packet milliseconds
}

void KestravUnit::StartTimer() {
  std::lock_guard clock(clockLock_);
  if (startCount_++ != 0) return;
  {
    std::lock_guard guard(waveLock_);
    timestamp_ = 0;
    lastCounter_ = timers::NowMs();
    credit_ = period_;
  }
  timer_.Start(kClockTickMs, timers::TimerKind::Periodic, [this] { TimerCallback(); });
}

void KestravUnit::StopTimer() {
  std::lock_guard clock(clockLock_);
  if (startCount_ == 0) return;
  if (--startCount_ == 0) timer_.Cancel();  // waits for a running tick
}

int KestravUnit::ClockStarts() const {
  std::lock_guard clock(clockLock_);
  return startCount_;
}

void KestravUnit::TimerCallback() {
  Completions done;
  InputLoss loss;
  {
    std::lock_guard guard(waveLock_);
    const uint64_t now = timers::NowMs();
    credit_ -= static_cast<int64_t>(now - lastCounter_) * 1000;
    lastCounter_ = now;
    // Due within half a tick counts as due: the counter reads whole
    // milliseconds, and a tick read a millisecond early must not slip a
    // whole tick. At most one period per tick; lateness stays in the credit.
    if (credit_ > int64_t{kClockTickMs} * 1000 / 2) return;
    credit_ += period_;
    SoundWaveDeferredLocked(done);
    if (!send_) loss = TakeDueInputLossLocked(/*period=*/true);
  }
  Finish(done);
  ReportInputLoss(loss);
}

void KestravUnit::SnapshotGain() {
  usePlaybackGain_ = context_.gains.Playback(playbackGain_);
  useRecordGain_ = context_.gains.Record(recordGain_);
}

void KestravUnit::IcmpCountdownLocked() {
  if (!running_ || !endpoint_ || icmpCountdownMs_ <= 0) return;
  icmpCountdownMs_ -= static_cast<int32_t>(packetMs_);
  if (icmpCountdownMs_ > 0) return;
  icmpCountdownMs_ = 0;
  DriverContext* context = &context_;
  const unsigned card = card_;
  endpoint_->EnableIcmpEvent(
      [context, card] { context->statusQueue.QueWaveEvent(card, kDirectionSend, QWS_PORT_UNREACHABLE); });
}

void KestravUnit::SoundWaveDeferredLocked(Completions& done) {
  // The countdown runs while the stream runs, paused or not.
  if (send_) IcmpCountdownLocked();
  if (streaming_) {
    SnapshotGain();
    if (send_) SoundOutDeferredLocked(done);
    else SoundInDeferredLocked(done);
  }
  timestamp_ += packetMs_ * 8;
  ++periodsRun_;
}

void KestravUnit::SoundOutDeferredLocked(Completions& done) {
  if (state_ == kWaveStopped) return;
  const WORD netTag = networkFormat_.wFormatTag;
  const WORD clientTag = clientFormat_.wFormatTag;
  const uint32_t payloadBytes = BytesPerPeriod(networkFormat_, packetMs_);
  TdiBuffer* packet = nullptr;
  uint8_t* payload = nullptr;
  size_t written = 0;
  if (running_ && endpoint_ && netTag != kTagPcm) {
    const uint32_t length = static_cast<uint32_t>(kRtpHeaderSize + payloadBytes + (srtp_.Active() ? kDriverTagLength : 0));
    if (length <= kTdiBufferSize) packet = endpoint_->GetTdiFreeBuffer(length);
    if (packet != nullptr) {
      payload = packet->data + kRtpHeaderSize;
      BuildRtpHeader(packet->data, netTag, &sequence_, timestamp_, ssrc_);
    }
  }
  const Gain gain{true, usePlaybackGain_ ? playbackGain_ : nullptr, nullptr};

  // Take one period of the application's audio.
  uint32_t taken = 0;
  while (taken < bytesWanted_) {
    if (!current_) {
      current_ = TakePendingLocked();
      if (!current_) break;
      inProgress_.push_back(current_);
      currentPosition_ = current_->information;
    }
    auto& data = Data(current_);
    const uint32_t left = static_cast<uint32_t>(data.size()) - currentPosition_;
    const uint32_t n = std::min(left, bytesWanted_ - taken);
    // Converted in pieces through a scratch buffer, so that nothing is
    // written past the payload whatever the two formats say.
    for (uint32_t converted = 0; payload != nullptr && converted < n;) {
      constexpr size_t kPiece = 256;  // even: PCM samples stay whole
      uint8_t scratch[8 * kPiece];    // the largest growth with a payload: G.729 to G.711
      const size_t piece = std::min<size_t>(kPiece, n - converted);
      const size_t out = XlateAndCopy(scratch, netTag, data.data() + currentPosition_ + converted, clientTag, piece, gain);
      const size_t room = payloadBytes - std::min<size_t>(written, payloadBytes);
      std::memcpy(payload + written, scratch, std::min({out, room, sizeof scratch}));
      written += std::min({out, room, sizeof scratch});
      converted += static_cast<uint32_t>(piece);
    }
    currentPosition_ += n;
    taken += n;
    if (currentPosition_ >= data.size()) current_ = nullptr;
  }

  bool sendIt = false;
  if (taken > 0) {
    sendIt = packet != nullptr;
    if (packet != nullptr && written < payloadBytes) {
      if (netTag == kTagG729) {
        sendIt = false;  // a partial G.729 frame is not sent
      } else {
        std::memset(payload + written, networkSilence_, payloadBytes - written);
        written = payloadBytes;
      }
    }
    // The marker goes in before protection: the tag covers the header.
    if (sendIt && markerPending_) {
      packet->data[1] |= 0x80;
      markerPending_ = false;
    }
    if (sendIt && srtp_.Active()) {
      int length = static_cast<int>(kRtpHeaderSize + written);
      // A packet that cannot be protected is dropped, never sent in the clear.
      if (!srtp_.Protect(packet->data, &length)) sendIt = false;
      else written = static_cast<size_t>(length) - kRtpHeaderSize;
    }
    // Complete the buffers this period emptied.
    uint32_t remaining = taken;
    while (remaining > 0 && !inProgress_.empty()) {
      auto& head = inProgress_.front();
      const uint32_t length = static_cast<uint32_t>(Data(head).size());
      const uint32_t part = std::min(length - head->information, remaining);
      head->information += part;
      remaining -= part;
      if (head->information < length) break;
      done.emplace_back(head, STATUS_SUCCESS);
      inProgress_.pop_front();
    }
    while (!inProgress_.empty() && inProgress_.front() != current_ &&
           inProgress_.front()->information >= Data(inProgress_.front()).size()) {
      done.emplace_back(inProgress_.front(), STATUS_SUCCESS);  // zero-length buffers
      inProgress_.pop_front();
    }
    bytePosition_ += taken;
    if (sendIt) {
      packet->length = static_cast<uint32_t>(kRtpHeaderSize + written);
      endpoint_->PutTdiPktBuffer(packet);
      endpoint_->SendDatagram();
      packet = nullptr;
    }
  } else {
    if (packet != nullptr) --sequence_;  // the header built is not used
    markerPending_ = true;
  }
  if (packet != nullptr) endpoint_->PutTdiFreeBuffer(packet);
}

namespace {

// Bytes of one frame of a network format: what a packet's payload must be a
// whole number of to be played.
size_t FrameBytes(WORD tag) {
  if (tag == kTagPcm) return 2;
  if (tag == kTagG729) return 10;
  return 1;
}

// Packets the sequence may skip and still have silence played in their
// place (a second at 20 ms); a longer gap is no longer held open, and the
// unit goes on from the packet after it.
constexpr uint32_t kMaxFilledPackets = 50;

}  // namespace

void KestravUnit::OnReceived(TdiBuffer* packet) {
  bool keep = false;
  {
    std::lock_guard guard(waveLock_);
    if (running_ && endpoint_ && JudgeLocked(packet)) {
      keep = true;
      endpoint_->PutTdiPktBuffer(packet);
      // Nobody records: only the newest packets wait, so that the buffers
      // stay free for what comes (a recording that starts drops them anyway).
      while (!streaming_ && endpoint_->GetTdiPktCount() > kMaxHeldPeriods)
        endpoint_->PutTdiFreeBuffer(endpoint_->GetTdiPktBuffer());
    }
  }
  if (!keep) endpoint_->PutTdiFreeBuffer(packet);
}

bool KestravUnit::JudgeLocked(TdiBuffer* packet) {
  using halvo::rtp::RtpLayout;
  using halvo::rtp::RtpPacketView;
  using halvo::rtp::RtpVerdict;
  // The unit's clock for the judgement is its packet period.
  const uint64_t now = periodsRun_;
  const bool secured = srtp_.Active();
  // What costs little first: the size and the header (in the clear on a
  // protected stream, whose padding is read only once the tag is off),
  // then the source, before the tag is checked.
  const RtpPacketView outer = halvo::rtp::ParseRtpPacket(packet->data, packet->length, /*withPadding=*/!secured);
  if (outer.layout != RtpLayout::kGood || (secured && packet->length < kRtpHeaderSize + kDriverTagLength)) {
    ++lossMalformed_;
    return false;
  }
  if (receive_.Foreign(outer.ssrc, now)) {
    ++lossForeignSsrc_;
    return false;
  }
  int length = static_cast<int>(packet->length);
  if (secured) {
    err_status_t status = err_status_ok;
    if (!srtp_.Unprotect(packet->data, &length, &status)) {
      if (status == err_status_replay_fail) ++lossRepeated_;
      else if (status == err_status_replay_old) ++lossLate_;
      else ++lossUnauthenticated_;
      return false;
    }
  }
  const RtpPacketView view = secured ? halvo::rtp::ParseRtpPacket(packet->data, static_cast<size_t>(length)) : outer;
  if (view.layout != RtpLayout::kGood) {
    ++lossMalformed_;
    return false;
  }
  // A payload the unit cannot play leaves the sequence as it was: its
  // place is then silence, as a lost packet's.
  if (view.payloadLength == 0 || view.payloadLength % FrameBytes(networkFormat_.wFormatTag) != 0) {
    if (lossWrongSize_++ == 0 || view.payloadLength != wrongSizeSeen_) wrongSizeReport_ = true;
    wrongSizeSeen_ = static_cast<uint32_t>(view.payloadLength);
    wrongSizeExpected_ = BytesPerPeriod(networkFormat_, packetMs_);
    return false;
  }
  const bool again = receive_.receiving && receive_.source.probation == 0 && view.ssrc == receive_.sourceSsrc &&
                     view.seq == receive_.source.max_seq;
  const RtpVerdict verdict = receive_.Judge(view.ssrc, view.seq, now);
  // Audio the sequence check refused once the source was proved.
  lossOutOfSequence_ += std::exchange(receive_.refusedAudio, 0);
  lossMissed_ += std::exchange(receive_.missed, 0);
  if (verdict == RtpVerdict::kForeignSsrc) ++lossForeignSsrc_;
  if (verdict == RtpVerdict::kLate) ++(again ? lossRepeated_ : lossLate_);
  if (verdict != RtpVerdict::kAccepted) return false;  // or the stream's first packets, proving it
  packet->payloadOffset = static_cast<uint32_t>(view.headerLength);
  packet->payloadLength = static_cast<uint32_t>(view.payloadLength);
  packet->lostBefore = receive_.skipped;
  return true;
}

void KestravUnit::PlayPacketLocked(const TdiBuffer& packet) {
  if (playedAny_) {
    // The packets lost before this one are silence in their place, as long
    // as this one's, less the silence the unit already played waiting for
    // them: the audio after them never plays early, nor later than it must.
    const bool fill = packet.lostBefore <= kMaxFilledPackets && networkFormat_.wFormatTag != kTagG729;
    size_t silence = fill ? size_t{packet.lostBefore} * packet.payloadLength : 0;
    silence -= std::min(silence, waitedBytes_);
    netAudio_.insert(netAudio_.end(), silence, networkSilence_);
  }
  waitedBytes_ = 0;
  playedAny_ = true;
  const uint8_t* payload = packet.data + packet.payloadOffset;
  netAudio_.insert(netAudio_.end(), payload, payload + packet.payloadLength);
}

void KestravUnit::SoundInDeferredLocked(Completions& done) {
  const WORD netTag = networkFormat_.wFormatTag;
  const WORD clientTag = clientFormat_.wFormatTag;
  uint32_t size = bytesWanted_;
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
  if (running_ && endpoint_) {
    if (waitingForPackets_) {
      // The wait builds a cushion of three packets. A sender that pauses or
      // ends its stream during the wait would leave what it sent last held
      // for good; once a packet has waited as long as the cushion takes to
      // fill at the packet rate, what is there plays.
      const uint32_t queued = endpoint_->GetTdiPktCount();
      heldPeriods_ = queued == 0 && netAudio_.empty() ? 0 : heldPeriods_ + 1;
      if (queued > 2 || heldPeriods_ >= kMaxHeldPeriods) waitingForPackets_ = false;
      if (!waitingForPackets_) heldPeriods_ = 0;
    }
    if (!waitingForPackets_) {
      // Packets (judged as they came) are taken until the period's audio is
      // there: one larger than a period plays over as many, and a short one
      // is joined by the next.
      const uint32_t periodBytes = BytesPerPeriod(networkFormat_, packetMs_);
      while (netAudio_.size() < periodBytes) {
        TdiBuffer* packet = endpoint_->GetTdiPktBuffer();
        if (packet == nullptr) break;
        PlayPacketLocked(*packet);
        endpoint_->PutTdiFreeBuffer(packet);
      }
      if (periodBytes != 0 && netAudio_.size() >= periodBytes) {
        periodNet_.assign(netAudio_.begin(), netAudio_.begin() + periodBytes);
        netAudio_.erase(netAudio_.begin(), netAudio_.begin() + periodBytes);
        payload = periodNet_.data();
        payloadLength = periodBytes;
      } else {
        waitingForPackets_ = true;  // underrun: what is there waits for the rest
      }
    }
    if (payload == nullptr && playedAny_) {
      // A period of silence in place of what the stream had not sent yet.
      waitedBytes_ += BytesPerPeriod(networkFormat_, packetMs_);
    }
    if (silenceType_ != 2 && netTag != kTagG729) {
      const bool silent =
          payload == nullptr || (silenceType_ == 1 && IsSilence(payload, payloadLength, netTag, silenceLevel_));
      if (audioState_) {
        if (silent) {
          silentMs_ += packetMs_;
          if (silentMs_ >= silenceDurationMs_) {
            audioState_ = false;
            silentMs_ = 0;
            context_.statusQueue.QueWaveEvent(card_, kDirectionReceive, QWS_SILENCE_ON);
          }
        } else {
          silentMs_ = 0;
        }
      } else if (!silent) {
        silentMs_ = 0;
        audioState_ = true;
        context_.statusQueue.QueWaveEvent(card_, kDirectionReceive, QWS_SILENCE_OFF);
      }
    }
  }

  if (endpoint_) {
    lossDatagrams_ += endpoint_->TakeOverflowCount();
    lossMalformed_ += endpoint_->TakeOversizedCount();
  }

  // The period's audio for the client: the payload converted, or silence.
  const Gain gain{false, nullptr, useRecordGain_ ? recordGain_ : nullptr};
  size = std::min<uint32_t>(size, static_cast<uint32_t>(periodAudio_.size()));
  const size_t source = GetSourceLength(netTag, clientTag, size);
  if (payload != nullptr && source <= payloadLength) {
    XlateAndCopy(periodAudio_.data(), clientTag, payload, netTag, source, gain);
    g729Offset_ = 0;
  } else if (clientTag == kTagG729) {
    for (uint32_t i = 0; i < size; ++i) {
      periodAudio_[i] = G729Silence()[g729Offset_];
      g729Offset_ = (g729Offset_ + 1) % kG729PatternSize;
    }
  } else {
    std::memset(periodAudio_.data(), clientSilence_, size);
  }
  // Recorded into the ring, from which the reader's buffers fill in order;
  // a reader with no buffer queued finds the period there when it comes back.
  capture_.Push(periodAudio_.data(), size);
  DrainCaptureLocked(done);
}

void KestravUnit::DrainCaptureLocked(Completions& done) {
  kernel::IrpPtr buffer;
  while (capture_.Size() > 0 || (buffer && buffer->information >= Data(buffer).size())) {
    if (!buffer) {
      buffer = TakePendingLocked();
      if (!buffer) break;
    }
    auto& data = Data(buffer);
    bool afterGap = false;
    const size_t n = capture_.Pop(data.data() + buffer->information, data.size() - buffer->information, &afterGap);
    if (afterGap) afterGap_ = buffer;
    buffer->information += static_cast<uint32_t>(n);
    bytePosition_ += n;
    if (buffer->information >= data.size()) {
      // The buffer that holds the first audio after a loss tells its reader so.
      done.emplace_back(buffer, buffer == afterGap_ ? STATUS_DATA_OVERWRITTEN : STATUS_SUCCESS);
      if (buffer == afterGap_) afterGap_ = nullptr;
      buffer = nullptr;
    }
  }
  // A partly filled buffer continues next period.
  if (buffer) QueuePendingLocked(buffer, /*atHead=*/true, done);
  lossBytes_ += capture_.TakeReportedLoss();
}

InputLoss KestravUnit::TakeDueInputLossLocked(bool period) {
  // What an input unit lost is told at once, and again once three periods
  // pass without new loss; while loss goes on (a flood), once a second: a
  // few lines, never one a period.
  const uint64_t pending = PendingLossLocked();
  if (period) {
    quietPeriods_ = pending == pendingLoss_ ? quietPeriods_ + 1 : 0;
    pendingLoss_ = pending;
  }
  if (pending == 0 || (quietPeriods_ < kQuietPeriodsToReport && periodsRun_ < nextLossReport_)) return {};
  pendingLoss_ = 0;
  nextLossReport_ = periodsRun_ + std::max<uint32_t>(1, kLossReportMs / packetMs_);
  return TakeInputLossLocked();
}

uint64_t KestravUnit::PendingLossLocked() const {
  return lossBytes_ + lossDatagrams_ + lossOutOfSequence_ + lossMissed_ + lossUnauthenticated_ + lossMalformed_ +
         lossLate_ + lossRepeated_ + lossForeignSsrc_ + (wrongSizeReport_ ? 1 : 0);
}

InputLoss KestravUnit::TakeInputLossLocked() {
  InputLoss loss{card_, std::exchange(lossBytes_, 0), std::exchange(lossDatagrams_, 0),
                 std::exchange(lossOutOfSequence_, 0)};
  loss.missed = std::exchange(lossMissed_, 0);
  loss.unauthenticated = std::exchange(lossUnauthenticated_, 0);
  loss.foreignSsrc = std::exchange(lossForeignSsrc_, 0);
  loss.malformed = std::exchange(lossMalformed_, 0);
  loss.late = std::exchange(lossLate_, 0);
  loss.repeated = std::exchange(lossRepeated_, 0);
  // A sender of another packet size is told once, and again only when its size changes.
  if (std::exchange(wrongSizeReport_, false)) {
    loss.wrongSizeSeen = wrongSizeSeen_;
    loss.wrongSizeExpected = wrongSizeExpected_;
  }
  return loss;
}

void KestravUnit::ReportInputLoss(const InputLoss& loss) {
  if (AnyLoss(loss) && context_.inputLoss) context_.inputLoss(loss);
}

}  // namespace halvo::wavedrv
