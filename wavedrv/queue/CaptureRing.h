#pragma once
// The input unit's capture buffer: what the unit recorded while its reader
// had no buffer queued, kept in order until the reader queues one, as a
// sound card's ring keeps what its reader has not drained yet. A period that
// does not fit is lost and counted (an overrun), and the reader learns of
// the gap with the first bytes it takes after it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvo::wavedrv {

class CaptureRing {
 public:
  // Empties the ring and gives it room for capacity bytes.
  void Reset(size_t capacity);
  // Empties the ring; lost counts start again.
  void Clear();
  size_t Size() const { return size_; }
  size_t Capacity() const { return storage_.size(); }
  // Appends a whole period; false (and the period counted lost) when it does not fit.
  bool Push(const uint8_t* data, size_t length);
  // Takes up to length bytes, oldest first; how many. *afterGap becomes true
  // when the bytes taken include the first ones recorded after a loss.
  size_t Pop(uint8_t* out, size_t length, bool* afterGap);
  // Bytes lost since the last call (the loss the reader has just reached).
  uint64_t TakeReportedLoss();
  uint64_t LostBytes() const { return lostTotal_; }

 private:
  std::vector<uint8_t> storage_;
  size_t head_ = 0;
  size_t size_ = 0;
  bool gapPending_ = false;
  size_t bytesBeforeGap_ = 0;  // of what the ring holds, the bytes recorded before the gap
  uint64_t lostUnreported_ = 0;
  uint64_t lostReached_ = 0;
  uint64_t lostTotal_ = 0;
};

}  // namespace halvo::wavedrv
