// Conferences, joins and transfers end to end: the provider library driven
// through the host against the simulator's switch, as scenario tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "provider/lines/conference/tests/CallInfoReader.h"
#include "provider/lines/conference/tests/ConferenceScenario.h"
#include "provider/lines/conference/tests/HostLines.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using namespace provider_host_test;
using conference_test::CalledParty;
using conference_test::kLineA;
using conference_test::kLineB;
using conference_test::Wide;

constexpr uint32_t kLines = 2;
// The extension version that may remove a party from a conference.
constexpr DWORD kExtVersion = 0x90000;

class ConferenceEndToEnd : public conference_test::ConferenceScenario {
 protected:
  void SetUp() override { StartSwitchHost("conf-e2e", kLines); }

  void BeforeInit() override { Answering({"5551001", "5551002", "5551003", "5551004", "5551005"}); }

  // Opens the line with the extension version that removes parties.
  void OpenLineWithExtensions(DWORD device) {
    ASSERT_EQ(host_->OpenLine(device), 0);
    std::optional<halvo::tapi::HostLine> line = host_->Line(device);
    ASSERT_TRUE(line);
    DWORD ext = 0;
    ASSERT_EQ(host_->NegotiateExtVersion(device, kExtVersion, kExtVersion, &ext), 0);
    ASSERT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                              [&](const halvo::tapi::TspiTable& t) {
                                return t.TSPI_lineSelectExtVersion(line->hdLine, ext);
                              }),
              0);
  }

  // A connected call from line A to a far end.
  CallId ConnectedCallTo(const std::string& number) { return ConferenceScenario::ConnectedCallTo(kLineA, number); }

  // Line A with a held call to one far end and a connected call to another.
  void TwoCallsFirstHeld(CallId* first, CallId* second) {
    ASSERT_EQ(host_->OpenLine(kLineA), 0);
    *first = ConnectedCallTo("5551001");
    ASSERT_NE(*first, 0u);
    ASSERT_EQ(Finish(host_->Hold(*first)), 0);
    *second = ConnectedCallTo("5551002");
    ASSERT_NE(*second, 0u);
  }

  using Info = conference_test::CallInfoReader;
  Info InfoOf(CallId call) { return Info::Of(*host_, call); }
  // The call information of a call as a conference leaves it: the states a
  // call may take include CONFERENCED, and the far party it stands for (its
  // called party, or its caller when the call came in) is the number, with
  // its connected name when one is given. Waits for the information to settle.
  struct InfoExpect {
    CallId* call;
    const char* party;  // null: no far party checked
    const char* connectedName;  // the far party's name as TAPI shows it; null: not checked
  };
  void ExpectInfo(const std::vector<InfoExpect>& expect) {
    for (const InfoExpect& e : expect) {
      Info last;
      const bool settled = WaitUntil(
          [&] {
            last = InfoOf(*e.call);
            if ((last.info.dwCallStates & LINECALLSTATE_CONFERENCED) == 0) return false;
            if (e.party && last.Called() != e.party && last.Caller() != e.party) return false;
            return !e.connectedName || last.ConnectedName() == e.connectedName;
          },
          std::chrono::seconds(20));
      EXPECT_TRUE(settled) << "call " << *e.call << " states 0x" << std::hex << last.info.dwCallStates << std::dec
                           << " caller '" << last.Caller() << "' called '" << last.Called() << "' called name '"
                           << last.CalledName() << "' connected '" << last.Connected() << "' name '"
                           << last.ConnectedName() << "'";
      EXPECT_NE(last.info.dwCallID, 0u) << "call " << *e.call;
    }
  }
  void RunWithInfo(const std::vector<Step>& steps, const std::vector<std::vector<InfoExpect>>& info) {
    ASSERT_EQ(steps.size(), info.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      Run({steps[i]});
      SCOPED_TRACE(steps[i].name);
      ExpectInfo(info[i]);
    }
  }

  // Line A's call to 5551001 grown into a conference of four with X
  // (5551002) and Y (5551003), each step checked.
  struct FourParties {
    CallId orig = 0, conf = 0, x = 0, y = 0;
  };
  void GrowToFour(FourParties* f) {
    ASSERT_EQ(host_->OpenLine(kLineA), 0);
    f->orig = ConnectedCallTo("5551001");
    ASSERT_NE(f->orig, 0u);
    const CalledParty x("5551002"), y("5551003");
    auto setup = [&] {
      const AsyncCall r = host_->SetupConference(f->orig, kLineA, 3, x.Get());
      f->conf = r.call;
      f->x = r.consultCall;
      return Finish(r);
    };
    auto prepareY = [&] {
      const AsyncCall r = host_->PrepareAddToConference(f->conf, y.Get());
      f->y = r.call;
      return Finish(r);
    };
    RunWithInfo(
        {
            {"set up with X", setup, 0, {{&f->x, LINECALLSTATE_CONNECTED, nullptr}}},
            {"X added", [&] { return Finish(host_->AddToConference(f->conf, f->x)); }, 0,
             {{&f->conf, LINECALLSTATE_CONNECTED, nullptr}, {&f->x, LINECALLSTATE_CONFERENCED, &f->conf}}},
            {"prepare Y", prepareY, 0, {{&f->y, LINECALLSTATE_CONNECTED, nullptr}}},
            {"Y added: four parties", [&] { return Finish(host_->AddToConference(f->conf, f->y)); }, 0,
             {{&f->conf, LINECALLSTATE_CONNECTED, nullptr}, {&f->y, LINECALLSTATE_CONFERENCED, &f->conf},
              {&f->x, LINECALLSTATE_CONFERENCED, &f->conf}, {&f->orig, LINECALLSTATE_CONFERENCED, &f->conf}}},
        },
        {
            {},
            {{&f->orig, nullptr, nullptr}, {&f->conf, nullptr, nullptr}, {&f->x, "5551002", nullptr}},
            {},
            {{&f->orig, nullptr, nullptr},
             {&f->conf, nullptr, nullptr},
             {&f->x, "5551002", nullptr},
             {&f->y, "5551003", nullptr}},
        });
  }

  // A step: line A sets up a conference on its call orig with the party
  // named; the conference and consult calls it made, and the first call the
  // other line was offered by the end of the set-up.
  std::function<LONG()> SetupSeenOn(DWORD other, const CallId& orig, const CalledParty& to, CallId* conf,
                                    CallId* consult, CallId* atOther) {
    return [this, other, &orig, &to, conf, consult, atOther] {
      const AsyncCall r = host_->SetupConference(orig, kLineA, 3, to.Get());
      *conf = r.call;
      *consult = r.consultCall;
      const LONG result = Finish(r);
      EXPECT_TRUE(WaitUntil([&] { return Announced(other).size() == 1; }, std::chrono::seconds(20)));
      if (!Announced(other).empty()) *atOther = Announced(other).front();
      return result;
    };
  }

  // Every call of the conference of four as it stands.
  std::vector<Expect> StillFour(FourParties& f) {
    return {{&f.conf, LINECALLSTATE_CONNECTED, nullptr},
            {&f.y, LINECALLSTATE_CONFERENCED, &f.conf},
            {&f.x, LINECALLSTATE_CONFERENCED, &f.conf},
            {&f.orig, LINECALLSTATE_CONFERENCED, &f.conf}};
  }
};

