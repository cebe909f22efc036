// The request gate's line and call members. Each has the one shape of
// RunGate: the rule of its row, a guarded lookup of its handle, the hand-off
// to the line or call it names; the few members the provider answers itself
// say so in their hand-off.
#include "platform/tapi/LineErr.h"
#include "provider/core/gate/GateLookups.h"
#include "provider/lines/features/CallRequestEntry.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using gate::HandleText;
using gate::RuleOf;
using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

// Read anew on each call, so a change of state counts from the next request on. Any state other
// than TSP_STATE_IN_SERVICE is out of service, starting and stopping included.
bool CQuenfelTSP::GateInService() const { return CJYRHelperBase::GetTspState() == TSP_STATE_IN_SERVICE; }

// ---- line device ids ----------------------------------------------------------

LONG CQuenfelTSP::TSPI_lineOpen(DWORD dwDeviceID, HTAPILINE htLine, LPHDRVLINE lphdLine, DWORD dwTSPIVersion,
                                LINEEVENT lpfnEventProc) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineOpen(%ld)", long(int32_t(dwDeviceID)));
  static const gate::Rule& rule = RuleOf("TSPI_lineOpen");
  return GateLineDevice(rule, dwDeviceID, 0, [&](CQuenfelTSPLine& line) {
    // The line opens first and is entered in the handle map only on 0. A failed open therefore
    // leaves no entry behind, and its error goes back as it is.
    const LONG r = line.Open(htLine, lphdLine, dwTSPIVersion, lpfnEventProc);
    // shared_from_this hands over a pointer that shares ownership with the existing owner. It
    // requires that the line is already held by a shared_ptr, as a plain pointer made from the
    // reference would start a second, independent count.
    if (r == 0) m_LineList->AddToTSPILineHandle2PermLineIDMap(line.shared_from_this(), line.GetPermLineID());
    return r;
  });
}

// ---- line handles ---------------------------------------------------------------

LONG CQuenfelTSP::TSPI_lineClose(HDRVLINE hdLine) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineClose(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineClose");
  return GateLine(rule, hdLine, 0, [](CQuenfelTSPLine& line) { return line.Close(false); });
}

LONG CQuenfelTSP::TSPI_lineGetNumAddressIDs(HDRVLINE hdLine, LPDWORD lpdwNumAddressIDs) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineGetNumAddressIDs(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineGetNumAddressIDs");
  // The line is left unnamed because the answer is the same for each one; the lookup still
  // matters, since a bad handle has to be refused. The explicit LONG gives the error constant and
  // the plain 0 one return type.
  return GateLine(rule, hdLine, 0, [&](CQuenfelTSPLine&) -> LONG {
    if (!lpdwNumAddressIDs) {
      // A null pointer is traced as an error and refused before anything is written. The test runs
      // after the gate's own, so a bad line handle is answered first.
      scope.Error("lpdwNumAddressIDs is NULL");
      return LINEERR_OPERATIONFAILED;
    }
    *lpdwNumAddressIDs = 1;
    return 0;
  });
}

LONG CQuenfelTSP::TSPI_lineMakeCall(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, HTAPICALL htCall,
                                    LPHDRVCALL lphdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode,
                                    LPLINECALLPARAMS const lpCallParams) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineMakeCall(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineMakeCall");
  // An asynchronous member passes its request id to the gate, and its lambda receives a token for
  // that request. The line works with the token instead of the bare id, so the request can be
  // completed after this call has returned.
  return GateLine(rule, hdLine, dwRequestID, [&](CQuenfelTSPLine& line, TapiRequestToken& request) {
    // htCall is TAPI's handle for the new call, while lphdCall is where the provider's own handle
    // goes. Destination, country code and parameters are not checked here.
    return line.MakeCall(request, htCall, lphdCall, lpszDestAddress, dwCountryCode, lpCallParams);
  });
}

