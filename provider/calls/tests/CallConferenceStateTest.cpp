// How a conference parent, its original call and its consult call follow one
// another's state changes: event sequences for two and three members.
#include <gtest/gtest.h>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/tests/FakeCallLine.h"

namespace halvo::calls {
namespace {

using test::FakeCallLine;

// Sets up a conference around a parent (handle 0x1), its original call (0x2) and its consult call
// (0x3), with extra members from 0x10 upwards. Each test sends one state event and compares the
// whole list of fired states, so order and absence count as much as content.
class ConferenceStateTest : public halvo::testing::FreshRootTest {
 protected:
  // Only the parent and the consult call get a CTI handle. A test that later finds {1, 100} on the
  // original call therefore knows it was taken over from the parent.
  void Build(int extraMembers) {
    parent = line.list.GetNewCall();
    orig = line.list.GetNewCall();
    consult = line.list.GetNewCall();
    parent->SetHtCall(reinterpret_cast<HTAPICALL>(0x1));
    orig->SetHtCall(reinterpret_cast<HTAPICALL>(0x2));
    consult->SetHtCall(reinterpret_cast<HTAPICALL>(0x3));
    parent->SetCtiCallHandle({1, 100});
    consult->SetCtiCallHandle({1, 300});
    parent->SetConfParentFlag(true);
    // States are set directly here instead of through CallStateEvent, so nothing is fired before
    // the event under test. This state marks the conference as still being set up, which decides
    // how the parent's next event is handled.
    parent->SetCtiCallState(kCtiOnHoldPendingConference);
    parent->AddConfMemberCall(orig.get());
    for (int i = 0; i < extraMembers; ++i) {
      auto m = line.list.GetNewCall();
      m->SetHtCall(reinterpret_cast<HTAPICALL>(0x10 + i));
      m->SetCtiCallState(kCtiConferenced);
      m->SetConfParentCall(parent.get());
      parent->AddConfMemberCall(m.get());
      extra.push_back(m);
    }
    // The consult call joins last, so the member order is original, extras, consult. The expected
    // sequences for a conference that ends depend on it.
    parent->AddConfMemberCall(consult.get());
    orig->SetConfParentCall(parent.get());
    orig->SetCtiCallState(kCtiConferenced);
    consult->SetConfParentCall(parent.get());
    consult->SetCtiCallState(kCtiConnected);
  }
  // (htCall, state) of every fired LINE_CALLSTATE, in order.
  std::vector<std::pair<uintptr_t, DWORD>> Fired() const {
    std::vector<std::pair<uintptr_t, DWORD>> out;
    for (const auto& e : line.Of("callstate")) out.emplace_back(e.htCall, e.a);
    return out;
  }

  // Declared before the calls so that it is destroyed after them: the fixture lets go of its calls
  // while the line still exists.
  FakeCallLine line;
  std::shared_ptr<CQuenfelTSPCall> parent, orig, consult;
  std::vector<std::shared_ptr<CQuenfelTSPCall>> extra;
};

using Seq = std::vector<std::pair<uintptr_t, DWORD>>;

TEST_F(ConferenceStateTest, ATwoPartySetUpConnectedCollapsesIntoTheOriginalCall) {
  Build(0);
  parent->CallStateEvent(kCtiConnected, 0, 1, false, 0, false, false, false);
  // The original call is reported connected before the parent goes idle, and it continues on the
  // parent's CTI handle. The consult call is detached without a state of its own.
  EXPECT_EQ(Fired(), (Seq{{0x2, LINECALLSTATE_CONNECTED}, {0x1, LINECALLSTATE_IDLE}}));
  EXPECT_EQ(orig->GetCtiCallHandle(), (CtiCallHandle{1, 100}));
  EXPECT_FALSE(parent->GetCtiCallHandle().IsSet());
  EXPECT_FALSE(parent->IsConfParent());
  EXPECT_EQ(parent->GetConfMemberCount(), 0u);
  EXPECT_EQ(orig->GetConfParentCall(), nullptr);
  EXPECT_EQ(consult->GetConfParentCall(), nullptr);
  EXPECT_EQ(parent->GetCtiCallState(), DWORD(kCtiIdle));
}

TEST_F(ConferenceStateTest, ALargerSetUpConnectedLetsTheConsultCallGo) {
  Build(1);
  parent->CallStateEvent(kCtiConnected, 0, 1, false, 0, false, false, false);
  EXPECT_EQ(Fired(), (Seq{{0x1, LINECALLSTATE_CONNECTED}}));
  // Three members were built, so two remain after the consult call has left. The parent lives on
  // as the conference, and no state is fired for any member.
  EXPECT_EQ(parent->GetConfMemberCount(), 2u);
  EXPECT_EQ(consult->GetConfParentCall(), nullptr);
}

TEST_F(ConferenceStateTest, AFailedSetUpHandsTheParentsRequestsToTheOriginalCall) {
  Build(0);
  // Request 91 is pending on the parent, which is about to go idle; it has to move to the original
  // call to be completed later.
  line.FileOn(*parent, 91, 80);
  parent->CallStateEvent(kCtiOnhold, 0, 18, false, 0, false, false, false);
  EXPECT_EQ(Fired(), (Seq{{0x1, LINECALLSTATE_IDLE}, {0x2, LINECALLSTATE_ONHOLD}}));
  EXPECT_EQ(parent->GetOutstandingRequestCount(), 0u);
  ASSERT_EQ(orig->GetOutstandingRequestCount(), 1u);
  EXPECT_EQ(orig->GetCtiCallState(), DWORD(kCtiOnhold));
  // Nothing is lost: the request completes once, from the call that lives on.
  line.Close(*orig);
  const auto c = line.Of("complete");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].a, 91u);
}

