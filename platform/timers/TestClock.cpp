#include "platform/timers/TestClock.h"

#include <dlfcn.h>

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

// A wait whose thread has been woken (signalled, or the clock reached it)
// stays registered until that thread runs; it is on its way out.
bool StillWaiting(const detail::Sleeper* sleeper) {
  return sleeper->word == nullptr || sleeper->word->load(std::memory_order_acquire) == sleeper->asleep;
}

size_t CountWaiting(const std::vector<detail::Sleeper*>& sleepers, const uint64_t* deadlineMs) {
  return size_t(std::count_if(sleepers.begin(), sleepers.end(), [&](const detail::Sleeper* s) {
    return StillWaiting(s) && (!deadlineMs || s->deadlineMs == *deadlineMs);
  }));
}

}  // namespace

bool AdoptProcessTestClock() {
  if (detail::InstalledTestClock()) return false;
  using Offer = int (*)(void*);
  const auto offer = reinterpret_cast<Offer>(::dlsym(RTLD_DEFAULT, kSharedTestClockSymbol));
  if (!offer) return false;
  std::shared_ptr<detail::TestClockCore> clock;
  if (offer(&clock) == 0 || !clock) return false;
  detail::Install(std::move(clock));
  halvo::SetTickSource(&kTickSource);
  return true;
}

void ReleaseAdoptedTestClock() {
  if (!detail::InstalledTestClock()) return;
  halvo::SetTickSource(nullptr);
  detail::Install(nullptr);
}

void ReleaseTimersForUnload() {
  ReleaseAdoptedTestClock();
  detail::ReleaseInstallation();
  detail::ReleaseTimerIds();
}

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

void TestClock::Jump(uint64_t ms) {
  detail::TimerQueue& timers = *core_->timers;
  if (timers.OnFiringThread()) throw std::logic_error("the test clock cannot be moved from a timer callback");
  std::lock_guard<std::mutex> guard(AdvanceLock());
  const uint64_t to = core_->Now() + ms;
  core_->SetNow(to);
  timers.Poke();
  timers.WaitIdleAt(to * kNsPerMs);
}

std::vector<uint64_t> TestClock::WaitDeadlines() const {
  std::vector<uint64_t> deadlines;
  {
    std::lock_guard<std::mutex> guard(core_->lock);
    for (const detail::Sleeper* sleeper : core_->sleepers)
      if (StillWaiting(sleeper)) deadlines.push_back(sleeper->deadlineMs);
  }
  std::sort(deadlines.begin(), deadlines.end());
  return deadlines;
}

bool TestClock::AwaitWaitUntil(uint64_t deadlineMs, std::chrono::milliseconds guard) const {
  return AwaitWaitsUntil(deadlineMs, 1, guard);
}

bool TestClock::AwaitWaitsUntil(uint64_t deadlineMs, size_t count, std::chrono::milliseconds guard) const {
  std::unique_lock<std::mutex> lock(core_->lock);
  return AwaitSleepers(lock, guard, [&] { return CountWaiting(core_->sleepers, &deadlineMs) >= count; });
}

bool TestClock::AwaitWaits(size_t count, std::chrono::milliseconds guard) const {
  std::unique_lock<std::mutex> lock(core_->lock);
  return AwaitSleepers(lock, guard, [&] { return CountWaiting(core_->sleepers, nullptr) >= count; });
}

template <class Pred>
bool TestClock::AwaitSleepers(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds guard, Pred pred) const {
  // A woken sleeper leaves without a notice to wait for: look again now and then.
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    core_->sleepersChanged.wait_for(lock, std::chrono::milliseconds(2));
  }
  return true;
}

size_t TestClock::TimerCount() const { return core_->timers->Count(); }

bool TestClock::NextTimerDue(uint64_t* ms) const {
  uint64_t ns = 0;
  if (!core_->timers->EarliestDue(&ns)) return false;
  *ms = ns / kNsPerMs;
  return true;
}

}  // namespace halvo::timers

// Offered to the copies of this library in modules the test program loads
// (see AdoptProcessTestClock): fills *out with the installed clock.
extern "C" __attribute__((visibility("default"))) int halvo_timers_shared_test_clock(void* out) {
  std::shared_ptr<halvo::timers::detail::TestClockCore> clock = halvo::timers::detail::InstalledTestClock();
  if (!clock || !out) return 0;
  *static_cast<std::shared_ptr<halvo::timers::detail::TestClockCore>*>(out) = std::move(clock);
  return 1;
}