LONG CQuenfelTSP::TSPI_lineSetDefaultMediaDetection(HDRVLINE hdLine, DWORD dwMediaModes) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineSetDefaultMediaDetection(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineSetDefaultMediaDetection");
  // Answered within the call: there is no request id, so the line's result is final and no
  // completion follows.
  return GateLine(rule, hdLine, 0, [&](CQuenfelTSPLine& line) { return line.SetDefaultMediaDetection(dwMediaModes); });
}

LONG CQuenfelTSP::TSPI_lineSetStatusMessages(HDRVLINE hdLine, DWORD dwLineStates, DWORD dwAddressStates) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineSetStatusMessages(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineSetStatusMessages");
  // Both masks are DWORDs, so exchanging line states and address states would compile; keep them
  // in the order of the signature.
  return GateLine(rule, hdLine, 0,
                  [&](CQuenfelTSPLine& line) { return line.SetStatusMessages(dwLineStates, dwAddressStates); });
}

// ---- answered by the provider ------------------------------------------------------

LONG CQuenfelTSP::TSPI_lineConditionalMediaDetection(HDRVLINE hdLine, DWORD, LPLINECALLPARAMS const) {
  // No rule and no lookup here: the answer is the same out of service or with a handle that names
  // nothing. The handle is used for the trace alone.
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineConditionalMediaDetection(0x%08X)", HandleText(hdLine));
  return LINEERR_OPERATIONUNAVAIL;
}

LONG CQuenfelTSP::TSPI_lineMonitorMedia(HDRVCALL hdCall, DWORD) {
  // As with conditional media detection, the call handle is only traced and never looked up, so a
  // stale one also gets LINEERR_OPERATIONUNAVAIL.
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineMonitorMedia(0x%08X)", HandleText(hdCall));
  return LINEERR_OPERATIONUNAVAIL;
}

// The request id is unnamed because no request is started. The negative result tells TAPI that no
// completion will come for it, so none may be queued here.
LONG CQuenfelTSP::TSPI_lineSetCallData(DRV_REQUESTID, HDRVCALL hdCall, LPVOID, DWORD) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineSetCallData(0x%08X)", HandleText(hdCall));
  return LINEERR_OPERATIONUNAVAIL;
}

// ---- call handles -----------------------------------------------------------------

#define HALVO_CALL_SCOPE(member) \
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::" member "(0x%08X)", HandleText(hdCall))

LONG CQuenfelTSP::TSPI_lineAccept(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize) {
  // The macro declares a local named scope and reads a parameter named hdCall, so it fits only
  // members that have one. Its argument must be a string literal, because it is joined to the
  // format text. The conference members whose handle is hdConfCall write the scope out.
  HALVO_CALL_SCOPE("TSPI_lineAccept");
  static const gate::Rule& rule = RuleOf("TSPI_lineAccept");
  // GateCall finds the call and applies the row's tests before the lambda runs, so callreq::Accept
  // sees neither a missing call nor a state the row refuses.
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    return callreq::Accept(call, request, lpsUserUserInfo, dwSize);
  });
}

LONG CQuenfelTSP::TSPI_lineAnswer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize) {
  HALVO_CALL_SCOPE("TSPI_lineAnswer");
  static const gate::Rule& rule = RuleOf("TSPI_lineAnswer");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    // The user information is a pointer with a byte count, not a terminated text, so the two must
    // travel together.
    return callreq::Answer(call, request, lpsUserUserInfo, dwSize);
  });
}

LONG CQuenfelTSP::TSPI_lineBlindTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress,
                                         DWORD dwCountryCode) {
  HALVO_CALL_SCOPE("TSPI_lineBlindTransfer");
  static const gate::Rule& rule = RuleOf("TSPI_lineBlindTransfer");
  // Only the call is validated by the gate. Whether the destination is null, empty or not dialable
  // is left to callreq::BlindTransfer.
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    return callreq::BlindTransfer(call, request, lpszDestAddress, dwCountryCode);
  });
}

