// The device as a TAPI phone: open and close, capabilities and status,
// display, lamps, ring, and the phone events the server's device-state
// events become. Those events reach the application only for the states,
// button modes and button states it chose with TSPI_phoneSetStatusMessages;
// the suspend, resume and close of the device itself always do.
#include <cstring>
#include <set>
#include <string>

#include "platform/module/Module.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/PhoneStructs.h"
#include "platform/tapi/VarStruct.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/devices/phone/PhoneCapsFill.h"
#include "provider/devices/phone/PhoneLampModes.h"
#include "provider/devices/phone/PhoneStatusFill.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/foundation/VarStructAppend.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

// TAPI volumes run from 0 to 0xFFFF, so PhoneGetRing reports this fixed middle value whatever the
// device is set to.
constexpr DWORD kRingVolume = 0x8000;

// Stops at the first zero or after srcCount units, so the source need not be terminated. The
// result is terminated in every case, which requires dstCount to be at least 1: with dstCount 4, a
// text of six letters is cut to three and a zero.
void CopyUnicode(char16_t* dst, size_t dstCount, const char16_t* src, size_t srcCount) {
  size_t n = 0;
  while (n + 1 < dstCount && n < srcCount && src[n] != 0) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
}

}  // namespace

// ---- open and close ----

LONG CQuenfelTSPDevice::OpenPhone(HTAPIPHONE htPhone, HDRVPHONE* hdPhone, DWORD tspiVersion, PHONEEVENT callback) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::OpenPhone() [%s]", m_DeviceName);
  LockDeviceOpen();
  // A device that is already open keeps its mode; only one not yet opened gets the third-party
  // mode. The choice and the open happen under the same open lock.
  const DWORD mode = m_CtiOpenMode.load() == kOpenModeNotOpened ? kOpenModeThirdParty : m_CtiOpenMode.load();
  const DWORD result = OpenDevice(mode, false, false);
  UnlockDeviceOpen();
  if (result != 0) {
    scope.Error("OpenDevice failed 0x%08X", result);
    return PHONEERR_RESOURCEUNAVAIL;
  }
  // Stored only once the open succeeded: on the error path above, handle, version and callback
  // stay as they were.
  m_TAPIPhoneHandle = htPhone;
  m_TSPIVersion = tspiVersion;
  m_PhoneEvent = callback;
  // TAPI names the phone by the device's live handle, never its address.
  if (hdPhone != nullptr) *hdPhone = reinterpret_cast<HDRVPHONE>(static_cast<uintptr_t>(GetHandle()));
  return 0;
}

// The order matters: pending requests are ended first, and the callback is still set while
// CloseDevice runs. Handle, version and callback are then cleared even when CloseDevice fails, and
// its result is handed to the caller.
LONG CQuenfelTSPDevice::ClosePhone() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ClosePhone() [%s]", m_DeviceName);
  EndPhoneRequests();
  const DWORD result = CloseDevice();
  m_TAPIPhoneHandle = nullptr;
  m_TSPIVersion = 0;
  m_PhoneEvent = nullptr;
  return static_cast<LONG>(result);
}

// ---- capabilities and status ----

