// The conference model on a recording line: what a conference-state event
// does to a line's calls, with the server's counts taken only as far as the
// event's arrays reach and a collapsing conference handing its pending
// requests on (or ending them) rather than dropping them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/conference/ConferenceEvent.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/calls/conference/MediaCopies.h"
#include "provider/calls/tests/FakeCallLine.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"

namespace halvo::conference {
namespace {

using calls::test::FakeCallLine;

// The recording line as the conference code sees it; a new call TAPI hears
// of gets a fresh TAPI handle, as TAPI gives one.
class FakeConferenceLine : public IConferenceLine {
 public:
  explicit FakeConferenceLine(FakeCallLine& line) : m_line(line) {}
  ICallLine& CallLine() override { return m_line; }
  const char* Dirn() const override { return m_line.dirn.c_str(); }
  const char* Partition() const override { return m_line.partition.c_str(); }
  const char* DisplayName() const override { return "Line 1000"; }
  const char16_t* DisplayNameUnicode() const override { return u""; }
  const char* DeviceName() const override { return "SEP1"; }
  std::shared_ptr<CQuenfelTSPCall> NewCall() override { return m_line.list.GetNewCall(); }
  void AnnounceNewCall(CQuenfelTSPCall& call) override {
    call.SetHtCall(reinterpret_cast<HTAPICALL>(m_nextHt++));
    announced.push_back(call.shared_from_this());
  }
  void CloseLine() override { ++closes; }
  std::vector<std::shared_ptr<CQuenfelTSPCall>> Calls() const override { return m_line.list.GetCalls(); }
  DWORD MediaMode() const override { return 4; }

  std::vector<std::shared_ptr<CQuenfelTSPCall>> announced;
  int closes = 0;

 private:
  FakeCallLine& m_line;
  uintptr_t m_nextHt = 0x100;
};

void Put(char* field, size_t room, const std::string& text) {
  std::memset(field, 0, room);
  std::memcpy(field, text.data(), std::min(room - 1, text.size()));
}

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  Put(field, N, text);
}

// A participant: the line itself (its number, partition and name) or a far end.
void Party(CtiParticipantRecord& p, const std::string& number, uint32_t leg, bool line) {
  Put(p.ParticipantNumber, number);
  Put(p.ParticipantUnmodifiedNumber, number);
  Put(p.ParticipantName, line ? "Line 1000" : "");
  if (line) Put(p.ParticipantDNInfo.partyString, "P1");
  p.ParticipantCallHandle = {1, leg};
  p.dwCallState = calls::kCtiConnected;
}

// A connected call of the line from the line to a far end, with its CTI leg.
std::shared_ptr<CQuenfelTSPCall> ConnectedCall(FakeCallLine& line, const std::string& number, uint32_t leg,
                                               uintptr_t ht) {
  auto call = line.list.GetNewCall();
  call->SetHtCall(reinterpret_cast<HTAPICALL>(ht));
  call->SetCtiCallHandle({1, leg});
  call->SetCtiCallState(calls::kCtiConnected);
  call->SetCtiCallingParty("1000", "1000", "Line 1000", "P1", 0, "", "");
  call->SetCtiCalledParty(number.c_str(), number.c_str(), "", "", 0, "", "", false);
  return call;
}

class ConferenceModelTest : public halvo::testing::FreshRootTest {
 protected:
  std::shared_ptr<CQuenfelTSPCall> CallTo(const std::string& number, uint32_t leg, uintptr_t ht) {
    return ConnectedCall(line, number, leg, ht);
  }

  // A conference parent with the original call (to B) and a member for X.
  void BuildThreeParties() {
    parent = line.list.GetNewCall();
    parent->SetHtCall(reinterpret_cast<HTAPICALL>(0x1));
    parent->SetCtiCallHandle({1, 100});
    parent->SetConfParentFlag(true);
    parent->SetCtiCallState(calls::kCtiConnected);
    orig = CallTo("5001", 0, 0x2);
    member = CallTo("5002", 0, 0x3);
    for (auto& m : {orig, member}) {
      m->SetCtiCallState(calls::kCtiConferenced);
      m->SetConfParentCall(parent.get());
      parent->AddConfMemberCall(m.get());
    }
  }