TEST_F(ConferenceEndToEnd, ThreePartiesSetUpGrownToFiveReducedToTwoAndCollapsed) {
  OpenLineWithExtensions(kLineA);
  CallId orig = ConnectedCallTo("5551001");
  ASSERT_NE(orig, 0u);
  CallId conf = 0, consultX = 0, consultY = 0, consultZ = 0;
  const CalledParty x("5551002"), y("5551003"), z("5551004");
  auto setup = [&] {
    const AsyncCall r = host_->SetupConference(orig, kLineA, 3, x.Get());
    conf = r.call;
    consultX = r.consultCall;
    return Finish(r);
  };
  auto prepare = [&](const CalledParty& to, CallId* consult) {
    return [&, consult] {
      const AsyncCall r = host_->PrepareAddToConference(conf, to.Get());
      *consult = r.call;
      return Finish(r);
    };
  };
  auto add = [&](CallId* consult) { return [&, consult] { return Finish(host_->AddToConference(conf, *consult)); }; };
  auto remove = [&](CallId* member) { return [&, member] { return Finish(host_->RemoveFromConference(*member)); }; };
  Run({
      {"set up with X", setup, 0,
       {{&conf, LINECALLSTATE_ONHOLDPENDCONF, nullptr}, {&orig, LINECALLSTATE_CONFERENCED, &conf},
        {&consultX, LINECALLSTATE_CONNECTED, nullptr}}},
      {"X added: three parties", add(&consultX), 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&orig, LINECALLSTATE_CONFERENCED, &conf},
        {&consultX, LINECALLSTATE_CONFERENCED, &conf}}},
      {"prepare Y", prepare(y, &consultY), 0,
       {{&conf, LINECALLSTATE_ONHOLDPENDCONF, nullptr}, {&consultY, LINECALLSTATE_CONNECTED, nullptr}}},
      {"Y added: four parties", add(&consultY), 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&consultY, LINECALLSTATE_CONFERENCED, &conf},
        {&consultX, LINECALLSTATE_CONFERENCED, &conf}, {&orig, LINECALLSTATE_CONFERENCED, &conf}}},
      {"prepare Z", prepare(z, &consultZ), 0,
       {{&conf, LINECALLSTATE_ONHOLDPENDCONF, nullptr}, {&consultZ, LINECALLSTATE_CONNECTED, nullptr}}},
      {"Z added: five parties", add(&consultZ), 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&consultZ, LINECALLSTATE_CONFERENCED, &conf},
        {&consultY, LINECALLSTATE_CONFERENCED, &conf}, {&consultX, LINECALLSTATE_CONFERENCED, &conf},
        {&orig, LINECALLSTATE_CONFERENCED, &conf}}},
      {"Z removed: four", remove(&consultZ), 0,
       {{&consultZ, LINECALLSTATE_IDLE, nullptr}, {&conf, LINECALLSTATE_CONNECTED, nullptr},
        {&consultY, LINECALLSTATE_CONFERENCED, &conf}}},
      {"Y removed: three", remove(&consultY), 0,
       {{&consultY, LINECALLSTATE_IDLE, nullptr}, {&conf, LINECALLSTATE_CONNECTED, nullptr},
        {&consultX, LINECALLSTATE_CONFERENCED, &conf}, {&orig, LINECALLSTATE_CONFERENCED, &conf}}},
      {"X removed: two parties, collapsed into the original call", remove(&consultX), 0,
       {{&consultX, LINECALLSTATE_IDLE, nullptr}, {&conf, LINECALLSTATE_IDLE, nullptr},
        {&orig, LINECALLSTATE_CONNECTED, nullptr}}},
      {"the call left is dropped", [&] { return Finish(host_->Drop(orig)); }, 0,
       {{&orig, LINECALLSTATE_IDLE, nullptr}}},
  });
  // No member call was announced: TAPI knew every call of this conference.
  EXPECT_TRUE(Announced(kLineA).empty());
  for (CallId c : {orig, conf, consultX, consultY, consultZ}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// The server refuses the set-up because the conference is full: the request
// ends with the conference-full error, and the original call keeps its leg
// (it can still be dropped).
TEST_F(ConferenceEndToEnd, ASetUpRefusedAsFullLeavesTheOriginalCallWhole) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  CallId orig = ConnectedCallTo("5551001");
  ASSERT_NE(orig, 0u);
  std::string error;
  ASSERT_TRUE(switch_->Execute("fail-request 80 2362179654", &error)) << error;
  const CalledParty x("5551002");
  Run({
      {"set-up refused", [&] { return Finish(host_->SetupConference(orig, kLineA, 3, x.Get())); },
       LINEERR_CONFERENCEFULL, {{&orig, LINECALLSTATE_CONNECTED, nullptr}}},
      {"the original call still drops", [&] { return Finish(host_->Drop(orig)); }, 0,
       {{&orig, LINECALLSTATE_IDLE, nullptr}}},
  });
  EXPECT_EQ(ConferencedInto(orig), 0u);
  EXPECT_EQ(host_->CloseCall(orig), 0);
}

