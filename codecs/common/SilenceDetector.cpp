#include "codecs/common/SilenceDetector.h"

#include <cstring>

namespace halvo::codecs {

namespace {

constexpr int32_t kTalkingBit = 1;
constexpr int kPositionShift = 16;
constexpr DWORD kPositionMask = 0x7FFF;

bool Talking(const RTPSIL& d) { return (d.talking & kTalkingBit) != 0; }
void SetTalking(RTPSIL& d, bool talking) { d.talking = (d.talking & ~kTalkingBit) | (talking ? kTalkingBit : 0); }

}  // namespace

RTPSIL* DetectorCreate(RTPSIL* detector, int32_t mode, int32_t hangover, int32_t threshold) {
  if (detector == nullptr) detector = new RTPSIL{};
  detector->mode = mode;
  detector->hangover = hangover;
  detector->threshold = threshold;
  SetTalking(*detector, true);
  return detector;
}

void DetectorDelete(RTPSIL* detector) { delete detector; }

bool DetectorOn(const RTPSIL* detector, bool* changed) {
  if (changed != nullptr) *changed = false;
  return detector != nullptr && detector->mode != 0;
}

bool DetectorStep(RTPSIL& d, int32_t ms, bool silent, bool* changed) {
  const auto report = [changed] {
    if (changed != nullptr) *changed = true;
  };
  if (Talking(d)) {
    if (!silent) {
      d.counter = 0;
      return false;
    }
    // A negative chunk length adds nothing; the sum is held instead of wrapping to a small count.
    const QWORD sum = QWORD{d.counter} + static_cast<QWORD>(ms > 0 ? ms : 0);
    d.counter = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(sum);
    if (d.counter >= static_cast<DWORD>(d.hangover)) {
      SetTalking(d, false);
      d.counter = 0;
      report();
    }
    return true;
  }
  if (silent) return true;
  SetTalking(d, true);
  d.counter = 0;
  report();
  return false;
}

bool DetectEmptyChunks(RTPSIL* detector, int32_t ms, bool* changed, const void* data, DWORD length) {
  if (!DetectorOn(detector, changed)) return false;
  return DetectorStep(*detector, ms, data == nullptr || length == 0, changed);
}

DWORD FillWith(const RTPSIL* detector, void* buffer, DWORD length, BYTE value) {
  if (detector == nullptr || buffer == nullptr || length == 0) return 0;
  std::memset(buffer, value, length);
  return length;
}

DWORD FillPosition(const RTPSIL& d) {
  return (static_cast<DWORD>(d.talking) >> kPositionShift) & kPositionMask;
}

void SetFillPosition(RTPSIL& d, DWORD position) {
  const DWORD kept = static_cast<DWORD>(d.talking) & ~(kPositionMask << kPositionShift);
  d.talking = static_cast<int32_t>(kept | ((position & kPositionMask) << kPositionShift));
}

}  // namespace halvo::codecs
