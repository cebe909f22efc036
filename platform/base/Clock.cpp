#include "platform/base/Clock.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace {
std::mutex g_clockSourceLock;
std::shared_ptr<std::function<SYSTEMTIME()>> g_clockSource;

SYSTEMTIME FromTm(const std::tm& tm, int ms) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

SYSTEMTIME RealTime(bool local) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  if (local) localtime_r(&t, &tm); else gmtime_r(&t, &tm);
  return FromTm(tm, static_cast<int>(ms));
}

std::tm ToTm(const SYSTEMTIME& st) {
  std::tm tm{};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  return tm;
}
}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  std::shared_ptr<std::function<SYSTEMTIME()>> source;
  {
    std::lock_guard<std::mutex> lock(g_clockSourceLock);
    source = g_clockSource;
  }
  *time = source ? (*source)() : RealTime(true);
}

void GetSystemTime(SYSTEMTIME* time) {
  if (time) *time = RealTime(false);
}

namespace halvo {
void SetLocalTimeSource(std::function<SYSTEMTIME()> source) {
  std::lock_guard<std::mutex> lock(g_clockSourceLock);
  if (source) g_clockSource = std::make_shared<std::function<SYSTEMTIME()>>(std::move(source));
  else g_clockSource.reset();
}

struct ScopedTestClock::State {
  mutable std::mutex lock;
  SYSTEMTIME now;
};

ScopedTestClock::ScopedTestClock(const SYSTEMTIME& start) : state_(std::make_shared<State>()) {
  state_->now = start;
  std::shared_ptr<State> s = state_;
  SetLocalTimeSource([s] {
    std::lock_guard<std::mutex> lock(s->lock);
    return s->now;
  });
}

ScopedTestClock::~ScopedTestClock() {
  SetLocalTimeSource({});
}

void ScopedTestClock::Set(const SYSTEMTIME& now) {
  std::lock_guard<std::mutex> lock(state_->lock);
  state_->now = now;
}

SYSTEMTIME ScopedTestClock::Now() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->now;
}

void ScopedTestClock::AdvanceMilliseconds(long long ms) {
  std::lock_guard<std::mutex> lock(state_->lock);
  std::tm tm = ToTm(state_->now);
  long long total = static_cast<long long>(state_->now.wMilliseconds) + ms;
  long long carrySeconds = total / 1000;
  long long rest = total % 1000;
  if (rest < 0) { rest += 1000; --carrySeconds; }
  time_t t = timegm(&tm) + static_cast<time_t>(carrySeconds);
  std::tm out{};
  gmtime_r(&t, &out);
  state_->now = FromTm(out, static_cast<int>(rest));
}
}  // namespace halvo