LONG CQuenfelTSPDevice::PhoneGetDevCaps(DWORD /*tspiVersion*/, DWORD extVersion, PHONECAPS* caps,
                                        const PhoneCapsSettings& settings) {
  // Collects everything into a source of its own, so that FillPhoneCaps works on copies and needs
  // no access to the device.
  PhoneCapsSource source;
  source.permanentPhoneId = m_BasePhoneCaps.dwPermanentPhoneID;
  source.phoneStates = m_BasePhoneCaps.dwPhoneStates;
  source.hookSwitchDevs = m_BasePhoneCaps.dwHookSwitchDevs;
  source.handsetHookSwitchModes = m_BasePhoneCaps.dwHandsetHookSwitchModes;
  source.monitoredHandsetHookSwitchModes = m_BasePhoneCaps.dwMonitoredHandsetHookSwitchModes;
  source.displayNumRows = m_BasePhoneCaps.dwDisplayNumRows;
  source.displayNumColumns = m_BasePhoneCaps.dwDisplayNumColumns;
  source.numRingModes = m_BasePhoneCaps.dwNumRingModes;
  source.phoneFeatures = m_BasePhoneCaps.dwPhoneFeatures;
  source.phoneInfo = m_DeviceTypeName;
  source.phoneName = std::string("Halvo Phone: [") + m_DeviceName + "]";
  source.providerInfo = settings.providerInfo != nullptr ? settings.providerInfo : "";
  source.locale = m_Locale.load();
  source.routePoint = m_DeviceType.load() == kDeviceTypeCtiRoutePoint;
  source.activeIpAddrMode = m_RegisteredActiveIpAddrMode.load();
  {
    // Addresses and policies are copied in one hold of the lock, which is released before the
    // capabilities are filled in.
    std::lock_guard<std::mutex> guard(m_DataLock);
    source.ipv4Address = m_RegisteredIPv4Address;
    std::memcpy(source.ipv6Address, m_RegisteredIPv6Address, sizeof source.ipv6Address);
    source.applicationPolicy = m_DeviceApplicationPolicy;
    source.userPolicy = m_DeviceUserPolicy;
  }
  source.blockDynamicPhoneCapsData = settings.blockDynamicPhoneCapsData;
  return FillPhoneCaps(caps, extVersion, source);
}

LONG CQuenfelTSPDevice::PhoneGetStatus(PHONESTATUS* status) {
  // Only the address of this object counts: it lies inside this module, which lets the module's
  // own path be looked up as the owner name.
  static const int kOwnModule = 0;
  PhoneStatusSource source;
  source.ownerName = halvo::ModulePathFromAddress(&kOwnModule);
  source.extVersion = m_PhoneExtVersion.load();
  source.encoding = m_SupportedEncoding.load();
  source.inService = m_InService.load();
  source.ctiRingMode = GetRingMode();
  {
    // SetPhoneDeviceData rewrites this text under the same lock, so the copy is either the old
    // text or the new one.
    std::lock_guard<std::mutex> guard(Phone().deviceStateLock);
    source.deviceData = Phone().deviceData;
  }
  return FillPhoneStatus(status, source);
}

// ---- display ----

LONG CQuenfelTSPDevice::PhoneGetDisplay(VARSTRING* display) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::PhoneGetDisplay() [%s]", m_DeviceName);
  if (!IsInService()) return PHONEERR_RESOURCEUNAVAIL;
  if (display == nullptr) return PHONEERR_INVALPOINTER;
  if (display->dwTotalSize < sizeof(VARSTRING)) {
    // The needed and used sizes are written only when the buffer has room for the header that
    // holds them. Such a caller can read the size to retry with; a smaller buffer is left
    // untouched.
    if (display->dwTotalSize >= sizeof(VARSTRUCTHEADER)) {
      display->dwNeededSize = sizeof(VARSTRING);
      display->dwUsedSize = 0;
    }
    return PHONEERR_STRUCTURETOOSMALL;
  }
  // Both sizes start at the fixed part, and the text is appended right behind it through position.
  display->dwNeededSize = display->dwUsedSize = sizeof(VARSTRING);
  display->dwStringSize = display->dwStringOffset = 0;
  auto* start = reinterpret_cast<uint8_t*>(display);
  uint8_t* position = start + sizeof(VARSTRING);
  std::lock_guard<std::mutex> guard(Phone().displayLock);
  // Unicode needs a masked extension version of at least 0x60000 and a Unicode text that is not
  // empty. With version 0x50000, or with no Unicode text from the server, the ASCII text is
  // returned instead.
  if (MaskExtVersion(m_PhoneExtVersion.load()) > 0x5FFFF && Phone().unicodeDisplayText[0] != 0) {
    display->dwStringFormat = STRINGFORMAT_UNICODE;
    lds_AddVariableLenWCString(display, &display->dwStringOffset, &display->dwStringSize,
                               Phone().unicodeDisplayText, &position);
  } else {
    display->dwStringFormat = STRINGFORMAT_ASCII;
    lds_AddVariableLenData(display, &display->dwStringOffset, &display->dwStringSize, Phone().displayText, 0,
                           false, &position);
  }
  // Taken from how far the append moved position: 12 bytes beyond the 24-byte fixed part give a
  // used size of 36.
  display->dwUsedSize = static_cast<DWORD>(position - start);
  return 0;
}

