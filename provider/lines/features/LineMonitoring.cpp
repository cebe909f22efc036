// Monitoring a call of another line of the provider: the application names
// the target line by its permanent id, and the first connected call there
// that is not in use elsewhere is monitored from this line, through a new
// call of this line that stands for the session.
#include <memory>
#include <mutex>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CallStateTables.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"

using halvo::features::RecordView;

namespace {

constexpr DWORD kModeVersion = kExtVersionB_0;
constexpr DWORD kCallOriginMonitoring = 4;
constexpr DWORD kCategoryMonitoring = 0x400;

}  // namespace

LONG CQuenfelTSPLine::DevSpecificStartMonitoring(DRV_REQUESTID requestId, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificStartMonitoring()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "inside of QLDST_START_CALL_MONITORING");
  const RecordView record(params, size);
  if (GetDeviceType() == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
  const DWORD permLineId = record.Dword(8);
  const DWORD mode = record.Dword(12);
  const DWORD tone = record.Dword(16);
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
    const LONG result = SendStartMonitoringReq(requestId, *target, *call, mode, tone);
    return result != 0 ? result : static_cast<LONG>(requestId);
  }
  scope.Error("No CtiConnectedState call on line = %08X", permLineId);
  return LINEERR_OPERATIONFAILED;
}

LONG CQuenfelTSPLine::SendStartMonitoringReq(DRV_REQUESTID requestId, CQuenfelTSPLine& target, CQuenfelTSPCall& call,
                                             DWORD mode, DWORD tone) {
  OVQScope scope("CQuenfelTSPLine::SendStartMonitoringReq()", kCategoryMonitoring);
  scope.Trace(kLevelDetailed, "line id=0x%08X mode = %d", GetCtiLineHandle().lineId, int(mode));
  CtiGlobalCallHandle global;
  if (m_CtiInterface == nullptr || m_CtiInterface->SendAllocateGlobalCallHandleRequest(&global) != 0) {
    scope.Error("Could not allocate a global call handle for monitoring call");
    return LINEERR_OPERATIONFAILED;
  }
  std::shared_ptr<CQuenfelTSPCall> monitoring = m_CallList->GetNewCall();
  if (monitoring == nullptr) {
    scope.Error("Unable to allocate call. Closing line.");
    return LINEERR_NOMEM;
  }
  // The server's new-call event for the session finds this call by its
  // global handle and origin, and adopts it instead of making another.
  monitoring->SetCtiCallOrigin(kCallOriginMonitoring);
  monitoring->SetTapiCallID(global);
  monitoring->SetCtiGlobalCallHandle(global);
  monitoring->SetMonitoringCall(true);
  FireNewCall(*monitoring);

  std::string deviceName;
  if (std::shared_ptr<ILineDevice> device = target.GetDevice()) deviceName = device->GetDeviceName();
  CtiRequestContext context;
  context.words[0] = monitoring->GetLiveHandle();
  const CtiCallHandle monitored = call.GetCtiCallHandle();
  DWORD sent = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    AddRequestID(requestId);
    sent = m_CtiInterface->CtiLineCallStartMonitoring(static_cast<int32_t>(requestId), GetCtiLineHandle(), global,
                                                      GetDirn(), target.GetDirn(), monitored.callLegId,
                                                      deviceName.c_str(), mode, tone, context);
    if (static_cast<int32_t>(sent) < 0) FindAndRemoveRequestID(requestId);
  }
  if (static_cast<int32_t>(sent) < 0) {
    scope.Error("CtiLineCallStartMonitoring() return 0x%08X", sent);
    AbandonAnnouncedCall(*monitoring);
    return LINEERR_OPERATIONFAILED;
  }
  return 0;
}

void CQuenfelTSPLine::AbandonAnnouncedCall(CQuenfelTSPCall& call) {
  OVQScope scope("CQuenfelTSPLine::AbandonAnnouncedCall()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "Faking an Idle call state.");
  call.CallStateEvent(halvo::calls::kCtiIdle, halvo::calls::kCauseTempFailure, halvo::calls::kReasonProviderMade, false, 0, false, false, false);
  call.ClearCtiCallHandle();
}