  CtiCallConferenceStateChangedEventData event{};
  FakeCallLine line;
  FakeConferenceLine conf{line};
  std::shared_ptr<CQuenfelTSPCall> parent, orig, member;
};

TEST_F(ConferenceModelTest, AnUnknownKindOfChangeChangesNothing) {
  for (DWORD modified : {0u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(modified);
    auto call = CallTo("5001", 7, 0x9);
    event.callHandle = {1, 7};
    event.dwPartyModified = modified;
    event.dwOtherParticipantCount = 2;
    Party(event.ChangedParticipant, "5002", 8, false);
    Party(event.OtherParticipants[0], "1000", 7, true);
    Party(event.OtherParticipants[1], "5001", 9, false);
    CallConferenceStateChangedEvent(conf, *call, event);
    EXPECT_TRUE(conf.announced.empty());
    EXPECT_EQ(call->GetCtiCallState(), calls::kCtiConnected);
    EXPECT_FALSE(call->GetConfParentCall());
    EXPECT_TRUE(line.Of("callstate").empty());
  }
}

TEST_F(ConferenceModelTest, CountsFromTheServerAreTakenOnlyAsFarAsTheArraysReach) {
  struct Case {
    DWORD others, idle;
    size_t wantOthers, wantIdle;
  };
  const Case cases[] = {{0, 0, 0, 0}, {16, 16, 16, 16}, {17, 17, 16, 16}, {0xFFFFFFFF, 0x80000000, 16, 16}};
  for (const Case& c : cases) {
    event.dwOtherParticipantCount = c.others;
    event.dwIdleCallHandleCount = c.idle;
    const ConferenceEventView view(event);
    EXPECT_EQ(view.others.size(), c.wantOthers);
    EXPECT_EQ(view.consultHandles.size(), c.wantIdle);
  }
}

TEST_F(ConferenceModelTest, APlainCallInALargeConferenceGetsAParentAndAMemberPerOtherParty) {
  // The server names 16 other parties (and claims more): the line itself,
  // the call's own far end and 14 more, plus the changed party.
  auto call = CallTo("5001", 7, 0x9);
  event.callHandle = {1, 7};
  event.dwPartyModified = 1;
  event.dwCallReason = 9;
  event.dwOtherParticipantCount = 40;
  Party(event.ChangedParticipant, "6000", 50, false);
  Party(event.OtherParticipants[0], "1000", 7, true);
  Party(event.OtherParticipants[1], "5001", 9, false);
  for (int i = 2; i < 16; ++i) Party(event.OtherParticipants[i], "60" + std::to_string(10 + i), 60 + i, false);
  Party(event.ControllerParticipant, "7000", 70, false);
  CallConferenceStateChangedEvent(conf, *call, event);
  std::shared_ptr<CQuenfelTSPCall> p = call->GetConfParentCall();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->IsConfParent());
  EXPECT_EQ(call->GetCtiCallState(), calls::kCtiConferenced);
  // The parent, then one member for the changed party and each far party but the call's own.
  ASSERT_EQ(conf.announced.size(), 1u + 1u + 14u);
  EXPECT_EQ(conf.announced.front(), p);
  EXPECT_EQ(p->GetConfMemberCount(), 1u + 1u + 14u);
  // The parent took the call's leg; every member is CONFERENCED into the parent.
  EXPECT_EQ(p->GetCtiCallHandle().callLegId, 7u);
  for (const auto& e : line.Of("conferenced")) EXPECT_EQ(e.a, DWORD(uintptr_t(p->GetHtCall())));
  EXPECT_EQ(conf.closes, 0);
}

TEST_F(ConferenceModelTest, ACollapsingConferenceHandsItsPendingRequestsToTheCallLeft) {
  BuildThreeParties();
  line.FileOn(*parent, 0x51, 74);
  event.callHandle = {1, 100};
  event.dwPartyModified = 2;
  event.dwOtherParticipantCount = 2;
  Party(event.ChangedParticipant, "5002", 8, false);
  Party(event.OtherParticipants[0], "1000", 100, true);
  Party(event.OtherParticipants[1], "5001", 9, false);
  CallConferenceStateChangedEvent(conf, *parent, event);
  EXPECT_EQ(member->GetCtiCallState(), calls::kCtiIdle);
  EXPECT_EQ(parent->GetCtiCallState(), calls::kCtiIdle);
  EXPECT_FALSE(parent->IsConfParent());
  EXPECT_EQ(orig->GetCtiCallState(), calls::kCtiConnected);
  EXPECT_FALSE(orig->GetConfParentCall());
  // The leg and the request are the remaining call's now; nothing completed.
  EXPECT_EQ(orig->GetCtiCallHandle().callLegId, 100u);
  EXPECT_EQ(orig->GetOutstandingRequestCount(), 1u);
  EXPECT_EQ(parent->GetOutstandingRequestCount(), 0u);
  EXPECT_TRUE(line.Of("complete").empty());
}

TEST_F(ConferenceModelTest, ACollapsingConferenceWithNoCallLeftEndsItsRequestsWithAnError) {
  // The original call is gone (TAPI closed it) and the party left besides
  // the line is another appearance of it: no call can take the requests.
  BuildThreeParties();
  line.FileOn(*parent, 0x52, 74);
  line.list.RemoveCall(*orig);
  orig.reset();
  event.callHandle = {1, 100};
  event.dwPartyModified = 2;
  event.dwOtherParticipantCount = 2;
  Party(event.ChangedParticipant, "5002", 8, false);
  Party(event.OtherParticipants[0], "1000", 100, true);
  Party(event.OtherParticipants[1], "1000", 101, true);
  Put(event.OtherParticipants[1].ParticipantName, "Shared 1000");
  CallConferenceStateChangedEvent(conf, *parent, event);
  EXPECT_EQ(parent->GetCtiCallState(), calls::kCtiIdle);
  EXPECT_EQ(parent->GetOutstandingRequestCount(), 0u);
  const auto completions = line.Of("complete");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].a, 0x52u);
  EXPECT_LT(completions[0].result, 0);
}