LONG CQuenfelTSP::TSPI_lineCloseCall(HDRVCALL hdCall) {
  HALVO_CALL_SCOPE("TSPI_lineCloseCall");
  static const gate::Rule& rule = RuleOf("TSPI_lineCloseCall");
  // Closing is synchronous, so there is no token. The lambda needs nothing but the call and
  // captures nothing.
  return GateCall(rule, hdCall, 0, [](CQuenfelTSPCall& call) { return callreq::Close(call); });
}

LONG CQuenfelTSP::TSPI_lineCompleteTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HDRVCALL hdConsultCall,
                                            HTAPICALL htConfCall, LPHDRVCALL lphdConfCall, DWORD dwTransferMode) {
  HALVO_CALL_SCOPE("TSPI_lineCompleteTransfer");
  static const gate::Rule& rule = RuleOf("TSPI_lineCompleteTransfer");
  // The tests run in a fixed order: the row's, the transfer mode, the conferenced state, then the
  // consultation handle. A bad mode together with a bad consultation handle is thus answered with
  // LINEERR_INVALTRANSFERMODE.
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) -> LONG {
    const gate::TransferStep step = gate::CompleteTransferStep(dwTransferMode);
    if (step == gate::TransferStep::Refuse) return LINEERR_INVALTRANSFERMODE;
    // Only a plain transfer refuses a conferenced call; a join goes on with it. The row's general
    // conferenced refusal could not make this distinction, because the frame does not know the
    // mode. The cast keeps the comparison unsigned on both sides.
    if (step == gate::TransferStep::Transfer && call.GetCtiCallState() == DWORD(gate::kConferencedState)) {
      return LINEERR_INVALCALLSTATE;
    }
    // The second handle is checked like the first, and held to the end too.
    std::shared_ptr<CQuenfelTSPCall> consult = gate::FindCall(hdConsultCall);
    // The gate looks up one handle per request, so the second is looked up here and has an error
    // code of its own, which tells the application which of the two handles was bad.
    if (!consult) return LINEERR_INVALCONSULTCALLHANDLE;
    // The callee gets a bare pointer that the local shared_ptr covers only until this lambda
    // returns. Code that needs the consultation call later must take its own share.
    if (step == gate::TransferStep::Transfer) return callreq::CompleteTransfer(call, request, consult.get());
    // Only a join passes on the conference handle and the place for the provider's handle; a
    // transfer ignores both.
    return callreq::Join(call, request, consult.get(), htConfCall, lphdConfCall);
  });
}

LONG CQuenfelTSP::TSPI_lineAddToConference(DRV_REQUESTID dwRequestID, HDRVCALL hdConfCall, HDRVCALL hdConsultCall) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineAddToConference(0x%08X)", HandleText(hdConfCall));
  static const gate::Rule& rule = RuleOf("TSPI_lineAddToConference");
  // The gate checks the consultation call here, not the conference, although the trace scope shows
  // the conference handle. The row's invalid result and its conferenced test therefore apply to
  // the call being added. If both handles are bad, the answer is the one for the consultation
  // call.
  return GateCall(rule, hdConsultCall, dwRequestID, [&](CQuenfelTSPCall& consult, TapiRequestToken& request) -> LONG {
    std::shared_ptr<CQuenfelTSPCall> conf = gate::FindCall(hdConfCall);
    if (!conf) return LINEERR_INVALCONFCALLHANDLE;
    scope.Trace(kLevelDetailed, "call used in add to conference=0x%x", HandleText(hdConsultCall));
    // The conference comes first and the added call last, the reverse of the order in which they
    // were looked up. conf keeps the conference alive for the length of this call.
    return callreq::AddToConference(*conf, request, &consult);
  });
}

