// Chained conferences: a conference that becomes a party of another. The
// line is a party of a conference a far end controls (it talks to that
// conference's bridge) and builds a conference of its own on that call:
// the switch lists the first conference's bridge ("Conference") as a party.
// TAPI keeps the first conference call, now a member of the new one, and
// the calls that stood for its parties end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tapi/LineStates.h"
#include "provider/lines/conference/tests/ConferenceScenario.h"
#include "provider/lines/conference/tests/HostLines.h"

namespace {

using conference_test::CalledParty;
using conference_test::ConferenceScenario;
using conference_test::kLineA;
// Line B is the first line of another phone.
using conference_test::kLineB;

class ChainedConferencesEndToEnd : public ConferenceScenario {
 protected:
  void SetUp() override { StartSwitchHost("conf-chain-e2e", 2); }

  void BeforeInit() override { Answering({"5551001", "5551002", "5551003", "5551005"}); }
};

TEST_F(ChainedConferencesEndToEnd, AConferenceTheLineIsInBecomesAMemberOfTheLinesOwn) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  CallId orig = ConnectedCallTo(kLineA, "5551001");
  ASSERT_NE(orig, 0u);
  CallId first = 0, member = 0, second = 0, consult = 0;
  auto broughtIn = [&] {
    const LONG r = AtSwitch("conference-in 5551001 5551005")();
    EXPECT_TRUE(provider_host_test::WaitUntil([&] { return Announced(kLineA).size() == 2; },
                                              std::chrono::seconds(20)));
    const std::vector<CallId> announced = Announced(kLineA);
    if (announced.size() == 2) {
      first = announced[0];
      member = announced[1];
    }
    return r;
  };
  const CalledParty x("5551002");
  auto setup = [&] {
    const AsyncCall r = host_->SetupConference(first, kLineA, 3, x.Get());
    second = r.call;
    consult = r.consultCall;
    return Finish(r);
  };
  Run({
      {"5551001 brings in 5551005: the line is in its conference", broughtIn, 0,
       {{&first, LINECALLSTATE_CONNECTED, nullptr}, {&orig, LINECALLSTATE_CONFERENCED, &first},
        {&member, LINECALLSTATE_CONFERENCED, &first}}},
      {"the line sets up a conference of its own on it", setup, 0,
       {{&second, LINECALLSTATE_ONHOLDPENDCONF, nullptr}, {&first, LINECALLSTATE_CONFERENCED, &second},
        {&consult, LINECALLSTATE_CONNECTED, nullptr}}},
      {"5551002 added: the first conference is a member of the second",
       [&] { return Finish(host_->AddToConference(second, consult)); }, 0,
       {{&second, LINECALLSTATE_CONNECTED, nullptr}, {&first, LINECALLSTATE_CONFERENCED, &second},
        {&consult, LINECALLSTATE_CONFERENCED, &second}, {&orig, LINECALLSTATE_IDLE, nullptr},
        {&member, LINECALLSTATE_IDLE, nullptr}}},
  });
  // No call was made for the bridge: TAPI knew it as the first conference call.
  EXPECT_EQ(Announced(kLineA).size(), 2u);
  for (CallId c : {orig, first, member, second, consult}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// Line B is a member of the conference line A controls and builds a
// conference of its own on that call: on B, A's conference (as B saw it)
// becomes the member standing for A's bridge; A's conference is unchanged.
TEST_F(ChainedConferencesEndToEnd, AMemberLineBuildsItsOwnConferenceOnTheConferenceItIsIn) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  ASSERT_EQ(host_->OpenLine(kLineB), 0);
  const AsyncCall made = host_->MakeCall(kLineA, conference_test::Wide(provider_host_test::Dn(kLineB)));
  ASSERT_TRUE(made.Pending());
  ASSERT_EQ(Finish(made), 0);
  CallId orig = made.call, atB = 0;
  ASSERT_TRUE(provider_host_test::WaitUntil([&] { return !Announced(kLineB).empty(); }));
  atB = Announced(kLineB).front();
  ASSERT_EQ(Finish(host_->Answer(atB)), 0);
  ASSERT_TRUE(AwaitState(orig, LINECALLSTATE_CONNECTED));
  CallId conf = 0, consult = 0, confAtB = 0, memberAtB = 0, secondAtB = 0, consultAtB = 0;
  const CalledParty x("5551002"), z("5551003");
  auto added = [&] {
    const LONG r = Finish(host_->AddToConference(conf, consult));
    EXPECT_TRUE(provider_host_test::WaitUntil([&] { return Announced(kLineB).size() == 3; },
                                              std::chrono::seconds(20)));
    const std::vector<CallId> atLineB = Announced(kLineB);
    if (atLineB.size() == 3) {
      confAtB = atLineB[1];
      memberAtB = atLineB[2];
    }
    return r;
  };
  Run({
      {"A sets up a conference with 5551002", [&] {
         const AsyncCall r = host_->SetupConference(orig, kLineA, 3, x.Get());
         conf = r.call;
         consult = r.consultCall;
         return Finish(r);
       }, 0, {{&consult, LINECALLSTATE_CONNECTED, nullptr}}},
      {"5551002 added: B is a member of A's conference", added, 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&confAtB, LINECALLSTATE_CONNECTED, nullptr},
        {&atB, LINECALLSTATE_CONFERENCED, &confAtB}, {&memberAtB, LINECALLSTATE_CONFERENCED, &confAtB}}},
      {"B sets up a conference of its own on it", [&] {
         const AsyncCall r = host_->SetupConference(confAtB, kLineB, 3, z.Get());
         secondAtB = r.call;
         consultAtB = r.consultCall;
         return Finish(r);
       }, 0,
       {{&secondAtB, LINECALLSTATE_ONHOLDPENDCONF, nullptr}, {&confAtB, LINECALLSTATE_CONFERENCED, &secondAtB},
        {&consultAtB, LINECALLSTATE_CONNECTED, nullptr}}},
      {"5551003 added: A's conference is a member of B's", [&] {
         return Finish(host_->AddToConference(secondAtB, consultAtB));
       }, 0,
       {{&secondAtB, LINECALLSTATE_CONNECTED, nullptr}, {&confAtB, LINECALLSTATE_CONFERENCED, &secondAtB},
        {&consultAtB, LINECALLSTATE_CONFERENCED, &secondAtB}, {&atB, LINECALLSTATE_IDLE, nullptr},
        {&memberAtB, LINECALLSTATE_IDLE, nullptr}, {&conf, LINECALLSTATE_CONNECTED, nullptr},
        {&orig, LINECALLSTATE_CONFERENCED, &conf}, {&consult, LINECALLSTATE_CONFERENCED, &conf}}},
  });
  EXPECT_EQ(Announced(kLineB).size(), 3u);
  EXPECT_TRUE(Announced(kLineA).empty());
  for (CallId c : {orig, conf, consult, atB, confAtB, memberAtB, secondAtB, consultAtB}) {
    EXPECT_EQ(host_->CloseCall(c), 0);
  }
}

}  // namespace
