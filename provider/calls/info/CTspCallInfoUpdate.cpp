// Deriving the TAPI side of a call's information from its CTI side.
#include <cstring>
#include <string_view>

#include "platform/tapi/LineStates.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/CallOriginReasonMap.h"
#include "provider/calls/info/TapiPartyIdsText.inl"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

using halvo::calls::CallInfoChanges;
using halvo::calls::CallInfoUpdateContext;
using halvo::calls::CtiPartyExtView;
using halvo::calls::CtiPartyView;
using halvo::calls::TextOf;

namespace {

using halvo::trace::shorthands::kDetailed;
constexpr DWORD kExtVersionForCompletionId = 0x90002;

}  // namespace

CallInfoChanges CTspCallInfo::UpdateLineCallInfo(const CallInfoUpdateContext& context) {
  Touch();
  OVQScope scope("CTspCallInfo::UpdateLineCallInfo()", 1);
  DWORD states = 0;
  DWORD devBits = m_devSpecInfoState;

  states |= SetTapiCallID(CtiGlobalCallHandle_);
  if (m_TapiGlobalCallID != CtiGlobalCallHandle_.callId || m_TapiVormelID != CtiGlobalCallHandle_.vormelId) {
    m_TapiGlobalCallID = CtiGlobalCallHandle_.callId;
    m_TapiVormelID = CtiGlobalCallHandle_.vormelId;
    states |= LINECALLINFOSTATE_CALLID;
  }
  states |= halvo::calls::UpdateTapiCallOrigin(&m_LineCallInfo.dwOrigin, CtiCallOrigin);
  if (m_LineCallInfo.dwBearerMode != m_CtiBearerMode) {
    m_LineCallInfo.dwBearerMode = m_CtiBearerMode;
    states |= LINECALLINFOSTATE_BEARERMODE;
  }

  // The extended reason keeps a known reason against a later plain "direct".
  DWORD extended = CtiCallReason;
  if (m_CtiCallReasonOverride != 99) {
    extended = m_CtiCallReasonOverride;
  } else if (m_TapiExtendedCallReason != 99 && CtiCallReason == 1) {
    extended = m_TapiExtendedCallReason;
  }
  if (extended != m_TapiExtendedCallReason) {
    m_TapiExtendedCallReason = extended;
    devBits |= halvo::calls::kCallInfoChangeExtended;
  }
  halvo::calls::CallReasonContext reason;
  reason.ctiCallState = context.ctiCallState;
  reason.updatingFromExistingCall = m_UpdatingFromExistingCall;
  reason.parkedReasonEnabled = context.parkedReasonEnabled;
  reason.idleTransferReasonEnabled = context.idleTransferReasonEnabled;
  states |= halvo::calls::UpdateTapiCallReason(&m_LineCallInfo.dwReason, CtiCallReason, reason);

  const bool externalParty = m_UseModifiedDNForExternalParty && m_CallingPartySide == 2 && m_FarEndEndpointType == 2;
  CtiPartyView calling;
  calling.unmodified = TextOf(CtiUnmodifiedCallingParty);
  calling.number = TextOf(CtiCallingParty);
  calling.name = TextOf(CtiCallingPartyName);
  calling.pi = CtiCallingPartyPI;
  calling.namePi = CtiCallingPartyNamePI;
  calling.patternUsage = m_CtiCallingPartyPatternUsage;
  calling.huntMemberDN = TextOf(m_CtiCallingPartyHuntMemberDN);
  calling.huntPilotDN = TextOf(m_CtiCallingPartyHuntPilotDN);
  calling.huntPilotPartition = TextOf(m_CtiCallingPartyHuntPilotPartition);
  states |= m_TapiParties.SetCallerId(m_LineCallInfo, calling, externalParty);
  halvo::calls::TapiSipUrl callingSip, calledSip, originalSip, lastRedirectingSip;
  const CtiPartyExtView callingExt = CallingExtView(&callingSip);
  const CtiPartyExtView calledExt = CalledExtView(&calledSip);
  m_TapiPartyExt.SetCaller(m_LineCallInfo, callingExt, &states, &devBits);

  CtiPartyView called;
  called.unmodified = TextOf(CtiUnmodifiedCalledParty);
  called.number = TextOf(CtiCalledParty);
  called.name = TextOf(CtiCalledPartyName);
  called.pi = CtiCalledPartyPI;
  called.namePi = CtiCalledPartyNamePI;
  called.patternUsage = m_CtiCalledPartyPatternUsage;
  called.huntMemberDN = TextOf(m_CtiCalledPartyHuntMemberDN);
  called.huntPilotDN = TextOf(m_CtiCalledPartyHuntPilotDN);
  called.huntPilotPartition = TextOf(m_CtiCalledPartyHuntPilotPartition);

  // The called id is set once, from the original called party when known.
  if (TextOf(m_TapiParties.calledId).empty() && TextOf(m_TapiParties.calledIdName).empty()) {
    CtiPartyView original;
    original.unmodified = TextOf(CtiUnmodifiedOriginalCalledParty);
    original.number = TextOf(CtiOriginalCalledParty);
    original.name = TextOf(CtiOriginalCalledPartyName);
    original.huntMemberDN = called.huntMemberDN;
    original.huntPilotDN = called.huntPilotDN;
    original.huntPilotPartition = called.huntPilotPartition;
    if (!original.unmodified.empty() || !original.name.empty()) {
      states |= m_TapiParties.SetCalledId(m_LineCallInfo, original, called.number);
      m_TapiPartyExt.SetCalled(OriginalCalledExtView(&originalSip), &states, &devBits);
    } else if (!called.unmodified.empty() || !called.name.empty()) {
      states |= m_TapiParties.SetCalledId(m_LineCallInfo, called, called.number);
      m_TapiPartyExt.SetCalled(calledExt, &states, &devBits);
    }
  }

  if (halvo::calls::HasFarEnd(context.ctiCallState)) {
    if (context.ctiCallState == JyrCallState::Conferenced && !context.validConferenceParent) {
      scope.Trace(kDetailed,
                  "m_ConfParentCall has been cleared already, information for this call may not be accurate at this "
                  "moment");
    }
    halvo::calls::ConnectedContext choose;
    choose.ctiCallState = context.ctiCallState;
    choose.validConferenceParent = context.validConferenceParent;
    choose.lineDN = context.lineDN;
    choose.lineName = context.lineName;
    choose.callingForCompare = calling.HuntRule() ? calling.huntMemberDN : calling.unmodified;
    choose.calledForCompare = called.HuntRule() ? called.huntMemberDN : called.unmodified;
    choose.callingName = calling.name;
    choose.calledName = called.name;
    const halvo::calls::ConnectedChoice choice = halvo::calls::ChooseConnectedParty(choose);
    scope.Trace(kDetailed, "%s", choice.trace);
    const CtiPartyView& far = choice.side == halvo::calls::ConnectedSide::Calling ? calling : called;
    states |= m_TapiParties.SetConnectedId(m_LineCallInfo, far, externalParty);
    m_TapiPartyExt.SetConnected(m_LineCallInfo, choice.side == halvo::calls::ConnectedSide::Calling ? callingExt : calledExt,
                                &states, &devBits);
  } else {
    const DWORD cleared = m_TapiParties.ClearConnectedId(m_LineCallInfo);
    if (cleared != 0) m_TapiPartyExt.ClearConnected(&devBits);
    states |= cleared;
  }

  CtiPartyView lastRedirecting;
  lastRedirecting.unmodified = TextOf(CtiUnmodifiedLastRedirectingParty);
  lastRedirecting.number = TextOf(CtiLastRedirectingParty);
  lastRedirecting.name = TextOf(CtiLastRedirectingPartyName);
  if (!lastRedirecting.unmodified.empty() || !lastRedirecting.name.empty()) {
    states |= m_TapiParties.SetRedirectionId(m_LineCallInfo, called);
    states |= m_TapiParties.SetRedirectingId(m_LineCallInfo, lastRedirecting);
    m_TapiPartyExt.SetRedirection(m_LineCallInfo, calledExt, &states, &devBits);
    m_TapiPartyExt.SetRedirecting(LastRedirectingExtView(&lastRedirectingSip), &states, &devBits);
  } else if (!TextOf(m_TapiParties.redirectingId).empty() || !TextOf(m_TapiParties.redirectingIdName).empty()) {
    // The redirection has gone: the redirection side empties.
    states |= m_TapiParties.SetRedirectionId(m_LineCallInfo, CtiPartyView{});
    states |= m_TapiParties.SetRedirectingId(m_LineCallInfo, lastRedirecting);
    m_TapiPartyExt.SetRedirection(m_LineCallInfo, CtiPartyExtView{}, &states, &devBits);
    m_TapiPartyExt.SetRedirecting(LastRedirectingExtView(&lastRedirectingSip), &states, &devBits);
  }

  // The connected call's called party, for a line that shows it as the displayable address.
  if (context.ctiCallState == JyrCallState::Connected && context.calledPartyDisplay) {
    bool changed = halvo::calls::StoreText(m_TapiDisplayableCalledParty, TextOf(CtiUnmodifiedCalledParty));
    changed |= halvo::calls::StoreText(m_TapiDisplayableCalledPartyName, TextOf(CtiCalledPartyName));
    changed |= halvo::calls::StoreText(m_TapiDisplayableCalledPartyPartition, TextOf(m_CtiCalledPartyPartition));
    if (std::memcmp(m_TapiDisplayableCalledPartyNameUnicode, CtiCalledPartyNameUnicode,
                    sizeof CtiCalledPartyNameUnicode) != 0) {
      std::memcpy(m_TapiDisplayableCalledPartyNameUnicode, CtiCalledPartyNameUnicode, sizeof CtiCalledPartyNameUnicode);
      changed = true;
    }
    if (changed) states |= LINECALLINFOSTATE_DISPLAY;
  }

  devBits |= UpdateTapiMediaAndAttributes(context.extVersion);
  if (m_TapiCallSecurityStatus != m_CtiCallSecurityStatus) {
    m_TapiCallSecurityStatus = m_CtiCallSecurityStatus;
    devBits |= halvo::calls::kCallInfoChangeSecurity;
  }
  if (context.extVersion >= kExtVersionForCompletionId && m_LineCallInfo.dwCompletionID != m_CtiCallAttributeBitMask) {
    m_LineCallInfo.dwCompletionID = m_CtiCallAttributeBitMask;
    states |= LINECALLINFOSTATE_COMPLETIONID;
  }

  CallInfoChanges changes;
  changes.callInfoStates = states;
  if (m_devSpecInfoReady && context.notify) {
    // Sent now, or dropped when the call cannot take them.
    changes.devSpecificBits = devBits;
    m_devSpecInfoState = 0;
  } else {
    m_devSpecInfoState = devBits;
  }
  scope.Trace(kDetailed, "LINECALLINFOSTATE=0x%08X, device-specific=0x%08X", states, devBits);
  return changes;
}

DWORD CTspCallInfo::TakeHeldDevSpecificBits() {
  Touch();
  const DWORD bits = m_devSpecInfoState;
  m_devSpecInfoState = 0;
  m_devSpecInfoReady = true;
  return bits;
}
