// The call-state decisions, row by row against the tables they come from.
#include "provider/calls/CallStateTables.h"

#include <gtest/gtest.h>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"

namespace halvo::calls {
namespace {

// One case of the disconnect table: the three inputs in the order DisconnectModeFor takes them,
// then the mode expected. The rows are filled by position, so the field order must stay as it is.
struct DisconnectRow {
  DWORD cause, reason, ext, mode;
};

TEST(DisconnectMode, EveryRowOfTheTableAtItsVersionBoundaries) {
  // Cause 0 is settled by the reason: 3 gives FORWARDED, 1 gives UNKNOWN. For cause 3 two reasons
  // also depend on the version, so each has a row on both sides of its step: reason 22 changes
  // from UNAVAIL at 0x4FFFF to 0x100000 at 0x50000, reason 43 from UNAVAIL at 0x9FFFF to 0x200000
  // at 0xA0000. Reason 5 at 0xA0000 still gives UNREACHABLE, so a high version alone does not
  // bring in the new modes. Cause 99 stands for causes without an entry and falls to UNKNOWN.
  const DisconnectRow rows[] = {
      {0, 3, 0x90000, LINEDISCONNECTMODE_FORWARDED},
      {0, 1, 0x90000, LINEDISCONNECTMODE_UNKNOWN},
      {1, 7, 0x90000, LINEDISCONNECTMODE_BADADDRESS},
      {3, 22, 0x4FFFF, LINEDISCONNECTMODE_UNAVAIL},
      {3, 22, 0x50000, 0x100000},
      {3, 43, 0x9FFFF, LINEDISCONNECTMODE_UNAVAIL},
      {3, 43, 0xA0000, 0x200000},
      {3, 5, 0xA0000, LINEDISCONNECTMODE_UNREACHABLE},
      {16, 0, 0, LINEDISCONNECTMODE_NORMAL},
      {17, 0, 0, LINEDISCONNECTMODE_BUSY},
      {19, 0, 0, LINEDISCONNECTMODE_NOANSWER},
      {21, 0, 0, LINEDISCONNECTMODE_REJECT},
      {41, 12, 0, LINEDISCONNECTMODE_TEMPFAILURE},
      {42, 0, 0, LINEDISCONNECTMODE_CONGESTION},
      {125, 0, 0, LINEDISCONNECTMODE_CONGESTION},
      {57, 0, 0, LINEDISCONNECTMODE_INCOMPATIBLE},
      {0x4000015, 0, 0, LINEDISCONNECTMODE_REJECT},
      {99, 0, 0, LINEDISCONNECTMODE_UNKNOWN},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(DisconnectModeFor(r.cause, r.reason, r.ext).mode, r.mode)
        << "cause " << r.cause << " reason " << r.reason << " ext " << std::hex << r.ext;
  }
  // The trace text comes from the same lookup as the mode, so it follows the version too: 0x50000
  // is the first version at which cause 3 with reason 22 is named this way.
  EXPECT_STREQ(DisconnectModeFor(3, 22, 0x50000).traceText, "Disconnected FACCMC");
  EXPECT_STREQ(DisconnectModeFor(41, 0, 0).traceText, "Disconnected TempFailure");
}

TEST(VersionGate, ProgressingAndCallWaitingNeedTheirVersionOrTheReportFlag) {
  // The two gated states open at different points: kCtiProgressing is still held at 0x50000 and
  // passes from 0x50001, while kCtiCallWaiting is held at 0x6FFFF and passes at 0x70000 itself.
  // kCtiConnected passes even at version 0, since it has no gate.
  struct Row {
    DWORD state, ext;
    bool presentation, passes;
    DWORD stateAfter;
  } rows[] = {
      {kCtiProgressing, 0x50000, false, false, kCtiProgressing},
      {kCtiProgressing, 0x50000, true, true, kCtiUnknown},
      {kCtiProgressing, 0x50001, false, true, kCtiProgressing},
      {kCtiCallWaiting, 0x6FFFF, false, false, kCtiCallWaiting},
      {kCtiCallWaiting, 0x6FFFF, true, true, kCtiUnknown},
      {kCtiCallWaiting, 0x70000, false, true, kCtiCallWaiting},
      {kCtiConnected, 0, false, true, kCtiConnected},
  };
  for (const auto& r : rows) {
    // The gate may rewrite both values through the pointers, so each row starts from fresh copies.
    // The cause is 7 so that a reset to 0 shows.
    DWORD state = r.state, cause = 7;
    EXPECT_EQ(PassVersionGate(&state, &cause, r.ext, r.presentation), r.passes) << r.state << " " << r.ext;
    if (r.passes) {
      EXPECT_EQ(state, r.stateAfter);
      // A state let through only by the flag is turned into kCtiUnknown, and its cause must go
      // with it: kCtiProgressing at 0x50000 with the flag ends as kCtiUnknown with cause 0, but at
      // 0x50001 it keeps both its state and cause 7.
      EXPECT_EQ(cause, r.stateAfter == kCtiUnknown ? 0u : 7u);
    }
  }
}

TEST(CallStateDecision, EachCtiStateMapsToItsTapiStateDataAndTimerAction) {
  // The tapi and data columns count only where fire is true; in the other rows their zeros are
  // fillers. The start and stop columns are compared for every row, fired or not.
  struct Row {
    DWORD state, ext, tapi, data;
    bool fire, start, stop;
  } rows[] = {
      {kCtiUnknown, 0, LINECALLSTATE_UNKNOWN, 0, true, false, false},
      {kCtiIdle, 0, LINECALLSTATE_IDLE, 0, true, false, true},
      {kCtiOffering, 0, LINECALLSTATE_OFFERING, 0, true, false, false},
      {kCtiAccepted, 0, LINECALLSTATE_ACCEPTED, 0, true, false, false},
      {kCtiDialtone, 0, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_UNAVAIL, true, false, false},
      {kCtiDialing, 0, LINECALLSTATE_DIALING, 0, true, true, false},
      {kCtiRingback, 0, LINECALLSTATE_RINGBACK, 0, true, true, false},
      {kCtiBusy, 0, 0, 0, false, false, false},
      {kCtiConnected, 0, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE, true, false, true},
      {kCtiProceeding, 0, LINECALLSTATE_PROCEEDING, 0, true, true, false},
      {kCtiOnhold, 0, LINECALLSTATE_ONHOLD, 0, true, false, true},
      {kCtiTransferOnhold, 0, LINECALLSTATE_ONHOLDPENDTRANSFER, 0, true, false, false},
      {kCtiTransferOnholdPending, 0, 0, 0, false, false, false},
      {kCtiDisconnected, 0, LINECALLSTATE_DISCONNECTED, 0x20, true, false, true},
      {kCtiProviderDisconnected, 0, LINECALLSTATE_DISCONNECTED, 0x20, true, false, true},
      {kCtiCallWaiting, 0x6FFFF, LINECALLSTATE_UNKNOWN, 0, true, false, false},
      {kCtiCallWaiting, 0x70000, 0x02008000, 0, true, false, false},
      {kCtiRemoteInUse, 0, 0, 0, false, false, false},
      {kCtiProgressing, 0x60000, 0x01008000, 55, true, false, false},
      {kCtiWhisper, 0x7FFFF, LINECALLSTATE_UNKNOWN, 1, true, false, true},
      {kCtiWhisper, 0x80000, 0x04008000, 1, true, false, true},
      {19, 0, 0, 0, false, false, false},
      {kCtiOnHoldPendingConference, 0, 0, 0, false, false, false},
      {kCtiConferenced, 0, 0, 0, false, false, false},
  };
  for (const auto& r : rows) {
    // The cause 55 and the disconnect mode 0x20 are chosen to differ, so the data column shows
    // which one was passed on: kCtiProgressing carries 55, both disconnected states carry 0x20,
    // and the other states carry neither.
    const CallStateDecision d = DecideCallState(r.state, 55, r.ext, 0x20);
    EXPECT_EQ(d.fire, r.fire) << "state " << r.state;
    if (r.fire) {
      EXPECT_EQ(d.tapiState, r.tapi) << "state " << r.state;
      EXPECT_EQ(d.stateData, r.data) << "state " << r.state;
    }
    EXPECT_EQ(d.startTimer, r.start) << "state " << r.state;
    EXPECT_EQ(d.stopTimer, r.stop) << "state " << r.state;
  }
  // The pending hold is kept out of the rows because it is reported through its own flag, ignored,
  // and not just as a state that fires nothing.
  EXPECT_TRUE(DecideCallState(kCtiOnholdPending, 0, 0, 0).ignored);
}

TEST(TapiStateFromCtiState, RepeatsTheStoredStateWithoutSideEffects) {
  // This mapping differs on purpose from the one for firing, so the two tables must not be merged:
  // kCtiOnHoldPendingConference has a TAPI state here but fires nothing there, and
  // kCtiProviderDisconnected is UNKNOWN here but fires DISCONNECTED there. Only kCtiOnholdPending
  // comes back as not known; kCtiBusy is also UNKNOWN, yet counts as known.
  struct Row {
    DWORD state, tapi, data;
    bool known;
  } rows[] = {
      {kCtiUnknown, LINECALLSTATE_UNKNOWN, 0, true},
      {kCtiIdle, LINECALLSTATE_IDLE, 0, true},
      {kCtiOffering, LINECALLSTATE_OFFERING, 0, true},
      {kCtiAccepted, LINECALLSTATE_ACCEPTED, 0, true},
      {kCtiDialtone, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_UNAVAIL, true},
      {kCtiDialing, LINECALLSTATE_DIALING, 0, true},
      {kCtiRingback, LINECALLSTATE_RINGBACK, 0, true},
      {kCtiConnected, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE, true},
      {kCtiProceeding, LINECALLSTATE_PROCEEDING, 0, true},
      {kCtiOnhold, LINECALLSTATE_ONHOLD, 0, true},
      {kCtiOnholdPending, LINECALLSTATE_UNKNOWN, 0, false},
      {kCtiTransferOnhold, LINECALLSTATE_ONHOLDPENDTRANSFER, 0, true},
      // The mode the fired DISCONNECTED carried (here TEMPFAILURE), not a second computation.
      {kCtiDisconnected, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_TEMPFAILURE, true},
      {kCtiProgressing, 0x01008000, 31, true},
      {kCtiOnHoldPendingConference, LINECALLSTATE_ONHOLDPENDCONF, 0, true},
      {kCtiBusy, LINECALLSTATE_UNKNOWN, 0, true},
      {kCtiWhisper, LINECALLSTATE_UNKNOWN, 0, true},
      {kCtiConferenced, LINECALLSTATE_UNKNOWN, 0, true},
      {kCtiProviderDisconnected, LINECALLSTATE_UNKNOWN, 0, true},
  };
  for (const auto& r : rows) {
    const TapiStateResult t = TapiStateFromCtiState(r.state, 0xB0000, LINEDISCONNECTMODE_TEMPFAILURE, 31, false, 0);
    EXPECT_EQ(t.tapiState, r.tapi) << "state " << r.state;
    EXPECT_EQ(t.stateData, r.data) << "state " << r.state;
    EXPECT_EQ(t.known, r.known) << "state " << r.state;
  }
  // A held call becomes CONNECTED and INACTIVE when the fifth argument is true. The last argument
  // as 2, with the fifth false, also turns ONHOLD into CONNECTED; with 0 the row above keeps
  // ONHOLD.
  const TapiStateResult riu = TapiStateFromCtiState(kCtiOnhold, 0, 0, 0, true, 0);
  EXPECT_EQ(riu.tapiState, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(riu.stateData, LINECONNECTEDMODE_INACTIVE);
  EXPECT_EQ(TapiStateFromCtiState(kCtiOnhold, 0, 0, 0, false, 2).tapiState, LINECALLSTATE_CONNECTED);
}

// Base inputs that the status tests vary one condition at a time. The version 0xB0000 lies above
// every step tested here, so the device-specific states show their own values, and device type 7
// is none of the types that lose ANSWER.
CallFeatureInputs In(DWORD state) {
  CallFeatureInputs in;
  in.ctiState = state;
  in.maskedExt = 0xB0000;
  in.deviceType = 7;
  return in;
}

TEST(CallStatus, FeaturesOfEveryPlainState) {
  struct Row {
    DWORD state, callState, mode, features, features2;
  } rows[] = {
      {kCtiUnknown, LINECALLSTATE_UNKNOWN, 0, 0, 0},
      {kCtiIdle, LINECALLSTATE_IDLE, 0, 0, 0},
      {kCtiOffering, LINECALLSTATE_OFFERING, 0,
       LINECALLFEATURE_ACCEPT | LINECALLFEATURE_DROP | LINECALLFEATURE_REDIRECT | LINECALLFEATURE_ANSWER, 0},
      {kCtiAccepted, LINECALLSTATE_ACCEPTED, 0,
       LINECALLFEATURE_DROP | LINECALLFEATURE_REDIRECT | LINECALLFEATURE_ANSWER, 0},
      {kCtiDialtone, LINECALLSTATE_DIALTONE, 1, LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP, 0},
      {kCtiDialing, LINECALLSTATE_DIALING, 0, LINECALLFEATURE_DROP, 0},
      {kCtiRingback, LINECALLSTATE_RINGBACK, 0, LINECALLFEATURE_DROP, 0},
      {kCtiConnected, LINECALLSTATE_CONNECTED, 1, 0x5680 | LINECALLFEATURE_HOLD | 0x2028008 | LINECALLFEATURE_SETUPCONF,
       0},
      {kCtiProceeding, LINECALLSTATE_PROCEEDING, 0,
       LINECALLFEATURE_DROP | LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_GENERATETONE, 0},
      {kCtiOnhold, LINECALLSTATE_ONHOLD, 0, LINECALLFEATURE_DROP | LINECALLFEATURE_REDIRECT | LINECALLFEATURE_UNHOLD,
       0},
      {kCtiOnholdPending, LINECALLSTATE_ONHOLDPENDTRANSFER, 0, LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD, 0},
      {kCtiTransferOnhold, LINECALLSTATE_ONHOLDPENDTRANSFER, 0, LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD, 0},
      {kCtiDisconnected, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY, LINECALLFEATURE_DROP, 0},
      {kCtiProviderDisconnected, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY, LINECALLFEATURE_DROP, 0},
      {kCtiCallWaiting, 0x02008000, 0, LINECALLFEATURE_DROP, 0},
      {kCtiProgressing, 0x01008000, 44, LINECALLFEATURE_DROP, 0},
      {kCtiWhisper, 0x04008000, 0, LINECALLFEATURE_DROP, 0},
      {kCtiOnHoldPendingConference, LINECALLSTATE_ONHOLDPENDCONF, 0, LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD, 0},
      {kCtiConferenced, LINECALLSTATE_CONFERENCED, 0, 0, 0},
      // States without a TAPI form are reported as unknown and droppable.
      {kCtiBusy, LINECALLSTATE_UNKNOWN, 0, LINECALLFEATURE_DROP, 0},
      {kCtiRemoteInUse, LINECALLSTATE_UNKNOWN, 0, LINECALLFEATURE_DROP, 0},
  };
  for (const auto& r : rows) {
    CallFeatureInputs in = In(r.state);
    // Both values are set for every row, whatever its state, so a state that picked up the wrong
    // one would fail: only the two disconnected states may report BUSY as their mode, and only
    // kCtiProgressing may report 44.
    in.disconnectMode = LINEDISCONNECTMODE_BUSY;
    in.progressCause = 44;
    const CallStatusResult s = CallStatusFor(in);
    EXPECT_EQ(s.callState, r.callState) << "state " << r.state;
    EXPECT_EQ(s.callStateMode, r.mode) << "state " << r.state;
    EXPECT_EQ(s.callFeatures, r.features) << "state " << r.state;
    EXPECT_EQ(s.callFeatures2, r.features2) << "state " << r.state;
  }
}

TEST(CallStatus, FeaturesThatDependOnTheLineAndTheCall) {
  // Attribute bit 5 takes REDIRECT away while offering.
  CallFeatureInputs in = In(kCtiOffering);
  in.attributeBit5 = true;
  EXPECT_EQ(CallStatusFor(in).callFeatures, LINECALLFEATURE_ACCEPT | LINECALLFEATURE_DROP | LINECALLFEATURE_ANSWER);
  // A route point without per-call ports cannot answer; device types 10, 12, 30027 neither.
  for (DWORD type : {73u, 10u, 12u, 30027u}) {
    in = In(kCtiOffering);
    in.deviceType = type;
    EXPECT_EQ(CallStatusFor(in).callFeatures & LINECALLFEATURE_ANSWER, 0u) << type;
  }
  in = In(kCtiOffering);
  in.deviceType = 73;
  // With ports registered per call, device type 73 gets back the ANSWER that the loop above found
  // missing.
  in.perCallPortRegistration = true;
  EXPECT_NE(CallStatusFor(in).callFeatures & LINECALLFEATURE_ANSWER, 0u);
  // On hold with another active call: complete transfer, normal and conference.
  in = In(kCtiOnhold);
  in.lineHasConnectedCall = true;
  in.lineHasOtherActiveCall = true;
  CallStatusResult s = CallStatusFor(in);
  // Compared with the plain ONHOLD row, UNHOLD is gone and COMPLETETRANSF has taken its place.
  EXPECT_EQ(s.callFeatures, LINECALLFEATURE_DROP | LINECALLFEATURE_REDIRECT | LINECALLFEATURE_COMPLETETRANSF);
  EXPECT_EQ(s.callFeatures2, 0xC0u);
  // The two line flags are still set from above, so this shows that the new flag alone withdraws
  // COMPLETETRANSF.
  in.allConnectedCallsRemoteInUse = true;
  EXPECT_EQ(CallStatusFor(in).callFeatures & LINECALLFEATURE_COMPLETETRANSF, 0u);
  in = In(kCtiTransferOnhold);
  in.lineHasConnectedCall = true;
  in.lineHasOtherActiveCall = true;
  s = CallStatusFor(in);
  EXPECT_EQ(s.callFeatures, LINECALLFEATURE_DROP | LINECALLFEATURE_COMPLETETRANSF);
  // A call held for transfer offers only 0x40, one of the two bits in the 0xC0 of an ordinary held
  // call.
  EXPECT_EQ(s.callFeatures2, 0x40u);
  in = In(kCtiOnHoldPendingConference);
  in.lineHasOtherActiveCall = true;
  EXPECT_EQ(CallStatusFor(in).callFeatures, LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD | LINECALLFEATURE_ADDTOCONF);
  // Connected: a route point with per-call ports, a parked call, a conference controller parent.
  in = In(kCtiConnected);
  in.deviceType = 73;
  in.perCallPortRegistration = true;
  // 0x5680 is common to all connected results. Of the usual 0x2028008 only 0x20008 remains here,
  // so 0x2000000 and 0x8000 are lost along with SETUPCONF.
  EXPECT_EQ(CallStatusFor(in).callFeatures, 0x5680u | 0x20808u);
  in = In(kCtiConnected);
  in.calledNameIsParkNumber = true;
  EXPECT_EQ(CallStatusFor(in).callFeatures, 0x5680u | LINECALLFEATURE_HOLD);
  in = In(kCtiConnected);
  // The reason and the attribute bit are set together, and the pair leaves only the common 0x5680:
  // even HOLD, which the parked call above keeps, is gone.
  in.ctiCallReason = 10;
  in.attributeBit5 = true;
  EXPECT_EQ(CallStatusFor(in).callFeatures, 0x5680u);
  in = In(kCtiConnected);
  in.conferenceParticipantType = 1;
  in.confParentWithTwoOrMoreMembers = true;
  // PREPAREADDCONF stands in place of SETUPCONF once the parent has its two members. In the next
  // case, type 2 without them, neither is offered.
  EXPECT_EQ(CallStatusFor(in).callFeatures, 0x5680u | LINECALLFEATURE_HOLD | 0x2028008u | LINECALLFEATURE_PREPAREADDCONF);
  in.conferenceParticipantType = 2;
  // The same inputs are used again, so the flag has to be cleared by hand.
  in.confParentWithTwoOrMoreMembers = false;
  EXPECT_EQ(CallStatusFor(in).callFeatures, 0x5680u | LINECALLFEATURE_HOLD | 0x2028008u);
  in = In(kCtiConnected);
  in.lineHasOtherActiveCall = true;
  EXPECT_NE(CallStatusFor(in).callFeatures & LINECALLFEATURE_COMPLETETRANSF, 0u);
  // Remote in use: connected, inactive, nothing to do; idle stays idle.
  in = In(kCtiConnected);
  in.remoteInUse = true;
  s = CallStatusFor(in);
  EXPECT_EQ(s.callState, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(s.callStateMode, LINECONNECTEDMODE_INACTIVE);
  EXPECT_EQ(s.callFeatures, 0u);
  in = In(kCtiIdle);
  in.remoteInUse = true;
  // Idle is decided before the remote-in-use rule; otherwise an ended call would be reported as
  // connected.
  EXPECT_EQ(CallStatusFor(in).callState, LINECALLSTATE_IDLE);
  // Version gates of the device-specific states.
  in = In(kCtiCallWaiting);
  // One below the version at which kCtiCallWaiting gets its own state; at 0xB0000 the table above
  // expects 0x02008000. The kCtiWhisper case below does the same just under 0x80000.
  in.maskedExt = 0x6FFFF;
  EXPECT_EQ(CallStatusFor(in).callState, LINECALLSTATE_UNKNOWN);
  in = In(kCtiWhisper);
  in.maskedExt = 0x7FFFF;
  EXPECT_EQ(CallStatusFor(in).callState, LINECALLSTATE_UNKNOWN);
}

TEST(CallStatus, ParkAndPickupLinesReportStateAndModeOnly) {
  // These lines have rules of their own: OFFERING carries mode 1 where an ordinary line reports 0,
  // and kCtiWhisper gives state 0, not UNKNOWN, even at a version where CallStatusFor reports
  // 0x04008000.
  struct Row {
    DWORD state, callState, mode;
  } rows[] = {
      {kCtiOffering, LINECALLSTATE_OFFERING, 1},   {kCtiDialtone, LINECALLSTATE_DIALTONE, 1},
      {kCtiConnected, LINECALLSTATE_CONNECTED, 1}, {kCtiDisconnected, LINECALLSTATE_DISCONNECTED, 0x20},
      {kCtiConferenced, LINECALLSTATE_CONFERENCED, 0}, {kCtiWhisper, 0, 0},
      {kCtiProgressing, 0x01008000, 9},
  };
  for (const auto& r : rows) {
    // The disconnect mode 0x20 and the cause 9 differ, so the mode column shows which of them each
    // state takes.
    const CallStatusResult s = CallStatusForParkOrPickup(r.state, 0xB0000, 0x20, 9);
    EXPECT_EQ(s.callState, r.callState) << r.state;
    EXPECT_EQ(s.callStateMode, r.mode) << r.state;
    EXPECT_EQ(s.callFeatures, 0u);
  }
}

}  // namespace
}  // namespace halvo::calls
