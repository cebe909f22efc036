#include "platform/timers/TestClock.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "platform/base/Tick.h"
#include "platform/timers/Clock.h"
#include "platform/timers/ClockCore.h"
#include "platform/timers/TimerQueue.h"

namespace halvo::timers {

namespace {

constexpr uint64_t kNsPerMs = 1000000;

ULONGLONG TickNow() { return NowMs(); }
void TickSleep(DWORD milliseconds) { SleepMs(milliseconds); }
const halvo::TickSource kTickSource{&TickNow, &TickSleep};

std::mutex& AdvanceLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

TestClock::TestClock(uint64_t startMs, std::string firingThreadName)
    : core_(std::make_shared<detail::TestClockCore>(startMs)), threadName_(std::move(firingThreadName)) {
  if (detail::InstalledTestClock()) throw std::logic_error("a test clock is installed already");
  core_->timers = std::make_shared<detail::TimerQueue>(threadName_, core_.get());
  detail::Install(core_);
  halvo::SetTickSource(&kTickSource);
}

TestClock::~TestClock() {
  halvo::SetTickSource(nullptr);
  detail::Install(nullptr);
  core_->Retire();
  core_->timers->Shutdown();
}

uint64_t TestClock::NowMs() const { return core_->Now(); }

void TestClock::Advance(uint64_t ms) { AdvanceTo(core_->Now() + ms); }

void TestClock::AdvanceTo(uint64_t ms) {
  detail::TimerQueue& timers = *core_->timers;
  if (timers.OnFiringThread()) throw std::logic_error("the test clock cannot be moved from a timer callback");
  std::lock_guard<std::mutex> guard(AdvanceLock());
  if (ms <= core_->Now()) return;
  // Step from one due time to the next, so that every callback sees the
  // clock at its own due time and a periodic timer fires once per period.
  uint64_t dueNs = 0;
  while (timers.EarliestDue(&dueNs) && dueNs <= ms * kNsPerMs) {
    const uint64_t dueMs = dueNs / kNsPerMs;
    if (dueMs > core_->Now()) core_->SetNow(dueMs);
    timers.Poke();
    timers.WaitIdleAt(dueNs);
  }
  core_->SetNow(ms);
  timers.Poke();
  timers.WaitIdleAt(ms * kNsPerMs);
}

std::vector<uint64_t> TestClock::WaitDeadlines() const {
  std::vector<uint64_t> deadlines;
  {
    std::lock_guard<std::mutex> guard(core_->lock);
    for (const detail::Sleeper* sleeper : core_->sleepers) deadlines.push_back(sleeper->deadlineMs);
  }
  std::sort(deadlines.begin(), deadlines.end());
  return deadlines;
}

bool TestClock::AwaitWaitUntil(uint64_t deadlineMs, std::chrono::milliseconds guard) const {
  std::unique_lock<std::mutex> lock(core_->lock);
  return core_->sleepersChanged.wait_for(lock, guard, [&] {
    return std::any_of(core_->sleepers.begin(), core_->sleepers.end(),
                       [&](const detail::Sleeper* s) { return s->deadlineMs == deadlineMs; });
  });
}

bool TestClock::AwaitWaits(size_t count, std::chrono::milliseconds guard) const {
  std::unique_lock<std::mutex> lock(core_->lock);
  return core_->sleepersChanged.wait_for(lock, guard, [&] { return core_->sleepers.size() >= count; });
}

size_t TestClock::TimerCount() const { return core_->timers->Count(); }

bool TestClock::NextTimerDue(uint64_t* ms) const {
  uint64_t ns = 0;
  if (!core_->timers->EarliestDue(&ns)) return false;
  *ms = ns / kNsPerMs;
  return true;
}

}  // namespace halvo::timers
