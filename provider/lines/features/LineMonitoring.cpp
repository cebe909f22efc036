// Monitoring a call of another line of the provider: the application names
// the target line by its permanent id, and the first connected call there
// that is not in use elsewhere is monitored from this line, through a new
// call of this line that stands for the session.
#include <memory>
#include <string>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CallStateTables.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/port/ICtiCompletion.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/GlobalCallHandleRequest.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"

using halvo::features::RecordView;

namespace {

constexpr DWORD kModeVersion = kExtVersionB_0;
constexpr DWORD kCallOriginMonitoring = 4;
constexpr DWORD kCategoryMonitoring = 0x400;

// The start of a monitoring session. A session the server refused or never
// answered has no call: the call announced for it goes idle before the
// request ends. The token is shared with the step that sends the request,
// which ends it when the request cannot leave.
class StartMonitoringCompletion : public ICtiCompletion {
 public:
  StartMonitoringCompletion(std::shared_ptr<TapiRequestToken> token, std::weak_ptr<CQuenfelTSPLine> line,
                            halvo::LiveHandle call)
      : m_Token(std::move(token)), m_Line(std::move(line)), m_Call(call) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override { m_Token->Complete(0); }
  void Failed(DWORD ctiError) override { Refused(ctiError); }
  void Abandoned(CtiAbandonReason reason) override { Refused(CtiAbandonResult(reason)); }

 private:
  void Refused(DWORD ctiError) {
    if (std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock()) line->AbandonMonitoringCall(m_Call);
    m_Token->Complete(MapCtiErrorOr(ctiError, LINEERR_INVALLINESTATE));
  }

  std::shared_ptr<TapiRequestToken> m_Token;
  std::weak_ptr<CQuenfelTSPLine> m_Line;
  halvo::LiveHandle m_Call;
};

}  // namespace

LONG CQuenfelTSPLine::DevSpecificStartMonitoring(TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificStartMonitoring()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "inside of QLDST_START_CALL_MONITORING");
  const RecordView record(params, size);
  if (GetDeviceType() == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
  using M = halvo::features::records::StartCallMonitoring;
  const DWORD permLineId = record.Dword(M::permanentLineId);
  const DWORD mode = record.Dword(M::monitorMode);
  const DWORD tone = record.Dword(M::tone);
  const DWORD version = GetExtVersion() & kExtVersionMask;
  if (version < kModeVersion && static_cast<int32_t>(mode) > 1) {
    scope.Error("Mode unavailable : Ver = 0x%08X, mode = %u", version, mode);
    return LINEERR_OPERATIONUNAVAIL;
  }
  // Only a line of this provider that an application holds open may be
  // monitored; the server's rights for the user remain the authority.
  const std::shared_ptr<CQuenfelTSPLine> target = m_LineList ? m_LineList->FindLineByPermLineId(permLineId) : nullptr;
  if (target == nullptr || !target->IsOpen()) {
    scope.Error("Unable to find line object: m_TAPIPermanentLineID=0x%08X", permLineId);
    return LINEERR_OPERATIONFAILED;
  }
  // GetCalls lists the calls by slot, lowest first.
  for (const std::shared_ptr<CQuenfelTSPCall>& call : target->GetCallList().GetCalls()) {
    if (call == nullptr || call->GetCtiCallState() != halvo::calls::kCtiConnected || call->IsRemoteInUse()) continue;
    return SendStartMonitoringReq(request, *target, *call, mode, tone);
  }
  scope.Error("No CtiConnectedState call on line = %08X", permLineId);
  return LINEERR_OPERATIONFAILED;
}

