#pragma once
// The call-state decisions as pure functions: CTI call state, cause, reason
// and extension version in; TAPI call state, state data, disconnect mode and
// call features out. No object, lock or event is involved, so each table is
// tested on its own.
#include "platform/base/Types.h"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/foundation/ExtVersions.h"

namespace halvo::calls {

// The version of a negotiated extension version word, without its flags.
inline constexpr DWORD MaskedExt(DWORD extVersion) { return ExtVersionOf(extVersion); }

// Device-specific TAPI call states: LINECALLSTATE_UNKNOWN with a device bit.
inline constexpr DWORD kTapiStateProgressing = 0x01008000;
inline constexpr DWORD kTapiStateCallWaiting = 0x02008000;
inline constexpr DWORD kTapiStateWhisper = 0x04008000;
// Device-specific disconnect modes.
inline constexpr DWORD kDisconnectModeFacCmc = 0x100000;
inline constexpr DWORD kDisconnectModeZrnRuleNotSet = 0x200000;

// CTI call states as the call tables' own type; the values are the wire's.
enum CtiCallState : DWORD {
  kCtiUnknown = JyrCallState::Unknown, kCtiIdle = JyrCallState::Idle, kCtiOffering = JyrCallState::Offering,
  kCtiAccepted = JyrCallState::Accepted, kCtiDialtone = JyrCallState::Dialtone, kCtiDialing = JyrCallState::Dialing,
  kCtiRingback = JyrCallState::Ringback, kCtiBusy = JyrCallState::Busy, kCtiConnected = JyrCallState::Connected,
  kCtiProceeding = JyrCallState::Proceeding, kCtiOnhold = JyrCallState::Onhold,
  kCtiOnholdPending = JyrCallState::OnholdPending, kCtiTransferOnhold = JyrCallState::TransferOnhold,
  kCtiTransferOnholdPending = JyrCallState::TransferOnholdPending, kCtiDisconnected = JyrCallState::Disconnected,
  kCtiCallWaiting = JyrCallState::CallWaiting, kCtiRemoteInUse = JyrCallState::RemoteInUse,
  kCtiProgressing = JyrCallState::Progressing, kCtiWhisper = JyrCallState::Whisper,
  kCtiOnHoldPendingConference = JyrCallState::OnHoldPendingConference,
  kCtiConferenced = JyrCallState::Conferenced, kCtiProviderDisconnected = JyrCallState::ProviderDisconnected,
};

// The reason code of every state the provider fakes; causes it fakes with.
inline constexpr DWORD kReasonProviderMade = 12;
// Reasons of the server's call state changes the provider acts on.
inline constexpr DWORD kReasonDirect = 1;
inline constexpr DWORD kReasonTransfer = 2;
inline constexpr DWORD kReasonConference = 9;
inline constexpr DWORD kReasonTransferFailed = 17;
inline constexpr DWORD kReasonConferenceFailed = 18;
// The other reason the server gives a conference's state changes.
inline constexpr DWORD kReasonConferenceOther = 39;
// An ON HOLD of this reason is stored and never reported.
inline constexpr DWORD kReasonHoldNotReported = 19;
// A call leaving a state of this reason keeps the reason it goes idle with
// as its call information's reason.
inline constexpr DWORD kReasonHandsOnIdleReason = 24;
inline constexpr DWORD kCauseNormal = 16;
inline constexpr DWORD kCauseTempFailure = 41;

// The CTI tone the provider plays for a TAPI beep; its tone-changed event
// ends the tone generation.
inline constexpr DWORD kCtiToneBeep = 45;

struct DisconnectModeResult {
  DWORD mode;
  const char* traceText;
};
// The LINEDISCONNECTMODE_ of a DISCONNECTED state from its cause and reason.
DisconnectModeResult DisconnectModeFor(DWORD cause, DWORD reason, DWORD maskedExt);

// What applying a CTI state to a call (outside the conference cascades) reports.
struct CallStateDecision {
  DWORD tapiState = 0;
  DWORD stateData = 0;
  bool fire = true;        // false: the state is stored, nothing is fired
  bool ignored = false;    // true: nothing is stored either (state 11)
  bool startTimer = false; // start the no-answer timer
  bool stopTimer = false;  // stop it
  const char* traceText = "";
};
// The plain mapping of the call-state event for a new state (after the
// version gates). Disconnected states use the disconnect mode given.
CallStateDecision DecideCallState(DWORD ctiState, DWORD cause, DWORD maskedExt, DWORD disconnectMode);

// The version gates of the call-state event: false when the event is to be
// dropped; otherwise the state and cause to apply (possibly turned into 0, 0).
bool PassVersionGate(DWORD* ctiState, DWORD* cause, DWORD maskedExt, bool presentation);

// The TAPI state of a stored CTI state, for events that repeat it.
struct TapiStateResult {
  DWORD tapiState = 0;
  DWORD stateData = 0;
  bool known = true;  // false only for state 11
};
TapiStateResult TapiStateFromCtiState(DWORD ctiState, DWORD maskedExt, DWORD storedDisconnectMode,
                                      DWORD progressCause, bool remoteInUse, DWORD callSelectStatus);

// What lineGetCallStatus reports.
struct CallFeatureInputs {
  DWORD ctiState = 0;
  DWORD maskedExt = 0;
  DWORD disconnectMode = 0;
  DWORD progressCause = 0;
  bool remoteInUse = false;
  bool attributeBit5 = false;            // bit 0x20 of the CTI call attribute bit mask
  bool lineHasConnectedCall = false;
  bool lineHasOtherActiveCall = false;
  bool allConnectedCallsRemoteInUse = false;
  DWORD deviceType = 0;
  bool perCallPortRegistration = false;
  DWORD ctiCallReason = 0;
  bool calledNameIsParkNumber = false;
  DWORD conferenceParticipantType = 0;
  bool advanceAdhocConference = false;
  bool confParentWithTwoOrMoreMembers = false;
};
struct CallStatusResult {
  DWORD callState = 0;
  DWORD callStateMode = 0;
  DWORD callFeatures = 0;
  DWORD callFeatures2 = 0;
  bool known = true;  // false: a state the table does not name
};
CallStatusResult CallStatusFor(const CallFeatureInputs& in);
// The park and pickup lines' form (no features).
CallStatusResult CallStatusForParkOrPickup(DWORD ctiState, DWORD maskedExt, DWORD disconnectMode,
                                           DWORD progressCause);

// A short name of a TAPI call state for traces.
const char* TapiCallStateText(DWORD tapiState);

}  // namespace halvo::calls