TEST_F(ConferenceStateTest, AConsultCallDisconnectedDuringTheSetUpPutsTheOriginalBackOnHold) {
  Build(0);
  line.FileOn(*parent, 92, 80);
  consult->CallStateEvent(kCtiDisconnected, 16, 1, false, 0, false, false, false);
  // The event came for the consult call, yet its own state is fired last, after the parent has
  // gone idle and the original call is back on hold.
  EXPECT_EQ(Fired(), (Seq{{0x1, LINECALLSTATE_IDLE}, {0x2, LINECALLSTATE_ONHOLD}, {0x3, LINECALLSTATE_DISCONNECTED}}));
  EXPECT_TRUE(orig->IsMemberOf2PartyConf());
  EXPECT_EQ(orig->GetOutstandingRequestCount(), 1u);
  EXPECT_EQ(orig->GetCtiCallHandle(), (CtiCallHandle{1, 100}));
  EXPECT_EQ(consult->GetConfParentCall(), nullptr);
}

TEST_F(ConferenceStateTest, AParentDisconnectedDuringTheSetUpEndsTheConference) {
  Build(1);
  parent->CallStateEvent(kCtiDisconnected, 41, 1, false, 0, false, false, false);
  // The original takes the disconnect, the others go idle, the consult call
  // goes idle itself for a cause other than a normal clearing, the parent last.
  EXPECT_EQ(Fired(), (Seq{{0x2, LINECALLSTATE_DISCONNECTED},
                          {0x10, LINECALLSTATE_IDLE},
                          {0x3, LINECALLSTATE_IDLE},
                          {0x1, LINECALLSTATE_IDLE}}));
  // The disconnected leg belonged to the parent; its handle moves to the original call together
  // with the state.
  EXPECT_EQ(orig->GetCtiCallHandle(), (CtiCallHandle{1, 100}));
  EXPECT_FALSE(parent->IsConfParent());
  EXPECT_EQ(parent->GetCtiCallState(), DWORD(kCtiIdle));
}

TEST_F(ConferenceStateTest, AParentIdleDuringTheSetUpGivesTheLegBackToTheOriginal) {
  Build(0);
  parent->CallStateEvent(kCtiIdle, 16, 1, false, 0, false, false, false);
  // The consult call loses its parent but gets no idle here, unlike in the disconnect with cause
  // 41 above.
  EXPECT_EQ(Fired(), (Seq{{0x2, LINECALLSTATE_IDLE}, {0x1, LINECALLSTATE_IDLE}}));
  EXPECT_EQ(orig->GetCtiCallHandle(), (CtiCallHandle{1, 100}));
  EXPECT_FALSE(parent->IsConfParent());
  EXPECT_EQ(consult->GetConfParentCall(), nullptr);
}

TEST_F(ConferenceStateTest, AConnectedParentGoingIdleTakesItsMembersAlong) {
  Build(1);
  // Moves the conference past its set-up, so the same idle event now ends every member instead of
  // giving the leg back to the original call.
  parent->SetCtiCallState(kCtiConnected);
  parent->CallStateEvent(kCtiIdle, 16, 1, false, 0, false, false, false);
  // Members go idle in the reverse of the order Build added them, consult call first and original
  // last, and the parent follows once they are done.
  EXPECT_EQ(Fired(), (Seq{{0x3, LINECALLSTATE_IDLE},
                          {0x10, LINECALLSTATE_IDLE},
                          {0x2, LINECALLSTATE_IDLE},
                          {0x1, LINECALLSTATE_IDLE}}));
  EXPECT_EQ(parent->GetConfMemberCount(), 0u);
}

TEST_F(ConferenceStateTest, AMemberPutOnHoldEndsATwoPartyConference) {
  Build(0);
  parent->SetCtiCallState(kCtiConnected);
  consult->CallStateEvent(kCtiOnhold, 0, 1, false, 0, false, false, false);
  // One held member is enough to dissolve a conference of two: the parent goes idle first, then
  // the original call is put on hold as well, and the consult call's own hold comes last.
  EXPECT_EQ(Fired(), (Seq{{0x1, LINECALLSTATE_IDLE}, {0x2, LINECALLSTATE_ONHOLD}, {0x3, LINECALLSTATE_ONHOLD}}));
  EXPECT_FALSE(parent->IsConfParent());
  EXPECT_EQ(consult->GetConfParentCall(), nullptr);
}

}  // namespace
}  // namespace halvo::calls
