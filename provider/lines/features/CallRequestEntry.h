#pragma once
// The TSPI call requests as the gate hands them over, with the call it
// found and the request's token: the call's own side of each (its CTI
// handle, a drop or close already under way, one generation at a time),
// then the line's request family, which checks the line's rules and sends.
// The token is moved on only when the request leaves, so one refused on the
// way is left to the gate, which withdraws its id. A call cut off from its
// line answers LINEERR_INVALCALLHANDLE.
#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/Tspi.h"
#include "platform/tapi/VarStruct.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/foundation/LiveObjectRegistry.h"

class CQuenfelTSPCall;

namespace callreq {

LONG Dial(CQuenfelTSPCall& call, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode);
LONG Drop(CQuenfelTSPCall& call, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size);
LONG Hold(CQuenfelTSPCall& call, TapiRequestToken& request);
LONG Unhold(CQuenfelTSPCall& call, TapiRequestToken& request);
LONG Answer(CQuenfelTSPCall& call, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size);
LONG Accept(CQuenfelTSPCall& call, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size);
LONG Redirect(CQuenfelTSPCall& call, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode);
LONG BlindTransfer(CQuenfelTSPCall& call, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode);
LONG Park(CQuenfelTSPCall& call, TapiRequestToken& request, DWORD parkMode, LPCWSTR dirAddress,
          LPVARSTRING nonDirAddress);
// A transfer completed straight to the consult call.
LONG CompleteTransfer(CQuenfelTSPCall& call, TapiRequestToken& request, CQuenfelTSPCall* consultCall);
LONG Join(CQuenfelTSPCall& call, TapiRequestToken& request, CQuenfelTSPCall* consultCall, HTAPICALL htConfCall,
          LPHDRVCALL lphdConfCall);
LONG SetupConference(CQuenfelTSPCall& call, TapiRequestToken& request, HTAPICALL htConfCall, LPHDRVCALL lphdConfCall,
                     HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall, DWORD numParties,
                     const LINECALLPARAMS* callParams);
LONG PrepareAddToConference(CQuenfelTSPCall& call, TapiRequestToken& request, HTAPICALL htConsultCall,
                            LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams);
LONG SetupTransfer(CQuenfelTSPCall& call, TapiRequestToken& request, HTAPICALL htConsultCall,
                   LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams);
// On the conference call, with the consult call to add.
LONG AddToConference(CQuenfelTSPCall& confCall, TapiRequestToken& request, CQuenfelTSPCall* consultCall);
LONG RemoveFromConference(CQuenfelTSPCall& call, TapiRequestToken& request);
LONG GenerateDigits(CQuenfelTSPCall& call, DWORD endToEndId, DWORD digitMode, LPCWSTR digits, DWORD duration);
LONG GenerateTone(CQuenfelTSPCall& call, DWORD endToEndId, DWORD toneMode, DWORD duration, DWORD numTones,
                  const LINEGENERATETONE* tones);
// TAPI closes the call: its outstanding requests end first, then the line
// closes the call's leg. 0; LINEERR_INVALCALLSTATE for a second close.
LONG Close(CQuenfelTSPCall& call);

// The provider's drop for want of an answer (its internal request id):
// DISCONNECTED then reports no answer.
void DisconnectNoAnswer(CQuenfelTSPCall& call);
// The worker of a fired no-answer timer (event thread): drops the call of
// the handle when it is live and still dialling, ringing back or proceeding.
bool NoAnswerTimerFired(halvo::LiveHandle call);

}  // namespace callreq
