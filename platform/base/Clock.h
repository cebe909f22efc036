#pragma once
// Local time of day with milliseconds, behind a clock that tests can set.
#include <functional>
#include <memory>

#include "platform/base/Types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;       // 1 to 12
  WORD wDayOfWeek;   // 0 Sunday to 6 Saturday
  WORD wDay;         // 1 to 31
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);  // UTC

namespace halvo {
// Replaces the local-time source process-wide (tests); an empty function restores the real clock.
void SetLocalTimeSource(std::function<SYSTEMTIME()> source);

// A fixed clock for tests that can be moved forward; installs itself while alive.
class ScopedTestClock {
 public:
  explicit ScopedTestClock(const SYSTEMTIME& start);
  ~ScopedTestClock();
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;
  void Set(const SYSTEMTIME& now);
  void AdvanceMilliseconds(long long ms);
  SYSTEMTIME Now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
}  // namespace halvo