// ---- lamps and ring ----

LONG CQuenfelTSPDevice::PhoneGetLamp(DWORD buttonLampId, DWORD* lampMode) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::PhoneGetLamp() [%s]", m_DeviceName);
  if (!IsInService()) return PHONEERR_RESOURCEUNAVAIL;
  if (lampMode == nullptr) return PHONEERR_INVALPOINTER;
  const DWORD ctiMode = GetLampMode(buttonLampId);
  *lampMode = MapCtiLampModeToTapiLampMode(ctiMode);
  scope.Trace(kLevelDetailed, "ctiMode=0x%08X dwButtonLampID=0x%08X dwLampMode=0x%08X", ctiMode, buttonLampId,
              *lampMode);
  return 0;
}

// Records the mode without telling TAPI or the lines; the lamp change in DeviceStateEvent does
// that itself. An existing entry is overwritten.
DWORD CQuenfelTSPDevice::SetLampMode(DWORD feature, DWORD instance, DWORD ctiLampMode) {
  if (!IsInService()) return static_cast<DWORD>(PHONEERR_RESOURCEUNAVAIL);
  std::lock_guard<std::mutex> guard(Phone().lampLock);
  Phone().lamps[MakeButtonLampID(feature, instance)] = ctiLampMode;
  return 0;
}

// A lamp the map has no entry for reads as off. The lookup uses find, so that asking about a lamp
// does not create an entry, which a later lamp event would take for a known one.
DWORD CQuenfelTSPDevice::GetLampMode(DWORD buttonLampId) {
  std::lock_guard<std::mutex> guard(Phone().lampLock);
  const auto found = Phone().lamps.find(buttonLampId);
  return found == Phone().lamps.end() ? kCtiLampOff : found->second;
}

// Stored ring modes are one higher than TAPI's: a stored 1 is returned as 0 (off), a stored 3 as
// 2. The subtraction relies on the stored mode being at least 1.
LONG CQuenfelTSPDevice::PhoneGetRing(DWORD* ringMode, DWORD* volume) {
  if (!IsInService()) return PHONEERR_RESOURCEUNAVAIL;
  if (ringMode == nullptr || volume == nullptr) return PHONEERR_INVALPOINTER;
  *ringMode = GetRingMode() - 1;
  *volume = kRingVolume;
  return 0;
}

DWORD CQuenfelTSPDevice::GetRingMode() {
  std::lock_guard<std::mutex> guard(Phone().ringLock);
  return Phone().ringMode;
}

// Stores the server's numbering unchecked. A caller must turn 0 into 1 first, as DeviceStateEvent
// does, or PhoneGetRing would wrap around to 0xFFFFFFFF.
void CQuenfelTSPDevice::SetRingMode(DWORD ctiRingMode) {
  std::lock_guard<std::mutex> guard(Phone().ringLock);
  Phone().ringMode = ctiRingMode;
}

// Each call replaces all three masks, so passing zeros turns these events off. They change under
// one lock, which keeps WantsPhoneButton from combining the modes of one call with the states of
// another.
LONG CQuenfelTSPDevice::PhoneSetStatusMessages(DWORD phoneStates, DWORD buttonModes, DWORD buttonStates) {
  std::lock_guard<std::mutex> guard(Phone().maskLock);
  Phone().phoneStates = phoneStates;
  Phone().buttonModes = buttonModes;
  Phone().buttonStates = buttonStates;
  return 0;
}

