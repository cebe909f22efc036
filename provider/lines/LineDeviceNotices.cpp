// What a line's device tells it: the message-waiting lamp, do-not-disturb
// and device state, the state of other TAPI lines, and the line values a new
// line information brings. The device calls these on its own thread without
// holding a lock of its own; each reaches TAPI only as the application asked.
#include <cstring>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// Device-specific status-message flags of the line.
constexpr DWORD kNotifyDnd = 0x20;
constexpr DWORD kNotifyDeviceStateActive = 0x100;
constexpr DWORD kNotifyOtherDeviceState = 0x400;
// The do-not-disturb feature event and the device-state event.
constexpr DWORD kFeatureDnd = 26;
constexpr DWORD kDndStatusItem = 1;
constexpr DWORD kDndOptionItem = 2;
constexpr DWORD kDndMinExtVersion = kExtVersion8_0;
// Change bits of the line values.
constexpr DWORD kChangedMaxNumCalls = 4;
constexpr DWORD kChangedBusyTrigger = 8;
constexpr DWORD kChangedLineInfoValue = 16;
constexpr DWORD kChangedLineText = 32;
constexpr DWORD kChangedVoiceMailPilot = 64;

DWORD UpdateValue(std::atomic<DWORD>& stored, DWORD value, DWORD bit) {
  return stored.exchange(value) == value ? 0 : bit;
}

}  // namespace

void CQuenfelTSPLine::SetMessageWaitingLampMode(DWORD ctiLampMode) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::SetMessageWaitingLampMode() [0x%08X]", m_TAPIPermanentLineID);
  if (m_LampMode.exchange(ctiLampMode) == ctiLampMode) return;
  scope.Trace(kLevelDetailed, "Firing Message Waiting Lamp mode = 0x%08X", ctiLampMode);
  FireMsgWaitState(ctiLampMode);
}

void CQuenfelTSPLine::LineDNDStatusChangedEvent() {
  const auto device = GetDevice();
  const DWORD value = device && device->GetDNDStatus() == 1 ? 1 : 2;
  if (!IsInService() || !IsDevSpecificMsgsFlagOn(kNotifyDnd) ||
      (m_ExtVersion.load() & kExtVersionMask) < kDndMinExtVersion) {
    return;
  }
  FireDevSpecificFeature(kFeatureDnd, kDndStatusItem, value);
}

void CQuenfelTSPLine::LineDNDOptionChangedEvent() {
  const auto device = GetDevice();
  const DWORD value = device ? device->GetDNDOption() : 0;
  if (!IsDevSpecificMsgsFlagOn(kNotifyDnd) || (m_ExtVersion.load() & kExtVersionMask) < kDndMinExtVersion) return;
  FireDevSpecificFeature(kFeatureDnd, kDndOptionItem, value);
}

void CQuenfelTSPLine::LineDeviceStateActiveEvent(DWORD state) {
  if (IsDevSpecificMsgsFlagOn(kNotifyDeviceStateActive)) FireDevSpecific(kLineDevSpecificDeviceStateActive, state, 0);
}

bool CQuenfelTSPLine::IsEnabledOtherDeviceStateNotify() const {
  return IsEMMemoryOptimizationOn() && IsOpen() && IsDevSpecificMsgsFlagOn(kNotifyOtherDeviceState) &&
         (m_dwSendTheseLineStates.load() & LINEDEVSTATE_OTHER) != 0;
}

void CQuenfelTSPLine::FireOtherDeviceState(DWORD state, DWORD tapiDeviceId) {
  DeliverLineEvent(nullptr, LINE_LINEDEVSTATE, LINEDEVSTATE_OTHER, state, tapiDeviceId);
}

// The setters below note a change of the line's capabilities after the write,
// so that a reader that sees the new generation also reads the new value.
DWORD CQuenfelTSPLine::UpdateMaxNumCalls(DWORD value) {
  const DWORD changed = UpdateValue(m_MaxNumCalls, value, kChangedMaxNumCalls);
  if (changed != 0) NoteCapsChanged();
  return changed;
}

DWORD CQuenfelTSPLine::UpdateBusyTrigger(DWORD value) {
  const DWORD changed = UpdateValue(m_BusyTrigger, value, kChangedBusyTrigger);
  if (changed != 0) NoteCapsChanged();
  return changed;
}

DWORD CQuenfelTSPLine::UpdateLineInfoValue(DWORD value) {
  const DWORD changed = UpdateValue(m_LineRecordValueB, value, kChangedLineInfoValue);
  if (changed != 0) NoteCapsChanged();
  return changed;
}

DWORD CQuenfelTSPLine::UpdateLineText(const char* text) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  if (!m_LineText.Assign(text)) return 0;
  NoteCapsChanged();
  return kChangedLineText;
}

DWORD CQuenfelTSPLine::UpdateLineTextUnicode(const char16_t* text) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  if (!m_LineTextUnicode.Assign(text)) return 0;
  NoteCapsChanged();
  return kChangedLineText;
}

DWORD CQuenfelTSPLine::UpdateVoiceMailPilotDN(const char* dn) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  if (!m_VoiceMailPilotDN.Assign(dn)) return 0;
  NoteCapsChanged();
  return kChangedVoiceMailPilot;
}

DWORD CQuenfelTSPLine::UpdateLineAssociatedInfo(const char* voiceMailPilotDN) {
  return UpdateVoiceMailPilotDN(voiceMailPilotDN);
}

DWORD CQuenfelTSPLine::GetRecordType() const { return m_LineRecordValueA.load(); }

void CQuenfelTSPLine::SetRecordType(DWORD type) {
  m_LineRecordValueA.store(type);
  NoteCapsChanged();
}

void CQuenfelTSPLine::SetPickupGroupNumber(const char* number) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  if (m_LineRecordTextC.Assign(number)) NoteCapsChanged();
}

void CQuenfelTSPLine::SetPickupGroupPartition(const char* partition) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  if (m_LineRecordTextD.Assign(partition)) NoteCapsChanged();
}
