// The request gate's phone members. Device-id rows find the device by its
// TAPI phone id; handle rows accept only a handle the phone open gave out and
// the phone close has not taken back, naming a device that is still alive.
// Each hands the request to the device and returns its result unchanged.
#include <memory>
#include <string>

#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneStructs.h"
#include "platform/tapi/VarStruct.h"
#include "provider/core/gate/GateLookups.h"
#include "provider/core/gate/GateTexts.h"
#include "provider/devices/phone/PhoneState.h"
#include "provider/lines/RequestDoneAtOnce.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using gate::HandleText;
using gate::RuleOf;
using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

// Null as long as there is no inventory, so each caller must test the result. The list belongs to
// the inventory; fetch it again for each use instead of keeping the pointer.
CQuenfelTSPDeviceList* CQuenfelTSP::GateDeviceList() { return m_Inventory ? m_Inventory->GetDeviceList() : nullptr; }

// ---- phone device ids -------------------------------------------------------------

LONG CQuenfelTSP::TSPI_phoneOpen(DWORD dwDeviceID, HTAPIPHONE htPhone, LPHDRVPHONE lphdPhone, DWORD dwTSPIVersion,
                                 PHONEEVENT lpfnEventProc) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_phoneOpen(%ld)", long(int32_t(dwDeviceID)));
  static const gate::Rule& rule = RuleOf("TSPI_phoneOpen");
  return GatePhoneDevice(rule, dwDeviceID, 0, [&](CQuenfelTSPDevice& device) {
    // Open first, register second: a failed open must not leave a handle that the handle rows
    // would accept.
    const LONG r = device.OpenPhone(htPhone, lphdPhone, dwTSPIVersion, lpfnEventProc);
    // From here on the handle passes the phone-handle check.
    if (r == 0) {
      if (CQuenfelTSPDeviceList* list = GateDeviceList()) {
        // The entry is made under the device's own handle, the same value phoneClose uses to
        // remove it; the two must stay in step.
        list->AddToTSPIPhoneHandle2PermDeviceIDMap(device.GetHandle(), device.GetPermDeviceID());
      }
    }
    return r;
  });
}

LONG CQuenfelTSP::TSPI_phoneGetDevCaps(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwExtVersion,
                                       PHONECAPS* lpPhoneCaps) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_phoneGetDevCaps(%ld)", long(int32_t(dwDeviceID)));
  static const gate::Rule& rule = RuleOf("TSPI_phoneGetDevCaps");
  return GatePhoneDevice(rule, dwDeviceID, 0, [&](CQuenfelTSPDevice& device) {
    // settings stores only the character pointer, so this string has to live until PhoneGetDevCaps
    // has returned. Passing c_str() of a temporary would leave the pointer dangling.
    const std::string providerInfo = gate::PhoneProviderInfo(*this);
    halvo::devices::PhoneCapsSettings settings;
    settings.providerInfo = providerInfo.c_str();
    // Read on each query, so the value in force at the time of the call decides.
    settings.blockDynamicPhoneCapsData = GetBlockDynamicPhoneCapsData();
    return device.PhoneGetDevCaps(dwTSPIVersion, dwExtVersion, lpPhoneCaps, settings);
  });
}

LONG CQuenfelTSP::TSPI_phoneNegotiateExtVersion(DWORD dwDeviceID, DWORD, DWORD dwLowVersion, DWORD dwHighVersion,
                                                LPDWORD lpdwExtVersion) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSP::TSPI_phoneNegotiateExtVersion(%ld)", long(int32_t(dwDeviceID)));
  static const gate::Rule& rule = RuleOf("TSPI_phoneNegotiateExtVersion");
  return GatePhoneDevice(rule, dwDeviceID, 0, [&](CQuenfelTSPDevice& device) {
    // The device takes the low bound first, the opposite of the line's NegotiateExtVersion. Both
    // bounds are DWORDs, so copying the line's order would compile and swap them.
    return device.NegotiateExtVersion(dwLowVersion, dwHighVersion, lpdwExtVersion);
  });
}

// ---- phone handles ------------------------------------------------------------------

#define HALVO_PHONE_SCOPE(member) \
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::" member "(0x%08X)", HandleText(hdPhone))

LONG CQuenfelTSP::TSPI_phoneClose(HDRVPHONE hdPhone) {
  // The macro needs a parameter named hdPhone and declares the local scope that lambdas may use
  // for further trace lines.
  HALVO_PHONE_SCOPE("TSPI_phoneClose");
  static const gate::Rule& rule = RuleOf("TSPI_phoneClose");
  return GatePhone(rule, hdPhone, 0, [&](CQuenfelTSPDevice& device) {
    // The result is kept while the handle is taken out of the map, and returned afterwards. A
    // second close with the same handle then fails the gate's check and does not reach the device.
    const LONG r = device.ClosePhone();
    // Whatever the close answered, the handle is no longer an open phone.
    if (CQuenfelTSPDeviceList* list = GateDeviceList()) list->RemoveFromTSPIPhoneHandle2PermDeviceIDMap(device.GetHandle());
    return r;
  });
}