// ---- events from the server ----

void CQuenfelTSPDevice::DeviceStateEvent(const CtiDeviceStateEventData& data) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DeviceStateEvent() [%s]", m_DeviceName);
  switch (data.kind) {
    case 0:
      scope.Trace(kLevelDetailed, "CtiDeviceStateModeChange");
      // Mode 1 is reported as on hook; every other value counts as off hook with microphone and
      // speaker.
      if (WantsPhoneState(PHONESTATE_HANDSETHOOKSWITCH)) {
        FirePhoneEvent(PHONE_STATE, PHONESTATE_HANDSETHOOKSWITCH,
                       data.deviceMode == 1 ? PHONEHOOKSWITCHMODE_ONHOOK : PHONEHOOKSWITCHMODE_MICSPEAKER, 0);
      }
      break;
    case 1:
      scope.Trace(kLevelDetailed, "CtiDeviceStateKeyPadPress stimulusButton=0x%08X instance=0x%08X", data.key,
                  data.instance);
      // Feature 0 makes FirePhoneButtonEvent report the key in keypad mode.
      FirePhoneButtonEvent(KeypadButtonId(data.key), 0);
      break;
    case 2:
      scope.Trace(kLevelDetailed, "CtiDeviceStimulusButtonPress stimulusButton=0x%08X instance=0x%08X",
                  data.buttonOrLamp, data.instance);
      FirePhoneButtonEvent(MakeButtonLampID(data.buttonOrLamp, data.instance), data.buttonOrLamp);
      break;
    case 3: {
      scope.Trace(kLevelDetailed, "CtiDeviceStateLampChange stimulusButton=0x%08X instance=0x%08X mode=0x%08X",
                  data.buttonOrLamp, data.instance, data.lampMode);
      const DWORD id = MakeButtonLampID(data.buttonOrLamp, data.instance);
      {
        std::lock_guard<std::mutex> guard(Phone().lampLock);
        // A lamp seen for the first time counts as changed, even when it is off. For a known lamp
        // that repeats its mode, the break leaves the whole case, so neither the application nor
        // the lines hear of it.
        auto [it, inserted] = Phone().lamps.try_emplace(id, data.lampMode);
        if (!inserted && it->second == data.lampMode) break;
        it->second = data.lampMode;
      }
      TAPIButtonID(id, data.lampMode);
      // The lamp lock is left before the lines are told.
      if (data.buttonOrLamp == kMessageWaitingFeature) SetMessageWaitingLampOnLines(data.lampMode);
      break;
    }
    case 4:
      scope.Trace(kLevelDetailed, "CtiDeviceStateRingChange ringMode=0x%08X", data.ringerMode);
      // A ring mode of 0 is no mode TAPI knows: it reads as off, never as
      // the wrapped-around 0xFFFFFFFF.
      if (WantsPhoneState(PHONESTATE_RINGMODE)) {
        FirePhoneEvent(PHONE_STATE, PHONESTATE_RINGMODE, data.ringerMode == 0 ? 0 : data.ringerMode - 1, 0);
      }
      // A server mode of 0 is kept as 1, so that PhoneGetRing also answers 0, the value the event
      // carried. A mode of 3 is kept as 3 and reads as 2 in both places.
      SetRingMode(data.ringerMode == 0 ? 1 : data.ringerMode);
      break;
    case 5: {
      // The extra zero byte ends the text even when the server filled the whole display field.
      char text[sizeof data.display + 1] = {};
      std::memcpy(text, data.display, sizeof data.display);
      scope.Trace(kLevelDetailed, "CtiDeviceDisplayChange displayChange=[%s]", text);
      {
        // Both forms of the text change in one hold of the lock that PhoneGetDisplay takes, so it
        // cannot return one that belongs to another update.
        std::lock_guard<std::mutex> guard(Phone().displayLock);
        SafeStringCopy(Phone().displayText, sizeof Phone().displayText, text, std::strlen(text));
        CopyUnicode(Phone().unicodeDisplayText, kUnicodeDisplayChars, data.unicodeDisplay,
                    sizeof data.unicodeDisplay / sizeof data.unicodeDisplay[0]);
      }
      // Sent after the display lock is released: an application that answers the event by reading
      // the display would otherwise block on it.
      if (WantsPhoneState(PHONESTATE_DISPLAY)) FirePhoneEvent(PHONE_STATE, PHONESTATE_DISPLAY, 0, 0);
      break;
    }
    default:
      scope.Error("Unknown stateEvent.eventID=0x%08X", data.kind);
      break;
  }
}

