// The call list: slot rotation and growth, limits, handle checks against the
// registry of live calls, and the bulk operations.
#include "provider/calls/CQuenfelTSPCallList.h"

#include <gtest/gtest.h>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/tests/FakeCallLine.h"

namespace halvo::calls {
namespace {

using test::FakeCallLine;

class CallListTest : public halvo::testing::FreshRootTest {
 protected:
  FakeCallLine line;
  CQuenfelTSPCallList& list = line.list;
};

TEST_F(CallListTest, HandsOutIndexesInRotationAndGrowsByWholeSteps) {
  std::vector<std::shared_ptr<CQuenfelTSPCall>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(list.GetNewCall());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(calls[size_t(i)]->GetCallIndex(), DWORD(i));
  EXPECT_EQ(list.GetHighestCallIndex(), 3);
  // Slot 1 freed: the rotation goes on after the last index given, 4, not 1.
  list.RemoveCall(1);
  EXPECT_EQ(list.GetNewCall()->GetCallIndex(), 4u);
  // Fill to the end of the 8 slots, then the search wraps and takes slot 1.
  EXPECT_EQ(list.GetNewCall()->GetCallIndex(), 5u);
  EXPECT_EQ(list.GetNewCall()->GetCallIndex(), 6u);
  EXPECT_EQ(list.GetNewCall()->GetCallIndex(), 7u);
  EXPECT_EQ(list.GetNewCall()->GetCallIndex(), 1u);
  // Every slot of 8 taken: the next call takes index 8, the array grows to 13.
  EXPECT_EQ(list.GetNewCall()->GetCallIndex(), 8u);
  // An index between the allocated count and the maximum grows the array and reads empty.
  EXPECT_EQ(list.GetCall(500), nullptr);
  EXPECT_EQ(list.GetHighestCallIndex(), 500);
  EXPECT_THROW(list.GetCall(1000), ArrayException);
}

TEST_F(CallListTest, A1001stCallGetsNothingAndTheLastUsedSlotIsNotExamined) {
  std::vector<std::shared_ptr<CQuenfelTSPCall>> calls;
  for (int i = 0; i < 1000; ++i) {
    calls.push_back(list.GetNewCall());
    ASSERT_NE(calls.back(), nullptr) << i;
  }
  EXPECT_EQ(list.GetNewCall(), nullptr);
  // Only the slot of the call created last free: the search skips it.
  list.RemoveCall(999);
  EXPECT_EQ(list.GetNewCall(), nullptr);
  // Another slot freed: it is found again.
  list.RemoveCall(10);
  const auto again = list.GetNewCall();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetCallIndex(), 10u);
}

TEST_F(CallListTest, HandleChecksFindOnlyLiveCallsOfThisList) {
  const auto call = list.GetNewCall();
  const HDRVCALL hd = call->GetHdCall();
  EXPECT_TRUE(list.IsValidCallHandle(hd));
  EXPECT_EQ(FindLiveCall(hd), call);
  EXPECT_FALSE(list.IsValidCallHandle(nullptr));
  EXPECT_FALSE(list.IsValidCallHandle(reinterpret_cast<HDRVCALL>(0x12345)));
  // The call's address is not its handle.
  EXPECT_FALSE(list.IsValidCallHandle(reinterpret_cast<HDRVCALL>(call.get())));
  // A call of another line is foreign here.
  FakeCallLine other;
  const auto foreign = other.list.GetNewCall();
  EXPECT_FALSE(list.IsValidCallHandle(foreign->GetHdCall()));
  EXPECT_TRUE(other.list.IsValidCallHandle(foreign->GetHdCall()));
  // Removed: stale for good, even when a new call takes the same slot.
  list.RemoveCall(call->GetCallIndex());
  EXPECT_FALSE(list.IsValidCallHandle(hd));
  EXPECT_EQ(FindLiveCall(hd), nullptr);
  list.Init();
  const auto reused = list.GetNewCall();
  EXPECT_EQ(reused->GetCallIndex(), 0u);
  EXPECT_NE(reused->GetHdCall(), hd);
  EXPECT_FALSE(list.IsValidCallHandle(hd));
  // The object a caller still holds stays usable after its removal.
  EXPECT_EQ(call->GetCallIndex(), 0u);
}

TEST_F(CallListTest, RemovingByCallLeavesANewCallInTheSameSlotAlone) {
  auto first = list.GetNewCall();
  list.Init();  // cuts the first call off; its slot is free again
  auto second = list.GetNewCall();
  ASSERT_EQ(second->GetCallIndex(), first->GetCallIndex());
  EXPECT_FALSE(list.RemoveCall(*first));
  EXPECT_TRUE(list.IsValidCallHandle(second->GetHdCall()));
  EXPECT_TRUE(list.RemoveCall(*second));
  EXPECT_FALSE(list.IsValidCallHandle(second->GetHdCall()));
}

TEST_F(CallListTest, InitEndsLeftoverCallsAndCompletesTheirRequests) {
  auto call = list.GetNewCall();
  call->SetCtiCallHandle({1, 77});
  call->SetHtCall(reinterpret_cast<HTAPICALL>(0x500));
  ASSERT_EQ(line.Request(*call, 41, 74), 41);
  EXPECT_EQ(list.Init(), 0);
  EXPECT_EQ(list.GetHighestCallIndex(), -1);
  EXPECT_FALSE(list.IsValidCallHandle(call->GetHdCall()));
  const auto completions = line.Of("complete");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].a, 41u);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
  // Cut off from the line: later requests are refused, nothing is fired.
  line.Clear();
  EXPECT_EQ(call->HoldLine(), nullptr);
  EXPECT_EQ(line.Request(*call, 42, 74), LINEERR_INVALCALLHANDLE);
  call->CallStateEvent(kCtiConnected, 0, 1, false, 0, false, false, false);
  EXPECT_TRUE(line.Events().empty());
}

