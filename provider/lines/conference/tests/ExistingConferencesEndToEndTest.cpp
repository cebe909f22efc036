// Conferences that were there before the line opened: the server's
// snapshot of a call names its conference's participants and controller,
// and the provider rebuilds the conference as TAPI would have seen it grow:
// a conference call, a member call for every party but the line itself,
// each member CONFERENCED into the conference call. The provider library
// runs in the host against the simulator, which sends the snapshot as its
// scripts do. Each row is one snapshot on the open line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "provider/lines/conference/tests/CallInfoReader.h"
#include "provider/lines/conference/tests/ConferenceJournal.h"
#include "provider/lines/conference/tests/HostLines.h"

namespace {

using namespace provider_host_test;
using conference_test::Announced;
using conference_test::CallInfoReader;
using conference_test::ConferencedInto;
using conference_test::kLineA;

constexpr int kNone = -1;

class ExistingConferencesEndToEnd : public SwitchHost {
 protected:
  void SetUp() override { StartSwitchHost("existing-conf-e2e", 1); }

  // The line as a participant of its own call leg.
  static std::string Me(uint32_t leg) {
    const std::string dn = Dn(kLineA);
    return "\"" + dn + "|Line " + dn + "|" + std::to_string(leg) + "|Partition\"";
  }

  // What one call announced for a snapshot shows: its state, the call
  // (by its place among the calls announced for that snapshot) it is
  // CONFERENCED into, and the far party it stands for.
  struct Shown {
    DWORD state;
    int parent;         // kNone: never CONFERENCED
    const char* party;  // the called party; null: not checked
  };
  struct Row {
    const char* name;
    std::string fields;
    std::vector<Shown> calls;  // in the order announced
  };

