// Handlers of the synchronous device, line, call and enumeration requests:
// each takes the result and the returned data out of the response object for
// the builder's caller and deletes the object.
#include <cstdio>
#include <cstring>
#include <memory>

#include "provider/cti/session/CallResponses.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/DeviceResponses.h"
#include "provider/cti/session/ProviderResponses.h"
#include "provider/trace/OVQScope.h"

namespace {

constexpr int32_t kApiFailure = 0;

// The response is a failure: its code (and its text traced with `text`).
bool Failed(CTapiApiObject* response, OVQScope& scope, const char* text, DWORD* code) {
  if (response->GetApiID() != kApiFailure) return false;
  auto* failure = static_cast<CTapiResponseFailure*>(response);
  *code = failure->m_Body.result;
  if (text) scope.Error(text, failure->GetDescription());
  return true;
}

// The object as the class the handler expects; a response of another kind
// is not read.
template <class T>
T* Expect(CTapiApiObject* response, OVQScope& scope) {
  auto* t = dynamic_cast<T*>(response);
  if (!t) scope.Trace(0x400000, "Unexpected response ApiID = %d", response->GetApiID());
  return t;
}

// The handle the server put into the failure text of an already opened
// device or line: "Handle=" ... "{vormelId,id}".
template <class Handle>
void RecoverHandle(const char* text, Handle* handle) {
  const char* mark = std::strstr(text, "Handle=");
  if (!mark) return;
  const char* brace = std::strchr(mark, '{');
  if (!brace) return;
  unsigned long a = 0, b = 0;
  if (std::sscanf(brace, "{%lu,%lu}", &a, &b) == 2) {
    reinterpret_cast<DWORD*>(handle)[0] = DWORD(a);
    reinterpret_cast<DWORD*>(handle)[1] = DWORD(b);
  }
}

// A fetch answered "more" without a single record cannot make progress;
// it ends the enumeration instead of asking forever.
template <class Flag>
void EndWithoutProgress(OVQScope& scope, size_t records, Flag* more) {
  if (*more && records == 0) {
    scope.Error("More records announced but none sent; ending the enumeration");
    *more = 0;
  }
}

}  // namespace

#define HALVO_NULL_RESPONSE(text)               \
  if (!response) {                              \
    scope.Trace(0x400000, "%s", text);          \
    return 0;                                   \
  }