// The server reports a press as one event, which becomes a down followed by an up, each subject to
// the masks by itself. The result speaks for the up event alone: it is false when only the down
// was wanted, or when there is no callback.
bool CQuenfelTSPDevice::FirePhoneButtonEvent(DWORD buttonId, DWORD feature) {
  const DWORD mode = feature == 0             ? PHONEBUTTONMODE_KEYPAD
                     : feature == kCallFeature ? PHONEBUTTONMODE_CALL
                                               : PHONEBUTTONMODE_FEATURE;
  if (WantsPhoneButton(mode, PHONEBUTTONSTATE_DOWN)) FirePhoneEvent(PHONE_BUTTON, buttonId, mode, PHONEBUTTONSTATE_DOWN);
  if (!WantsPhoneButton(mode, PHONEBUTTONSTATE_UP)) return false;
  const bool delivered = m_PhoneEvent.load() != nullptr;
  FirePhoneEvent(PHONE_BUTTON, buttonId, mode, PHONEBUTTONSTATE_UP);
  return delivered;
}

// Returns true only if the application asked for lamp changes and a callback was set just before
// firing. The mode goes through the same mapping as in PhoneGetLamp, so event and query agree.
bool CQuenfelTSPDevice::TAPIButtonID(DWORD buttonLampId, DWORD ctiLampMode) {
  if (!WantsPhoneState(PHONESTATE_LAMP)) return false;
  const bool delivered = m_PhoneEvent.load() != nullptr;
  FirePhoneEvent(PHONE_STATE, PHONESTATE_LAMP, buttonLampId, MapCtiLampModeToTapiLampMode(ctiLampMode));
  return delivered;
}

bool CQuenfelTSPDevice::WantsPhoneState(DWORD state) {
  std::lock_guard<std::mutex> guard(Phone().maskLock);
  return (Phone().phoneStates & state) != 0;
}

// The mode and the state must both be chosen: a mask with keypad mode but only the down state lets
// no keypad up event through.
bool CQuenfelTSPDevice::WantsPhoneButton(DWORD mode, DWORD state) {
  std::lock_guard<std::mutex> guard(Phone().maskLock);
  return (Phone().buttonModes & mode) != 0 && (Phone().buttonStates & state) != 0;
}

void CQuenfelTSPDevice::SetMessageWaitingLampOnLines(DWORD ctiLampMode) {
  // Walks what CopyLines returns instead of m_Lines, and passes over empty entries.
  for (const auto& [id, line] : CopyLines()) {
    if (line) line->SetMessageWaitingLampMode(ctiLampMode);
  }
}

DWORD CQuenfelTSPDevice::GetTAPILineHandles(DWORD* handles, DWORD count) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::GetTAPILineHandles() [%s]", m_DeviceName);
  if (handles == nullptr) return 0;
  // Held for the whole walk, so the map cannot change under the iteration.
  std::lock_guard<std::recursive_mutex> guard(m_LineMapLock);
  DWORD written = 0;
  for (const auto& [id, line] : m_Lines) {
    // Lines added since the caller sized its array are left out.
    if (written == count) break;
    scope.Trace(kLevelDetailed, " LineHandle=0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(line.get())));
    handles[written++] = 0;
  }
  return written;
}
