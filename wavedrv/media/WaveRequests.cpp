// The wave units' requests: opening and sharing, the buffer queue with
// cancellation, formats, states, position, capabilities and volume.
#include <algorithm>
#include <cstring>

#include "wavedrv/media/Formats.h"
#include "wavedrv/media/KestravUnit.h"
#include "wavedrv/media/WaveCodes.h"

namespace halvo::wavedrv {

using kernel::IrpPtr;

// The record is zeroed first, so fields not written below read as 0. The caller must give room for
// the full record, however little of it is used later.
size_t BuildWaveCaps(bool output, unsigned unitNumber, uint8_t* out) {
  const size_t size = output ? kWaveOutCapsSize : kWaveInCapsSize;
  std::memset(out, 0, size);
  WriteLe16(out, kManufacturerId);
  WriteLe16(out + 2, static_cast<uint16_t>(unitNumber));
  WriteLe32(out + 4, 0x0100);
  WriteLe32(out + 8, output ? 101 : 102);  // the name field's first four bytes
  // formats (4 bytes at 72) stay 0, channels 1 at 76, output support flags 0 at 80
  WriteLe16(out + 76, 1);
  return size;
}

// Sets the cancel routine and queues the buffer under one hold of the wave lock. A cancel arriving
// between the two steps waits for that lock in CancelPending, and so finds the buffer in the
// queue.
void KestravUnit::QueuePendingLocked(const IrpPtr& irp, bool atHead, Completions& done) {
  KestravUnit* self = this;
  if (!irp->SetCancelRoutine([self](const IrpPtr& cancelled) { self->CancelPending(cancelled); })) {
    done.emplace_back(irp, STATUS_CANCELLED);  // cancelled before it got here
    return;
  }
  if (atHead) pending_.push_front(irp);
  else pending_.push_back(irp);
}

// Whoever takes a buffer must complete it or queue it again. A cancel already under way no longer
// finds it in pending_ and leaves it alone.
IrpPtr KestravUnit::TakePendingLocked() {
  while (!pending_.empty()) {
    IrpPtr irp = pending_.front();
    pending_.pop_front();
    irp->SetCancelRoutine(nullptr);
    return irp;
  }
  return nullptr;
}

void KestravUnit::CancelPending(const IrpPtr& irp) {
  bool found = false;
  {
    std::lock_guard guard(waveLock_);
    auto it = std::find(pending_.begin(), pending_.end(), irp);
    if (it != pending_.end()) {
      pending_.erase(it);
      found = true;
    }
  }
  // A buffer being filled or drained is not cancellable until it returns to the queue.
  if (found) irp->Complete(STATUS_CANCELLED);
}

// Queues the buffer, if one is given, and begins streaming when the state allows it. True is
// returned only for the step from not streaming to streaming, so the clock gets one start per
// stream. A buffer queued while the unit is stopped simply waits.
bool KestravUnit::SoundStartWaveDeviceLocked(const IrpPtr& irp, Completions& done) {
  if (irp) QueuePendingLocked(irp, /*atHead=*/false, done);
  if ((state_ != kWavePlaying && state_ != kWaveRecording) || streaming_) return false;
  // Input units set the wait at every start, output units only at the first start after an open or
  // a format change.
  if (formatChanged_ || !send_) waitingForPackets_ = true;
  heldPeriods_ = 0;
  // Packets still listed from before this start go back to the free buffers, or their old audio
  // would enter the new recording.
  if (!send_ && running_ && endpoint_) {
    while (TdiBuffer* stale = endpoint_->GetTdiPktBuffer()) endpoint_->PutTdiFreeBuffer(stale);
  }
  silentMs_ = 0;
  audioState_ = true;
  bytesWanted_ = BytesPerPeriod(clientFormat_, packetMs_);
  clientSilence_ = SilenceByte(clientFormat_.wFormatTag);
  if (!send_) {
    // A fresh recording: the ring holds a second of it for a late reader.
    periodAudio_.assign(bytesWanted_, 0);
    // Rounded up to whole periods: 30 ms packets give (1000 + 29) / 30 = 34 periods, or 1020 ms,
    // and 20 ms packets give 50 periods, exactly a second.
    capture_.Reset(size_t{bytesWanted_} * std::max<uint32_t>(1, (kCaptureRingMs + packetMs_ - 1) / packetMs_));
    afterGap_ = nullptr;
  }
  formatChanged_ = false;
  context_.statusQueue.QueWaveEvent(card_, Direction(), QWS_WAVE_OPEN);
  markerPending_ = true;
  streaming_ = true;
  return true;  // the caller starts the clock
}

// True means a stream really ended, which pairs one StopTimer with each StartTimer. Without
// keepBuffers the touched buffers of an output unit stay in inProgress_, and the caller must
// follow with SoundResetOutputLocked.
bool KestravUnit::SoundStopDmaLocked(bool keepBuffers, Completions& done) {
  if (!streaming_) return false;
  context_.statusQueue.QueWaveEvent(card_, Direction(), QWS_WAVE_CLOSE);
  streaming_ = false;
  if (send_ && keepBuffers) {
    current_ = nullptr;
    // The buffers touched go back in front of the queue, in their order.
    while (!inProgress_.empty()) {
      // Taken from the back and pushed to the front: with A and B touched and C pending, B goes
      // first, then A, which gives A, B, C.
      IrpPtr irp = inProgress_.back();
      inProgress_.pop_back();
      QueuePendingLocked(irp, /*atHead=*/true, done);
    }
  }
  return true;  // the caller stops the clock
}

// Runs after StopDma(false). Touched buffers were queued before the pending ones, so they are
// listed for completion first.
void KestravUnit::SoundResetOutputLocked(Completions& done) {
  current_ = nullptr;
  for (auto& irp : inProgress_) done.emplace_back(irp, STATUS_CANCELLED);
  inProgress_.clear();
  while (IrpPtr irp = TakePendingLocked()) done.emplace_back(irp, STATUS_CANCELLED);
  bytePosition_ = 0;
}

void KestravUnit::StopDma(bool keepBuffers) {
  Completions done;
  bool stopped;
  {
    std::lock_guard guard(waveLock_);
    stopped = SoundStopDmaLocked(keepBuffers, done);
  }
  // The wave lock is released by now: the clock lock comes before it in the lock order, and the
  // period work needs the wave lock to finish.
  if (stopped) StopTimer();
  Finish(done);
}

void KestravUnit::StartWaveRecord() {
  Completions done;
  bool started = false;
  {
    std::lock_guard guard(waveLock_);
    // A repeated record request changes nothing; starting again would empty the ring of audio not
    // yet read.
    if (state_ != kWaveRecording) {
      state_ = kWaveRecording;
      started = SoundStartWaveDeviceLocked(nullptr, done);
    }
  }
  if (started) StartTimer();
  Finish(done);
}

void KestravUnit::StopWaveRecord() {
  Completions done;
  bool stopped;
  {
    std::lock_guard guard(waveLock_);
    // Pending buffers stay queued. After a plain stop they wait for the next recording; reset and
    // CleanUp take them out themselves.
    stopped = SoundStopDmaLocked(false, done);
    if (stopped) state_ = kWaveStopped;
  }
  if (stopped) StopTimer();
  Finish(done);
}

// Sorts handles by access: without read access the open fails, with read alone it gives a query
// handle that never owns the unit, and with both it claims the unit, which has one owner at a
// time.
NTSTATUS KestravUnit::Create(kernel::FileObject& file) {
  std::lock_guard exclusion(unitMutex_);
  context_.statusQueue.CreateGlobalEvent();
  if (!file.CanRead()) return STATUS_ACCESS_DENIED;
  if (!file.CanWrite()) return STATUS_SUCCESS;  // a query handle
  if (ownerSerial_ != 0) return STATUS_DEVICE_BUSY;
  ownerSerial_ = file.serial;
  // An owner that does not share writing also keeps query handles from the volume, as
  // DeviceControl checks.
  preventVolume_ = (file.shareAccess & kernel::FILE_SHARE_WRITE) == 0;
  std::lock_guard guard(waveLock_);
  bytePosition_ = 0;
  formatChanged_ = true;
  // An output unit begins in the playing state, so its first write starts the stream; an input
  // unit waits for a request to record.
  state_ = send_ ? kWavePlaying : kWaveStopped;
  return STATUS_SUCCESS;
}

NTSTATUS KestravUnit::QueueBuffer(const IrpPtr& irp) {
  std::lock_guard exclusion(unitMutex_);
  // The test for 0 matters because 0 marks a free unit: a handle with serial 0 would otherwise
  // pass as its owner.
  if (irp->File()->serial != ownerSerial_ || ownerSerial_ == 0) return STATUS_ACCESS_DENIED;
  // Output units play what is written, input units fill what is read.
  if ((irp->Kind() == kernel::RequestKind::Write) != send_) return STATUS_INVALID_DEVICE_REQUEST;
  Completions done;
  InputLoss loss;
  bool started;
  {
    std::lock_guard guard(waveLock_);
    started = SoundStartWaveDeviceLocked(irp, done);
    // What the input unit recorded while no buffer was queued comes first.
    if (!send_) {
      DrainCaptureLocked(done);
      loss = TakeDueInputLossLocked(/*period=*/false);
    }
  }
  if (started) StartTimer();
  Finish(done);
  ReportInputLoss(loss);
  // The buffer may be complete already, cancelled early or filled from the ring. Its result
  // travels with the completion, not with this return value.
  return STATUS_PENDING;
}

void KestravUnit::CleanUp(kernel::FileObject& file) {
  std::lock_guard exclusion(unitMutex_);
  // Closing a query handle must not disturb the owner's stream.
  if (file.serial != ownerSerial_ || ownerSerial_ == 0) return;
  if (!send_) {
    // Recording ends before the queue and the ring are emptied, or a period in between could put
    // new audio into the ring.
    StopWaveRecord();
    Completions done;
    {
      std::lock_guard guard(waveLock_);
      while (IrpPtr irp = TakePendingLocked()) done.emplace_back(irp, STATUS_CANCELLED);
      capture_.Clear();
      afterGap_ = nullptr;
    }
    Finish(done);
  } else {
    StopDma(false);
    Completions done;
    {
      std::lock_guard guard(waveLock_);
      SoundResetOutputLocked(done);
    }
    Finish(done);
  }
  preventVolume_ = false;
  {
    std::lock_guard guard(waveLock_);
    state_ = kWaveIdle;
  }
  // The unit mutex has been held throughout, so a waiting Create sees the unit free only after the
  // whole teardown.
  ownerSerial_ = 0;
}

NTSTATUS KestravUnit::DeviceControl(const IrpPtr& irp) {
  std::lock_guard exclusion(unitMutex_);
  const uint32_t code = irp->Code();
  const bool owner = ownerSerial_ != 0 && irp->File()->serial == ownerSerial_;
  // A writable handle that is not the owner gets nothing. Read-only handles cannot own the unit,
  // so they pass here and meet the list below.
  if (!owner && irp->File()->CanWrite()) return STATUS_ACCESS_DENIED;
  if (!irp->File()->CanWrite()) {
    const bool allowed = code == IOCTL_WAVE_QUERY_FORMAT || code == IOCTL_WAVE_SET_FORMAT ||
                         code == IOCTL_WAVE_GET_CAPABILITIES ||
                         ((code == IOCTL_WAVE_SET_VOLUME || code == IOCTL_WAVE_GET_VOLUME) && !preventVolume_);
    if (!allowed) return STATUS_ACCESS_DENIED;
  }
  switch (code) {
    case IOCTL_WAVE_QUERY_FORMAT: return SetFormat(irp, false);
    case IOCTL_WAVE_SET_FORMAT: return SetFormat(irp, true);
    case IOCTL_WAVE_GET_CAPABILITIES: return GetCapabilities(irp);
    case IOCTL_WAVE_SET_STATE: return SetState(irp);
    case IOCTL_WAVE_GET_STATE: return GetState(irp);
    case IOCTL_WAVE_GET_POSITION: return GetPosition(irp);
    case IOCTL_WAVE_SET_VOLUME: return Volume(irp, true);
    case IOCTL_WAVE_GET_VOLUME: return Volume(irp, false);
    case IOCTL_WAVE_GET_PITCH: return GetPitch(irp);
    case IOCTL_WAVE_SET_PITCH:
    case IOCTL_WAVE_SET_PLAYBACK_RATE:
    case IOCTL_WAVE_GET_PLAYBACK_RATE: return STATUS_NOT_SUPPORTED;
    default: return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// Query and set run the same checks and differ only in whether the format is stored.
NTSTATUS KestravUnit::SetFormat(const IrpPtr& irp, bool set) {
  const auto& in = irp->Input();
  if (in.size() < 16) return STATUS_BUFFER_TOO_SMALL;
  WAVEFORMATEX f{};
  f.wFormatTag = ReadLe16(in.data());
  f.nChannels = ReadLe16(in.data() + 2);
  f.nSamplesPerSec = ReadLe32(in.data() + 4);
  f.nAvgBytesPerSec = ReadLe32(in.data() + 8);
  f.nBlockAlign = ReadLe16(in.data() + 12);
  f.wBitsPerSample = ReadLe16(in.data() + 14);
  // PCM needs just the first 16 bytes. Other formats also need the size field and the extra bytes
  // it announces: a cbSize of 10 asks for 28 bytes in all.
  if (f.wFormatTag != kTagPcm) {
    if (in.size() < 18) return STATUS_BUFFER_TOO_SMALL;
    f.cbSize = ReadLe16(in.data() + 16);
    if (in.size() < size_t{18} + f.cbSize) return STATUS_BUFFER_TOO_SMALL;
  }
  if (const NTSTATUS status = SoundQueryFormat(f); !NT_SUCCESS(status)) return status;
  std::lock_guard guard(waveLock_);
  // Both sides must be G.729 or neither: a PCM client on an A-law stream passes this test, a G.729
  // client on it does not. Without a running stream there is nothing to compare with.
  if (running_ && ((f.wFormatTag == kTagG729) != (networkFormat_.wFormatTag == kTagG729)))
    return STATUS_NOT_SUPPORTED;  // G.729 is never transcoded
  if (!set) return STATUS_SUCCESS;
  clientFormat_.wFormatTag = f.wFormatTag;
  clientFormat_.nChannels = f.nChannels;
  clientFormat_.nSamplesPerSec = f.nSamplesPerSec;
  clientFormat_.wBitsPerSample = f.wBitsPerSample;
  clientFormat_.nBlockAlign = f.nBlockAlign;
  // Computed rather than taken from the caller, because GetPosition divides by it: 1 channel * 16
  // bits * 8000 / 8 = 16000. G.729 keeps the rate it was given.
  clientFormat_.nAvgBytesPerSec =
      f.wFormatTag == kTagG729 ? f.nAvgBytesPerSec : f.nChannels * f.wBitsPerSample * f.nSamplesPerSec / 8;
  formatChanged_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS KestravUnit::SetState(const IrpPtr& irp) {
  const auto& in = irp->Input();
  if (in.size() < 4) return STATUS_BUFFER_TOO_SMALL;
  const uint32_t value = ReadLe32(in.data());
  Completions done;
  if (send_) {
    switch (value) {
      case kWaveStopped:
        // A pause: the touched buffers return to the queue, and a later playing request goes on
        // with them. The wave lock is free between the two steps, but the unit mutex held by
        // DeviceControl keeps a write from restarting the stream there.
        StopDma(true);
        {
          std::lock_guard guard(waveLock_);
          state_ = kWaveStopped;
        }
        return STATUS_SUCCESS;
      case kWaveReset:
        // Reset cancels every buffer and sets the position to 0, yet leaves the state at playing,
        // so the next write starts a stream.
        StopDma(false);
        {
          std::lock_guard guard(waveLock_);
          SoundResetOutputLocked(done);
          state_ = kWavePlaying;
        }
        Finish(done);
        return STATUS_SUCCESS;
      case kWavePlaying: {
        bool started;
        {
          std::lock_guard guard(waveLock_);
          state_ = kWavePlaying;
          started = SoundStartWaveDeviceLocked(nullptr, done);
        }
        if (started) StartTimer();
        Finish(done);
        return STATUS_SUCCESS;
      }
      default: return STATUS_INVALID_PARAMETER;
    }
  }
  switch (value) {
    case kWaveStopped: {
      StopWaveRecord();
      std::lock_guard guard(waveLock_);
      // A front buffer that already holds audio is returned with it; empty ones stay queued for
      // the next recording.
      if (!pending_.empty() && pending_.front()->information > 0) {
        done.emplace_back(TakePendingLocked(), STATUS_SUCCESS);
      }
      break;
    }
    case kWaveRecording: StartWaveRecord(); break;
    case kWaveReset: {
      StopWaveRecord();
      std::lock_guard guard(waveLock_);
      // Partly filled buffers come back with what they hold.
      while (IrpPtr buffer = TakePendingLocked())
        done.emplace_back(buffer, buffer->information > 0 ? STATUS_SUCCESS : STATUS_CANCELLED);
      // QueueBuffer drains the ring even while recording is stopped, so audio left here would
      // reach the next buffer queued.
      capture_.Clear();
      afterGap_ = nullptr;
      bytePosition_ = 0;
      break;
    }
    default: return STATUS_INVALID_PARAMETER;
  }
  // The guard of each case ended with its block, so the buffers complete without the wave lock.
  Finish(done);
  return STATUS_SUCCESS;
}

NTSTATUS KestravUnit::GetState(const IrpPtr& irp) {
  if (irp->Output().size() < 4) return STATUS_BUFFER_TOO_SMALL;
  std::lock_guard guard(waveLock_);
  // An output unit in the playing state with no stream behind it reports idle, as between the open
  // and the first write.
  const uint32_t state = send_ && state_ == kWavePlaying && !streaming_ ? kWaveIdle : state_;
  WriteLe32(irp->Output().data(), state);
  irp->information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS KestravUnit::GetPosition(const IrpPtr& irp) {
  if (irp->Output().size() < 8) return STATUS_BUFFER_TOO_SMALL;
  std::lock_guard guard(waveLock_);
  const uint64_t average = clientFormat_.nAvgBytesPerSec;
  // Multiplying first, in 64 bits, keeps the precision: 3200 bytes at 8000 samples and 16000 bytes
  // a second give 1600 samples. A rate of 0 yields 0 instead of a division by zero.
  const uint64_t samples = average == 0 ? 0 : bytePosition_ * clientFormat_.nSamplesPerSec / average;
  WriteLe32(irp->Output().data(), static_cast<uint32_t>(samples));
  // Only the low 32 bits are reported, so the byte count wraps at 4 GiB.
  WriteLe32(irp->Output().data() + 4, static_cast<uint32_t>(bytePosition_));
  irp->information = 8;
  return STATUS_SUCCESS;
}

NTSTATUS KestravUnit::GetCapabilities(const IrpPtr& irp) {
  uint8_t caps[kWaveOutCapsSize];
  const size_t size = BuildWaveCaps(send_, UnitNumber(), caps);
  // A short output buffer gets the start of the record and success, not an error, and information
  // tells how much was copied.
  const size_t n = std::min(size, irp->Output().size());
  if (n > 0) std::memcpy(irp->Output().data(), caps, n);
  irp->information = static_cast<uint32_t>(n);
  return STATUS_SUCCESS;
}

// The volume fields are guarded by the unit mutex, which DeviceControl holds, and not by the wave
// lock; code holding only the wave lock must not touch them.
NTSTATUS KestravUnit::Volume(const IrpPtr& irp, bool set) {
  if (set) {
    if (irp->Input().size() < 8) return STATUS_BUFFER_TOO_SMALL;
    const uint32_t left = ReadLe32(irp->Input().data());
    const uint32_t right = ReadLe32(irp->Input().data() + 4);
    if (left != volumeLeft_ || right != volumeRight_) volumeChanged_ = true;
    volumeLeft_ = left;
    volumeRight_ = right;
    return STATUS_SUCCESS;
  }
  if (irp->Output().size() < 8) return STATUS_BUFFER_TOO_SMALL;
  WriteLe32(irp->Output().data(), volumeLeft_);
  WriteLe32(irp->Output().data() + 4, volumeRight_);
  irp->information = 8;
  return STATUS_SUCCESS;
}

NTSTATUS KestravUnit::GetPitch(const IrpPtr& irp) {
  if (!send_) return STATUS_INVALID_PARAMETER;
  if (irp->Output().size() < 4) return STATUS_BUFFER_TOO_SMALL;
  // A constant serves, since DeviceControl refuses every request to set the pitch.
  WriteLe32(irp->Output().data(), 0x10000);
  irp->information = 4;
  return STATUS_SUCCESS;
}

}  // namespace halvo::wavedrv
