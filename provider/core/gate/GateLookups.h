#pragma once
// The guarded lookups of the gate's members, shared by the files that hold
// the members: a handle or device id becomes a shared owner of the line,
// call or device it names (or nothing), and RunGate does the rest.
//
// Only the gate's own .cpp files include this header.
#include <cstdint>
#include <memory>
#include <string_view>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/Inventory.h"
#include "provider/core/gate/CallLookup.h"
#include "provider/core/gate/GateFrame.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"

namespace gate {

inline const Rule& RuleOf(std::string_view name) {
  // Every member names a row of the table (checked by the gate's tests).
  return *Find(name);
}

inline unsigned HandleText(const void* handle) { return unsigned(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace gate

template <class HandOff>
LONG CQuenfelTSP::GateLine(const gate::Rule& rule, HDRVLINE hdLine, DRV_REQUESTID requestId, HandOff&& handOff) {
  return gate::RunGate<CQuenfelTSPLine>(
      rule, *this, requestId, [&] { return gate::FoundObject(m_LineList->FindLine(hdLine)); },
      std::forward<HandOff>(handOff));
}

template <class HandOff>
LONG CQuenfelTSP::GateLineDevice(const gate::Rule& rule, DWORD deviceId, DRV_REQUESTID requestId,
                                 HandOff&& handOff) {
  return gate::RunGate<CQuenfelTSPLine>(
      rule, *this, requestId,
      [&] {
        gate::Found<CQuenfelTSPLine> found = gate::FoundObject(m_LineList->LineFromTapiDeviceID(deviceId));
        InactiveLineInfo inactive;
        if (!found.object && IsEMMemoryOptimizationOn() && m_InactiveLines.FindByTAPIDeviceId(deviceId, &inactive)) {
          found.lookup = gate::Lookup::InactiveLine;
        }
        return found;
      },
      std::forward<HandOff>(handOff));
}

template <class HandOff>
LONG CQuenfelTSP::GateCall(const gate::Rule& rule, HDRVCALL hdCall, DRV_REQUESTID requestId, HandOff&& handOff) {
  return gate::RunGate<CQuenfelTSPCall>(
      rule, *this, requestId,
      [&] {
        std::shared_ptr<CQuenfelTSPCall> call = gate::FindCall(hdCall);
        const int32_t state = call ? int32_t(call->GetCtiCallState()) : 0;
        return gate::FoundObject(std::move(call), state);
      },
      std::forward<HandOff>(handOff));
}

// An open phone: the handle must be one the phone open gave out and not yet
// closed (the phone-handle map), and must still name a live device (the
// registry, whose numbers are never reused). Anything else, also a made-up
// number, finds nothing.
template <class HandOff>
LONG CQuenfelTSP::GatePhone(const gate::Rule& rule, HDRVPHONE hdPhone, DRV_REQUESTID requestId, HandOff&& handOff) {
  return gate::RunGate<CQuenfelTSPDevice>(
      rule, *this, requestId,
      [&] {
        CQuenfelTSPDeviceList* list = GateDeviceList();
        const auto handle = static_cast<halvo::LiveHandle>(reinterpret_cast<uintptr_t>(hdPhone));
        if (!list || handle == 0 || !list->IsValidTapiPhoneHandle(handle)) {
          return gate::FoundObject(std::shared_ptr<CQuenfelTSPDevice>());
        }
        return gate::FoundObject(list->FindDeviceByHandle(handle));
      },
      std::forward<HandOff>(handOff));
}

template <class HandOff>
LONG CQuenfelTSP::GatePhoneDevice(const gate::Rule& rule, DWORD deviceId, DRV_REQUESTID requestId,
                                  HandOff&& handOff) {
  return gate::RunGate<CQuenfelTSPDevice>(
      rule, *this, requestId,
      [&] {
        CQuenfelTSPDeviceList* list = GateDeviceList();
        return gate::FoundObject(list ? list->PhoneFromTapiDeviceID(deviceId) : nullptr);
      },
      std::forward<HandOff>(handOff));
}