DWORD CCtiInterface::ProcessProviderGetDeviceInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle) {
  OVQScope scope("CCtiInterface::ProcessProviderGetDeviceInfoResponse()", 1);
  if (!response || !enumerationHandle) {
    scope.Trace(0x400000, "respApiObject or EnumerationHandle argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "GetDeviceInfoRequest failed. [%s]", &code)) return code;
  auto* r = Expect<CTapiResponseProviderGetDeviceInfo>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  *enumerationHandle = r->m_Body.dwEnumerationHandle;
  scope.Trace(0x400000, "Result of get device info request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessGetDeviceInfoFetchResponse(CTapiApiObject* response, DeviceInfoFetchResult* devices,
                                                       DWORD* lastIndex) {
  OVQScope scope("CCtiInterface::ProcessGetDeviceInfoFetchResponse()", 1);
  if (!response || !devices || !lastIndex) {
    scope.Trace(0x400000, "respApiObject or DeviceList or lastIndex argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "GetDeviceInfoFetchRequest failed. [%s]", &code)) return code;
  auto* r = Expect<CTapiResponseGetDeviceInfoFetch>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  const DeviceInfoFetchResult& b = r->m_Body;
  try {
    devices->devices.insert(devices->devices.end(), b.devices.begin(), b.devices.end());
  } catch (...) {
    return kResultOutOfMemory;  // the caller's collection is as it was
  }
  devices->more = b.more;
  EndWithoutProgress(scope, b.devices.size(), &devices->more);
  devices->count += b.count;
  *lastIndex += DWORD(b.count);
  scope.Trace(0x400000, "Result of get device info fetch request is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessGetDeviceInfoCloseResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessGetDeviceInfoCloseResponse()", 1);
  HALVO_NULL_RESPONSE("respApiObject argument is NULL")
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "GetDeviceInfoCloseRequest failed. [%s]", &code)) return code;
  return 0;
}

DWORD CCtiInterface::ProcessRegisterDeviceResponse(CTapiApiObject* response, CtiDeviceHandle* handle) {
  OVQScope scope("CCtiInterface::ProcessRegisterDeviceResponse()", 1);
  if (!response || !handle) {
    scope.Trace(0x400000, "respApiObject or DeviceHandle argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  *handle = CtiDeviceHandle{};
  DWORD code = 0;
  if (Failed(response, scope, "RegisterDeviceRequest failed. [%s]", &code)) {
    if (code == 0x8CCC0013 || code == 0x8CCC00A0) {
      RecoverHandle(static_cast<CTapiResponseFailure*>(response)->GetDescription(), handle);
    }
    return code;
  }
  auto* r = Expect<CTapiResponseDeviceRegisterDevice>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  *handle = r->m_Body.deviceHandle;
  scope.Trace(0x400000, "Result of register device request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessDeviceOpenResponse(CTapiApiObject* response, CtiDeviceHandle* handle) {
  OVQScope scope("CCtiInterface::ProcessDeviceOpenResponse()", 1);
  if (!response || !handle) {
    scope.Trace(0x400000, "respApiObject or DeviceHandle argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "DeviceOpenRequest failed. [%s]", &code)) {
    if (code == 0x8CCC0013 || code == 0x8CCC00A0) {
      RecoverHandle(static_cast<CTapiResponseFailure*>(response)->GetDescription(), handle);
    }
    return code;
  }
  auto* r = Expect<CTapiResponseDeviceOpen>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  *handle = r->m_Body.deviceHandle;
  scope.Trace(0x400000, "Result of device open request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessDeviceGetLineInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle) {
  OVQScope scope("CCtiInterface::ProcessDeviceGetLineInfoResponse()", 1);
  if (!response || !enumerationHandle) {
    scope.Trace(0x400000, "respApiObject or EnumerationHandle argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "DeviceGetLineInfoRequest failed. [%s]", &code)) return code;
  auto* r = Expect<CTapiResponseDeviceGetLineInfo>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  *enumerationHandle = r->m_Body.dwLineEnumerationHandle;
  scope.Trace(0x400000, "Result of device get line info request is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessGetLineInfoFetchResponse(CTapiApiObject* response, LineInfoFetchResult* lines) {
  OVQScope scope("CCtiInterface::ProcessGetLineInfoFetchResponse()", 1);
  if (!response || !lines) {
    scope.Trace(0x400000, "respApiObject or LineList argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "LineInfoFetchRequest failed. [%s]", &code)) return code;
  auto* r = Expect<CTapiResponseGetLineInfoFetch>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  const LineInfoFetchResult& b = r->m_Body;
  scope.Trace(0x400000, "Received %d line(s) (more=%d)", int(b.count), int(b.more));
  try {
    lines->lines.insert(lines->lines.end(), b.lines.begin(), b.lines.end());
  } catch (...) {
    return kResultOutOfMemory;
  }
  lines->more = b.more;
  EndWithoutProgress(scope, b.lines.size(), &lines->more);
  lines->count += b.count;
  scope.Trace(0x400000, "Result of get line info fetch request is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessGetLineInfoCloseResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessGetLineInfoCloseResponse()", 1);
  HALVO_NULL_RESPONSE("respApiObject argument is NULL")
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "GetLineInfoCloseRequest failed. [%s]", &code)) return code;
  scope.Trace(0x400000, "Result of get line info close request is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessProviderGetMonitorDNInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle) {
  OVQScope scope("CCtiInterface::ProcessProviderGetMonitorDNInfoResponse()", 1);
  if (!response || !enumerationHandle) {
    scope.Trace(0x400000, "respApiObject or EnumerationHandle argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "ProviderGetMonitorDNInfoRequest failed. [%s]", &code)) return code;
  auto* r = Expect<CTapiResponseProviderGetMonitorDNInfo>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  *enumerationHandle = r->m_Body.dwEnumerationHandle;
  scope.Trace(0x400000, "Result of ProviderGetMonitorDNInfoRequest is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessGetMonitorDNFetchResponse(CTapiApiObject* response,
                                                      std::vector<ParkDNRecord>* parkNumbers, BYTE* more) {
  OVQScope scope("CCtiInterface::ProcessGetMonitorDNFetchResponse()", 1);
  if (!response || !parkNumbers || !more) {
    scope.Trace(0x400000, "respApiObject or bMoreDevices argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "MonitorDNFetchRequest failed. [%s]", &code)) return code;
  auto* r = Expect<CTapiResponseGetMonitorDNFetch>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  const MonitorDNFetchResult& b = r->m_Body;
  scope.Trace(0x400000, "Found %d lines", int(b.count));
  try {
    parkNumbers->insert(parkNumbers->end(), b.parkNumbers.begin(), b.parkNumbers.end());
  } catch (...) {
    return kResultOutOfMemory;
  }
  *more = b.more;
  EndWithoutProgress(scope, b.parkNumbers.size(), more);
  scope.Trace(0x400000, "Result of GetMonitorDNFetchRequest is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessGetMonitorDNCloseResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessGetMonitorDNCloseResponse()", 1);
  HALVO_NULL_RESPONSE("respApiObject argument is NULL")
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "GetMonitorDNCloseRequest failed. [%s]", &code)) return code;
  scope.Trace(0x400000, "Result of GetMonitorDNCloseResponse is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessLineOpenResponse(CTapiApiObject* response, CtiLineHandle* handle) {
  OVQScope scope("CCtiInterface::ProcessLineOpenResponse()", 1);
  if (!response || !handle) {
    scope.Trace(0x400000, "respApiObject or LineHandle argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "LineOpenRequest failed. [%s]", &code)) {
    if (code == 0x8CCC0114) RecoverHandle(static_cast<CTapiResponseFailure*>(response)->GetDescription(), handle);
    return code;
  }
  auto* r = Expect<CTapiResponseLineOpen>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  *handle = r->m_Body.lineHandle;
  scope.Trace(0x400000, "Result of line open request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessLineGetInfoResponse(CTapiApiObject* response, LineGetInfoResult* info) {
  OVQScope scope("CCtiInterface::ProcessLineGetInfoResponse()", 1);
  if (!response || !info) {
    scope.Trace(0x400000, "respApiObject or LineInfo argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "LineGetInfoRequest failed. [%s]", &code)) return code;
  auto* r = Expect<CTapiResponseLineGetInfo>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  *info = r->m_Body;
  scope.Trace(0x400000, "Result of line get info request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessCallPlayDTMFResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessCallPlayDTMFResponse()", 1);
  HALVO_NULL_RESPONSE("respApiObject argument is NULL")
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "CallPlayDTMFRequest failed. [%s]", &code)) return code;
  auto* r = dynamic_cast<CTapiResponse*>(response);
  DWORD result = r ? r->Head().result : 0;
  scope.Trace(0x400000, "Result of  call play DTMF request is %d", int(result));
  return result;
}

DWORD CCtiInterface::ProcessPlayToneResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessPlayToneResponse()", 1);
  HALVO_NULL_RESPONSE("respApiObject argument is NULL")
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "CallPlayToneRequest failed. [%s]", &code)) return code;
  auto* r = dynamic_cast<CTapiResponse*>(response);
  DWORD result = r ? r->Head().result : 0;
  scope.Trace(0x400000, "Result of  call play tone request is %d", int(result));
  return result;
}

DWORD CCtiInterface::ProcessCallParkResponse(CTapiApiObject* response, char* parkedDN, char* parkedPartition) {
  OVQScope scope("CCtiInterface::ProcessCallParkResponse()", 1);
  HALVO_NULL_RESPONSE("respApiObject or nonDirectedParkDNPartition argument is NULL")
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "CallParkRequest failed. [%s]", &code)) return code;
  auto* r = Expect<CTapiResponsePark>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  // Either buffer may be absent; each present one gets its text.
  if (parkedDN) {
    size_t n = strnlen(r->m_Body.CallParkDN, 48);
    std::memcpy(parkedDN, r->m_Body.CallParkDN, n);
    parkedDN[n] = 0;
  }
  if (parkedPartition) {
    size_t n = strnlen(r->m_Body.CallParkDNPartition, 63);
    std::memcpy(parkedPartition, r->m_Body.CallParkDNPartition, n);
    parkedPartition[n] = 0;
  }
  scope.Trace(0x400000, "Result of Call Park request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessAcquireDeviceResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessAcquireDeviceResponse()", 1);
  HALVO_NULL_RESPONSE("respApiObject argument is NULL")
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, "ProcessAcquireDeviceResponse failed. [%s]", &code)) return code;
  return 0;
}

DWORD CCtiInterface::ProcessDeacquireDeviceResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessDeacquireDeviceResponse()", 1);
  HALVO_NULL_RESPONSE("respApiObject argument is NULL")
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, nullptr, &code)) return code;
  return 0;
}

DWORD CCtiInterface::ProcessGetSingleDeviceInfoFetchResponse(CTapiApiObject* response, DeviceInfoRecord* device) {
  OVQScope scope("CCtiInterface::ProcessGetSingleDeviceInfoFetchResponse()", 1);
  if (!response || !device) {
    scope.Trace(0x400000, "respApiObject or DeviceInfo argument is NULL");
    return 0;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD code = 0;
  if (Failed(response, scope, nullptr, &code)) return code;
  auto* r = Expect<CTapiResponseSingleDeviceInfoFetch>(response, scope);
  if (!r) return CTIERR_TIMEOUT;
  const DeviceInfoRecord& s = r->m_Body.device;
  std::memcpy(device->DeviceName, s.DeviceName, sizeof device->DeviceName);
  device->dwType = s.dwType;
  device->dwDeviceId = s.dwDeviceId;
  device->bAllowsRegistration = s.bAllowsRegistration;
  device->dwUnnamed20 = s.dwUnnamed20;
  device->bDeviceRestricted = s.bDeviceRestricted;
  std::memcpy(device->AltScript, s.AltScript, sizeof device->AltScript);
  device->dwDNDOption = 1;
  scope.Trace(0x400000, "Result of get Single device info fetch request is %d", 0);
  return 0;
}
