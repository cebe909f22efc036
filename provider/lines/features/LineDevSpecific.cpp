// The line's device-specific requests: one dispatcher that admits a record
// only after its type, line kind, version and exact size were checked, the
// handlers of the request types the line carries out, and the do-not-disturb
// feature. A record's fields are read only through bounded reads.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"
#include "provider/lines/features/RedirectFields.h"

using halvo::features::RecordView;

namespace {

constexpr DWORD kCtiConnectedState = 8;
constexpr DWORD kCtiOnholdState = 10;
constexpr DWORD kCtiConferencedState = 21;
constexpr DWORD kMsgCallStartRecording = 233;
constexpr DWORD kMsgCallStopRecording = 235;
constexpr DWORD kMsgCallTalkBack = 228;
constexpr DWORD kMsgStartSendMediaToBIB = 267;
constexpr DWORD kMsgStopSendMediaToBIB = 269;
constexpr DWORD kMsgMonitorUpdate = 273;
constexpr DWORD kMsgCallJoin = 174;
constexpr DWORD kHoldReversionEvent = 9;
constexpr DWORD kFeatureVersion = 0x80000;
constexpr DWORD kDndEnable = 1;
constexpr DWORD kDndDisable = 2;
constexpr size_t kMaxPickupDNChars = 24;
constexpr DWORD kStatusMessagesType = 4;

bool IsSendFailure(DWORD result) { return static_cast<int32_t>(result) < 0; }

halvo::features::LineKind KindOf(const CQuenfelTSPLine& line) {
  if (line.IsParkDN()) return halvo::features::LineKind::Park;
  if (line.IsPickupGroupDN()) return halvo::features::LineKind::Pickup;
  if (line.IsIntercomDN()) return halvo::features::LineKind::Intercom;
  return halvo::features::LineKind::Ordinary;
}

std::string TextOf(const RecordView& record, size_t offset, size_t width) {
  std::string text;
  record.Text(offset, width, width - 1, &text);
  return text;
}

}  // namespace

LONG CQuenfelTSPLine::DevSpecific(DRV_REQUESTID dwRequestID, DWORD dwAddressID, HDRVCALL hdCall,
                                  const void* lpParams, DWORD dwSize) {
  OVQScope scope("CQuenfelTSPLine::DevSpecific()", kCategoryGeneral);
  halvo::features::DevSpecificRequest request;
  request.kind = KindOf(*this);
  // A park number line carries nothing but park status events, which only
  // the status-message switch turns on: that one request is admitted there
  // as on any line, every other still refused.
  if (request.kind == halvo::features::LineKind::Park && RecordView(lpParams, dwSize).Dword(0) == kStatusMessagesType) {
    request.kind = halvo::features::LineKind::Ordinary;
  }
  request.addressId = dwAddressID;
  request.extVersion = GetExtVersion();
  request.inService = IsInService();
  request.params = lpParams;
  request.size = dwSize;
  const LONG refused = halvo::features::DevSpecificAdmission(request);
  if (refused != 0) {
    scope.Error("Dev specific request refused: type 0x%08X size 0x%08X result 0x%08X",
                RecordView(lpParams, dwSize).Dword(0), dwSize, unsigned(refused));
    return refused;
  }
  const DWORD type = RecordView(lpParams, dwSize).Dword(0);
  return DevSpecificForType(type, dwRequestID, hdCall, lpParams, dwSize);
}