// The recording line that notes, when TAPI hears CONFERENCED for a call,
// the conference handle of the participant the call then carries.
class ParticipantWatchingLine : public FakeCallLine {
 public:
  void FireCallStateConferenced(HTAPICALL ht, HTAPICALL parent, DWORD media) override {
    for (const auto& call : list.GetCalls()) {
      if (call && call->GetHtCall() == ht) atConferenced[uintptr_t(ht)] = call->GetConfParticipantCallHandle();
    }
    FakeCallLine::FireCallStateConferenced(ht, parent, media);
  }
  std::map<uintptr_t, CtiCallHandle> atConferenced;
};

class ConferenceMembersTest : public halvo::testing::FreshRootTest {
 protected:
  ParticipantWatchingLine line;
  FakeConferenceLine conf{line};
};

// A member the conference code makes for a participant carries that
// participant's handle from the moment TAPI hears CONFERENCED: an application
// that removes it at once names the right party at the server.
TEST_F(ConferenceMembersTest, AServerCreatedMemberCarriesItsParticipantWhenConferenced) {
  auto call = ConnectedCall(line, "5001", 7, 0x9);
  CtiCallConferenceStateChangedEventData event{};
  event.callHandle = {1, 7};
  event.dwPartyModified = 1;
  event.dwCallReason = 9;
  event.dwOtherParticipantCount = 4;
  Party(event.ChangedParticipant, "6000", 50, false);
  Party(event.OtherParticipants[0], "1000", 7, true);
  Party(event.OtherParticipants[1], "5001", 9, false);
  Party(event.OtherParticipants[2], "6001", 61, false);
  Party(event.OtherParticipants[3], "6002", 62, false);
  Party(event.ControllerParticipant, "7000", 70, false);
  CallConferenceStateChangedEvent(conf, *call, event);
  ASSERT_TRUE(call->GetConfParentCall());
  // The parent and one member for each far party but the call's own.
  ASSERT_EQ(conf.announced.size(), 4u);
  // Each member carried one far party's handle (50, 61 or 62) when TAPI heard CONFERENCED.
  std::set<DWORD> legs;
  for (size_t i = 1; i < conf.announced.size(); ++i) {
    const auto seen = line.atConferenced.find(uintptr_t(conf.announced[i]->GetHtCall()));
    ASSERT_NE(seen, line.atConferenced.end()) << i;
    EXPECT_EQ(seen->second.vormelId, 1u) << i;
    legs.insert(seen->second.callLegId);
  }
  EXPECT_EQ(legs, (std::set<DWORD>{50, 61, 62}));
}