// A consultation set up for a transfer, dialled, and the transfer completed:
// both calls of the line end.
TEST_F(ConferenceEndToEnd, ATransferSetUpAndCompleted) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  CallId orig = ConnectedCallTo("5551001");
  ASSERT_NE(orig, 0u);
  CallId consult = 0;
  Run({
      {"set up", [&] {
         const AsyncCall r = host_->SetupTransfer(orig);
         consult = r.call;
         return Finish(r);
       }, 0, {{&orig, LINECALLSTATE_ONHOLDPENDTRANSFER, nullptr}, {&consult, LINECALLSTATE_DIALTONE, nullptr}}},
      {"consult dialled", [&] { return Finish(host_->Dial(consult, Wide("5551002"))); }, 0,
       {{&consult, LINECALLSTATE_CONNECTED, nullptr}}},
      {"transfer completed",
       [&] { return Finish(host_->CompleteTransfer(orig, consult, LINETRANSFERMODE_TRANSFER)); }, 0,
       {{&orig, LINECALLSTATE_IDLE, nullptr}, {&consult, LINECALLSTATE_IDLE, nullptr}}},
  });
  for (CallId c : {orig, consult}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// Two calls the line made on its own, one held, transferred to each other directly.
TEST_F(ConferenceEndToEnd, ADirectTransferOfTwoCalls) {
  CallId first = 0, second = 0;
  ASSERT_NO_FATAL_FAILURE(TwoCallsFirstHeld(&first, &second));
  Run({
      {"transferred", [&] { return Finish(host_->CompleteTransfer(first, second, LINETRANSFERMODE_TRANSFER)); }, 0,
       {{&first, LINECALLSTATE_IDLE, nullptr}, {&second, LINECALLSTATE_IDLE, nullptr}}},
  });
  for (CallId c : {first, second}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// Two calls of the line joined into a conference: a new conference call,
// both calls its members; dropping the conference ends it.
TEST_F(ConferenceEndToEnd, TwoCallsJoinedIntoAConference) {
  CallId first = 0, second = 0;
  ASSERT_NO_FATAL_FAILURE(TwoCallsFirstHeld(&first, &second));
  CallId conf = 0;
  Run({
      {"joined", [&] {
         const AsyncCall r = host_->CompleteTransfer(first, second, LINETRANSFERMODE_CONFERENCE);
         conf = r.call;
         return Finish(r);
       }, 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&first, LINECALLSTATE_CONFERENCED, &conf},
        {&second, LINECALLSTATE_CONFERENCED, &conf}}},
  });
  EXPECT_TRUE(Announced(kLineA).empty());
  for (CallId c : {first, second, conf}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// The phone's user joins the line's two calls (the join key): the line
// controls the conference. TAPI sees a new conference call with both calls
// CONFERENCED into it, each standing for its own far party, and no other
// call; the held call's IDLE is never reported.
TEST_F(ConferenceEndToEnd, TwoCallsJoinedByThePhonesUser) {
  CallId first = 0, second = 0;
  ASSERT_NO_FATAL_FAILURE(TwoCallsFirstHeld(&first, &second));
  Run({{"the user joins the calls", AtSwitch("join " + Dn(kLineA) + " " + Dn(kLineA)), 0,
        {{&second, LINECALLSTATE_CONFERENCED, nullptr}, {&first, LINECALLSTATE_CONFERENCED, nullptr}}}});
  ASSERT_TRUE(WaitUntil([&] { return Announced(kLineA).size() == 1; }, std::chrono::seconds(20)));
  CallId conf = Announced(kLineA)[0];
  EXPECT_TRUE(AwaitState(conf, LINECALLSTATE_CONNECTED));
  EXPECT_EQ(AwaitConferencedInto(first, conf), conf);
  EXPECT_EQ(AwaitConferencedInto(second, conf), conf);
  ExpectInfo({{&first, "5551001", nullptr}, {&second, "5551002", nullptr}});
  Run({{"the conference is dropped", [&] { return Finish(host_->Drop(conf)); }, 0,
        {{&conf, LINECALLSTATE_IDLE, nullptr}}}});
  EXPECT_EQ(Announced(kLineA).size(), 1u) << "no call but the conference call was announced";
  for (CallId c : {first, second, conf}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// The line's call to another open line of the switch goes into a conference:
// the other line, not the controller, sees a new conference call with its own
// call and a member for the added party CONFERENCED into it.
TEST_F(ConferenceEndToEnd, APartyAddedAcrossLines) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  ASSERT_EQ(host_->OpenLine(kLineB), 0);
  const AsyncCall made = host_->MakeCall(kLineA, Wide(Dn(kLineB)));
  ASSERT_TRUE(made.Pending());
  ASSERT_EQ(Finish(made), 0);
  CallId orig = made.call, atB = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<CallId> offered = Announced(kLineB);
    if (!offered.empty()) atB = offered.front();
    return atB != 0;
  }));
  ASSERT_EQ(Finish(host_->Answer(atB)), 0);
  ASSERT_TRUE(AwaitState(orig, LINECALLSTATE_CONNECTED));
  CallId conf = 0, consult = 0, confAtB = 0;
  const CalledParty x("5551002");
  Run({
      {"set up with X", [&] {
         const AsyncCall r = host_->SetupConference(orig, kLineA, 3, x.Get());
         conf = r.call;
         consult = r.consultCall;
         return Finish(r);
       }, 0, {{&consult, LINECALLSTATE_CONNECTED, nullptr}, {&atB, LINECALLSTATE_CONNECTED, nullptr}}},
      {"X added", [&] { return Finish(host_->AddToConference(conf, consult)); }, 0,
       {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&orig, LINECALLSTATE_CONFERENCED, &conf},
        {&consult, LINECALLSTATE_CONFERENCED, &conf}}},
  });
  // Line B: its call, a conference call made for it, and one member for X.
  ASSERT_TRUE(WaitUntil([&] { return Announced(kLineB).size() == 3; }, std::chrono::seconds(20)));
  const std::vector<CallId> atLineB = Announced(kLineB);
  confAtB = atLineB[1];
  EXPECT_TRUE(AwaitState(confAtB, LINECALLSTATE_CONNECTED));
  EXPECT_TRUE(AwaitState(atB, LINECALLSTATE_CONFERENCED));
  EXPECT_EQ(AwaitConferencedInto(atB, confAtB), confAtB);
  EXPECT_TRUE(AwaitState(atLineB[2], LINECALLSTATE_CONFERENCED));
  EXPECT_EQ(AwaitConferencedInto(atLineB[2], confAtB), confAtB);
  EXPECT_TRUE(NoBreach(*host_));
  for (CallId c : {orig, conf, consult}) EXPECT_EQ(host_->CloseCall(c), 0);
  for (CallId c : atLineB) EXPECT_EQ(host_->CloseCall(c), 0);
}

