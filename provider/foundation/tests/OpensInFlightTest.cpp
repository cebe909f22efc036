// Look-ups that wait for the opens in flight: a miss waits for them to end
// and sees what they entered, a wait ends at its bound on the process clock,
// and an open's mark ends it however its scope is left.
#include "provider/foundation/OpensInFlight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/timers/TestClock.h"

using halvo::OpensInFlight;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kBoundMs = 60000;

// A map of handles filled in by opens, as the device and line lists keep it.
struct HandleMap {
  std::mutex lock;
  std::map<int, std::shared_ptr<std::string>> entries;
  OpensInFlight opens{lock, kBoundMs, "test open"};

  std::shared_ptr<std::string> LookUp(int handle) {
    std::unique_lock<std::mutex> guard(lock);
    return opens.LookUp(guard, [&]() -> std::shared_ptr<std::string> {
      const auto it = entries.find(handle);
      return it == entries.end() ? nullptr : it->second;
    });
  }
  void Enter(int handle, std::string what) {
    std::lock_guard<std::mutex> guard(lock);
    entries[handle] = std::make_shared<std::string>(std::move(what));
  }
  // Until count look-ups wait (a real-time guard for a failing test).
  bool AwaitWaiting(size_t count) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (opens.Waiting() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

std::string TextOf(const std::shared_ptr<std::string>& found) { return found ? *found : "(none)"; }

TEST(OpensInFlight, AMissWaitsForTheOpensInFlightAndSeesTheHandlesTheyEntered) {
  HandleMap map;
  map.Enter(1, "known");
  auto first = map.opens.Begin();
  auto second = map.opens.Begin();
  // A hit does not wait for the opens.
  EXPECT_EQ(TextOf(map.LookUp(1)), "known");
  auto seven = std::async(std::launch::async, [&] { return TextOf(map.LookUp(7)); });
  auto eight = std::async(std::launch::async, [&] { return TextOf(map.LookUp(8)); });
  ASSERT_TRUE(map.AwaitWaiting(2));

  // The first open enters 7 and ends: the look-up of 8 waits on for the second.
  map.Enter(7, "opened seventh");
  first.End();
  EXPECT_EQ(seven.get(), "opened seventh");
  ASSERT_TRUE(map.AwaitWaiting(1));
  EXPECT_EQ(eight.wait_for(0s), std::future_status::timeout);

  map.Enter(8, "opened eighth");
  second.End();
  EXPECT_EQ(eight.get(), "opened eighth");
  EXPECT_EQ(map.opens.Waiting(), 0u);
}

TEST(OpensInFlight, AMissAfterTheLastOpenEndedWithoutItsHandleIsNone) {
  HandleMap map;
  auto open = map.opens.Begin();
  auto looked = std::async(std::launch::async, [&] { return TextOf(map.LookUp(5)); });
  ASSERT_TRUE(map.AwaitWaiting(1));
  open.End();  // a failed open enters nothing
  EXPECT_EQ(looked.get(), "(none)");
}

TEST(OpensInFlight, AWaitEndsAtItsBoundOnTheProcessClockWhileTheOpenIsStillInFlight) {
  halvo::timers::TestClock clock;
  HandleMap map;
  auto open = map.opens.Begin();
  const uint64_t bound = clock.NowMs() + kBoundMs;
  auto looked = std::async(std::launch::async, [&] { return TextOf(map.LookUp(9)); });
  ASSERT_TRUE(clock.AwaitWaitUntil(bound));
  clock.Advance(kBoundMs - 1);
  EXPECT_EQ(looked.wait_for(0s), std::future_status::timeout);
  clock.Advance(1);
  EXPECT_EQ(looked.get(), "(none)");
  EXPECT_EQ(map.opens.Waiting(), 0u);
}

TEST(OpensInFlight, AMarkEndsItsOpenWhenItsScopeIsLeftEarlyOrByAnException) {
  HandleMap map;
  auto openThatReturnsEarly = [&](bool fail) {
    auto mark = map.opens.Begin();
    if (fail) return false;
    map.Enter(3, "entered");
    return true;
  };
  EXPECT_FALSE(openThatReturnsEarly(true));
  auto openThatThrows = [&] {
    auto mark = map.opens.Begin();
    throw std::runtime_error("the open failed");
  };
  EXPECT_THROW(openThatThrows(), std::runtime_error);
  // No open is left in flight: a miss is answered at once. On a test clock
  // that nobody moves a wait would last until the clock goes.
  std::future<std::string> looked;
  bool answeredAtOnce = false;
  {
    halvo::timers::TestClock clock;
    looked = std::async(std::launch::async, [&] { return TextOf(map.LookUp(3)); });
    answeredAtOnce = looked.wait_for(20s) == std::future_status::ready;
  }
  EXPECT_TRUE(answeredAtOnce);
  EXPECT_EQ(looked.get(), "(none)");
}

}  // namespace
