// A made call closed by the application while the switch has not yet
// answered the request that made it, end to end through the host against
// the simulator's switch on the test clock: the request ends before the
// close returns, the switch's late answer closes the call there, and the
// call is never offered to TAPI again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using namespace provider_host_test;

constexpr uint32_t kMakeCallRequest = 43;
constexpr uint32_t kLateMs = 500;

class CallClosedBeforeAnswer : public SwitchHost {
 protected:
  void SetUp() override { StartSwitchHost("call-closed-before-answer", 2); }

  unsigned Sent(uint32_t pdu) const {
    unsigned n = 0;
    for (const parlowsim::ReceivedFrame& f : sim_->Frames()) n += f.pdu == pdu ? 1 : 0;
    return n;
  }

  bool HasLeg(uint32_t device) const {
    parlowsim::LegSnapshot leg;
    return switch_->LegOf(Dn(device), &leg);
  }

  // Line 0 calls line 1; the switch sets the call up at once but answers the
  // request late. Returns once the switch holds the call.
  AsyncCall MakeCallAnsweredLate() {
    std::string error;
    EXPECT_TRUE(switch_->Execute("answer-late " + std::to_string(kMakeCallRequest) + " " + std::to_string(kLateMs),
                                 &error))
        << error;
    EXPECT_EQ(host_->OpenLine(0), 0);
    EXPECT_EQ(host_->OpenLine(1), 0);
    const AsyncCall made = host_->MakeCall(0, Dn16(1));
    EXPECT_TRUE(made.Pending()) << made.result;
    EXPECT_TRUE(WaitUntil([&] { return HasLeg(0) && HasLeg(1); }, std::chrono::seconds(20)));
    return made;
  }

  unsigned Completions(DRV_REQUESTID id) const {
    unsigned n = 0;
    for (const JournalEntry& e : host_->Entries()) n += e.kind == EntryKind::Completion && e.requestId == id ? 1 : 0;
    return n;
  }
};

TEST_F(CallClosedBeforeAnswer, TheMakeCallEndsBeforeTheCloseReturnsAndTheLateAnswerClosesTheCallAtTheSwitch) {
  const AsyncCall made = MakeCallAnsweredLate();
  ASSERT_TRUE(made.Pending());
  EXPECT_EQ(host_->CloseCall(made.call), 0);
  // Ended by the close, with an error: nothing of it is left to complete.
  EXPECT_EQ(host_->WaitForCompletion(made.requestId, 0ms), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(Sent(kCallCloseRequest), 0u);  // no handle of the switch's call known yet

  // The answer and the call's first events arrive: the call is closed at the
  // switch, and the far line's ringing call goes.
  clock_->Advance(kLateMs);
  ASSERT_TRUE(WaitUntil([&] { return Sent(kCallCloseRequest) == 1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(WaitUntil([&] { return !HasLeg(0) && !HasLeg(1); }, std::chrono::seconds(20)));
  const std::optional<HostCall> offered = AwaitOffered(1);
  ASSERT_TRUE(offered);
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_IDLE));

  // Line 0 never heard of the switch's call as a new one, the closed call
  // had no event after its close, and the request was completed once.
  EXPECT_EQ(Count(0, LINE_NEWCALL), 0u);
  EXPECT_EQ(CallCount(made.call, LINE_CALLSTATE), 0u);
  EXPECT_EQ(Completions(made.requestId), 1u);
  EXPECT_EQ(Sent(kCallCloseRequest), 1u);
  // The line still makes calls that the switch answers at once.
  std::string error;
  ASSERT_TRUE(switch_->Execute("answer-late " + std::to_string(kMakeCallRequest) + " 0", &error)) << error;
  const AsyncCall next = host_->MakeCall(0, Dn16(1));
  ASSERT_TRUE(next.Pending()) << next.result;
  EXPECT_EQ(Completed(next), 0);
}

}  // namespace
