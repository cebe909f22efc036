// The session tells, as lines of their own, when the lines go out of service
// together (the provider lost its link) and when they are all back.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/tests/fake/FakeAccess.h"
#include "platform/tapi/host/tests/fake/FakeProviderControl.h"
#include "tools/halvo-tapi/Session.h"
#include "tools/halvo-tapi/tests/SessionOutput.h"

namespace {

using halvo::tapitool::Session;
using halvo_tapi_test::Output;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The link objects printed, in order, once there are count of them (10 s at most).
std::vector<std::string> WaitForLinks(Output& out, size_t count) {
  std::vector<std::string> links;
  out.WaitFor([&](const std::vector<json>& lines) {
    links.clear();
    for (const json& j : lines) {
      if (j.value("type", "") == "link") links.push_back(j["link"]);
    }
    return links.size() >= count;
  });
  return links;
}

size_t Count(Output& out, const std::string& message) {
  std::lock_guard lock(out.mutex);
  size_t n = 0;
  for (const json& j : out.lines) n += j.value("message", "") == message ? 1 : 0;
  return n;
}

TEST(LinkNoticeTest, LinesOutOfServiceAndBackAreToldOnce) {
  halvo::tapi::Host host;
  ASSERT_TRUE(host.Load(HALVO_FAKE_TSP_PATH));
  fake_access::Symbol<FakeTspConfigure>(HALVO_FAKE_TSP_PATH, "FakeTsp_Configure")("lines=2 phones=0");
  Output out;
  Session session(host, [&out](const json& j) { out.Add(j); }, false);
  session.SetProgressInterval(0ms);
  ASSERT_TRUE(session.RunLine("init"));
  ASSERT_TRUE(session.RunLine("open 0"));
  ASSERT_TRUE(session.RunLine("open 1"));
  const auto raise = fake_access::Symbol<FakeTspRaise>(HALVO_FAKE_TSP_PATH, "FakeTsp_Raise");
  auto state = [&](DWORD line, DWORD states) {
    const std::string words = "event " + std::to_string(host.Line(line)->htLine) + " 0 " +
                              std::to_string(LINE_LINEDEVSTATE) + " " + std::to_string(states) + " 0 0";
    raise(words.c_str());
  };
  state(0, LINEDEVSTATE_OUTOFSERVICE);
  state(1, LINEDEVSTATE_OUTOFSERVICE);
  state(0, LINEDEVSTATE_INSERVICE);
  EXPECT_EQ(WaitForLinks(out, 1), std::vector<std::string>{"lost"});
  state(1, LINEDEVSTATE_INSERVICE);
  EXPECT_EQ(WaitForLinks(out, 2), (std::vector<std::string>{"lost", "back"}));
  // The line events themselves are printed as ever.
  EXPECT_EQ(Count(out, "LINE_LINEDEVSTATE"), 4u);
  ASSERT_FALSE(session.RunLine("quit"));
  EXPECT_EQ(WaitForLinks(out, 0).size(), 2u);  // nothing more after the unload
}

}  // namespace