LONG CQuenfelTSPLine::DevSpecificForType(DWORD type, DRV_REQUESTID requestId, HDRVCALL hdCall, const void* params,
                                         DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificForType()", kCategoryGeneral);
  const RecordView record(params, size);
  const DWORD deviceType = GetDeviceType();
  if (type == 1 || type == 2 || type == 29 || type == 30) return DevSpecificMessageWaiting(type, requestId, params, size);
  if (type == 4) {
    const LONG result = DevSpecificStatusMessages(record.Dword(8));
    if (result != 0) return result;
    QueueCompletion(requestId, 0);
    return static_cast<LONG>(requestId);
  }
  if (type == halvo::features::kDumpDataFlagType) {
    // Provider-wide switches that filter every other application's events:
    // the provider takes them only when its configuration allows it.
    const DWORD switches[4] = {record.Dword(8), record.Dword(12), record.Dword(16), record.Dword(20)};
    ILineProvider* provider = GetProvider();
    const LONG result = provider != nullptr ? provider->SetDataBlockingSwitches(switches) : LINEERR_OPERATIONUNAVAIL;
    if (result != 0) {
      scope.Error("Data-blocking switches not changed [0x%08X]", unsigned(result));
      return result;
    }
    QueueCompletion(requestId, 0);
    return static_cast<LONG>(requestId);
  }
  if (type == 22) {
    IntercomSpeeddialInfo_t info;
    const std::string dn = TextOf(record, 12, 25);
    const std::string name = TextOf(record, 37, 25);
    std::memcpy(info.intercomSpeeddialDN, dn.c_str(), dn.size() + 1);
    std::memcpy(info.intercomSpeeddialName, name.c_str(), name.size() + 1);
    // The name's UTF-16 form is read within its 25 units only.
    const std::u16string unicode = record.Text16(62, 25);
    std::copy(unicode.begin(), unicode.end(), info.unicodeName);
    info.unicodeName[unicode.size()] = 0;
    // The application's own setting: restored when the line comes back from a
    // lost connection. The current setting is the server's to report.
    SetAppIntercomSpeeddial(info);
    if (m_CtiInterface == nullptr) return LINEERR_OPERATIONUNAVAIL;
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    AddRequestID(requestId);
    const DWORD sent = m_CtiInterface->CtiLineChangeIntercomSpeeddialRequest(
        static_cast<int32_t>(requestId), GetCtiLineHandle(), info, record.Dword(8) != 0 ? 1 : 0);
    if (IsSendFailure(sent)) {
      FindAndRemoveRequestID(requestId);
      return LINEERR_OPERATIONUNAVAIL;
    }
    return static_cast<LONG>(requestId);
  }
  if (IsMediaRequestType(type)) return DevSpecificMedia(type, requestId, hdCall, params, size);
  if (type == 19) return DevSpecificStartMonitoring(requestId, params, size);
  if (type == 15 || type == 16) return DevSpecificAcquisition(type, requestId, params, size);
  if (type == 27) return DevSpecificSetupTransferWithoutMedia(requestId, hdCall, params, size);
  if (type == 31) return DevSpecificPickupGroupRegister(requestId, params, size);
  if (type == 32) return DevSpecificPickupGroupUnregister(requestId);
  if (type == 33) {
    if (deviceType == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
    const DWORD pickupType = record.Dword(8);
    if (pickupType > 3) {
      scope.Error("InValid Pickup Type - 0x%08X", pickupType);
      return LINEERR_OPERATIONUNAVAIL;
    }
    std::string dn = TextOf(record, 12, 49);
    if (dn.size() > kMaxPickupDNChars) return LINEERR_INVALADDRESS;
    if (m_CtiInterface == nullptr) return LINEERR_OPERATIONFAILED;
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    AddRequestID(requestId);
    const DWORD sent = m_CtiInterface->CtiPickupCall(static_cast<int32_t>(requestId), GetCtiLineHandle(), pickupType,
                                                     dn.c_str(), DWORD(dn.size()));
    if (IsSendFailure(sent)) {
      scope.Error("CtiPickupCall() return 0x%08X", sent);
      FindAndRemoveRequestID(requestId);
      return LINEERR_OPERATIONFAILED;
    }
    return static_cast<LONG>(requestId);
  }

  // The remaining types the line carries out act on one of its calls.
  const bool callType = type == 7 || type == 8 || type == 12 || type == 13 || type == 24 || type == 20 ||
                        type == 21 || type == 23 || type == 34 || type == 35 || type == 36 || type == 37 ||
                        type == 28 || type == 11;
  if (!callType) {
    // Media requests come with the media channels.
    scope.Error("Dev specific type %u is not available on this provider", type);
    return LINEERR_OPERATIONUNAVAIL;
  }
  if (type == 24 && deviceType == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
  if ((type == 20 || type == 21) && (deviceType == kCtiDeviceTypeRoutePoint || deviceType == kCtiDeviceTypeCtiPort)) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  if (type == 34) {
    const DWORD direction = record.Dword(12);
    if (direction > 1) {
      scope.Error("InValid Tone direction - 0x%08X", direction);
      return LINEERR_OPERATIONUNAVAIL;
    }
    if (deviceType == kCtiDeviceTypeRoutePoint || (deviceType == kCtiDeviceTypeCtiPort && direction == 0)) {
      return LINEERR_OPERATIONUNAVAIL;
    }
  }
  std::shared_ptr<CQuenfelTSPCall> call = FindCall(hdCall);
  if (call == nullptr) {
    scope.Error("Dev Specific - Invalid Call Handle");
    return type == 23 ? LINEERR_OPERATIONUNAVAIL : LINEERR_INVALCALLHANDLE;
  }
  const DWORD index = DWORD(call->GetCallIndex());
  auto sendOnCall = [&](DWORD message, const char* name, const std::function<DWORD(const CtiCallHandle&)>& send) {
    return SendCallRequest(scope, index, requestId, message, name, send);
  };
  const int32_t id = static_cast<int32_t>(requestId);
  switch (type) {
    case 7: case 8: case 12: case 13: case 24: {
      halvo::features::RedirectFields fields;
      if (type == 12 || type == 13) {
        fields.destination = TextOf(record, 8, 49);
        fields.fac = TextOf(record, 57, 17);
        fields.cmc = TextOf(record, 74, 17);
        // The authorization code is a secret: only its length is traced.
        scope.Trace(kLevelDetailed, "Dev Specific Params, msgType=%ld, DestDirn=%s, FAC=<%u chars>, CMC=%s",
                    long(type), fields.destination.c_str(), unsigned(fields.fac.size()), fields.cmc.c_str());
      } else {
        fields.destination = TextOf(record, type == 24 ? 12 : 8, 25);
      }
      if (type == 8) fields.originalCalled = TextOf(record, 33, 25);
      fields.originalCalledMode = type == 8 ? 2 : type == 12 ? 0 : 1;
      if (type == 13) {
        fields.callingSearchSpace = 2;
        fields.reason = 1;
      }
      if (type == 24) {
        const DWORD priority = record.Dword(8);
        if (priority < 1 || priority > 3) {
          scope.Error("Invalid Feature Priority");
          return LINEERR_OPERATIONFAILED;
        }
        call->SetFeaturePriority(priority);
        fields.featurePriority = priority;
      }
      if (type != 8) {
        if (call->GetCtiCallState() == kCtiConferencedState) {
          scope.Error("Dev Specific - Invalid Call State");
          return LINEERR_INVALCALLSTATE;
        }
        if (!call->GetCtiCallHandle().IsSet()) return LINEERR_OPERATIONUNAVAIL;
      }
      return SendRedirect(index, requestId, fields, "CtiLineCallRedirect");
    }
    case 20:
      if (call->GetCtiCallState() != kCtiConnectedState || call->IsRemoteInUse()) {
        scope.Error("No active call on the line");
        return LINEERR_OPERATIONFAILED;
      }
      if (call->IsRecordingInProgress()) {
        scope.Error("Recording already in progress for the call");
        return halvo::features::kResultAlreadyRecording;
      }
      return sendOnCall(kMsgCallStartRecording, "StartCallRecording", [&](const CtiCallHandle& h) {
        return m_CtiInterface->CtiCallStartRecording(id, GetCtiLineHandle(), h, record.Dword(8));
      });
    case 21:
      if (!call->IsRecordingInProgress()) {
        scope.Error("No recording in progress on this call");
        return LINEERR_OPERATIONFAILED;
      }
      return sendOnCall(kMsgCallStopRecording, "StopCallRecording", [&](const CtiCallHandle& h) {
        return m_CtiInterface->CtiCallStopRecording(id, GetCtiLineHandle(), h);
      });
    case 23: {
      const LONG r = sendOnCall(kMsgCallTalkBack, "CtiLineCallTalkBack", [&](const CtiCallHandle& h) {
        return m_CtiInterface->CtiLineCallTalkBack(id, GetCtiLineHandle(), h);
      });
      return r < 0 ? LINEERR_OPERATIONUNAVAIL : r;
    }
    case 11: {
      // The calls to join, by their TAPI call ids, all found before anything is sent.
      const DWORD count = record.Dword(8);
      std::vector<CtiCallHandle> handles;
      for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<CQuenfelTSPCall> other = FindCallByCallID(record.Dword(12 + 4 * size_t(i)));
        if (other == nullptr) return LINEERR_INVALCALLHANDLE;
        handles.push_back(other->GetCtiCallHandle());
      }
      return sendOnCall(kMsgCallJoin, "CtiLineCallJoin", [&](const CtiCallHandle& h) {
        return m_CtiInterface->CtiLineCallJoin(id, GetCtiLineHandle(), h, DWORD(handles.size()), handles.data());
      });
    }
    case 28: {
      std::shared_ptr<CQuenfelTSPCall> other = FindCallByCallID(record.Dword(8));
      if (other == nullptr) return LINEERR_INVALCALLHANDLE;
      return DirectTransfer(index, requestId, other.get());
    }
    case 34: {
      if (m_CtiInterface == nullptr) return LINEERR_OPERATIONFAILED;
      const DWORD result =
          m_CtiInterface->CtiLineCallPlayTone(GetCtiLineHandle(), call->GetCtiCallHandle(), record.Dword(8),
                                              record.Dword(12));
      if (result != 0) {
        scope.Error("CtiLineCallPlayTone() failed with 0x%08X [%s]", result, CtiErrorToString(result));
        return LINEERR_OPERATIONFAILED;
      }
      // An asynchronous request always ends with its completion, once, from the event thread.
      QueueCompletion(requestId, 0);
      return static_cast<LONG>(requestId);
    }
    case 35: {
      const std::string ivr = TextOf(record, 8, 49);
      const std::string calling = TextOf(record, 57, 49);
      return sendOnCall(kMsgStartSendMediaToBIB, "HalvoLineDevSpecificStartSendMediaToBIBRequest",
                        [&](const CtiCallHandle& h) {
                          return m_CtiInterface->CtiStartSendMediaToBIBRequest(
                              id, GetCtiLineHandle(), h, calling.c_str(), DWORD(calling.size()), ivr.c_str(),
                              DWORD(ivr.size()));
                        });
    }
    case 36:
      return sendOnCall(kMsgStopSendMediaToBIB, "CtiStopSendMediaToBIBRequest", [&](const CtiCallHandle& h) {
        return m_CtiInterface->CtiStopSendMediaToBIBRequest(id, GetCtiLineHandle(), h);
      });
    case 37:
      return sendOnCall(kMsgMonitorUpdate, "ChalvoLineDevSpecificMonitoringUpdateMode", [&](const CtiCallHandle& h) {
        return m_CtiInterface->CtiLineCallMonitorUpdateRequest(id, GetCtiLineHandle(), h, record.Dword(8),
                                                               record.Dword(12));
      });
    default: return LINEERR_OPERATIONUNAVAIL;
  }
}

LONG CQuenfelTSPLine::DevSpecificMessageWaiting(DWORD type, DRV_REQUESTID requestId, const void* params,
                                                DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificMessageWaiting()", kCategoryGeneral);
  const RecordView record(params, size);
  const DWORD lamp = halvo::features::LampModeToCti(record.Dword(8));
  std::string dn = (type == 2 || type == 30) ? TextOf(record, 12, 25) : std::string(GetDirn());
  BYTE flags[4] = {};
  DWORD counts[8] = {};
  if (type == 29 || type == 30) {
    const size_t first = type == 29 ? 12 : 40;
    for (size_t g = 0; g < 4; ++g) {
      const size_t at = first + 12 * g;
      flags[g] = record.Dword(at) != 0 ? 1 : 0;
      counts[2 * g] = flags[g] ? record.Dword(at + 4) : 0;
      counts[2 * g + 1] = flags[g] ? record.Dword(at + 8) : 0;
    }
  }
  if (m_CtiInterface == nullptr) return LINEERR_OPERATIONFAILED;
  std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
  AddRequestID(requestId);
  const DWORD sent = m_CtiInterface->SetMessageWaitingIndication(static_cast<int32_t>(requestId), GetCtiLineHandle(),
                                                                 dn.c_str(), lamp, flags, counts);
  if (IsSendFailure(sent)) {
    scope.Error(type >= 29 ? "SetMessageWaitingIndication() (with msg counts) return 0x%08X"
                           : "SetMessageWaitingIndication() return 0x%08X",
                sent);
    FindAndRemoveRequestID(requestId);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(requestId);
}

LONG CQuenfelTSPLine::DevSpecificStatusMessages(DWORD flags) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificStatusMessages()", kCategoryGeneral);
  // Every bit is checked before any is applied: a refused request changes nothing.
  const LONG refused = halvo::features::StatusMessageFlagsAdmission(flags, GetExtVersion());
  if (refused != 0) {
    scope.Error("Dev Specific set status messages unavailable : flags 0x%08X Ext Ver = 0x%08X", flags,
                GetExtVersion());
    return refused;
  }
  if ((flags & 0x8) != 0) {
    m_HoldReversionNotify.store(true);
    std::vector<CtiCallHandle> held;
    for (const std::shared_ptr<CQuenfelTSPCall>& call : m_CallList->GetCalls()) {
      if (call && call->IsHoldReversionNotified() && call->GetCtiCallState() == kCtiOnholdState) {
        held.push_back(call->GetCtiCallHandle());
      }
    }
    for (const CtiCallHandle& h : held) FireCallDevSpecific(h, kHoldReversionEvent, 0, 0);
  }
  m_MediaStreamEvents.store((flags & 0x1) != 0);
  m_CallToneEvents.store((flags & 0x2) != 0);
  m_CallDevSpecificEvents.store((flags & 0x3) == 0x3);
  m_ParkStatusEvents.store((flags & 0x80) != 0);
  m_DeviceStateEvents.store((flags & 0x100) != 0);
  m_IdleTransferReasonEvents.store((flags & 0x4) != 0);
  m_SpeeddialChangedEvents.store((flags & 0x10) != 0);
  m_DoNotDisturbChangedEvents.store((flags & 0x20) != 0);
  return SetDevSpecificMsgsMask(flags);
}

LONG CQuenfelTSPLine::SetDevSpecificMsgsMask(DWORD flags) {
  OVQScope scope("CQuenfelTSPLine::SetDevSpecificMsgsMask()", kCategoryGeneral);
  constexpr DWORD kOtherDeviceStateNotify = 0x400;
  if ((flags & kOtherDeviceStateNotify) != 0 && !IsEMMemoryOptimizationOn()) {
    // Other devices' states are followed only with the memory optimisation.
    flags &= ~kOtherDeviceStateNotify;
    scope.Error("DEVSPECIFIC_OTHER_DEVICE_STATE_NOTIFY requested while EM Memory Optimization is not enabled");
  }
  scope.Trace(kLevelDetailed, "m_DevSpecificStatusMsgsFlag: current: 0x%08X, new: 0x%08X",
              m_DevSpecificStatusMsgsFlag.load(), flags);
  m_DevSpecificStatusMsgsFlag.store(flags);
  return 0;
}

bool CQuenfelTSPLine::IsDevSpecificFeatureAvailableOnLine(DWORD feature) const {
  if ((GetExtVersion() & halvo::features::kVersionMask) < kFeatureVersion) return false;
  if (feature != halvo::features::kFeatureDoNotDisturb) return false;
  if (IsParkOrPickupDN() || IsIntercomDN() || GetDeviceType() == kCtiDeviceTypeRoutePoint) return false;
  return true;
}

LONG CQuenfelTSPLine::DevSpecificFeature(DRV_REQUESTID dwRequestID, DWORD dwFeature, const void* lpParams,
                                         DWORD dwSize) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificFeature()", kCategoryGeneral);
  if (!IsDevSpecificFeatureAvailableOnLine(dwFeature)) return LINEERR_OPERATIONUNAVAIL;
  if (!IsInService()) {
    scope.Error("line is not in service");
    return LINEERR_RESOURCEUNAVAIL;
  }
  if (lpParams == nullptr) {
    scope.Error("lpParams = NULL");
    return LINEERR_OPERATIONFAILED;
  }
  if (dwSize != halvo::features::kDoNotDisturbRecordSize) {
    scope.Error("dwSize missmatch 0x%08X", dwSize);
    return LINEERR_OPERATIONFAILED;
  }
  const DWORD operation = RecordView(lpParams, dwSize).Dword(8);
  if (operation != kDndEnable && operation != kDndDisable) {
    scope.Error("Invalid HalvoDoNotDisturbOperation - %d", int(operation));
    return LINEERR_OPERATIONUNAVAIL;
  }
  std::shared_ptr<ILineDevice> device = GetDevice();
  if (device == nullptr || m_CtiInterface == nullptr) return LINEERR_OPERATIONFAILED;
  if (device->GetDNDStatus() == operation) {
    scope.Error("DoNotDisturb feature request failed. Error=0x%08X", unsigned(halvo::features::kResultAlreadyInState));
    return halvo::features::kResultAlreadyInState;
  }
  device->AddRequestID(dwRequestID);
  const CtiDeviceHandle handle = device->GetCtiDeviceHandle();
  const int32_t id = static_cast<int32_t>(dwRequestID);
  const DWORD sent = operation == kDndEnable ? m_CtiInterface->CtiDeviceDNDEnable(id, handle)
                                             : m_CtiInterface->CtiDeviceDNDDisableRequest(id, handle);
  if (IsSendFailure(sent)) {
    scope.Error("DoNotDisturb feature request failed. Error=0x%08X", sent);
    device->FindAndRemoveRequestID(dwRequestID);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(dwRequestID);
}
