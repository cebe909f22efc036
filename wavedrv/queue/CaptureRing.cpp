/*
 * Push copies whole periods in behind the newest byte and Pop takes bytes from head_, both
 * wrapping at the end of the storage. Push adds a loss to lostUnreported_, and the Pop that
 * crosses the gap moves it to lostReached_ for TakeReportedLoss to collect. Nothing here locks, so
 * callers must serialise their calls.
 */
#include "wavedrv/queue/CaptureRing.h"

#include <algorithm>
#include <cstring>

namespace halvo::wavedrv {

void CaptureRing::Reset(size_t capacity) {
  storage_.assign(capacity, 0);
  Clear();
}

void CaptureRing::Clear() {
  head_ = 0;
  size_ = 0;
  gapPending_ = false;
  bytesBeforeGap_ = 0;
  lostUnreported_ = 0;
  lostReached_ = 0;
  lostTotal_ = 0;
}

bool CaptureRing::Push(const uint8_t* data, size_t length) {
  if (length == 0) return true;
  // size_ never exceeds the capacity, so the subtraction cannot wrap. With no capacity every
  // non-empty period ends here, before the modulo below.
  if (length > storage_.size() - size_) {
    // The reader is further behind than the ring holds: this period is lost.
    // One gap stands for a run of losses; its place is where the first one fell.
    if (!gapPending_) bytesBeforeGap_ = size_;
    gapPending_ = true;
    lostUnreported_ += length;
    lostTotal_ += length;
    return false;
  }
  size_t tail = (head_ + size_) % storage_.size();
  for (size_t done = 0; done < length;) {
    const size_t n = std::min(length - done, storage_.size() - tail);
    std::memcpy(storage_.data() + tail, data + done, n);
    done += n;
    tail = (tail + n) % storage_.size();
  }
  size_ += length;
  return true;
}

size_t CaptureRing::Pop(uint8_t* out, size_t length, bool* afterGap) {
  const size_t taken = std::min(length, size_);
  if (taken == 0) return 0;
  // With 320 bytes before the gap, a Pop of 320 only counts them down to 0; the next byte taken
  // reports the gap.
  if (gapPending_ && bytesBeforeGap_ < taken) {
    *afterGap = true;
    gapPending_ = false;
    lostReached_ += lostUnreported_;
    lostUnreported_ = 0;
  } else if (gapPending_) {
    bytesBeforeGap_ -= taken;
  }
  for (size_t done = 0; done < taken;) {
    const size_t n = std::min(taken - done, storage_.size() - head_);
    std::memcpy(out + done, storage_.data() + head_, n);
    done += n;
    head_ = (head_ + n) % storage_.size();
  }
  size_ -= taken;
  return taken;
}

uint64_t CaptureRing::TakeReportedLoss() {
  const uint64_t lost = lostReached_;
  lostReached_ = 0;
  return lost;
}

}  // namespace halvo::wavedrv
