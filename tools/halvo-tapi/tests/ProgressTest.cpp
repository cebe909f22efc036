// A long start-up through the session: progress objects while the provider's
// init runs, with the devices it announced meanwhile, and none once it returned.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/tests/fake/FakeAccess.h"
#include "platform/tapi/host/tests/fake/FakeProviderControl.h"
#include "tools/halvo-tapi/ProgressTicker.h"
#include "tools/halvo-tapi/Session.h"
#include "tools/halvo-tapi/tests/SessionOutput.h"

namespace {

using halvo::tapitool::ProgressTicker;
using halvo_tapi_test::Output;
using halvo::tapitool::Session;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;


// The init gets a thread of its own because init-waits holds it until FakeTsp_ReleaseInit is
// called; this thread looks for the progress object first, then lets the init go and checks the
// order of what was printed.
TEST(ProgressTest, ALongInitToldOfWhileItRunsWithTheDevicesAnnouncedSoFar) {
  halvo::tapi::Host host;
  ASSERT_TRUE(host.Load(HALVO_FAKE_TSP_PATH));
  // Set before the init starts. The count expected below is 3, the lines announced during the
  // init, not the configured 1 nor the sum 4.
  fake_access::Symbol<FakeTspConfigure>(HALVO_FAKE_TSP_PATH, "FakeTsp_Configure")(
      "lines=1 phones=0 announce-lines=3 init-waits");
  Output out;
  Session session(host, [&out](const json& j) { out.Add(j); }, false);
  session.SetProgressInterval(5ms);
  std::thread init([&] { session.Run({"init", {}}); });
  // The three lines announced during the init show in a progress object.
  const bool seen = out.WaitFor([](const std::vector<json>& lines) {
    for (const json& j : lines) {
      if (j.value("type", "") == "progress" && j["lines"] == 3) return true;
    }
    return false;
  });
  // Released and joined before seen is checked: an unreleased init would keep join waiting, and
  // leaving the test with the thread still joinable would end the process.
  fake_access::Symbol<FakeTspReleaseInit>(HALVO_FAKE_TSP_PATH, "FakeTsp_ReleaseInit")();
  init.join();
  EXPECT_TRUE(seen);
  std::lock_guard lock(out.mutex);
  // The list's size stands for "no result found". Given progress, progress, result, the loop
  // leaves lastProgress 1 and result 2, so 1 < 2 holds.
  size_t result = out.lines.size(), lastProgress = 0;
  for (size_t i = 0; i < out.lines.size(); ++i) {
    const json& j = out.lines[i];
    if (j.value("type", "") == "progress") {
      EXPECT_EQ(j["command"], "init");
      EXPECT_GE(j["elapsedMs"].get<int64_t>(), 0);
      lastProgress = i;
    }
    if (j.value("type", "") == "result" && j.value("command", "") == "init") result = i;
  }
  ASSERT_LT(result, out.lines.size());
  EXPECT_EQ(out.lines[result]["result"], 0);
  EXPECT_LT(lastProgress, result);  // nothing told of after the init returned
}

TEST(ProgressTest, ATickerOfNoIntervalNeverTicksAndAnotherTicksUntilDestroyed) {
  int ticks = 0;
  { ProgressTicker none(0ms, [&](std::chrono::milliseconds) { ++ticks; }); }
  EXPECT_EQ(ticks, 0);
  std::mutex m;
  std::condition_variable cv;
  int counted = 0;
  {
    ProgressTicker ticker(1ms, [&](std::chrono::milliseconds) {
      std::lock_guard lock(m);
      ++counted;
      cv.notify_all();
    });
    // Declared after the ticker, so m is released before the ticker is destroyed and a callback
    // waiting for m can finish.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return counted >= 2; }));
  }
  std::lock_guard lock(m);
  EXPECT_GE(counted, 2);
}

}  // namespace
