/*
 * Passes TAPI's call requests on to the line that owns the call. Each request function takes hold
 * of that line first, in many cases checks the call's CTI handle, and then gives the line the
 * call's index or handle together with the request's data. For drops, digits and tones the call is
 * told before the line is asked, and told again if the line did not take the request. The fired
 * no-answer timer joins the same drop path as TAPI's own drop, but with an empty token.
 */
#include "provider/lines/features/CallRequestEntry.h"

#include <cstddef>
#include <memory>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/CallStateTables.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"

using halvo::calls::kCtiOnhold;

namespace callreq {

namespace {

// The line that owns the call, held for the request; null once the call is
// cut off from it.
std::shared_ptr<CQuenfelTSPLine> LineOf(const CQuenfelTSPCall& call) {
  // An empty pointer and a line of another class both come out of the cast as null, so callers
  // need one test for either.
  return std::dynamic_pointer_cast<CQuenfelTSPLine>(call.HoldLine());
}

// The no-answer time-out of an application's call parameters, read only
// when the structure it gave is long enough to hold it.
bool NoAnswerTimeoutOf(const LINECALLPARAMS* params, DWORD* seconds) {
  // On every false return the output is left untouched, so the caller must not use it.
  if (params == nullptr) return false;
  // The first byte past the field. Were the field at offset 200, a dwTotalSize of 203 would be
  // refused and 204 accepted, so a field that is only partly there is not read.
  constexpr DWORD kEnd = offsetof(LINECALLPARAMS, dwNoAnswerTimeout) + sizeof(DWORD);
  if (params->dwTotalSize < kEnd) return false;
  *seconds = params->dwNoAnswerTimeout;
  return true;
}

// A consultation that went out starts the call's no-answer time-out.
LONG KeepNoAnswerTimeout(CQuenfelTSPCall& call, LONG result, const LINECALLPARAMS* params) {
  DWORD seconds = 0;
  // A positive result is TAPI's sign of an asynchronous request under way. On 0 or an error the
  // call's time-out is not touched, since no consultation is waiting for an answer.
  if (result > 0 && NoAnswerTimeoutOf(params, &seconds)) call.SetNoAnswerTimeout(seconds);
  return result;
}

}  // namespace

// Declares the variable line in the caller's scope and may return from the caller, so it stands
// once, at the top of a function's body. The shared pointer keeps the line alive until that
// function returns.
#define HALVO_LINE_OF(call)                           \
  std::shared_ptr<CQuenfelTSPLine> line = LineOf(call); \
  if (!line) return LINEERR_INVALCALLHANDLE

// The line is looked up first, so a cut-off call answers LINEERR_INVALCALLHANDLE whatever state
// its CTI handle is in. Any nonzero answer of the handle check becomes the request's result.
#define HALVO_LINE_AND_HANDLE_OF(call)                    \
  HALVO_LINE_OF(call);                                    \
  if (const LONG refused = (call).CheckCtiHandle()) return refused

LONG Dial(CQuenfelTSPCall& call, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode) {
  HALVO_LINE_AND_HANDLE_OF(call);
  return line->Dial(call.GetCallIndex(), request, destAddress, countryCode);
}

namespace {

// The drop of a call, for TAPI's request or the provider's own (an empty
// token); wentOut: the request left for the server.
LONG DropCall(CQuenfelTSPCall& call, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size, bool* wentOut) {
  *wentOut = false;
  HALVO_LINE_OF(call);
  // The call may end the request at once; else the request family takes it on.
  bool send = false;
  // The returned value is the request's result only while send stays false; once BeginDrop sets
  // send, the line's result counts instead.
  const LONG early = call.BeginDrop(request, &send);
  if (!send) return early;
  const LONG result = line->Drop(call.GetCallIndex(), request, userUserInfo, size);
  // BeginDrop has already opened the drop on the call, so a negative result must be reported back
  // to it through DropNotSent. Zero and positive results count as sent.
  if (result < 0) {
    call.DropNotSent();
  } else {
    *wentOut = true;
  }
  return result;
}

}  // namespace

LONG Drop(CQuenfelTSPCall& call, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size) {
  // TAPI needs only the result; whether the request left matters to DisconnectNoAnswer alone.
  bool wentOut = false;
  return DropCall(call, request, userUserInfo, size, &wentOut);
}

LONG Hold(CQuenfelTSPCall& call, TapiRequestToken& request) {
  HALVO_LINE_AND_HANDLE_OF(call);
  return line->Hold(call.GetCallIndex(), request);
}

LONG Unhold(CQuenfelTSPCall& call, TapiRequestToken& request) {
  HALVO_LINE_AND_HANDLE_OF(call);
  return line->Unhold(call.GetCallIndex(), request);
}

// An offered call may be answered before the server named its leg.
LONG Answer(CQuenfelTSPCall& call, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size) {
  HALVO_LINE_OF(call);
  return line->Answer(call.GetCallIndex(), request, userUserInfo, size);
}

LONG Accept(CQuenfelTSPCall& call, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size) {
  HALVO_LINE_AND_HANDLE_OF(call);
  return line->Accept(call.GetCallIndex(), request, userUserInfo, size);
}

LONG Redirect(CQuenfelTSPCall& call, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode) {
  HALVO_LINE_AND_HANDLE_OF(call);
  return line->Redirect(call.GetCallIndex(), request, destAddress, countryCode);
}

LONG BlindTransfer(CQuenfelTSPCall& call, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode) {
  HALVO_LINE_AND_HANDLE_OF(call);
  return line->BlindTransfer(call.GetCallIndex(), request, destAddress, countryCode);
}

LONG Park(CQuenfelTSPCall& call, TapiRequestToken& request, DWORD parkMode, LPCWSTR dirAddress,
          LPVARSTRING nonDirAddress) {
  HALVO_LINE_AND_HANDLE_OF(call);
  return line->Park(call.GetCallIndex(), request, parkMode, dirAddress, nonDirAddress);
}

LONG CompleteTransfer(CQuenfelTSPCall& call, TapiRequestToken& request, CQuenfelTSPCall* consultCall) {
  HALVO_LINE_OF(call);
  return line->DirectTransfer(call.GetCallIndex(), request, consultCall);
}

LONG Join(CQuenfelTSPCall& call, TapiRequestToken& request, CQuenfelTSPCall* consultCall, HTAPICALL htConfCall,
          LPHDRVCALL lphdConfCall) {
  HALVO_LINE_AND_HANDLE_OF(call);
  return line->Join(call.GetCallIndex(), request, consultCall, htConfCall, lphdConfCall);
}

LONG SetupConference(CQuenfelTSPCall& call, TapiRequestToken& request, HTAPICALL htConfCall, LPHDRVCALL lphdConfCall,
                     HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall, DWORD numParties,
                     const LINECALLPARAMS* callParams) {
  HALVO_LINE_OF(call);
  const LONG result = line->SetupConference(call.GetCallIndex(), request, htConfCall, lphdConfCall, htConsultCall,
                                            lphdConsultCall, numParties, callParams);
  // The time-out is kept on the call the request was made on, not on a consult call, which the
  // line is only given handles for here.
  return KeepNoAnswerTimeout(call, result, callParams);
}

LONG PrepareAddToConference(CQuenfelTSPCall& call, TapiRequestToken& request, HTAPICALL htConsultCall,
                            LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams) {
  HALVO_LINE_AND_HANDLE_OF(call);
  const LONG result =
      line->PrepareAddToConference(call.GetCallIndex(), request, htConsultCall, lphdConsultCall, callParams);
  return KeepNoAnswerTimeout(call, result, callParams);
}

LONG SetupTransfer(CQuenfelTSPCall& call, TapiRequestToken& request, HTAPICALL htConsultCall,
                   LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams) {
  HALVO_LINE_AND_HANDLE_OF(call);
  const LONG result = line->SetupTransfer(call.GetCallIndex(), request, htConsultCall, lphdConsultCall, callParams);
  return KeepNoAnswerTimeout(call, result, callParams);
}

LONG AddToConference(CQuenfelTSPCall& confCall, TapiRequestToken& request, CQuenfelTSPCall* consultCall) {
  HALVO_LINE_OF(confCall);
  // Must come before the state is read below, because that read already goes through the pointer.
  if (!CQuenfelTSPCall::checkSignature(consultCall)) return LINEERR_INVALCONSULTCALLHANDLE;
  // A consult call on hold is joined with the conference instead.
  if (consultCall->GetCtiCallState() == kCtiOnhold) {
    // The roles are swapped: the consult call is the one acted on and the conference is its
    // partner. No handles are passed for a new conference call, since the conference already
    // exists.
    return line->Join(consultCall->GetCallIndex(), request, &confCall, nullptr, nullptr);
  }
  return line->AddToConference(confCall.GetCallIndex(), request, consultCall);
}

LONG RemoveFromConference(CQuenfelTSPCall& call, TapiRequestToken& request) {
  HALVO_LINE_OF(call);
  std::shared_ptr<CQuenfelTSPCall> parent = call.GetConfParentCall();
  // Covers a missing parent as well as a bad one. The parent only decides whether the request may
  // go on; the line is given just the call's own index.
  if (!CQuenfelTSPCall::checkSignature(parent.get())) {
    OVQScope scope("callreq::RemoveFromConference()", kCategoryGeneral);
    scope.Error("m_ConfParentCall is either NULL OR invalid signature");
    return LINEERR_OPERATIONFAILED;
  }
  return line->RemoveFromConference(call.GetCallIndex(), request);
}

LONG GenerateDigits(CQuenfelTSPCall& call, DWORD endToEndId, DWORD digitMode, LPCWSTR digits, DWORD duration) {
  HALVO_LINE_OF(call);
  if (const LONG refused = call.BeginDigitGeneration(endToEndId, digits)) return refused;
  const LONG result = line->GenerateDigits(call.GetCtiCallHandle(), digitMode, digits, duration);
  // There is no token here, so 0 is the only success. Any other result closes the generation that
  // BeginDigitGeneration opened, or the call would still count it as running.
  if (result != 0) call.DigitGenerationNotStarted();
  return result;
}

LONG GenerateTone(CQuenfelTSPCall& call, DWORD endToEndId, DWORD toneMode, DWORD, DWORD, const LINEGENERATETONE*) {
  HALVO_LINE_OF(call);
  // Tested before the generation is opened, so a refused mode leaves nothing to undo. The unnamed
  // parameters describe custom tones, which a beep does not need.
  if (toneMode != LINETONEMODE_BEEP) return LINEERR_INVALTONEMODE;
  call.BeginToneGeneration(endToEndId);
  const LONG result = line->GenerateTone(call.GetCtiCallHandle(), halvo::calls::kCtiToneBeep);
  if (result != 0) call.ToneGenerationNotStarted();
  return result;
}

LONG Close(CQuenfelTSPCall& call) {
  if (!call.BeginClose()) return LINEERR_INVALCALLSTATE;
  // Every request still outstanding on the call ends before the close.
  call.EndOutstandingRequests();
  std::shared_ptr<CQuenfelTSPLine> line = LineOf(call);
  // A call that has lost its line still closes with success: its requests have ended and there is
  // no line left to ask.
  if (!line) return 0;
  const LONG result = line->CloseCall(call.GetCallIndex());
  if (result < 0) {
    OVQScope scope("callreq::Close()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "Failed. returning 0x%08X", unsigned(result));
  }
  return result;
}

void DisconnectNoAnswer(CQuenfelTSPCall& call) {
  // Set before the drop is tried, so that the flag is already there if the disconnect is reported
  // while the drop is being handled.
  call.SetNoAnswerDisconnect(true);
  // The provider's own request: TAPI never hears of it.
  TapiRequestToken none;
  // The drop's result cannot replace this flag, because BeginDrop may end the request early with a
  // result that is no error although nothing was sent.
  bool wentOut = false;
  DropCall(call, none, nullptr, 0, &wentOut);
  // Nothing went out: the call was not dropped for want of an answer, so
  // the application's own drop must go to the server as usual.
  if (!wentOut) call.SetNoAnswerDisconnect(false);
}

bool NoAnswerTimerFired(halvo::LiveHandle handle) {
  OVQScope scope("callreq::NoAnswerTimerFired()", kCategoryGeneral);
  // The timer carries a handle and not a pointer, so a call that went before the worker ran is
  // simply not found. The shared pointer then keeps the call alive through the drop.
  std::shared_ptr<CQuenfelTSPCall> call = halvo::calls::FindLiveCall(handle);
  if (!call) {
    scope.Error("Invalid call handle=0x%08X", unsigned(handle));
    return false;
  }
  using namespace halvo::calls;
  const DWORD state = call->GetCtiCallState();
  // The call may have been answered or ended between the timer firing and this check. That is an
  // ordinary outcome, so it returns false without an error trace.
  if (state != kCtiDialtone && state != kCtiDialing && state != kCtiRingback && state != kCtiProceeding) return false;
  DisconnectNoAnswer(*call);
  // True says that the drop was tried, not that it reached the server.
  return true;
}

}  // namespace callreq
