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
#include "provider/lines/conference/tests/HostLines.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace {

using conference_test::CallInfoReader;
using conference_test::ConferenceScenario;
// One phone with two lines: A (100000) and B (100001).
using conference_test::kLineA;
using conference_test::kLineB;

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

// A call of line B joined into a conference line A controls, whatever the
// order in which the switch tells the two lines: B's call goes IDLE on B and
// lives on as line A's (a copy of it announced on A, with B's party replaced
// by A's, its origin kept), CONFERENCED into A's conference for B's far
// party; A sees no other new call but the conference call a join by the
// phone's user makes. The rows: how the calls are joined, and the order of
// the joined call's IDLE (I), A's news of the added party (M) and the end of
// the set-up (E): IDLE held back until the end (IEM) or mirrored on A when
// it comes after the end (EIM), or the party's news mirroring B's call on A
// first (IME, MEI, MIE, EMI).
struct JoinCase {
  const char* how;  // "tapi": lineCompleteTransfer in conference mode on A; "phone": the phone's join key
  const char* order;
};

class JoinAcrossLines : public ConferenceAcrossLinesEndToEnd, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinAcrossLines, TheJoinedCallLivesOnAsTheControllingLinesCall) {
  const JoinCase c = GetParam();
  const bool byPhone = std::string(c.how) == "phone";
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  ASSERT_EQ(host_->OpenLine(kLineB), 0);
  CallId onA = ConnectedCallTo(kLineA, "5551001");
  ASSERT_NE(onA, 0u);
  if (!byPhone) {
    ASSERT_EQ(Finish(host_->Hold(onA)), 0);
  }
  CallId onB = ConnectedCallTo(kLineB, "5551002");
  ASSERT_NE(onB, 0u);
  if (byPhone) {
    ASSERT_EQ(Finish(host_->Hold(onB)), 0);
  }
  const DWORD originOfB = CallInfoReader::Of(*host_, onB).info.dwOrigin;
  ASSERT_EQ(AtSwitch(std::string("join-order ") + c.order)(), 0);
  CallId conf = 0;
  if (byPhone) {
    Run({{"the phone's user joins A's call with B's", AtSwitch("join " + parlowsim::SimPopulation::LineDN(0, 0) + " " + parlowsim::SimPopulation::LineDN(0, 1)), 0,
          {{&onA, LINECALLSTATE_CONFERENCED, nullptr}, {&onB, LINECALLSTATE_IDLE, nullptr}}}});
    conf = provider_host_test::WaitUntil([&] { return !Announced(kLineA).empty(); }, std::chrono::seconds(20))
               ? ConferencedInto(onA)
               : 0;
    ASSERT_NE(conf, 0u);
    EXPECT_TRUE(AwaitState(conf, LINECALLSTATE_CONNECTED));
  } else {
    Run({{"A completes B's call into a conference", [&] {
            const AsyncCall r = host_->CompleteTransfer(onA, onB, LINETRANSFERMODE_CONFERENCE);
            conf = r.call;
            return Finish(r);
          }, 0,
          {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&onA, LINECALLSTATE_CONFERENCED, &conf},
           {&onB, LINECALLSTATE_IDLE, nullptr}}}});
  }
  // A's new calls: the copy of B's call (and the conference call of a phone's join).
  const size_t expected = byPhone ? 2 : 1;
  ASSERT_TRUE(provider_host_test::WaitUntil([&] { return Announced(kLineA).size() >= expected; },
                                            std::chrono::seconds(20)));
  std::vector<CallId> copies;
  for (CallId a : Announced(kLineA)) {
    if (a != conf) copies.push_back(a);
  }
  ASSERT_EQ(copies.size(), 1u) << "one copy of B's call on A";
  CallId copy = copies[0];
  EXPECT_TRUE(AwaitState(copy, LINECALLSTATE_CONFERENCED));
  EXPECT_EQ(AwaitConferencedInto(copy, conf), conf);
  EXPECT_EQ(AwaitConferencedInto(onA, conf), conf);
  EXPECT_TRUE(StandsFor(copy, "5551002"));
  EXPECT_EQ(CallInfoReader::Of(*host_, copy).info.dwOrigin, originOfB) << "B's call goes on, not a new member";
  EXPECT_TRUE(Announced(kLineB).empty());
  EXPECT_EQ(Announced(kLineA).size(), expected);
  EXPECT_TRUE(halvo::tapi::NoBreach(*host_));
  Run({{"the conference is dropped", [&] { return Finish(host_->Drop(conf)); }, 0,
        {{&conf, LINECALLSTATE_IDLE, nullptr}}}});
  for (CallId call : {onA, onB, conf, copy}) EXPECT_EQ(host_->CloseCall(call), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, JoinAcrossLines,
                         ::testing::Values(JoinCase{"tapi", "IME"}, JoinCase{"tapi", "IEM"}, JoinCase{"tapi", "EIM"},
                                           JoinCase{"tapi", "MEI"}, JoinCase{"phone", "IME"},
                                           JoinCase{"phone", "IEM"}, JoinCase{"phone", "EIM"},
                                           JoinCase{"phone", "EMI"}, JoinCase{"phone", "MIE"}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) {
                           return std::string(info.param.how) + "_" + info.param.order;
                         });

}  // namespace
