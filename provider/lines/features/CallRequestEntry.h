#pragma once
// The TSPI call requests as the gate hands them over, with the call it
// found: the call's own side of each (its CTI handle, a drop or close
// already under way, one generation at a time), then the line's request
// family, which checks the line's rules and sends. A call cut off from its
// line answers LINEERR_INVALCALLHANDLE.
#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/Tspi.h"
#include "platform/tapi/VarStruct.h"
#include "provider/foundation/LiveObjectRegistry.h"

class CQuenfelTSPCall;

namespace callreq {

LONG Dial(CQuenfelTSPCall& call, DRV_REQUESTID requestId, LPCWSTR destAddress, DWORD countryCode);
LONG Drop(CQuenfelTSPCall& call, DRV_REQUESTID requestId, LPCSTR userUserInfo, DWORD size);
LONG Hold(CQuenfelTSPCall& call, DRV_REQUESTID requestId);
LONG Unhold(CQuenfelTSPCall& call, DRV_REQUESTID requestId);
LONG Answer(CQuenfelTSPCall& call, DRV_REQUESTID requestId, LPCSTR userUserInfo, DWORD size);
LONG Accept(CQuenfelTSPCall& call, DRV_REQUESTID requestId, LPCSTR userUserInfo, DWORD size);
LONG Redirect(CQuenfelTSPCall& call, DRV_REQUESTID requestId, LPCWSTR destAddress, DWORD countryCode);
LONG BlindTransfer(CQuenfelTSPCall& call, DRV_REQUESTID requestId, LPCWSTR destAddress, DWORD countryCode);
LONG Park(CQuenfelTSPCall& call, DRV_REQUESTID requestId, DWORD parkMode, LPCWSTR dirAddress,
          LPVARSTRING nonDirAddress);
// A transfer completed straight to the consult call.
LONG CompleteTransfer(CQuenfelTSPCall& call, DRV_REQUESTID requestId, CQuenfelTSPCall* consultCall);
LONG Join(CQuenfelTSPCall& call, DRV_REQUESTID requestId, CQuenfelTSPCall* consultCall, HTAPICALL htConfCall,
          LPHDRVCALL lphdConfCall);
LONG SetupConference(CQuenfelTSPCall& call, DRV_REQUESTID requestId, HTAPICALL htConfCall, LPHDRVCALL lphdConfCall,
                     HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall, DWORD numParties,
                     const LINECALLPARAMS* callParams);
LONG PrepareAddToConference(CQuenfelTSPCall& call, DRV_REQUESTID requestId, HTAPICALL htConsultCall,
                            LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams);
LONG SetupTransfer(CQuenfelTSPCall& call, DRV_REQUESTID requestId, HTAPICALL htConsultCall,
                   LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams);
// On the conference call, with the consult call to add.
LONG AddToConference(CQuenfelTSPCall& confCall, DRV_REQUESTID requestId, CQuenfelTSPCall* consultCall);
LONG RemoveFromConference(CQuenfelTSPCall& call, DRV_REQUESTID requestId);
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