LONG CQuenfelTSP::TSPI_lineDial(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress,
                                DWORD dwCountryCode) {
  HALVO_CALL_SCOPE("TSPI_lineDial");
  static const gate::Rule& rule = RuleOf("TSPI_lineDial");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    // This line is written only after the gate has let the request through, so its absence after
    // the scope's entry shows that the dial was refused.
    scope.Trace(kLevelDetailed, "call used in dial=0x%x", HandleText(hdCall));
    return callreq::Dial(call, request, lpszDestAddress, dwCountryCode);
  });
}

LONG CQuenfelTSP::TSPI_lineDrop(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize) {
  HALVO_CALL_SCOPE("TSPI_lineDrop");
  static const gate::Rule& rule = RuleOf("TSPI_lineDrop");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) -> LONG {
    // The test stands in front of the hand-off because the server knows the call by its CTI
    // handle. A call that has none yet is refused at once, and the token never reaches
    // callreq::Drop.
    const LONG refused = gate::DropResult(call.GetCtiCallHandle().IsSet());
    if (refused != 0) return refused;
    return callreq::Drop(call, request, lpsUserUserInfo, dwSize);
  });
}

LONG CQuenfelTSP::TSPI_lineGenerateDigits(HDRVCALL hdCall, DWORD dwEndToEndID, DWORD dwDigitMode, LPCWSTR lpszDigits,
                                          DWORD dwDuration) {
  HALVO_CALL_SCOPE("TSPI_lineGenerateDigits");
  static const gate::Rule& rule = RuleOf("TSPI_lineGenerateDigits");
  // Although digits take time to play, there is no request token. In TAPI dwEndToEndID is what
  // links the later LINE_GENERATE event to this request, so it must reach the call unchanged.
  return GateCall(rule, hdCall, 0, [&](CQuenfelTSPCall& call) {
    return callreq::GenerateDigits(call, dwEndToEndID, dwDigitMode, lpszDigits, dwDuration);
  });
}

LONG CQuenfelTSP::TSPI_lineGenerateTone(HDRVCALL hdCall, DWORD dwEndToEndID, DWORD dwToneMode, DWORD dwDuration,
                                        DWORD dwNumTones, LPLINEGENERATETONE const lpTones) {
  HALVO_CALL_SCOPE("TSPI_lineGenerateTone");
  static const gate::Rule& rule = RuleOf("TSPI_lineGenerateTone");
  return GateCall(rule, hdCall, 0, [&](CQuenfelTSPCall& call) {
    // dwNumTones gives the number of entries behind lpTones, and the gate compares neither with
    // the other nor with the tone mode.
    return callreq::GenerateTone(call, dwEndToEndID, dwToneMode, dwDuration, dwNumTones, lpTones);
  });
}

LONG CQuenfelTSP::TSPI_lineGetCallAddressID(HDRVCALL hdCall, LPDWORD lpdwAddressID) {
  HALVO_CALL_SCOPE("TSPI_lineGetCallAddressID");
  static const gate::Rule& rule = RuleOf("TSPI_lineGetCallAddressID");
  // As in lineGetNumAddressIDs, the call serves only to prove the handle. With one address per
  // line, its id is 0 for each call.
  return GateCall(rule, hdCall, 0, [&](CQuenfelTSPCall&) -> LONG {
    // Tested after the handle, so a stale call handle with a null pointer gets the row's answer
    // and not LINEERR_INVALPOINTER.
    if (!lpdwAddressID) return LINEERR_INVALPOINTER;
    *lpdwAddressID = 0;  // one address per line
    return 0;
  });
}

LONG CQuenfelTSP::TSPI_lineGetCallInfo(HDRVCALL hdCall, LPLINECALLINFO lpCallInfo) {
  HALVO_CALL_SCOPE("TSPI_lineGetCallInfo");
  static const gate::Rule& rule = RuleOf("TSPI_lineGetCallInfo");
  // The pointer is passed on unchecked. CopyPublishedCallInfo uses the same row, so a change to
  // that row affects both ways of answering.
  return GateCall(rule, hdCall, 0, [&](CQuenfelTSPCall& call) { return call.GetCallInfo(lpCallInfo); });
}

