// Handlers of the synchronous device, line, call and enumeration requests:
// each takes the result and the returned data out of the response object for
// the builder's caller and deletes the object.
#include <cstdio>
#include <cstring>
#include <memory>

#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/responses/DeviceResponses.h"
#include "provider/cti/session/responses/ProviderResponses.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/trace/OVQScope.h"

namespace {

constexpr int32_t kApiFailure = JyrMsg::FailureResponse;

// The steps every handler starts with. Without the response or one of the
// caller's buffers, nullText is traced, the response (if any) is deleted and
// the handler returns 0. Otherwise
// the handler owns the response; a failure object ends it with the failure's
// code (its text traced with failedText when one is given), and an object of
// another class than T is not read and ends it with a time-out.
template <class T = CTapiApiObject>
class Handling {
 public:
  Handling(OVQScope& scope, CTapiApiObject* response, bool buffersPresent, const char* nullText,
           const char* failedText) {
    if (!response || !buffersPresent) {
      scope.Trace(halvo::trace::kLevelDetailed, "%s", nullText);
      m_Owned.reset(response);  // an answer nobody can receive is still freed
      return;
    }
    m_Owned.reset(response);
    reached = true;
    if (response->GetApiID() == kApiFailure) {
      failure = static_cast<CTapiResponseFailure*>(response);
      stop = failure->m_Body.result;
      if (failedText) scope.Error(failedText, failure->GetDescription());
      return;
    }
    m_Typed = dynamic_cast<T*>(response);
    if (!m_Typed) {
      scope.Trace(halvo::trace::kLevelDetailed, "Unexpected response ApiID = %d", response->GetApiID());
      stop = CTIERR_TIMEOUT;
    }
  }
  explicit operator bool() const { return m_Typed != nullptr; }
  T* operator->() const { return m_Typed; }
  T* get() const { return m_Typed; }

  bool reached = false;                     // response and buffers were there
  CTapiResponseFailure* failure = nullptr;  // the failure object, if it was one
  DWORD stop = 0;                           // what the handler returns when it goes no further