  void Check(const Row& row, std::vector<CallId>* all) {
    SCOPED_TRACE(row.name);
    const size_t before = Announced(*host_, kLineA).size();
    ASSERT_TRUE(SendEvent("line-event existing-call " + Dn(kLineA) + " bLineHandleSpecified=1 presentable=1 "
                          "bCallingPartyPi=1 bCallingPartyNamePi=1 bCalledPartyPi=1 bCalledPartyNamePi=1 " +
                          row.fields));
    ASSERT_TRUE(WaitUntil([&] { return Announced(*host_, kLineA).size() == before + row.calls.size(); },
                          std::chrono::seconds(20)))
        << Announced(*host_, kLineA).size() - before << " calls announced";
    const std::vector<CallId> announced = Announced(*host_, kLineA);
    const std::vector<CallId> calls(announced.begin() + long(before), announced.end());
    all->insert(all->end(), calls.begin(), calls.end());
    for (size_t i = 0; i < calls.size(); ++i) {
      const Shown& want = row.calls[i];
      SCOPED_TRACE("call " + std::to_string(i));
      EXPECT_TRUE(AwaitState(calls[i], want.state)) << "state " << host_->Call(calls[i])->state;
      const CallId parent = want.parent == kNone ? 0 : calls[size_t(want.parent)];
      EXPECT_TRUE(WaitUntil([&] { return ConferencedInto(*host_, calls[i]) == parent; }, std::chrono::seconds(20)))
          << "CONFERENCED into " << ConferencedInto(*host_, calls[i]) << ", not " << parent;
      if (want.party) {
        CallInfoReader info;
        EXPECT_TRUE(WaitUntil(
            [&] {
              info = CallInfoReader::Of(*host_, calls[i]);
              return info.Called() == want.party;
            },
            std::chrono::seconds(20)))
            << "called '" << info.Called() << "' caller '" << info.Caller() << "'";
      }
    }
    // Nothing else was announced for the snapshot.
    EXPECT_EQ(Announced(*host_, kLineA).size(), before + row.calls.size());
    EXPECT_TRUE(NoBreach(*host_));
  }
};

TEST_F(ExistingConferencesEndToEnd, EachConferenceIsRebuiltWithItsMembers) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  const std::string controller = " ControllerParticipant=";
  const std::string party = " OtherParticipants=";
  const Row rows[] = {
      // The line controls a conference of four: the conference call takes the
      // line's leg; one member each for the three far parties.
      {"a conference of four the line controls",
       "CallHandle=9101 GlobalCallHandle=7101 state=8 reason=9" + controller + Me(9101) + party + Me(9101) + party +
           "5551001|Ann|9201" + party + "5551002|Bob|9202" + party + "5551003|Cy|9203",
       {{LINECALLSTATE_CONNECTED, kNone, nullptr},
        {LINECALLSTATE_CONFERENCED, 0, "5551001"},
        {LINECALLSTATE_CONFERENCED, 0, "5551002"},
        {LINECALLSTATE_CONFERENCED, 0, "5551003"}}},
      // A far party controls it; the line is a member like the others.
      {"a conference of three a far party controls",
       "CallHandle=9102 GlobalCallHandle=7102 state=8 reason=9" + controller + "5551004|Dee|9204" + party +
           "5551004|Dee|9204" + party + Me(9102) + party + "5551005|Eve|9205",
       {{LINECALLSTATE_CONNECTED, kNone, nullptr},
        {LINECALLSTATE_CONFERENCED, 0, "5551004"},
        {LINECALLSTATE_CONFERENCED, 0, "5551005"}}},
      // The line holds the conference it controls while it adds a party.
      {"a conference the line holds",
       "CallHandle=9103 GlobalCallHandle=7103 state=10 reason=9" + controller + Me(9103) + party + Me(9103) + party +
           "5551006|Fay|9206" + party + "5551007|Gus|9207",
       {{LINECALLSTATE_ONHOLDPENDCONF, kNone, nullptr},
        {LINECALLSTATE_CONFERENCED, 0, "5551006"},
        {LINECALLSTATE_CONFERENCED, 0, "5551007"}}},
      // A set-up in progress: the first call held for a conference with no
      // party yet is the conference's first member.
      {"the first call of a set-up in progress", "CallHandle=9104 GlobalCallHandle=7104 state=10 reason=9 "
                                                 "CallingParty=" + Dn(kLineA) + " CalledParty=5551008 UnmodifiedCallingParty=" + Dn(kLineA) +
                                                     " UnmodifiedCalledParty=5551008",
       {{LINECALLSTATE_CONFERENCED, 1, nullptr}, {LINECALLSTATE_ONHOLDPENDCONF, kNone, nullptr}}},
      // Its consult call, held against the set-up's first call: connected,
      // not yet in the conference.
      {"the consult call of that set-up", "CallHandle=9105 GlobalCallHandle=7105 HeldCallHandle=9104 state=8 "
                                          "origin=6 reason=9 CallingParty=" + Dn(kLineA) + " CalledParty=5551009 "
                                          "UnmodifiedCallingParty=" + Dn(kLineA) + " UnmodifiedCalledParty=5551009",
       {{LINECALLSTATE_CONNECTED, kNone, "5551009"}}},
      // A consult call whose set-up the line does not know is still the
      // line's call: shown as an ordinary one, not lost.
      {"a consult call of an unknown set-up", "CallHandle=9107 GlobalCallHandle=7107 HeldCallHandle=9999 state=8 "
                                              "origin=6 reason=9 CallingParty=" + Dn(kLineA) + " CalledParty=5551011 "
                                              "UnmodifiedCallingParty=" + Dn(kLineA) + " UnmodifiedCalledParty=5551011",
       {{LINECALLSTATE_CONNECTED, kNone, "5551011"}}},
      // Two parties left of a conference: a plain call to the other party
      // (the far party listed first, as the call's caller is not it).
      {"a conference down to two",
       "CallHandle=9106 GlobalCallHandle=7106 state=8 reason=9 CallingParty=" + Dn(kLineA) +
           " CalledParty=5551010" + controller + Me(9106) + party + "5551010|Hal|9210" + party + Me(9106),
       {{LINECALLSTATE_CONNECTED, kNone, "5551010"}}},
  };
  std::vector<CallId> calls;
  for (const Row& row : rows) Check(row, &calls);
  for (CallId c : calls) EXPECT_EQ(host_->CloseCall(c), 0);
}

}  // namespace
