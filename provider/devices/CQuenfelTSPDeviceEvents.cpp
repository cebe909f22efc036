// The device events that carry no call state (device data, softkeys,
// do-not-disturb, device state, the snapshot of its calls). All run on the
// provider's event thread; lines are walked on a copy of the line map so no
// lock is held while TAPI is called. (The answers to the device's requests
// go to the completions sent with them.)
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/devices/phone/PhoneDevSpecificRequest.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

constexpr DWORD kDndOn = 1;
constexpr DWORD kDndOff = 2;
constexpr DWORD kSnapshotMinExtVersion = kExtVersion7_0;

}  // namespace

DWORD CQuenfelTSPDevice::DeviceDataPassthroughEvent(const char* data, size_t size) {
  OVQScope scope("CQuenfelTSPDevice::DeviceDataPassthroughEvent()", kCategoryGeneral);
  const DWORD bounded = DWORD(std::min<size_t>(size, kDeviceDataBytes - 1));
  SetPhoneDeviceData(data, bounded);
  const size_t length = data ? strnlen(data, bounded) : 0;
  FireDevSpecific(kPhoneEventDeviceData, DWORD(length + 1), 0);
  return 0;
}

size_t CQuenfelTSPDevice::GetDeviceData(char* out, size_t size) {
  std::lock_guard<std::mutex> guard(Phone().deviceStateLock);
  const std::string& text = Phone().deviceData;
  SafeStringCopy(out, size, text.c_str(), text.size() + 1);
  return size ? strnlen(out, size) : 0;
}

DWORD CQuenfelTSPDevice::GetDeviceState() {
  std::lock_guard<std::mutex> guard(Phone().deviceStateLock);
  return Phone().deviceState;
}

void CQuenfelTSPDevice::SetDeviceStateEventFlag(bool on) {
  std::lock_guard<std::mutex> guard(Phone().deviceStateLock);
  Phone().deviceStateEvents = on;
}

DWORD CQuenfelTSPDevice::DeviceSoftkeyPressedEvent(DWORD softkey) {
  OVQScope scope("CQuenfelTSPDevice::DeviceSoftkeyPressedEvent()", kCategoryGeneral);
  FireDevSpecific(kPhoneEventSoftkey, softkey, 0);
  return 0;
}

bool CQuenfelTSPDevice::DeviceDNDStatusChangedEvent(DWORD status) {
  OVQScope scope("CQuenfelTSPDevice::DeviceDNDStatusChangedEvent()", kCategoryGeneral);
  const DWORD next = status == 1 ? kDndOn : kDndOff;
  scope.Trace(kLevelDetailed, "m_DNDStatus %u, status %u", m_DNDStatus.load(), next);
  if (next == m_DNDStatus.load()) return false;
  // A route point keeps no do-not-disturb value, so every event reaches its lines.
  m_DNDStatus = m_DeviceType.load() == kDeviceTypeCtiRoutePoint ? 0 : next;
  // Every line, open or not: each decides whether its application hears it.
  for (const auto& [id, line] : CopyLines()) {
    if (line) line->LineDNDStatusChangedEvent();
  }
  return true;
}

DWORD CQuenfelTSPDevice::DeviceDNDOptionChangedEvent(DWORD option) {
  OVQScope scope("CQuenfelTSPDevice::DeviceDNDOptionChangedEvent()", kCategoryGeneral);
  m_DNDOption = m_DeviceType.load() == kDeviceTypeCtiRoutePoint ? 0 : option;
  NoteCapsChanged();
  // Passed on even when unchanged.
  for (const auto& [id, line] : CopyLines()) {
    if (line && line->IsOpen()) line->LineDNDOptionChangedEvent();
  }
  return 0;
}

void CQuenfelTSPDevice::DeviceConfigurationChangedEvent() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DeviceConfigurationChangedEvent() [%s]", m_DeviceName);
  const DWORD mode = m_IPAddressingMode.load();
  for (const auto& [id, line] : CopyLines()) {
    if (line && line->IsOpen()) line->FireDevSpecific(kLineDevSpecificConfigurationChanged, mode, 0);
  }
}

void CQuenfelTSPDevice::ProviderDeviceLineAssociatedInfoEvent(const CtiDeviceLineAssociatedInfoData& info) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ProviderDeviceLineAssociatedInfoEvent() [%s]", m_DeviceName);
  // The record's texts are bounded copies; compare them as such.
  const std::string dn(info.lineDN, strnlen(info.lineDN, sizeof info.lineDN));
  const std::string partition(info.linePartition, strnlen(info.linePartition, sizeof info.linePartition));
  const std::string pilot(info.vmpilotDN, strnlen(info.vmpilotDN, sizeof info.vmpilotDN));
  for (const auto& [id, line] : CopyLines()) {
    if (!line || dn != line->GetDirn() || partition != line->GetPartition()) continue;
    const DWORD bits = line->UpdateLineAssociatedInfo(pilot.c_str());
    if (bits != 0 && line->IsOpen()) line->FireDevSpecific(kLineDevSpecificLineInfoChanged, bits, 0);
  }
}

DWORD CQuenfelTSPDevice::DeviceStateChangedEvent(DWORD state) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DeviceStateChangedEvent() state=%u", state);
  // An unchanged state is not news. The comparison and the change are one
  // step: the event thread and a lost link may both report a state.
  bool report = false;
  {
    std::lock_guard<std::mutex> guard(Phone().deviceStateLock);
    if (Phone().deviceState == state) return 0;
    Phone().deviceState = state;
    report = Phone().deviceStateEvents;
  }
  if (report) FireDevSpecific(kPhoneEventDeviceState, state, 0);
  for (const auto& [id, line] : CopyLines()) {
    if (line && line->IsOpen()) line->LineDeviceStateActiveEvent(state);
  }
  return 0;
}

DWORD CQuenfelTSPDevice::DeviceSnapshotEvent(const CtiDeviceSnapshotData& snapshot) {
  OVQScope scope("CQuenfelTSPDevice::DeviceSnapshotEvent()", kCategoryGeneral);
  // Only the records the event really holds, whatever count it claims.
  const size_t count = std::min<size_t>(snapshot.dwCount, kSnapshotEntries);
  scope.Trace(kLevelDetailed, "Number of call snapshop data %d", int(count));
  for (const auto& [id, line] : CopyLines()) {
    if (!line || !line->IsOpen() || (line->GetExtVersion() & kExtVersionMask) < kSnapshotMinExtVersion) continue;
    for (size_t i = 0; i < count; ++i) {
      const CtiCallSnapshotInfo& info = snapshot.calls[i];
      CtiCallHandle call;
      call.vormelId = info.vormelId;
      call.callLegId = info.callLegId;
      const DWORD security = (info.securityStatusType & 0xFFFF) == 0 ? 2 : info.securityStatusType & 0xFFFF;
      line->FireCallDevSpecific(call, kCallDevSpecificInfoChanged, 1, security);
    }
  }
  return 0;
}