// A quick way to answer lineGetCallInfo without RunGate and without a trace scope. True means that
// the call has supplied the answer; false means that the caller must go through the full member.
bool CQuenfelTSP::CopyPublishedCallInfo(HDRVCALL hdCall, LPLINECALLINFO lpCallInfo, LONG* result) noexcept {
  // What the gate would refuse, and every handle it finds nothing for, goes
  // the gate's way and gets the gate's answer.
  static const gate::Rule& rule = RuleOf("TSPI_lineGetCallInfo");
  // RunGate is bypassed, so its service test has to be repeated here. Without it a call could
  // still be answered in a state in which the full member refuses.
  if (rule.outOfServiceRefused && !GateInService()) return false;
  // This lookup gives a bare pointer, unlike the shared_ptr of FindCall, so no share of the call
  // is held. Use it only within this function and do not store it.
  const CQuenfelTSPCall* call = gate::FindCallInSection(hdCall);
  // For an unknown handle the test stops at the null pointer, and *result is not written.
  return call != nullptr && call->CopyPublishedCallInfo(lpCallInfo, result);
}

LONG CQuenfelTSP::TSPI_lineGetCallStatus(HDRVCALL hdCall, LPLINECALLSTATUS lpCallStatus) {
  HALVO_CALL_SCOPE("TSPI_lineGetCallStatus");
  static const gate::Rule& rule = RuleOf("TSPI_lineGetCallStatus");
  // Unlike lineGetCallInfo, the status has no published shortcut in this group, so each query
  // takes the full gate.
  return GateCall(rule, hdCall, 0, [&](CQuenfelTSPCall& call) { return call.GetCallStatus(lpCallStatus); });
}

LONG CQuenfelTSP::TSPI_lineHold(DRV_REQUESTID dwRequestID, HDRVCALL hdCall) {
  HALVO_CALL_SCOPE("TSPI_lineHold");
  static const gate::Rule& rule = RuleOf("TSPI_lineHold");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    // Hold and its counterpart lineUnhold need only the call and the token; whether the call can
    // be held in its present state, beyond the row's own test, is decided behind callreq::Hold.
    return callreq::Hold(call, request);
  });
}

LONG CQuenfelTSP::TSPI_lineMonitorDigits(HDRVCALL hdCall, DWORD dwDigitModes) {
  HALVO_CALL_SCOPE("TSPI_lineMonitorDigits");
  static const gate::Rule& rule = RuleOf("TSPI_lineMonitorDigits");
  return GateCall(rule, hdCall, 0, [&](CQuenfelTSPCall& call) -> LONG {
    // The mode is tested first, so an unsupported mode on a conferenced call gets the mode's
    // refusal and not LINEERR_INVALCALLSTATE. That is why the conferenced test stands in this
    // lambda: as a flag in the row it would run before the lambda and win.
    const LONG refused = gate::MonitorDigitsModeResult(dwDigitModes);
    if (refused != 0) return refused;
    if (call.GetCtiCallState() == DWORD(gate::kConferencedState)) return LINEERR_INVALCALLSTATE;
    // Mode 0, no digits, passes the test too and reaches the call, which is how monitoring is
    // switched off.
    return call.SetMonitorDigitsMode(dwDigitModes);
  });
}

LONG CQuenfelTSP::TSPI_lineMonitorTones(HDRVCALL hdCall, DWORD dwToneListID, LPLINEMONITORTONE const lpToneList,
                                        DWORD dwNumEntries) {
  HALVO_CALL_SCOPE("TSPI_lineMonitorTones");
  static const gate::Rule& rule = RuleOf("TSPI_lineMonitorTones");
  return GateCall(rule, hdCall, 0,
                  [&](CQuenfelTSPCall& call) { return call.MonitorTones(dwToneListID, lpToneList, dwNumEntries); });
}