// The far end of a call of an open line brings another party in: the
// server started the conference. TAPI hears of a new conference call, the
// line's call CONFERENCED into it and a member for the new party; when that
// party leaves, the conference falls back into the line's call.
TEST_F(ConferenceEndToEnd, AConferenceTheServerStartsOnAnOpenLine) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  CallId orig = ConnectedCallTo("5551001");
  ASSERT_NE(orig, 0u);
  CallId conf = 0, member = 0;
  auto started = [&] {
    const LONG r = AtSwitch("conference-in 5551001 5551005")();
    EXPECT_TRUE(WaitUntil([&] { return Announced(kLineA).size() == 2; }, std::chrono::seconds(20)));
    const std::vector<CallId> announced = Announced(kLineA);
    if (announced.size() == 2) {
      conf = announced[0];
      member = announced[1];
    }
    return r;
  };
  RunWithInfo(
      {
          {"5551001 brings in 5551005", started, 0,
           {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&orig, LINECALLSTATE_CONFERENCED, &conf},
            {&member, LINECALLSTATE_CONFERENCED, &conf}}},
          {"5551005 leaves: back to two parties in the line's call", AtSwitch("party-leaves 5551005"), 0,
           {{&member, LINECALLSTATE_IDLE, nullptr}, {&conf, LINECALLSTATE_IDLE, nullptr},
            {&orig, LINECALLSTATE_CONNECTED, nullptr}}},
          {"the call left is dropped", [&] { return Finish(host_->Drop(orig)); }, 0,
           {{&orig, LINECALLSTATE_IDLE, nullptr}}},
      },
      {
          {{&orig, "5551001", nullptr}, {&member, "5551005", nullptr}, {&conf, nullptr, nullptr}},
          {{&orig, "5551001", nullptr}},
          {},
      });
  EXPECT_EQ(Announced(kLineA).size(), 2u);
  for (CallId c : {orig, conf, member}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// Far parties leave a conference of four the line set up: at three the
// conference stays; at two it rolls over into the one member left, here the
// consult call, which takes the conference call's place.
TEST_F(ConferenceEndToEnd, FarPartiesLeaveUntilTheConferenceRollsOverToTwo) {
  FourParties f;
  ASSERT_NO_FATAL_FAILURE(GrowToFour(&f));
  RunWithInfo(
      {
          {"Y hangs up: three", AtSwitch("party-leaves 5551003"), 0,
           {{&f.y, LINECALLSTATE_IDLE, nullptr}, {&f.conf, LINECALLSTATE_CONNECTED, nullptr},
            {&f.x, LINECALLSTATE_CONFERENCED, &f.conf}, {&f.orig, LINECALLSTATE_CONFERENCED, &f.conf}}},
          {"the first far party hangs up: two, rolled over into X's call", AtSwitch("party-leaves 5551001"), 0,
           {{&f.orig, LINECALLSTATE_IDLE, nullptr}, {&f.conf, LINECALLSTATE_IDLE, nullptr},
            {&f.x, LINECALLSTATE_CONNECTED, nullptr}}},
          {"X's call is dropped", [&] { return Finish(host_->Drop(f.x)); }, 0, {{&f.x, LINECALLSTATE_IDLE, nullptr}}},
      },
      {
          {{&f.orig, nullptr, nullptr}, {&f.conf, nullptr, nullptr}, {&f.x, "5551002", nullptr}},
          {{&f.x, "5551002", nullptr}},
          {},
      });
  EXPECT_TRUE(Announced(kLineA).empty());
  for (CallId c : {f.orig, f.conf, f.x, f.y}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// A far party of a conference of four gets a new name: the member that
// stands for it shows the name, no call changes state and no call is made
// for it.
TEST_F(ConferenceEndToEnd, APartyRenamedInAConferenceOfFour) {
  FourParties f;
  ASSERT_NO_FATAL_FAILURE(GrowToFour(&f));
  const std::vector<Expect> four = StillFour(f);
  RunWithInfo(
      {
          {"Y is renamed", AtSwitch("party-name 5551003 Reception"), 0, four},
          {"X is renamed", AtSwitch("party-name 5551002 Desk"), 0, four},
          {"the conference is dropped", [&] { return Finish(host_->Drop(f.conf)); }, 0,
           {{&f.conf, LINECALLSTATE_IDLE, nullptr}}},
      },
      {
          {{&f.y, "5551003", "Reception"}, {&f.x, "5551002", nullptr}, {&f.orig, nullptr, nullptr}},
          {{&f.x, "5551002", "Desk"}, {&f.y, "5551003", "Reception"}, {&f.orig, nullptr, nullptr}},
          {},
      });
  // The renames made no call: TAPI knew every call of the conference.
  EXPECT_TRUE(Announced(kLineA).empty());
  for (CallId c : {f.orig, f.conf, f.x, f.y}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// The consult call of a conference on line A reaches another open line, B:
// B answers and is added, and B sees a conference call of its own with its
// call and a member for A's first far party. When A removes that party, the
// conference falls to two on both lines: A's folds into the consult call,
// B's into B's call.
TEST_F(ConferenceEndToEnd, AConsultCallToAnotherLineAddedThenTheFirstPartyRemoved) {
  OpenLineWithExtensions(kLineA);
  ASSERT_EQ(host_->OpenLine(kLineB), 0);
  CallId orig = ConnectedCallTo("5551001");
  ASSERT_NE(orig, 0u);
  const CalledParty toB(Dn(kLineB));
  CallId conf = 0, consult = 0, atB = 0, confAtB = 0, memberAtB = 0;
  auto setup = SetupSeenOn(kLineB, orig, toB, &conf, &consult, &atB);
  auto added = [&] {
    const LONG r = Finish(host_->AddToConference(conf, consult));
    EXPECT_TRUE(WaitUntil([&] { return Announced(kLineB).size() == 3; }, std::chrono::seconds(20)));
    const std::vector<CallId> atLineB = Announced(kLineB);
    if (atLineB.size() == 3) {
      confAtB = atLineB[1];
      memberAtB = atLineB[2];
    }
    return r;
  };
  const std::string lineA = Dn(kLineA);
  RunWithInfo(
      {
          {"set up with line B", setup, 0,
           {{&conf, LINECALLSTATE_ONHOLDPENDCONF, nullptr}, {&orig, LINECALLSTATE_CONFERENCED, &conf}}},
          {"B answers", [&] { return Finish(host_->Answer(atB)); }, 0,
           {{&atB, LINECALLSTATE_CONNECTED, nullptr}, {&consult, LINECALLSTATE_CONNECTED, nullptr}}},
          {"B added: three parties on both lines", added, 0,
           {{&conf, LINECALLSTATE_CONNECTED, nullptr}, {&orig, LINECALLSTATE_CONFERENCED, &conf},
            {&consult, LINECALLSTATE_CONFERENCED, &conf}, {&confAtB, LINECALLSTATE_CONNECTED, nullptr},
            {&atB, LINECALLSTATE_CONFERENCED, &confAtB}, {&memberAtB, LINECALLSTATE_CONFERENCED, &confAtB}}},
          {"the first party removed: two left, each line back to one call",
           [&] { return Finish(host_->RemoveFromConference(orig)); }, 0,
           {{&orig, LINECALLSTATE_IDLE, nullptr}, {&conf, LINECALLSTATE_IDLE, nullptr},
            {&consult, LINECALLSTATE_CONNECTED, nullptr}, {&memberAtB, LINECALLSTATE_IDLE, nullptr},
            {&confAtB, LINECALLSTATE_IDLE, nullptr}, {&atB, LINECALLSTATE_CONNECTED, nullptr}}},
      },
      {
          {},
          {},
          {{&consult, Dn(kLineB).c_str(), nullptr},
           {&atB, lineA.c_str(), nullptr},
           {&memberAtB, "5551001", nullptr},
           {&confAtB, nullptr, nullptr}},
          {},
      });
  // A announced nothing; B only its call, its conference call and the member.
  EXPECT_TRUE(Announced(kLineA).empty());
  EXPECT_EQ(Announced(kLineB).size(), 3u);
  for (CallId c : {orig, conf, consult, atB, confAtB, memberAtB}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// Line A controls a conference of four while another phone of the line has
// A's calls (the switch says A's leg is in use elsewhere): a far party's new
// name still reaches the member that stands for it, and only that member.
TEST_F(ConferenceEndToEnd, APartyRenamedWhileTheControllingLinesLegIsInUseElsewhere) {
  FourParties f;
  ASSERT_NO_FATAL_FAILURE(GrowToFour(&f));
  const std::vector<Expect> four = StillFour(f);
  RunWithInfo(
      {
          {"another phone of line A takes its calls", AtSwitch("remote-in-use " + Dn(kLineA) + " on"), 0, four},
          {"Y is renamed", AtSwitch("party-name 5551003 Reception"), 0, four},
          {"X is renamed", AtSwitch("party-name 5551002 Desk"), 0, four},
          {"Y is renamed again", AtSwitch("party-name 5551003 Lobby"), 0, four},
      },
      {
          {},
          {{&f.y, "5551003", "Reception"}, {&f.x, "5551002", ""}, {&f.orig, nullptr, nullptr}},
          {{&f.x, "5551002", "Desk"}, {&f.y, "5551003", "Reception"}, {&f.orig, nullptr, nullptr}},
          {{&f.y, "5551003", "Lobby"}, {&f.x, "5551002", "Desk"}, {&f.orig, nullptr, nullptr}},
      });
  EXPECT_TRUE(Announced(kLineA).empty());
  for (CallId c : {f.orig, f.conf, f.x, f.y}) EXPECT_EQ(host_->CloseCall(c), 0);
}

// The switch places the consult call of a set-up on another line of the
// user (it rolls over to line B): the set-up succeeds, but on line A it
// ends at once: the first call is held, the conference and consult calls
// go IDLE. Line B has the consult call as a call of its own.
TEST_F(ConferenceEndToEnd, AConsultCallTheSwitchPlacesOnAnotherLine) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  ASSERT_EQ(host_->OpenLine(kLineB), 0);
  CallId orig = ConnectedCallTo("5551001");
  ASSERT_NE(orig, 0u);
  const CalledParty x("5551002");
  CallId conf = 0, consult = 0, atB = 0;
  auto setup = SetupSeenOn(kLineB, orig, x, &conf, &consult, &atB);
  Run({
      {"the switch will place the next consult call from line B", AtSwitch("consult-from " + Dn(kLineB)), 0, {}},
      {"set up with X: rolled over to line B", setup, 0,
       {{&orig, LINECALLSTATE_ONHOLD, nullptr}, {&conf, LINECALLSTATE_IDLE, nullptr},
        {&consult, LINECALLSTATE_IDLE, nullptr}, {&atB, LINECALLSTATE_CONNECTED, nullptr}}},
      {"line B drops the consult call", [&] { return Finish(host_->Drop(atB)); }, 0,
       {{&atB, LINECALLSTATE_IDLE, nullptr}, {&orig, LINECALLSTATE_ONHOLD, nullptr}}},
      {"line A takes its first call back", [&] { return Finish(host_->Unhold(orig)); }, 0,
       {{&orig, LINECALLSTATE_CONNECTED, nullptr}}},
  });
  EXPECT_EQ(ConferencedInto(orig), 0u) << "the first call was never in the conference";
  EXPECT_TRUE(Announced(kLineA).empty());
  for (CallId c : {orig, conf, consult, atB}) EXPECT_EQ(host_->CloseCall(c), 0);
}

}  // namespace