LONG CQuenfelTSPLine::SendStartMonitoringReq(TapiRequestToken& request, CQuenfelTSPLine& target,
                                             CQuenfelTSPCall& call, DWORD mode, DWORD tone) {
  OVQScope scope("CQuenfelTSPLine::SendStartMonitoringReq()", kCategoryMonitoring);
  scope.Trace(kLevelDetailed, "line id=0x%08X mode = %d", GetCtiLineHandle().lineId, int(mode));
  ICtiRequestPort* port = RequestPort();
  if (port == nullptr) {
    scope.Error("Could not allocate a global call handle for monitoring call");
    return LINEERR_OPERATIONFAILED;
  }
  std::string deviceName;
  if (std::shared_ptr<ILineDevice> device = target.GetDevice()) deviceName = device->GetDeviceName();
  // Built once the global call handle has come, from what is known now.
  GlobalCallBuilder build = [line = GetCtiLineHandle(), dn = std::string(GetDirn()),
                             targetDn = std::string(target.GetDirn()), leg = call.GetCtiCallHandle().callLegId,
                             deviceName, mode, tone](const CtiGlobalCallHandle& global, CtiRequest* message) {
    return BuildLineCallStartMonitoringRequest(line, global, dn.c_str(), targetDn.c_str(), leg, deviceName.c_str(),
                                               mode, tone, message);
  };
  const DRV_REQUESTID id = request.Id();
  request.BindTo(GetHandle());
  auto token = std::make_shared<TapiRequestToken>(std::move(request));
  std::weak_ptr<CQuenfelTSPLine> line = weak_from_this();
  const DWORD sent =
      SendForGlobalCallHandle(*port, [line, token, build](const CtiGlobalCallHandle* global, DWORD ctiError) {
        // A line gone ended the request (it was bound to the line).
        if (std::shared_ptr<CQuenfelTSPLine> owner = line.lock()) {
          owner->SendStartMonitoringWithHandle(token, global, ctiError, build);
        }
      });
  if (sent != 0) {
    // The token goes with the completion unrun: the export answers the error.
    scope.Error("Could not allocate a global call handle for monitoring call: 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(id);
}

void CQuenfelTSPLine::SendStartMonitoringWithHandle(const std::shared_ptr<TapiRequestToken>& token,
                                                    const CtiGlobalCallHandle* global, DWORD ctiError,
                                                    const GlobalCallBuilder& build) {
  OVQScope scope("CQuenfelTSPLine::SendStartMonitoringWithHandle()", kCategoryMonitoring);
  // The line's close ended it while the handle was on its way.
  if (!token->Pending()) return;
  if (global == nullptr) {
    scope.Error("Could not allocate a global call handle for monitoring call: 0x%08X", ctiError);
    token->Complete(LINEERR_OPERATIONFAILED);
    return;
  }
  std::shared_ptr<CQuenfelTSPCall> monitoring = m_CallList->GetNewCall();
  if (monitoring == nullptr) {
    scope.Error("Unable to allocate call. Closing line.");
    token->Complete(LINEERR_NOMEM);
    return;
  }
  // The server's new-call event for the session finds this call by its
  // global handle and origin, and adopts it instead of making another.
  monitoring->SetCtiCallOrigin(kCallOriginMonitoring);
  monitoring->SetTapiCallID(*global);
  monitoring->SetCtiGlobalCallHandle(*global);
  monitoring->SetMonitoringCall(true);
  FireNewCall(*monitoring);

  CtiRequest message;
  DWORD sent = build(*global, &message);
  if (sent == 0) {
    ICtiRequestPort* port = RequestPort();
    sent = port != nullptr ? port->Send(std::move(message), std::make_unique<StartMonitoringCompletion>(
                                                                token, weak_from_this(), monitoring->GetLiveHandle()))
                           : kResultNoLink;
  }
  if (sent == 0) return;
  scope.Error("CtiLineCallStartMonitoring() return 0x%08X", sent);
  AbandonAnnouncedCall(*monitoring);
  token->Complete(LINEERR_OPERATIONFAILED);
}

void CQuenfelTSPLine::AbandonMonitoringCall(halvo::LiveHandle handle) {
  OVQScope scope("CQuenfelTSPLine::AbandonMonitoringCall()", kCategoryMonitoring);
  std::shared_ptr<CQuenfelTSPCall> call = FindCall(reinterpret_cast<HDRVCALL>(handle));
  if (call == nullptr) {
    scope.Trace(kLevelDetailed, "the monitoring call is gone already");
    return;
  }
  AbandonAnnouncedCall(*call);
}

void CQuenfelTSPLine::AbandonAnnouncedCall(CQuenfelTSPCall& call) {
  OVQScope scope("CQuenfelTSPLine::AbandonAnnouncedCall()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "Faking an Idle call state.");
  call.CallStateEvent(halvo::calls::kCtiIdle, halvo::calls::kCauseTempFailure, halvo::calls::kReasonProviderMade, false, 0, false, false, false);
  call.ClearCtiCallHandle();
}