LONG CQuenfelTSP::TSPI_linePark(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, DWORD dwParkMode, LPCWSTR lpszDirAddress,
                                LPVARSTRING lpNonDirAddress) {
  HALVO_CALL_SCOPE("TSPI_linePark");
  static const gate::Rule& rule = RuleOf("TSPI_linePark");
  // Park mode, directed address and the buffer for a non-directed one are all handed on; which of
  // the two addresses counts depends on the mode and is not sorted out here.
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    return callreq::Park(call, request, dwParkMode, lpszDirAddress, lpNonDirAddress);
  });
}

LONG CQuenfelTSP::TSPI_linePrepareAddToConference(DRV_REQUESTID dwRequestID, HDRVCALL hdConfCall,
                                                  HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall,
                                                  LPLINECALLPARAMS const lpCallParams) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_linePrepareAddToConference(0x%08X)", HandleText(hdConfCall));
  static const gate::Rule& rule = RuleOf("TSPI_linePrepareAddToConference");
  // Here the conference is the gated call, the other way round from lineAddToConference. A bad
  // hdConfCall therefore gets the row's invalid result, and there is no second handle to look up
  // because the consultation call is only now being created.
  return GateCall(rule, hdConfCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    return callreq::PrepareAddToConference(call, request, htConsultCall, lphdConsultCall, lpCallParams);
  });
}

LONG CQuenfelTSP::TSPI_lineRedirect(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress,
                                    DWORD dwCountryCode) {
  HALVO_CALL_SCOPE("TSPI_lineRedirect");
  static const gate::Rule& rule = RuleOf("TSPI_lineRedirect");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    // Same parameters as a blind transfer but a different row and a different request, so the
    // row's state tests can differ between the two.
    return callreq::Redirect(call, request, lpszDestAddress, dwCountryCode);
  });
}

LONG CQuenfelTSP::TSPI_lineRemoveFromConference(DRV_REQUESTID dwRequestID, HDRVCALL hdCall) {
  HALVO_CALL_SCOPE("TSPI_lineRemoveFromConference");
  static const gate::Rule& rule = RuleOf("TSPI_lineRemoveFromConference");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) -> LONG {
    // The usual test is reversed: the call must be conferenced, state 21, and have its participant
    // handle. The row must therefore not refuse conferenced calls, or no removal could ever get
    // this far. The cast fits the signed state that the rule functions take.
    const LONG refused = gate::RemoveFromConferenceResult(int32_t(call.GetCtiCallState()),
                                                          call.GetConfParticipantCallHandle().IsSet());
    if (refused != 0) return refused;
    scope.Trace(kLevelDetailed, "call to  be removed from conference=0x%x", HandleText(hdCall));
    return callreq::RemoveFromConference(call, request);
  });
}

// The unnamed line handle is not used; the line follows from the call that hdCall names.
LONG CQuenfelTSP::TSPI_lineSetupConference(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HDRVLINE,
                                           HTAPICALL htConfCall, LPHDRVCALL lphdConfCall, HTAPICALL htConsultCall,
                                           LPHDRVCALL lphdConsultCall, DWORD dwNumParties,
                                           LPLINECALLPARAMS const lpCallParams) {
  HALVO_CALL_SCOPE("TSPI_lineSetupConference");
  static const gate::Rule& rule = RuleOf("TSPI_lineSetupConference");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    // The conference pair comes before the consultation pair. Both have the same types, so
    // swapping them would compile and give TAPI the wrong handle for each call.
    return callreq::SetupConference(call, request, htConfCall, lphdConfCall, htConsultCall, lphdConsultCall, dwNumParties,
                                lpCallParams);
  });
}

LONG CQuenfelTSP::TSPI_lineSetupTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HTAPICALL htConsultCall,
                                         LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams) {
  HALVO_CALL_SCOPE("TSPI_lineSetupTransfer");
  static const gate::Rule& rule = RuleOf("TSPI_lineSetupTransfer");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    // This creates the consultation call whose handle the application later passes to
    // lineCompleteTransfer as hdConsultCall.
    return callreq::SetupTransfer(call, request, htConsultCall, lphdConsultCall, lpCallParams);
  });
}

