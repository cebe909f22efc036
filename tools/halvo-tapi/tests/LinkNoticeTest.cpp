// The session tells, as lines of their own, when the open lines go out of
// service and the open phones are suspended together (the provider lost its
// link) and when they are all back; a request refused meanwhile says why.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/tests/fake/FakeAccess.h"
#include "platform/tapi/host/tests/fake/FakeProviderControl.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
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

// With only phones open, their suspension and resumption tell of the link;
// PHONE_STATE names its states, and a request refused meanwhile says why,
// unless it named no phone, which is its own fault, link or not.
TEST(LinkNoticeTest, PhonesSuspendedAndResumedAreToldOnce) {
  halvo::tapi::Host host;
  ASSERT_TRUE(host.Load(HALVO_FAKE_TSP_PATH));
  const auto configure = fake_access::Symbol<FakeTspConfigure>(HALVO_FAKE_TSP_PATH, "FakeTsp_Configure");
  configure("lines=0 phones=3");
  Output out;
  Session session(host, [&out](const json& j) { out.Add(j); }, false);
  session.SetProgressInterval(0ms);
  ASSERT_TRUE(session.RunLine("init"));
  ASSERT_TRUE(session.RunLine("phone-open 0"));
  ASSERT_TRUE(session.RunLine("phone-open 1"));
  const auto raise = fake_access::Symbol<FakeTspRaisePhone>(HALVO_FAKE_TSP_PATH, "FakeTsp_RaisePhone");
  auto state = [&](DWORD phone, DWORD states) {
    const std::string words = "event " + std::to_string(host.Phone(phone)->htPhone) + " " +
                              std::to_string(PHONE_STATE) + " " + std::to_string(states) + " 0 0";
    raise(words.c_str());
  };
  state(0, PHONESTATE_SUSPEND);
  state(1, PHONESTATE_SUSPEND);
  EXPECT_EQ(WaitForLinks(out, 1), std::vector<std::string>{"lost"});
  configure("lines=0 phones=3 out-of-service");
  ASSERT_TRUE(session.RunLine("phonestatus 7"));  // refused: no such phone open
  ASSERT_TRUE(session.RunLine("phone-open 2"));   // refused: the provider is out of service
  configure("lines=0 phones=3");
  state(0, PHONESTATE_RESUME);
  state(1, PHONESTATE_RESUME);
  EXPECT_EQ(WaitForLinks(out, 2), (std::vector<std::string>{"lost", "back"}));
  ASSERT_TRUE(session.RunLine("phonestatus 7"));
  std::vector<std::string> states;
  std::vector<json> refused;
  {
    std::lock_guard lock(out.mutex);
    for (const json& j : out.lines) {
      if (j.value("message", "") == "PHONE_STATE") states.push_back(j["states"]);
      if (j.value("command", "") == "phonestatus" || (j.value("command", "") == "phone-open" && j.value("phone", 0) == 2))
        refused.push_back(j);
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"PHONESTATE_SUSPEND", "PHONESTATE_SUSPEND", "PHONESTATE_RESUME",
                                              "PHONESTATE_RESUME"}));
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_FALSE(refused[0].contains("why")) << "it named no open phone: " << refused[0].dump();
  EXPECT_EQ(refused[1].value("resultText", ""), "PHONEERR_RESOURCEUNAVAIL") << refused[1].dump();
  EXPECT_NE(refused[1].value("why", "").find("link to the server is down"), std::string::npos) << refused[1].dump();
  EXPECT_FALSE(refused[2].contains("why")) << "the link is back: " << refused[2].dump();
  ASSERT_FALSE(session.RunLine("quit"));
}

// With nothing open the provider has no device to tell of its link: no link
// object comes, and a request refused as out of service says the link may be
// the cause, and what the provider's last reconnection met once it wrote
// that; once a line is open and in service, a refusal is the device's.
TEST(LinkNoticeTest, WithNothingOpenARefusalAsOutOfServiceNamesTheLink) {
  // A registry of its own, where the provider's initialisation error value is written below.
  const char* saved = std::getenv("HALVO_ROOT");
  const std::string savedRoot = saved ? saved : "";
  const std::string base = std::getenv("HALVO_TEST_TMP") ? std::getenv("HALVO_TEST_TMP") : "/tmp";
  std::filesystem::create_directories(base);
  std::string root = base + "/link-notice-XXXXXX";
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  setenv("HALVO_ROOT", root.c_str(), 1);
  {
    halvo::tapi::Host host;
    ASSERT_TRUE(host.Load(HALVO_FAKE_TSP_PATH));
    const auto configure = fake_access::Symbol<FakeTspConfigure>(HALVO_FAKE_TSP_PATH, "FakeTsp_Configure");
    configure("lines=2 phones=1 out-of-service");
    Output out;
    Session session(host, [&out](const json& j) { out.Add(j); }, false);
    session.SetProgressInterval(0ms);
    ASSERT_TRUE(session.RunLine("init"));
    ASSERT_TRUE(session.RunLine("open 0"));
    ASSERT_TRUE(session.RunLine("phone-open 0"));
    ASSERT_TRUE(session.RunLine("phonestatus 0"));  // names no open phone
    {
      // What the provider writes when a reconnection reaches no server.
      InitRegistryPaths();
      CRegistry reg(HalvoTSP_HKEY);
      ASSERT_EQ(reg.OpenSubkey((std::string(TspInstanceKeyBase) + "001").c_str()), 0);  // made when missing
      ASSERT_EQ(reg.SetDWORD(0x80000002, "TSPInitializationErrorCode"), 0);
    }
    ASSERT_TRUE(session.RunLine("open 0"));
    configure("lines=2 phones=1");
    ASSERT_TRUE(session.RunLine("open 0"));
    configure("lines=2 phones=1 out-of-service");
    ASSERT_TRUE(session.RunLine("open 1"));
    std::vector<json> results;
    {
      std::lock_guard lock(out.mutex);
      for (const json& j : out.lines) {
        EXPECT_NE(j.value("type", ""), "link") << j.dump();
        if (j.value("type", "") == "result" && j.value("command", "") != "init") results.push_back(j);
      }
    }
    ASSERT_EQ(results.size(), 6u);
    for (size_t i : {0u, 1u, 3u}) {
      EXPECT_NE(results[i].value("result", 0), 0) << results[i].dump();
      EXPECT_NE(results[i].value("why", "").find("link to the server"), std::string::npos) << results[i].dump();
    }
    EXPECT_NE(results[0].value("why", "").find("may be down"), std::string::npos) << results[0].dump();
    EXPECT_NE(results[0].value("why", "").find("ConnectRetryInterval"), std::string::npos) << results[0].dump();
    EXPECT_EQ(results[2].value("resultText", ""), "PHONEERR_INVALPHONEHANDLE") << results[2].dump();
    EXPECT_FALSE(results[2].contains("why")) << results[2].dump();
    EXPECT_NE(results[3].value("why", "").find("no server reached yet, initErrorCode 0x80000002"), std::string::npos)
        << results[3].dump();
    EXPECT_EQ(results[4].value("result", -1), 0) << results[4].dump();
    EXPECT_EQ(results[5].value("resultText", ""), "LINEERR_RESOURCEUNAVAIL") << results[5].dump();
    EXPECT_FALSE(results[5].contains("why")) << "line 0 is open and tells of no lost link: " << results[5].dump();
    ASSERT_FALSE(session.RunLine("quit"));
  }
  if (saved) {
    setenv("HALVO_ROOT", savedRoot.c_str(), 1);
  } else {
    unsetenv("HALVO_ROOT");
  }
  std::filesystem::remove_all(root);
}

}  // namespace