// A conference call standing in for a call takes the keys of the directions
// that announced them and the DSCP value once transmission started; lines
// of a late enough extension hear of each copy, of the keys only when they
// asked for media events.
class ConferenceMediaCopies : public halvo::testing::FreshRootTest {};

// The recording line with the provider's locked key store, which keeps the keys.
class KeyedLine : public FakeCallLine {
 public:
  CQuenfelTSPSecureMemMgr* GetSecureMemMgr() const override { return &m_store; }

 private:
  mutable CQuenfelTSPSecureMemMgr m_store;
};

TEST_F(ConferenceMediaCopies, KeysAndDscpFollowTheFlagsOfTheCallStoodInFor) {
  struct Case {
    const char* name;
    bool txKeys, rxKeys, transmitting;
    DWORD extVersion;
    bool mediaEvents;
    bool parentTx, parentRx;              // the parent's key flags after
    DWORD dscp;                           // the parent's DSCP after
    std::vector<DWORD> devSpecificKinds;  // second parameter of each event
  } cases[] = {
      {"nothing announced", false, false, false, 0xB0000, true, false, false, 0, {}},
      {"transmission keys", true, false, false, 0xB0000, true, true, false, 0, {1}},
      {"both directions", true, true, false, 0xB0000, true, true, true, 0, {1}},
      {"keys, no media events asked", true, true, false, 0xB0000, false, true, true, 0, {}},
      {"keys, early extension", false, true, false, 0x60000, true, false, true, 0, {}},
      {"transmission started", false, false, true, 0xB0000, false, false, false, 46, {2}},
      {"transmission started, early extension", false, false, true, 0x70000 - 1, true, false, false, 46, {}},
      {"all of it", true, true, true, 0xB0000, true, true, true, 46, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedLine line;
    line.extVersion = c.extVersion;
    line.mediaStreamEvents = c.mediaEvents;
    auto original = line.list.GetNewCall();
    auto parent = line.list.GetNewCall();
    parent->SetCtiCallHandle({1, 200});
    for (uint16_t direction : {uint16_t(1), uint16_t(2)}) {
      if (!(direction == 1 ? c.txKeys : c.rxKeys)) continue;
      SRTPKeyInfo keys;
      keys.rtpType = direction;
      keys.SecureMediaIndicator = 0;  // keys present
      keys.keySize = 16;
      keys.saltSize = 14;
      keys.key[0] = 0x5A;
      original->SetSRTPinfo(keys);
      direction == 1 ? original->SetCallTransmissionKeyEvtFlag(true) : original->SetCallReceptionKeyEvtFlag(true);
    }
    if (c.transmitting) {
      original->SetDSCPInfo(46);
      original->SetStartTransmissionEvtFlag(true);
    }
    CopySRTPInfoToConferenceParent(line, parent.get(), original.get());
    CopyDSCPInfoToConferenceParent(line, parent.get(), original.get());
    EXPECT_EQ(parent->GetCallTransmissionKeyEvtFlag(), c.parentTx);
    EXPECT_EQ(parent->GetCallReceptionKeyEvtFlag(), c.parentRx);
    if (c.parentTx) {
      EXPECT_EQ(parent->GetSRTPinfo(1).key[0], 0x5A);
    }
    if (c.parentRx) {
      EXPECT_EQ(parent->GetSRTPinfo(2).rtpType, 2);
    }
    EXPECT_EQ(parent->GetStartTransmissionEvtFlag(), c.transmitting);
    EXPECT_EQ(parent->GetDSCPValue(), c.dscp);
    std::vector<DWORD> kinds;
    for (const auto& e : line.Of("devspecific")) {
      EXPECT_EQ(e.htCall, 200u);
      EXPECT_EQ(e.a, 8u);
      kinds.push_back(e.b);
      if (e.b == 1) {
        EXPECT_EQ(e.c, 0u) << "the keys' indicator";
      }
    }
    EXPECT_EQ(kinds, c.devSpecificKinds);
  }
  // A missing call on either side copies nothing.
  FakeCallLine line;
  auto call = line.list.GetNewCall();
  CopySRTPInfoToConferenceParent(line, nullptr, call.get());
  CopyDSCPInfoToConferenceParent(line, call.get(), nullptr);
  EXPECT_TRUE(line.Of("devspecific").empty());
}

}  // namespace
}  // namespace halvo::conference