LONG CQuenfelTSP::TSPI_lineUnhold(DRV_REQUESTID dwRequestID, HDRVCALL hdCall) {
  HALVO_CALL_SCOPE("TSPI_lineUnhold");
  static const gate::Rule& rule = RuleOf("TSPI_lineUnhold");
  return GateCall(rule, hdCall, dwRequestID, [&](CQuenfelTSPCall& call, TapiRequestToken& request) {
    // The reverse of lineHold, with its own row, so the conditions for the two can be set
    // separately.
    return callreq::Unhold(call, request);
  });
}

// ---- line features ------------------------------------------------------------

LONG CQuenfelTSP::TSPI_lineDevSpecific(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwAddressID,
                                       HDRVCALL hdCall, LPVOID lpParams, DWORD dwSize) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineDevSpecific(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineDevSpecific");
  // Only the line handle is checked. hdCall goes on as the raw handle it came as, so the line must
  // look it up before use and cope with one that names nothing.
  return GateLine(rule, hdLine, dwRequestID, [&](CQuenfelTSPLine& line, TapiRequestToken& request) {
    scope.Trace(kLevelDetailed, "LineHandle=0x%08X,LineDir=%s", HandleText(hdLine), line.GetDirn());
    return line.DevSpecific(request, dwAddressID, hdCall, lpParams, dwSize);
  });
}

LONG CQuenfelTSP::TSPI_lineDevSpecificFeature(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwFeature,
                                              LPVOID lpParams, DWORD dwSize) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineDevSpecificFeature(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineDevSpecificFeature");
  return GateLine(rule, hdLine, dwRequestID, [&](CQuenfelTSPLine& line, TapiRequestToken& request) {
    // The meaning of the parameter block depends on dwFeature, so its pointer and size are passed
    // on unread.
    return line.DevSpecificFeature(request, dwFeature, lpParams, dwSize);
  });
}

LONG CQuenfelTSP::TSPI_lineForward(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD bAllAddresses,
                                   DWORD dwAddressID, LPLINEFORWARDLIST const lpForwardList) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineForward(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineForward");
  return GateLine(rule, hdLine, dwRequestID, [&](CQuenfelTSPLine& line, TapiRequestToken& request) {
    // bAllAddresses is a flag carried in a DWORD next to the address id, so mind the order of the
    // two. The list is passed on as received, null included.
    return line.Forward(request, bAllAddresses, dwAddressID, lpForwardList);
  });
}

LONG CQuenfelTSP::TSPI_lineGetID(HDRVLINE hdLine, DWORD dwAddressID, HDRVCALL hdCall, DWORD dwSelect,
                                 LPVARSTRING lpDeviceID, LPCWSTR lpszDeviceClass) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineGetID(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineGetID");
  return GateLine(rule, hdLine, 0, [&](CQuenfelTSPLine& line) {
    // hdCall is passed on unverified, as in lineDevSpecific. In TAPI dwSelect tells whether the
    // line, the address or the call is meant, so the line has to judge whether the call handle
    // matters.
    return line.GetID(dwAddressID, hdCall, dwSelect, lpDeviceID, lpszDeviceClass);
  });
}

LONG CQuenfelTSP::TSPI_lineUnpark(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwAddressID, HTAPICALL htCall,
                                  LPHDRVCALL lphdCall, LPCWSTR lpszDestAddress) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineUnpark(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineUnpark");
  // Unpark starts from a line, not from a call, because the parked call has no handle here yet. As
  // in lineMakeCall, htCall is TAPI's handle and lphdCall receives the provider's.
  return GateLine(rule, hdLine, dwRequestID, [&](CQuenfelTSPLine& line, TapiRequestToken& request) {
    return line.Unpark(request, dwAddressID, htCall, lphdCall, lpszDestAddress);
  });
}
