// Conferences whose calls are on different lines of one phone: a join of
// a call of one line with a call of another. The line that joins controls
// the conference: TAPI sees it there, with a member for each far party; the
// other line's call leaves that line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/lines/conference/tests/CallInfoReader.h"
#include "provider/lines/conference/tests/ConferenceScenario.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace {

using conference_test::CallInfoReader;
using conference_test::ConferenceScenario;

// One phone with two lines: A (100000) and B (100001).
constexpr DWORD kLineA = 0;
constexpr DWORD kLineB = 1;

class ConferenceAcrossLinesEndToEnd : public ConferenceScenario {
 protected:
  void SetUp() override { StartSwitchHost("conf-lines-e2e", 1, 2); }

  void BeforeInit() override { Answering({"5551001", "5551002", "5551003"}); }

  // Line A holds a call to 5551001, line B has a connected call to 5551002.
  void HeldOnAConnectedOnB(CallId* onA, CallId* onB) {
    ASSERT_EQ(host_->OpenLine(kLineA), 0);
    ASSERT_EQ(host_->OpenLine(kLineB), 0);
    *onA = ConnectedCallTo(kLineA, "5551001");
    ASSERT_NE(*onA, 0u);
    ASSERT_EQ(Finish(host_->Hold(*onA)), 0);
    *onB = ConnectedCallTo(kLineB, "5551002");
    ASSERT_NE(*onB, 0u);
  }

  // The far party a call stands for, once its information names it.
  bool StandsFor(CallId call, const std::string& number) {
    return provider_host_test::WaitUntil(
        [&] {
          const CallInfoReader info = CallInfoReader::Of(*host_, call);
          return info.Called() == number || info.Caller() == number;
        },
        std::chrono::seconds(20));
  }
};

// TAPI joins line A's held call with line B's call (a transfer completed
// as a conference): A's new conference call holds A's call and a member
// for B's far party; B's call goes IDLE on B and is no part of A's
// conference: when the first far party leaves, A's conference rolls over
// into its member for B's far party.
TEST_F(ConferenceAcrossLinesEndToEnd, ACallOfAnotherLineCompletedIntoAConference) {
  CallId onA = 0, onB = 0;
  ASSERT_NO_FATAL_FAILURE(HeldOnAConnectedOnB(&onA, &onB));
  CallId conf = 0;
  Run({
      {"joined", [&] {
         const AsyncCall r = host_->CompleteTransfer(onA, onB, LINETRANSFERMODE_CONFERENCE);
         conf = r.call;
         return Finish(r);
       }, 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&onA, LINECALLSTATE_CONFERENCED, &conf},
        {&onB, LINECALLSTATE_IDLE, nullptr}}},
  });
  const std::vector<CallId> atA = Announced(kLineA);
  ASSERT_EQ(atA.size(), 1u) << "one member for B's far party";
  EXPECT_TRUE(AwaitState(atA[0], LINECALLSTATE_CONFERENCED));
  EXPECT_EQ(AwaitConferencedInto(atA[0], conf), conf);
  EXPECT_TRUE(StandsFor(atA[0], "5551002"));
  EXPECT_TRUE(Announced(kLineB).empty());
  CallId member = atA[0];
  Run({{"5551001 hangs up: two left, the conference rolls over into the member for 5551002",
        AtSwitch("party-leaves 5551001"), 0,
        {{&onA, LINECALLSTATE_IDLE, nullptr}, {&conf, LINECALLSTATE_IDLE, nullptr},
         {&member, LINECALLSTATE_CONNECTED, nullptr}, {&onB, LINECALLSTATE_IDLE, nullptr}}},
       {"the call left is dropped", [&] { return Finish(host_->Drop(member)); }, 0,
        {{&member, LINECALLSTATE_IDLE, nullptr}}}});
  for (CallId c : {onA, onB, conf, atA[0]}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// Line A's conference takes in line B's call (lineAddToConference with a
// consult call of another line): A's conference gains a member for B's far
// party, B's call goes IDLE on B.
TEST_F(ConferenceAcrossLinesEndToEnd, AnotherLinesCallAddedToAConference) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  ASSERT_EQ(host_->OpenLine(kLineB), 0);
  CallId orig = ConnectedCallTo(kLineA, "5551001");
  ASSERT_NE(orig, 0u);
  CallId conf = 0, consult = 0;
  const conference_test::CalledParty x("5551003");
  Run({
      {"A sets up a conference with 5551003", [&] {
         const AsyncCall r = host_->SetupConference(orig, kLineA, 3, x.Get());
         conf = r.call;
         consult = r.consultCall;
         return Finish(r);
       }, 0, {{&consult, LINECALLSTATE_CONNECTED, nullptr}}},
      {"5551003 added", [&] { return Finish(host_->AddToConference(conf, consult)); }, 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&orig, LINECALLSTATE_CONFERENCED, &conf},
        {&consult, LINECALLSTATE_CONFERENCED, &conf}}},
  });
  CallId onB = ConnectedCallTo(kLineB, "5551002");
  ASSERT_NE(onB, 0u);
  Run({
      {"B's call added to A's conference", [&] { return Finish(host_->AddToConference(conf, onB)); }, 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&onB, LINECALLSTATE_IDLE, nullptr},
        {&orig, LINECALLSTATE_CONFERENCED, &conf}, {&consult, LINECALLSTATE_CONFERENCED, &conf}}},
  });
  ASSERT_TRUE(provider_host_test::WaitUntil([&] { return Announced(kLineA).size() == 1; },
                                            std::chrono::seconds(20)));
  CallId member = Announced(kLineA)[0];
  EXPECT_TRUE(AwaitState(member, LINECALLSTATE_CONFERENCED));
  EXPECT_EQ(AwaitConferencedInto(member, conf), conf);
  EXPECT_TRUE(StandsFor(member, "5551002"));
  EXPECT_TRUE(Announced(kLineB).empty());
  Run({{"the conference is dropped", [&] { return Finish(host_->Drop(conf)); }, 0,
        {{&conf, LINECALLSTATE_IDLE, nullptr}}}});
  for (CallId c : {orig, conf, consult, onB, member}) EXPECT_EQ(host_->CloseCall(c), 0);
}

}  // namespace