TEST_F(CallListTest, LookupByCtiCallHandle) {
  auto a = list.GetNewCall();
  auto b = list.GetNewCall();
  a->SetCtiCallHandle({1, 10});
  b->SetCtiCallHandle({2, 10});
  b->SetHtCall(reinterpret_cast<HTAPICALL>(0x77));
  HTAPICALL ht = reinterpret_cast<HTAPICALL>(0x1);
  EXPECT_TRUE(list.IsValidCtiCallHandle({2, 10}, &ht));
  EXPECT_EQ(ht, reinterpret_cast<HTAPICALL>(0x77));
  EXPECT_FALSE(list.IsValidCtiCallHandle({3, 10}, &ht));
  EXPECT_EQ(ht, nullptr);
  // The leg id alone finds the first of them.
  EXPECT_EQ(list.FindCallByCallLegId({9, 10}), a);
  EXPECT_EQ(list.FindCallByCallLegId({0, 0}), nullptr);
}

TEST_F(CallListTest, DisconnectIdleForAllCallsSkipsIdleAndConferencedCalls) {
  auto connected = list.GetNewCall();
  auto disconnected = list.GetNewCall();
  auto idle = list.GetNewCall();
  auto conferenced = list.GetNewCall();
  const HTAPICALL ht[] = {reinterpret_cast<HTAPICALL>(0x10), reinterpret_cast<HTAPICALL>(0x20),
                          reinterpret_cast<HTAPICALL>(0x30), reinterpret_cast<HTAPICALL>(0x40)};
  connected->SetHtCall(ht[0]);
  disconnected->SetHtCall(ht[1]);
  idle->SetHtCall(ht[2]);
  conferenced->SetHtCall(ht[3]);
  connected->SetCtiCallHandle({1, 1});
  connected->CallStateEvent(kCtiConnected, 0, 1, false, 0, false, false, false);
  disconnected->CallStateEvent(kCtiDisconnected, 16, 1, false, 0, false, false, false);
  idle->SetCtiCallState(kCtiIdle);
  conferenced->SetCtiCallState(kCtiConferenced);
  ASSERT_EQ(line.Request(*connected, 9, 74), 9);
  line.Clear();
  EXPECT_EQ(list.SendDisconnectIdleForAllCalls(), 0);
  const auto states = line.Of("callstate");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].htCall, uintptr_t(ht[0]));
  EXPECT_EQ(states[0].a, LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(states[0].b, LINEDISCONNECTMODE_TEMPFAILURE);
  EXPECT_EQ(states[1].htCall, uintptr_t(ht[0]));
  EXPECT_EQ(states[1].a, LINECALLSTATE_IDLE);
  EXPECT_EQ(states[2].htCall, uintptr_t(ht[1]));
  EXPECT_EQ(states[2].a, LINECALLSTATE_IDLE);
  EXPECT_FALSE(connected->GetCtiCallHandle().IsSet());
  // The pending hold, which the lost link will never answer, completed once.
  const auto completions = line.Of("complete");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].a, 9u);
  EXPECT_NE(completions[0].result, 0);
}

TEST_F(CallListTest, CloseRemoveAllCallsFakesDisconnectedAndClosesEveryCall) {
  auto a = list.GetNewCall();
  auto b = list.GetNewCall();
  a->SetHtCall(reinterpret_cast<HTAPICALL>(0x10));
  a->CallStateEvent(kCtiConnected, 0, 1, false, 0, false, false, false);
  line.Clear();
  list.CloseRemoveAllCalls([&](CQuenfelTSPCall& call) { return line.Close(call); });
  const auto states = line.Of("callstate");
  ASSERT_EQ(states.size(), 2u);
  for (const auto& s : states) {
    EXPECT_EQ(s.a, LINECALLSTATE_DISCONNECTED);
    EXPECT_EQ(s.b, LINEDISCONNECTMODE_NORMAL);
  }
  EXPECT_EQ(states[0].htCall, 0x10u);
  EXPECT_EQ(line.Of("closecall").size(), 2u);
  EXPECT_TRUE(a->IsClosePending());
  EXPECT_TRUE(b->IsClosePending());
}

TEST_F(CallListTest, ClosePendingNewCallClosesOnlyTheCallTheEventNames) {
  auto a = list.GetNewCall();
  auto b = list.GetNewCall();
  a->SetCtiCallHandle({1, 5});
  b->SetCtiCallHandle({1, 6});
  const auto close = [&](CQuenfelTSPCall& call) { return line.Close(call); };
  list.ClosePendingNewCall({{1, 6}, b->GetHdCall()}, close);
  EXPECT_FALSE(a->IsClosePending());
  EXPECT_TRUE(b->IsClosePending());
  EXPECT_EQ(b->GetCtiCallState(), DWORD(kCtiProviderDisconnected));
  list.ClosePendingNewCall({{1, 5}, b->GetHdCall()}, close);  // handle and call disagree: nothing
  EXPECT_FALSE(a->IsClosePending());
}

TEST_F(CallListTest, ClearCtiCallHandlesForAllCalls) {
  auto a = list.GetNewCall();
  a->SetCtiCallHandle({1, 5});
  a->SetCtiGlobalCallHandle({1, 9});
  list.ClearCtiCallHandlesForAllCalls();
  EXPECT_FALSE(a->GetCtiCallHandle().IsSet());
  EXPECT_FALSE(a->GetCtiGlobalCallHandle().IsSet());
}

}  // namespace
}  // namespace halvo::calls