 private:
  std::unique_ptr<CTapiApiObject> m_Owned;
  T* m_Typed = nullptr;
};

constexpr const char* kNoResponse = "respApiObject argument is NULL";

// A plain answer: the head's result (0 for an object without a head).
DWORD PlainAnswer(OVQScope& scope, CTapiApiObject* response, const char* failedText, const char* resultText) {
  Handling<> h(scope, response, true, kNoResponse, failedText);
  if (!h) return h.stop;
  auto* r = dynamic_cast<CTapiResponse*>(response);
  DWORD result = r ? r->Head().result : 0;
  scope.Trace(halvo::trace::kLevelDetailed, resultText, int(result));
  return result;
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

// The register and open answers carry the device's handle; a failure that
// says the device is already registered or open names the handle in its text.
template <class T>
DWORD DeviceHandleAnswer(OVQScope& scope, CTapiApiObject* response, CtiDeviceHandle* handle, bool clearFirst,
                         const char* failedText, const char* resultText) {
  Handling<T> r(scope, response, handle != nullptr, "respApiObject or DeviceHandle argument is NULL", failedText);
  if (r.reached && clearFirst) *handle = CtiDeviceHandle{};
  if (r.failure && (r.stop == kCtiErrorDeviceAlreadyOpen || r.stop == kCtiErrorDeviceAlreadyRegistered)) RecoverHandle(r.failure->GetDescription(), handle);
  if (!r) return r.stop;
  *handle = r->m_Body.deviceHandle;
  scope.Trace(halvo::trace::kLevelDetailed, resultText, int(r->m_Body.result));
  return r->m_Body.result;
}

// Moves a fetched batch's records to the end of the caller's collection
// (the batch is left empty); false, with the collection as it was, when
// memory runs out. The first batch hands over its storage whole: a device's
// lines, usually one batch, are then neither copied nor allocated again.
template <class Records>
bool Append(Records& dst, Records& batch) {
  try {
    if (dst.empty()) {
      dst.swap(batch);
    } else {
      dst.insert(dst.end(), batch.begin(), batch.end());
    }
    batch.clear();
    return true;
  } catch (...) {
    return false;
  }
}

const CtiSessionSettings& EnumerationLimits(const CJYRHelperBase* client) {
  static const CtiSessionSettings kDefaults;
  return client ? client->GetSessionSettings() : kDefaults;
}

// A server that keeps answering "more" with records would grow the caller's
// collection without bound: past the settings' limits the enumeration fails
// (the collection as it was, "more" cleared). fetches counts this answer.
template <class Flag>
bool WithinEnumerationLimits(OVQScope& scope, const CtiSessionSettings& limits, size_t held, size_t batch,
                             DWORD fetches, Flag* more) {
  if (batch > limits.enumerationRecordLimit || held > limits.enumerationRecordLimit - batch) {
    scope.Error("Enumeration exceeds %u records; ending it", unsigned(limits.enumerationRecordLimit));
  } else if (fetches > limits.enumerationFetchLimit) {
    scope.Error("Enumeration exceeds %u fetches; ending it", unsigned(limits.enumerationFetchLimit));
  } else {
    return true;
  }
  *more = 0;
  return false;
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

DWORD CCtiInterface::ProcessProviderGetDeviceInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle) {
  OVQScope scope("CCtiInterface::ProcessProviderGetDeviceInfoResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseProviderGetDeviceInfo> r(scope, response, enumerationHandle,
                                                 "respApiObject or EnumerationHandle argument is NULL",
                                                 "GetDeviceInfoRequest failed. [%s]");
  if (!r) return r.stop;
  *enumerationHandle = r->m_Body.dwEnumerationHandle;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of get device info request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessGetDeviceInfoFetchResponse(CTapiApiObject* response, DeviceInfoFetchResult* devices,
                                                       DWORD* lastIndex) {
  OVQScope scope("CCtiInterface::ProcessGetDeviceInfoFetchResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseGetDeviceInfoFetch> r(scope, response, devices && lastIndex,
                                              "respApiObject or DeviceList or lastIndex argument is NULL",
                                              "GetDeviceInfoFetchRequest failed. [%s]");
  if (!r) return r.stop;
  DeviceInfoFetchResult& b = r->m_Body;
  const size_t fetched = b.devices.size();
  if (!WithinEnumerationLimits(scope, EnumerationLimits(GetClient()), devices->devices.size(), fetched,
                               ++devices->fetches, &devices->more) ||
      !Append(devices->devices, b.devices)) {
    return kResultOutOfMemory;
  }
  devices->more = b.more;
  EndWithoutProgress(scope, fetched, &devices->more);
  devices->count += b.count;
  *lastIndex += DWORD(b.count);
  scope.Trace(halvo::trace::kLevelDetailed, "Result of get device info fetch request is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessGetDeviceInfoCloseResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessGetDeviceInfoCloseResponse()", halvo::trace::kCategoryGeneral);
  Handling<> h(scope, response, true, kNoResponse, "GetDeviceInfoCloseRequest failed. [%s]");
  if (!h) return h.stop;
  return 0;
}

DWORD CCtiInterface::ProcessRegisterDeviceResponse(CTapiApiObject* response, CtiDeviceHandle* handle) {
  OVQScope scope("CCtiInterface::ProcessRegisterDeviceResponse()", halvo::trace::kCategoryGeneral);
  return DeviceHandleAnswer<CTapiResponseDeviceRegisterDevice>(
      scope, response, handle, true, "RegisterDeviceRequest failed. [%s]", "Result of register device request is %d");
}

DWORD CCtiInterface::ProcessDeviceOpenResponse(CTapiApiObject* response, CtiDeviceHandle* handle) {
  OVQScope scope("CCtiInterface::ProcessDeviceOpenResponse()", halvo::trace::kCategoryGeneral);
  return DeviceHandleAnswer<CTapiResponseDeviceOpen>(scope, response, handle, false, "DeviceOpenRequest failed. [%s]",
                                                     "Result of device open request is %d");
}

DWORD CCtiInterface::ProcessDeviceGetLineInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle) {
  OVQScope scope("CCtiInterface::ProcessDeviceGetLineInfoResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseDeviceGetLineInfo> r(scope, response, enumerationHandle,
                                             "respApiObject or EnumerationHandle argument is NULL",
                                             "DeviceGetLineInfoRequest failed. [%s]");
  if (!r) return r.stop;
  *enumerationHandle = r->m_Body.dwLineEnumerationHandle;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of device get line info request is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessGetLineInfoFetchResponse(CTapiApiObject* response, LineInfoFetchResult* lines) {
  OVQScope scope("CCtiInterface::ProcessGetLineInfoFetchResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseGetLineInfoFetch> r(scope, response, lines, "respApiObject or LineList argument is NULL",
                                            "LineInfoFetchRequest failed. [%s]");
  if (!r) return r.stop;
  LineInfoFetchResult& b = r->m_Body;
  scope.Trace(halvo::trace::kLevelDetailed, "Received %d line(s) (more=%d)", int(b.count), int(b.more));
  const size_t fetched = b.lines.size();
  if (!WithinEnumerationLimits(scope, EnumerationLimits(GetClient()), lines->lines.size(), fetched, ++lines->fetches,
                               &lines->more) ||
      !Append(lines->lines, b.lines)) {
    return kResultOutOfMemory;
  }
  lines->more = b.more;
  EndWithoutProgress(scope, fetched, &lines->more);
  lines->count += b.count;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of get line info fetch request is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessGetLineInfoCloseResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessGetLineInfoCloseResponse()", halvo::trace::kCategoryGeneral);
  Handling<> h(scope, response, true, kNoResponse, "GetLineInfoCloseRequest failed. [%s]");
  if (!h) return h.stop;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of get line info close request is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessProviderGetMonitorDNInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle) {
  OVQScope scope("CCtiInterface::ProcessProviderGetMonitorDNInfoResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseProviderGetMonitorDNInfo> r(scope, response, enumerationHandle,
                                                    "respApiObject or EnumerationHandle argument is NULL",
                                                    "ProviderGetMonitorDNInfoRequest failed. [%s]");
  if (!r) return r.stop;
  *enumerationHandle = r->m_Body.dwEnumerationHandle;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of ProviderGetMonitorDNInfoRequest is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessGetMonitorDNFetchResponse(CTapiApiObject* response, std::vector<ParkDNRecord>* parkNumbers,
                                                      BYTE* more) {
  OVQScope scope("CCtiInterface::ProcessGetMonitorDNFetchResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseGetMonitorDNFetch> r(scope, response, parkNumbers && more,
                                             "respApiObject or bMoreDevices argument is NULL",
                                             "MonitorDNFetchRequest failed. [%s]");
  if (!r) return r.stop;
  MonitorDNFetchResult& b = r->m_Body;
  scope.Trace(halvo::trace::kLevelDetailed, "Found %d lines", int(b.count));
  // Fetches that bring no record end the enumeration below, so the record
  // limit bounds the fetches too.
  const size_t fetched = b.parkNumbers.size();
  if (!WithinEnumerationLimits(scope, EnumerationLimits(GetClient()), parkNumbers->size(), fetched, 0, more) ||
      !Append(*parkNumbers, b.parkNumbers)) {
    return kResultOutOfMemory;
  }
  *more = b.more;
  EndWithoutProgress(scope, fetched, more);
  scope.Trace(halvo::trace::kLevelDetailed, "Result of GetMonitorDNFetchRequest is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessGetMonitorDNCloseResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessGetMonitorDNCloseResponse()", halvo::trace::kCategoryGeneral);
  Handling<> h(scope, response, true, kNoResponse, "GetMonitorDNCloseRequest failed. [%s]");
  if (!h) return h.stop;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of GetMonitorDNCloseResponse is %d", 0);
  return 0;
}

DWORD CCtiInterface::ProcessLineOpenResponse(CTapiApiObject* response, CtiLineHandle* handle) {
  OVQScope scope("CCtiInterface::ProcessLineOpenResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseLineOpen> r(scope, response, handle != nullptr, "respApiObject or LineHandle argument is NULL",
                                    "LineOpenRequest failed. [%s]");
  if (r.failure && r.stop == kCtiErrorLineAlreadyOpen) RecoverHandle(r.failure->GetDescription(), handle);
  if (!r) return r.stop;
  *handle = r->m_Body.lineHandle;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of line open request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessLineGetInfoResponse(CTapiApiObject* response, LineGetInfoResult* info) {
  OVQScope scope("CCtiInterface::ProcessLineGetInfoResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseLineGetInfo> r(scope, response, info, "respApiObject or LineInfo argument is NULL",
                                       "LineGetInfoRequest failed. [%s]");
  if (!r) return r.stop;
  *info = r->m_Body;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of line get info request is %d", int(r->m_Body.result));
  return r->m_Body.result;
}

DWORD CCtiInterface::ProcessCallPlayDTMFResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessCallPlayDTMFResponse()", halvo::trace::kCategoryGeneral);
  return PlainAnswer(scope, response, "CallPlayDTMFRequest failed. [%s]", "Result of  call play DTMF request is %d");
}

DWORD CCtiInterface::ProcessPlayToneResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessPlayToneResponse()", halvo::trace::kCategoryGeneral);
  return PlainAnswer(scope, response, "CallPlayToneRequest failed. [%s]", "Result of  call play tone request is %d");
}

DWORD CCtiInterface::ProcessAcquireDeviceResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessAcquireDeviceResponse()", halvo::trace::kCategoryGeneral);
  Handling<> h(scope, response, true, kNoResponse, "ProcessAcquireDeviceResponse failed. [%s]");
  if (!h) return h.stop;
  return 0;
}

DWORD CCtiInterface::ProcessDeacquireDeviceResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessDeacquireDeviceResponse()", halvo::trace::kCategoryGeneral);
  Handling<> h(scope, response, true, kNoResponse, nullptr);
  if (!h) return h.stop;
  return 0;
}

DWORD CCtiInterface::ProcessGetSingleDeviceInfoFetchResponse(CTapiApiObject* response, DeviceInfoRecord* device) {
  OVQScope scope("CCtiInterface::ProcessGetSingleDeviceInfoFetchResponse()", halvo::trace::kCategoryGeneral);
  Handling<CTapiResponseSingleDeviceInfoFetch> r(scope, response, device,
                                                 "respApiObject or DeviceInfo argument is NULL", nullptr);
  if (!r) return r.stop;
  const DeviceInfoRecord& s = r->m_Body.device;
  std::memcpy(device->DeviceName, s.DeviceName, sizeof device->DeviceName);
  device->dwType = s.dwType;
  device->dwDeviceId = s.dwDeviceId;
  device->bAllowsRegistration = s.bAllowsRegistration;
  device->dwUnnamed20 = s.dwUnnamed20;
  device->bDeviceRestricted = s.bDeviceRestricted;
  std::memcpy(device->AltScript, s.AltScript, sizeof device->AltScript);
  device->dwDNDOption = 1;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of get Single device info fetch request is %d", 0);
  return 0;
}
