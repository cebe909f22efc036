/*
 * Translates CTI call states, causes and reasons into TAPI states, modes, feature bits and trace
 * texts. The functions work from their arguments and keep nothing between calls; PassVersionGate
 * alone changes its caller's values, through pointers. An incoming state can go through that gate
 * and then DecideCallState, while the other mappings answer questions about a call's present
 * state. The extension version decides whether newer states appear as themselves or as UNKNOWN.
 * Several switches cover the same states with deliberate differences in detail, so a new state has
 * to be considered in each of them.
 */
#include "provider/calls/CallStateTables.h"

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/cti/wire/CtiDeviceTypes.h"

namespace halvo::calls {

// The cause decides first. The reason counts only for causes 0 and 3, and the version only for
// cause 3 with reason 22 or 43. A cause not listed gives the same result as cause 0 without
// forwarding.
DisconnectModeResult DisconnectModeFor(DWORD cause, DWORD reason, DWORD maskedExt) {
  switch (cause) {
    case 0:
      if (reason == 3) return {LINEDISCONNECTMODE_FORWARDED, "Disconnected Forwarded"};
      return {LINEDISCONNECTMODE_UNKNOWN, "Disconnected Unknown"};
    case 1:
      return {LINEDISCONNECTMODE_BADADDRESS, "Disconnected BadAddress"};
    case 3:
      if (reason == 22) {
        // An application below the threshold gets the standard mode instead of the provider's own.
        // For reason 22, version 0x40000 gives UNAVAIL and 0x50000 gives the special mode; for
        // reason 43 the limit is 0xA0000, so 0x90000 still gives UNAVAIL.
        if (maskedExt < 0x50000) return {LINEDISCONNECTMODE_UNAVAIL, "Disconnected Unavail"};
        return {kDisconnectModeFacCmc, "Disconnected FACCMC"};
      }
      if (reason == 43) {
        if (maskedExt < 0xA0000) return {LINEDISCONNECTMODE_UNAVAIL, "Disconnected Unavail"};
        return {kDisconnectModeZrnRuleNotSet, "Disconnected ZRN rule not set"};
      }
      return {LINEDISCONNECTMODE_UNREACHABLE, "Disconnected Unreachable"};
    case 16:
      return {LINEDISCONNECTMODE_NORMAL, "Disconnected Normal"};
    case 17:
      return {LINEDISCONNECTMODE_BUSY, "Disconnected Busy"};
    case 19:
      return {LINEDISCONNECTMODE_NOANSWER, "Disconnected NoAnswer"};
    case 21:
    // The whole value is compared, so this form of 21 (0x15 plus 0x4000000) needs its own label to
    // be treated as a rejection.
    case 0x4000015:
      return {LINEDISCONNECTMODE_REJECT, "Disconnected Reject"};
    case 41:
      return {LINEDISCONNECTMODE_TEMPFAILURE, "Disconnected TempFailure"};
    case 42:
    case 125:
      return {LINEDISCONNECTMODE_CONGESTION, "Disconnected Congestion"};
    case 57:
      return {LINEDISCONNECTMODE_INCOMPATIBLE, "Disconnected InCompatible Security"};
    default:
      return {LINEDISCONNECTMODE_UNKNOWN, "Disconnected Unknown"};
  }
}

// False means the state is not to be passed on, and both values are then untouched. True means go
// on, possibly with the state replaced by Unknown and the cause by 0. Both pointers must be valid,
// though the cause is written only on replacement.
bool PassVersionGate(DWORD* ctiState, DWORD* cause, DWORD maskedExt, bool presentation) {
  // The two limits differ in form: Progressing at 0x50000 is still gated and passes from 0x50001,
  // while CallWaiting passes from 0x70000 itself.
  const bool gated = (*ctiState == kCtiProgressing && maskedExt < 0x50001) ||
                     (*ctiState == kCtiCallWaiting && maskedExt < 0x70000);
  if (!gated) return true;
  if (!presentation) return false;
  *ctiState = kCtiUnknown;
  *cause = 0;
  return true;
}

// Each case sets only what differs from the result's defaults. Dialing, Ringback and Proceeding
// ask for the timer to start; Idle, Connected, OnHold, both disconnected states and Whisper ask
// for it to stop. The remaining cases request neither.
CallStateDecision DecideCallState(DWORD ctiState, DWORD cause, DWORD maskedExt, DWORD disconnectMode) {
  CallStateDecision d;
  switch (ctiState) {
    case kCtiUnknown:
      d.tapiState = LINECALLSTATE_UNKNOWN;
      d.traceText = "CtiUnknownState";
      break;
    case kCtiIdle:
      d.tapiState = LINECALLSTATE_IDLE;
      d.stopTimer = true;
      d.traceText = "Idle";
      break;
    case kCtiOffering:
      d.tapiState = LINECALLSTATE_OFFERING;
      d.traceText = "Offering";
      break;
    case kCtiAccepted:
      d.tapiState = LINECALLSTATE_ACCEPTED;
      d.traceText = "Accepted";
      break;
    case kCtiDialtone:
      d.tapiState = LINECALLSTATE_DIALTONE;
      d.stateData = LINEDIALTONEMODE_UNAVAIL;
      d.traceText = "Dialtone";
      break;
    case kCtiDialing:
      d.tapiState = LINECALLSTATE_DIALING;
      d.startTimer = true;
      d.traceText = "Dialing";
      break;
    case kCtiRingback:
      d.tapiState = LINECALLSTATE_RINGBACK;
      d.startTimer = true;
      d.traceText = "Ringback";
      break;
    case kCtiProceeding:
      d.tapiState = LINECALLSTATE_PROCEEDING;
      d.startTimer = true;
      d.traceText = "Proceeding";
      break;
    case kCtiConnected:
      d.tapiState = LINECALLSTATE_CONNECTED;
      d.stateData = LINECONNECTEDMODE_ACTIVE;
      d.stopTimer = true;
      d.traceText = "Connected";
      break;
    case kCtiOnhold:
      d.tapiState = LINECALLSTATE_ONHOLD;
      d.stopTimer = true;
      d.traceText = "OnHold";
      break;
    // Not fired, like the default case, but also marked as ignored, so a caller can tell a state
    // that is skipped on purpose from one that is not known.
    case kCtiOnholdPending:
      d.fire = false;
      d.ignored = true;
      d.traceText = "Ignoring CtiOnholdPendingState from CTI";
      break;
    case kCtiTransferOnhold:
      d.tapiState = LINECALLSTATE_ONHOLDPENDTRANSFER;
      d.traceText = "CtiTransferOnholdState";
      break;
    case kCtiDisconnected:
    case kCtiProviderDisconnected:
      d.tapiState = LINECALLSTATE_DISCONNECTED;
      d.stateData = disconnectMode;
      d.stopTimer = true;
      d.traceText = "Disconnected";
      break;
    case kCtiCallWaiting:
      // The version is tested here as well as in PassVersionGate, so a direct call with an old
      // version also gets UNKNOWN. The trace text still names the CTI state.
      d.tapiState = maskedExt < 0x70000 ? LINECALLSTATE_UNKNOWN : kTapiStateCallWaiting;
      d.traceText = "CtiCallWaitingState";
      break;
    case kCtiProgressing:
      d.tapiState = kTapiStateProgressing;
      // The cause travels as the state data. No version test is made in this case; the limit for
      // Progressing is in PassVersionGate.
      d.stateData = cause;
      d.traceText = "CtiProgressingState";
      break;
    case kCtiWhisper:
      d.tapiState = maskedExt < 0x80000 ? LINECALLSTATE_UNKNOWN : kTapiStateWhisper;
      d.stateData = 1;
      d.stopTimer = true;
      d.traceText = "CtiWhisperState";
      break;
    // Conferenced and OnHoldPendingConference have no case above either, so they too end here and
    // are not fired.
    default:  // 7, 13, 16, 19, 20, 21 and anything else
      d.fire = false;
      d.traceText = "Unknown";
      break;
  }
  return d;
}

TapiStateResult TapiStateFromCtiState(DWORD ctiState, DWORD maskedExt, DWORD storedDisconnectMode,
                                      DWORD progressCause, bool remoteInUse, DWORD callSelectStatus) {
  TapiStateResult r;
  // Tested before the switch, so it takes precedence over the CTI state: the call is shown as
  // connected but inactive at this end.
  if (remoteInUse || callSelectStatus == 2) {
    r.tapiState = LINECALLSTATE_CONNECTED;
    r.stateData = LINECONNECTEDMODE_INACTIVE;
    return r;
  }
  switch (ctiState) {
    case kCtiIdle: r.tapiState = LINECALLSTATE_IDLE; break;
    case kCtiOffering: r.tapiState = LINECALLSTATE_OFFERING; break;
    case kCtiAccepted: r.tapiState = LINECALLSTATE_ACCEPTED; break;
    case kCtiDialtone:
      r.tapiState = LINECALLSTATE_DIALTONE;
      r.stateData = LINEDIALTONEMODE_UNAVAIL;
      break;
    case kCtiDialing: r.tapiState = LINECALLSTATE_DIALING; break;
    case kCtiRingback: r.tapiState = LINECALLSTATE_RINGBACK; break;
    case kCtiConnected:
      r.tapiState = LINECALLSTATE_CONNECTED;
      r.stateData = LINECONNECTEDMODE_ACTIVE;
      break;
    case kCtiProceeding: r.tapiState = LINECALLSTATE_PROCEEDING; break;
    case kCtiOnhold: r.tapiState = LINECALLSTATE_ONHOLD; break;
    // The only case that clears known. The default also gives UNKNOWN but leaves the flag at its
    // initial value.
    case kCtiOnholdPending:
      r.tapiState = LINECALLSTATE_UNKNOWN;
      r.known = false;
      break;
    case kCtiTransferOnhold: r.tapiState = LINECALLSTATE_ONHOLDPENDTRANSFER; break;
    case kCtiDisconnected:
      // The mode the DISCONNECTED state carried when it was fired, so a repeat
      // tells the application the same thing.
      r.tapiState = LINECALLSTATE_DISCONNECTED;
      r.stateData = storedDisconnectMode;
      break;
    case kCtiCallWaiting:
      r.tapiState = maskedExt < 0x70000 ? LINECALLSTATE_UNKNOWN : kTapiStateCallWaiting;
      break;
    case kCtiProgressing:
      r.tapiState = kTapiStateProgressing;
      r.stateData = progressCause;
      break;
    case kCtiOnHoldPendingConference: r.tapiState = LINECALLSTATE_ONHOLDPENDCONF; break;
    default: r.tapiState = LINECALLSTATE_UNKNOWN; break;  // 0, 7, 13, 16, 18, 19, 21, 22
  }
  return r;
}

namespace {

// A route point can answer only with per-call port registration, and even then the device type
// must pass the answer key test like any other.
bool AnswerGranted(const CallFeatureInputs& in) {
  if (in.deviceType == kCtiDeviceTypeRoutePoint && !in.perCallPortRegistration) return false;
  return !HasNoAnswerKey(in.deviceType);
}

// Starts from the media features and adds to them. For a device that is not a route point, with
// attribute bit 5 clear, participant type 0, no park or reason 10, no advanced conferencing and no
// other active call, HOLD makes 0x5E80, the transfer group 0x202DE88 and SETUPCONF 0x302DE88.
DWORD ConnectedFeatures(const CallFeatureInputs& in) {
  constexpr DWORD kMedia = LINECALLFEATURE_DROP | LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_GENERATETONE |
                           LINECALLFEATURE_MONITORDIGITS | LINECALLFEATURE_MONITORTONES;  // 0x5680
  const bool noAttr = !in.attributeBit5;
  DWORD f = kMedia;
  // A route point with per-call registration stops here, so it is never offered park, consult
  // transfer or conference. One without registration goes through the general rules below.
  if (in.deviceType == kCtiDeviceTypeRoutePoint && in.perCallPortRegistration) {
    if (noAttr) f |= LINECALLFEATURE_HOLD | LINECALLFEATURE_BLINDTRANSFER | LINECALLFEATURE_REDIRECT;
    return f;
  }
  if (noAttr) f |= LINECALLFEATURE_HOLD;
  // Such a call keeps the media features and perhaps HOLD; the return comes before transfer, park
  // and conference are considered.
  if (in.ctiCallReason == 10 || in.calledNameIsParkNumber) return f;
  if (noAttr) {
    f |= LINECALLFEATURE_SETUPTRANSFER | LINECALLFEATURE_REDIRECT | LINECALLFEATURE_PARK |
         LINECALLFEATURE_BLINDTRANSFER;  // 0x2028008
  }
  // Type 2 gets SETUPCONF only through advanced conferencing in the next step. Type 1 always goes
  // through that step: with two or more members as parent it gets PREPAREADDCONF, if bit 5 is
  // clear, and otherwise SETUPCONF. Type 0 with advanced conferencing and such a parent can have
  // both.
  if (in.conferenceParticipantType != 1 && in.conferenceParticipantType != 2) f |= LINECALLFEATURE_SETUPCONF;
  if (in.conferenceParticipantType == 1 || in.advanceAdhocConference) {
    if (in.confParentWithTwoOrMoreMembers) {
      if (noAttr) f |= LINECALLFEATURE_PREPAREADDCONF;
    } else {
      f |= LINECALLFEATURE_SETUPCONF;
    }
  }
  if (in.lineHasOtherActiveCall && noAttr && !in.remoteInUse) f |= LINECALLFEATURE_COMPLETETRANSF;
  return f;
}

}  // namespace

// Builds the state, mode and permitted actions together from one set of inputs. Bit 5 withholds
// features such as REDIRECT, but not DROP. Fields a case does not write keep the result's
// defaults.
CallStatusResult CallStatusFor(const CallFeatureInputs& in) {
  CallStatusResult r;
  const bool noAttr = !in.attributeBit5;
  // A call in use at another device is shown as connected and inactive, with no features added.
  // Idle is excluded, so an ended call is still reported as ended.
  if (in.ctiState != kCtiIdle && in.remoteInUse) {
    r.callState = LINECALLSTATE_CONNECTED;
    r.callStateMode = LINECONNECTEDMODE_INACTIVE;
    return r;
  }
  switch (in.ctiState) {
    case kCtiUnknown: r.callState = LINECALLSTATE_UNKNOWN; break;
    case kCtiIdle: r.callState = LINECALLSTATE_IDLE; break;
    case kCtiOffering:
      r.callState = LINECALLSTATE_OFFERING;
      r.callFeatures = LINECALLFEATURE_ACCEPT | LINECALLFEATURE_DROP;
      if (noAttr) r.callFeatures |= LINECALLFEATURE_REDIRECT;
      if (AnswerGranted(in)) r.callFeatures |= LINECALLFEATURE_ANSWER;
      break;
    case kCtiAccepted:
      r.callState = LINECALLSTATE_ACCEPTED;
      r.callFeatures = LINECALLFEATURE_DROP;
      if (noAttr) r.callFeatures |= LINECALLFEATURE_REDIRECT;
      if (AnswerGranted(in)) r.callFeatures |= LINECALLFEATURE_ANSWER;
      break;
    case kCtiDialtone:
      r.callState = LINECALLSTATE_DIALTONE;
      r.callStateMode = 1;
      r.callFeatures = LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP;
      break;
    case kCtiDialing:
      r.callState = LINECALLSTATE_DIALING;
      r.callFeatures = LINECALLFEATURE_DROP;
      break;
    case kCtiRingback:
      r.callState = LINECALLSTATE_RINGBACK;
      r.callFeatures = LINECALLFEATURE_DROP;
      break;
    case kCtiConnected:
      r.callState = LINECALLSTATE_CONNECTED;
      r.callStateMode = LINECONNECTEDMODE_ACTIVE;
      r.callFeatures = ConnectedFeatures(in);
      break;
    case kCtiProceeding:
      r.callState = LINECALLSTATE_PROCEEDING;
      r.callFeatures = LINECALLFEATURE_DROP | LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_GENERATETONE;
      break;
    case kCtiOnhold:
      r.callState = LINECALLSTATE_ONHOLD;
      r.callFeatures = LINECALLFEATURE_DROP;
      if (noAttr) r.callFeatures |= LINECALLFEATURE_REDIRECT;
      // UNHOLD is offered only while no call on the line is connected. Completing a transfer has
      // its own conditions, so both can be offered at once when another call is active but none is
      // connected.
      if (!in.lineHasConnectedCall) r.callFeatures |= LINECALLFEATURE_UNHOLD;
      if (in.lineHasOtherActiveCall && noAttr && !in.allConnectedCallsRemoteInUse) {
        r.callFeatures |= LINECALLFEATURE_COMPLETETRANSF;
        r.callFeatures2 = 0xC0;  // TRANSFERNORM | TRANSFERCONF
      }
      break;
    // Both states appear as a pending transfer here, although DecideCallState does not fire
    // OnholdPending. Only the normal transfer is offered, 0x40, where a plain hold can give 0xC0.
    case kCtiOnholdPending:
    case kCtiTransferOnhold:
      r.callState = LINECALLSTATE_ONHOLDPENDTRANSFER;
      r.callFeatures = LINECALLFEATURE_DROP;
      if (!in.lineHasConnectedCall) r.callFeatures |= LINECALLFEATURE_UNHOLD;
      if (in.lineHasOtherActiveCall) {
        r.callFeatures |= LINECALLFEATURE_COMPLETETRANSF;
        r.callFeatures2 = 0x40;  // TRANSFERNORM
      }
      break;
    case kCtiDisconnected:
    case kCtiProviderDisconnected:
      r.callState = LINECALLSTATE_DISCONNECTED;
      r.callStateMode = in.disconnectMode;
      r.callFeatures = LINECALLFEATURE_DROP;
      break;
    case kCtiCallWaiting:
      r.callState = in.maskedExt < 0x70000 ? LINECALLSTATE_UNKNOWN : kTapiStateCallWaiting;
      r.callFeatures = LINECALLFEATURE_DROP;
      break;
    case kCtiProgressing:
      r.callState = kTapiStateProgressing;
      r.callStateMode = in.progressCause;
      r.callFeatures = LINECALLFEATURE_DROP;
      break;
    case kCtiWhisper:
      r.callState = in.maskedExt < 0x80000 ? LINECALLSTATE_UNKNOWN : kTapiStateWhisper;
      r.callFeatures = LINECALLFEATURE_DROP;
      break;
    // During conference set-up the other active call is what can be added, so ADDTOCONF depends on
    // there being one, while UNHOLD depends on no call being connected.
    case kCtiOnHoldPendingConference:
      r.callState = LINECALLSTATE_ONHOLDPENDCONF;
      r.callFeatures = LINECALLFEATURE_DROP;
      if (!in.lineHasConnectedCall) r.callFeatures |= LINECALLFEATURE_UNHOLD;
      if (in.lineHasOtherActiveCall) r.callFeatures |= LINECALLFEATURE_ADDTOCONF;
      break;
    case kCtiConferenced: r.callState = LINECALLSTATE_CONFERENCED; break;
    default:
      // A state the server sent that has no TAPI form (7 busy, 13, 16, 19):
      // report it as unknown, which the call can still be dropped from,
      // rather than leave the application's fields as they were.
      r.callState = LINECALLSTATE_UNKNOWN;
      r.callFeatures = LINECALLFEATURE_DROP;
      r.known = false;
      break;
  }
  return r;
}

// A shorter form of CallStatusFor: it sets no feature bits and has no remote-in-use override.
// Whisper has no case, so it goes to the default and clears known.
CallStatusResult CallStatusForParkOrPickup(DWORD ctiState, DWORD maskedExt, DWORD disconnectMode,
                                           DWORD progressCause) {
  CallStatusResult r;
  switch (ctiState) {
    case kCtiUnknown: r.callState = LINECALLSTATE_UNKNOWN; break;
    case kCtiIdle: r.callState = LINECALLSTATE_IDLE; break;
    case kCtiOffering:
      r.callState = LINECALLSTATE_OFFERING;
      r.callStateMode = 1;
      break;
    case kCtiAccepted: r.callState = LINECALLSTATE_ACCEPTED; break;
    case kCtiDialtone:
      r.callState = LINECALLSTATE_DIALTONE;
      r.callStateMode = 1;
      break;
    case kCtiDialing: r.callState = LINECALLSTATE_DIALING; break;
    case kCtiRingback: r.callState = LINECALLSTATE_RINGBACK; break;
    case kCtiConnected:
      r.callState = LINECALLSTATE_CONNECTED;
      r.callStateMode = 1;
      break;
    case kCtiProceeding: r.callState = LINECALLSTATE_PROCEEDING; break;
    case kCtiOnhold: r.callState = LINECALLSTATE_ONHOLD; break;
    case kCtiOnholdPending:
    case kCtiTransferOnhold: r.callState = LINECALLSTATE_ONHOLDPENDTRANSFER; break;
    case kCtiDisconnected:
    case kCtiProviderDisconnected:
      r.callState = LINECALLSTATE_DISCONNECTED;
      r.callStateMode = disconnectMode;
      break;
    case kCtiCallWaiting:
      r.callState = maskedExt < 0x70000 ? LINECALLSTATE_UNKNOWN : kTapiStateCallWaiting;
      break;
    case kCtiProgressing:
      r.callState = kTapiStateProgressing;
      r.callStateMode = progressCause;
      break;
    case kCtiOnHoldPendingConference: r.callState = LINECALLSTATE_ONHOLDPENDCONF; break;
    case kCtiConferenced: r.callState = LINECALLSTATE_CONFERENCED; break;
    default: r.known = false; break;  // 0 written, as for the state the table does not name
  }
  return r;
}

// The texts match DecideCallState's for the states both name, but the input here is the TAPI
// value. A CallWaiting state reported as UNKNOWN therefore reads "CtiUnknownState" here and
// "CtiCallWaitingState" there. The value must be a single state; a combination of bits gives
// "Unknown".
const char* TapiCallStateText(DWORD tapiState) {
  switch (tapiState) {
    case LINECALLSTATE_IDLE: return "Idle";
    case LINECALLSTATE_OFFERING: return "Offering";
    case LINECALLSTATE_ACCEPTED: return "Accepted";
    case LINECALLSTATE_DIALTONE: return "Dialtone";
    case LINECALLSTATE_DIALING: return "Dialing";
    case LINECALLSTATE_RINGBACK: return "Ringback";
    case LINECALLSTATE_CONNECTED: return "Connected";
    case LINECALLSTATE_PROCEEDING: return "Proceeding";
    case LINECALLSTATE_ONHOLD: return "OnHold";
    case LINECALLSTATE_ONHOLDPENDTRANSFER: return "CtiTransferOnholdState";
    case LINECALLSTATE_ONHOLDPENDCONF: return "OnHoldPendingConference";
    case LINECALLSTATE_CONFERENCED: return "Conferenced";
    case LINECALLSTATE_DISCONNECTED: return "Disconnected";
    case kTapiStateCallWaiting: return "CtiCallWaitingState";
    case kTapiStateProgressing: return "CtiProgressingState";
    case kTapiStateWhisper: return "CtiWhisperState";
    case LINECALLSTATE_UNKNOWN: return "CtiUnknownState";
    default: return "Unknown";
  }
}

}  // namespace halvo::calls