LONG CQuenfelTSP::TSPI_phoneDevSpecific(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, LPVOID lpParams, DWORD dwSize) {
  HALVO_PHONE_SCOPE("TSPI_phoneDevSpecific");
  static const gate::Rule& rule = RuleOf("TSPI_phoneDevSpecific");
  return GatePhone(rule, hdPhone, dwRequestID, [&](CQuenfelTSPDevice& device, TapiRequestToken& request) -> LONG {
    // The device sets this when it has finished the request itself and no later event will
    // complete it; it starts as false so that an untouched flag queues nothing.
    bool completeNow = false;
    const LONG r = device.PhoneDevSpecific(request, lpParams, dwSize, &completeNow);
    // A negative result already ends the request for TAPI, so a completion is queued only for an
    // accepted one. Queuing both would answer the same request twice.
    if (completeNow && r >= 0) {
      // The completion leaves from the event thread, never from inside this call.
      scope.Trace(kLevelDetailed, "request 0x%08X done at once, completion queued", unsigned(dwRequestID));
      // The token moves into the completion object, so request must not be used after this line;
      // the trace above uses the plain id. release() gives up ownership, and from then on the
      // queued object belongs to the queue's side.
      m_EventQueue.AddTail(RequestDoneAtOnce(std::move(request), 0).release());
    }
    // The device's result is returned even when the completion is already queued, so TAPI still
    // sees the request accepted in the usual way.
    return r;
  });
}

LONG CQuenfelTSP::TSPI_phoneGetDisplay(HDRVPHONE hdPhone, VARSTRING* lpDisplay) {
  HALVO_PHONE_SCOPE("TSPI_phoneGetDisplay");
  static const gate::Rule& rule = RuleOf("TSPI_phoneGetDisplay");
  // Reading the display is synchronous, while phoneSetDisplay is a request with a token. The
  // buffer is passed on unchecked.
  return GatePhone(rule, hdPhone, 0, [&](CQuenfelTSPDevice& device) { return device.PhoneGetDisplay(lpDisplay); });
}

LONG CQuenfelTSP::TSPI_phoneGetLamp(HDRVPHONE hdPhone, DWORD dwButtonLampID, LPDWORD lpdwLampMode) {
  HALVO_PHONE_SCOPE("TSPI_phoneGetLamp");
  static const gate::Rule& rule = RuleOf("TSPI_phoneGetLamp");
  // The button or lamp id is not checked against the device's range here; the device must refuse
  // one it does not have.
  return GatePhone(rule, hdPhone, 0,
                   [&](CQuenfelTSPDevice& device) { return device.PhoneGetLamp(dwButtonLampID, lpdwLampMode); });
}

LONG CQuenfelTSP::TSPI_phoneGetRing(HDRVPHONE hdPhone, LPDWORD lpdwRingMode, LPDWORD lpdwVolume) {
  HALVO_PHONE_SCOPE("TSPI_phoneGetRing");
  static const gate::Rule& rule = RuleOf("TSPI_phoneGetRing");
  // Ring mode and volume have the same pointer type, so keep their order; neither is tested for
  // null at this point.
  return GatePhone(rule, hdPhone, 0,
                   [&](CQuenfelTSPDevice& device) { return device.PhoneGetRing(lpdwRingMode, lpdwVolume); });
}

LONG CQuenfelTSP::TSPI_phoneGetStatus(HDRVPHONE hdPhone, PHONESTATUS* lpPhoneStatus) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSP::TSPI_phoneGetStatus(hdPhone=0x%08X)", HandleText(hdPhone));
  static const gate::Rule& rule = RuleOf("TSPI_phoneGetStatus");
  return GatePhone(rule, hdPhone, 0, [&](CQuenfelTSPDevice& device) { return device.PhoneGetStatus(lpPhoneStatus); });
}

LONG CQuenfelTSP::TSPI_phoneSelectExtVersion(HDRVPHONE hdPhone, DWORD dwExtVersion) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSP::TSPI_phoneSelectExtVersion(0x%08X)", HandleText(hdPhone));
  static const gate::Rule& rule = RuleOf("TSPI_phoneSelectExtVersion");
  // The version is given to the device as it is; the gate only makes sure that the phone is open.
  return GatePhone(rule, hdPhone, 0, [&](CQuenfelTSPDevice& device) { return device.SelectExtVersion(dwExtVersion); });
}

LONG CQuenfelTSP::TSPI_phoneSetDisplay(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, DWORD dwRow, DWORD dwColumn,
                                       LPCWSTR lpsDisplay, DWORD dwSize) {
  HALVO_PHONE_SCOPE("TSPI_phoneSetDisplay");
  static const gate::Rule& rule = RuleOf("TSPI_phoneSetDisplay");
  // Row, column and size go on untested against the display's dimensions, so the device has to
  // deal with text that does not fit.
  return GatePhone(rule, hdPhone, dwRequestID, [&](CQuenfelTSPDevice& device, TapiRequestToken& request) {
    return device.PhoneSetDisplay(request, dwRow, dwColumn, lpsDisplay, dwSize);
  });
}

LONG CQuenfelTSP::TSPI_phoneSetLamp(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, DWORD dwButtonLampID,
                                    DWORD dwLampMode) {
  HALVO_PHONE_SCOPE("TSPI_phoneSetLamp");
  static const gate::Rule& rule = RuleOf("TSPI_phoneSetLamp");
  // Setting a lamp completes later through the token, so a lamp mode read right after this call
  // may still be the old one.
  return GatePhone(rule, hdPhone, dwRequestID, [&](CQuenfelTSPDevice& device, TapiRequestToken& request) {
    return device.PhoneSetLamp(request, dwButtonLampID, dwLampMode);
  });
}

LONG CQuenfelTSP::TSPI_phoneSetStatusMessages(HDRVPHONE hdPhone, DWORD dwPhoneStates, DWORD dwButtonModes,
                                              DWORD dwButtonStates) {
  HALVO_PHONE_SCOPE("TSPI_phoneSetStatusMessages");
  static const gate::Rule& rule = RuleOf("TSPI_phoneSetStatusMessages");
  return GatePhone(rule, hdPhone, 0, [&](CQuenfelTSPDevice& device) {
    // Three masks of one type follow each other: phone states, button modes, button states. A swap
    // would compile and subscribe the application to the wrong events.
    return device.PhoneSetStatusMessages(dwPhoneStates, dwButtonModes, dwButtonStates);
  });
}
