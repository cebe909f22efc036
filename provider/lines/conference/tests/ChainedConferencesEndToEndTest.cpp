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

namespace {

using conference_test::CalledParty;
using conference_test::ConferenceScenario;

constexpr DWORD kLineA = 0;

class ChainedConferencesEndToEnd : public ConferenceScenario {
 protected:
  void SetUp() override { StartSwitchHost("conf-chain-e2e", 1); }

  void BeforeInit() override {
    for (const char* far : {"5551001", "5551002", "5551005"}) {
      switch_->SetFarEnd(far, {parlowsim::FarEndBehaviour::Kind::Answer, 0, 0});
    }
  }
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

}  // namespace
