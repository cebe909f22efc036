// The answers to a conference set-up on a line: a security status the
// server sent while the set-up was pending reaches the call that holds the
// leg once the set-up is answered, after the conference states, and not
// before.
#include <gtest/gtest.h>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "provider/lines/events/tests/LineEventsFixture.h"

namespace halvo::test {
namespace {

constexpr DWORD kConnected = 8;
constexpr DWORD kRequest = 0x77;
constexpr DWORD kSetupConferencePdu = 80;
constexpr DWORD kKeptStatus = 3;

class LineConferenceResponsesTest : public LineEventsFixture {
 protected:
  // A set-up on the line: the parent holds the initial call's leg, the
  // initial call and the consult call are its members, and a security status
  // came in meanwhile.
  void SetUpPendingConference() {
    initial = Call(20, kConnected);
    initial->SetCtiCallSecurityStatus(1);
    parent = line->GetCallList().GetNewCall();
    ASSERT_TRUE(parent);
    CQuenfelTSPCall::MoveCallInfoForConference(*parent, *initial);
    ASSERT_TRUE(line->FireNewCall(*parent));
    consult = line->GetCallList().GetNewCall();
    ASSERT_TRUE(consult);
    ASSERT_TRUE(line->FireNewCall(*consult));
    parent->SetConfParentFlag(true);
    for (CQuenfelTSPCall* member : {initial.get(), consult.get()}) {
      member->SetConfParentCall(parent.get());
      parent->AddConfMemberCall(member);
    }
    parent->SetSetupConferencePendingState(1);
    line->CallSecurityStatusUpdateEvent(parent->GetCtiCallHandle(), kKeptStatus);
    ASSERT_EQ(parent->GetSetupConferencePendingState(), 2u);
    ASSERT_NE(parent->GetCtiCallSecurityStatus(), kKeptStatus);
  }

  // The position of the first state event of the call with that state (-1: none).
  long StateAt(const std::shared_ptr<CQuenfelTSPCall>& call, DWORD state) {
    const auto events = tapi.Events();
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].msg == LINE_CALLSTATE && events[i].htCall == call->GetHtCall() && events[i].p1 == state) {
        return long(i);
      }
    }
    return -1;
  }

  std::shared_ptr<CQuenfelTSPCall> initial, parent, consult;
};

TEST_F(LineConferenceResponsesTest, AKeptSecurityStatusReachesTheParentOnceItIsPendingConference) {
  ASSERT_NO_FATAL_FAILURE(SetUpPendingConference());
  TapiRequestToken request = provider.Register(kRequest);
  line->SetupConferenceResponse(request, consult.get(), Leg(21), false);
  EXPECT_EQ(provider.Completions(), (std::vector<std::pair<DWORD, LONG>>{{kRequest, 0}}));
  EXPECT_GE(StateAt(parent, LINECALLSTATE_ONHOLDPENDCONF), 0);
  EXPECT_EQ(parent->GetCtiCallSecurityStatus(), kKeptStatus);
  EXPECT_EQ(parent->GetSetupConferencePendingState(), 0u);
  // A later update is the server's own again, not kept.
  line->CallSecurityStatusUpdateEvent(parent->GetCtiCallHandle(), 2);
  EXPECT_EQ(parent->GetCtiCallSecurityStatus(), 2u);
}

TEST_F(LineConferenceResponsesTest, AKeptSecurityStatusReachesTheInitialCallWhenTheSetUpFails) {
  ASSERT_NO_FATAL_FAILURE(SetUpPendingConference());
  TapiRequestToken request = provider.Register(kRequest);
  line->SetupConferenceFailureResponse(request, consult.get(), LINEERR_INVALLINESTATE);
  ASSERT_EQ(provider.Completions().size(), 1u);
  // The set-up of two parties dissolved: the initial call has its leg back and the status.
  EXPECT_FALSE(initial->GetConfParentCall());
  EXPECT_EQ(initial->GetCtiCallHandle().callLegId, 20u);
  EXPECT_EQ(initial->GetCtiCallSecurityStatus(), kKeptStatus);
  EXPECT_EQ(initial->GetSetupConferencePendingState(), 0u);
}

}  // namespace
}  // namespace halvo::test
