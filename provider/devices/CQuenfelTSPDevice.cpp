// The device object: construction, start, device groups, registration data,
// the support test and the small accessors. Opening and closing are in
// CQuenfelTSPDeviceOpen.cpp, the lines in CQuenfelTSPDeviceLines.cpp.
#include "provider/devices/CQuenfelTSPDevice.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "provider/calls/LineInputsEpoch.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

// Copies a terminated text into a field, cut to the field and terminated.
void CopyText(char* dst, size_t capacity, const char* src) {
  // The length passed counts the terminator, so "abc" goes in as 4 bytes; a null source goes in
  // with length 0, and strlen is never run on it.
  SafeStringCopy(dst, capacity, src, src ? std::strlen(src) + 1 : 0);
}

// Every device not yet destroyed. checkSignature looks a pointer up here
// before it reads through it; the destructor leaves the set first, under the
// same lock, so no check ever reads a device that is being destroyed. The lock
// is constant-initialised and has nothing to destroy; the set exists only
// while devices do (created with the first, freed with the last), so neither
// a static destructor running before the last device goes nor a module being
// unloaded and loaded again leaves anything behind.
std::mutex gLiveDevicesLock;
std::unordered_set<const CQuenfelTSPDevice*>* gLiveDevices = nullptr;

}  // namespace

// Being in the live set comes before any identity: checkSignature already accepts a device that
// has been constructed but not yet passed through Initialize, because m_Signature and m_Self have
// their values from the member initialisers.
CQuenfelTSPDevice::CQuenfelTSPDevice() {
  std::lock_guard<std::mutex> guard(gLiveDevicesLock);
  if (gLiveDevices == nullptr) gLiveDevices = new std::unordered_set<const CQuenfelTSPDevice*>;
  gLiveDevices->insert(this);
}

CQuenfelTSPDevice::~CQuenfelTSPDevice() {
  // The lines read this state through their own shared_ptr, so it can outlive the device. The flag
  // is stored before LineInputsChanged so that whoever looks again after that call finds the
  // device gone.
  m_LineState->gone.store(true, std::memory_order_release);
  halvo::calls::LineInputsChanged();
  {
    // The inner block releases the global lock before ClearLines, so dropping line references,
    // which may destroy lines, never runs while other threads wait to check or create a device.
    std::lock_guard<std::mutex> guard(gLiveDevicesLock);
    gLiveDevices->erase(this);
    if (gLiveDevices->empty()) {
      delete gLiveDevices;
      gLiveDevices = nullptr;
    }
  }
  ClearLines();
  m_LineList = nullptr;
  m_DeviceList = nullptr;
  m_Signature = 0;
  m_Self = nullptr;
  // The exchange leaves null behind, and deleting null does nothing, so a device that never made a
  // wave channel needs no test.
  delete m_WaveChannel.exchange(nullptr);
}

bool CQuenfelTSPDevice::checkSignature(const CQuenfelTSPDevice* device) {
  if (device == nullptr) return false;
  // Held until the return, so a destructor on another thread waits at its erase while the
  // signature words are being read.
  std::lock_guard<std::mutex> guard(gLiveDevicesLock);
  // The set itself is null before the first device and after the last one, which means the same as
  // not found.
  if (gLiveDevices == nullptr || gLiveDevices->count(device) == 0) {
    OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::checkSignature(): pDevice [%p]",
                   static_cast<const void*>(device));
    scope.Error(" not a live device");
    return false;
  }
  // Live, so readable; the words stay a second check.
  return device->m_Signature.load() == kDeviceSignature && device->m_Self == device;
}

void CQuenfelTSPDevice::FillBasePhoneCaps() {
  // A route point has no handset, display, ring or lamps: only suspend and
  // resume are reported for it.
  if (m_DeviceType.load() == kDeviceTypeCtiRoutePoint) {
    // The early return leaves every other field except the permanent id at its zero default, so
    // hook switch, display and ring counts read as none.
    m_BasePhoneCaps.dwPhoneStates = 0xC0000;
    return;
  }
  // These are the route point's suspend and resume bits plus 0x60, the TAPI display and lamp
  // states.
  m_BasePhoneCaps.dwPhoneStates = 0xC0060;
  m_BasePhoneCaps.dwHookSwitchDevs = 1;
  // 0x19 is on-hook, microphone with speaker, and unknown; the monitored modes in the next field,
  // 9, are the same without unknown.
  m_BasePhoneCaps.dwHandsetHookSwitchModes = 0x19;
  m_BasePhoneCaps.dwMonitoredHandsetHookSwitchModes = 9;
  m_BasePhoneCaps.dwDisplayNumRows = 1;
  m_BasePhoneCaps.dwDisplayNumColumns = 20;
  m_BasePhoneCaps.dwNumRingModes = 3;
  m_BasePhoneCaps.dwPhoneFeatures = 0x810604;
}

// Stores everything first and decides about lines last, because the support test reads the stored
// name, features, restriction, roll-over mode and device list. A return of 0 therefore does not
// prove that the device has lines.
DWORD CQuenfelTSPDevice::Initialize(DWORD deviceType, const char* deviceName, DWORD permDeviceId,
                                    CQuenfelTSPDeviceList* deviceList, CQuenfelTSPLineList* lineList,
                                    bool sendCreateMessages, ICtiSynchronousRequests* cti,
                                    const char* deviceTypeName, DWORD supportedFeatures, bool restricted,
                                    DWORD rollOverMode, DWORD controlFlags) {
  // The field holds 15 characters and the terminator. The copied name, not the argument, is what
  // later traces and server requests use.
  CopyText(m_DeviceName, sizeof m_DeviceName, deviceName);
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::Initialize() [%s]", m_DeviceName);
  scope.Trace(kLevelDetailed, "device name %s, device type %d", m_DeviceName, int(deviceType));
  m_CtiInterface = cti;
  ClearLines();
  // GetPermDeviceID reads this field, so the id has no second copy to keep in step.
  m_BasePhoneCaps.dwPermanentPhoneID = permDeviceId;
  m_LineList = lineList;
  m_DeviceList = deviceList;
  m_SupportedFeatures = supportedFeatures;
  m_Restricted = restricted;
  m_RollOverMode = rollOverMode;
  m_ControlFlags = controlFlags;
  scope.Trace(kLevelDetailed, "control flags 0x%08X", controlFlags);
  IDeviceProvider* provider = deviceList ? deviceList->GetProvider() : nullptr;
  m_SRTPKeyPassingAllowed = provider ? provider->IsSRTPKeyPassingAllowed() : true;
  m_DeviceType = deviceType;
  NoteCapsChanged();
  CopyText(m_DeviceTypeName, sizeof m_DeviceTypeName, deviceTypeName);
  scope.Trace(kLevelDetailed, "device Type name %s", m_DeviceTypeName);
  m_Marked = true;
  // Must follow the store of m_DeviceType, which picks between the route point's capabilities and
  // a phone's.
  FillBasePhoneCaps();

  // An unsupported device is not an error: it stays as an object without lines, and the caller
  // gets 0.
  if (!IsSupportedDeviceTypeAndConfiguration()) {
    scope.Trace(kLevelDetailed, "Device Type And Configuration is not supported, do not query line list");
    return 0;
  }
  return CreateInitialLines(sendCreateMessages);
}

// ---- device groups ----

bool CQuenfelTSPDevice::addToDeviceGroup(DWORD group) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::addToDeviceGroup(): [0x%08X]", GetPermDeviceID());
  if (group < 1 || group > 5) {
    scope.Error("Invalid device group - %d", int(group));
    return false;
  }
  scope.Trace(kLevelDetailed, "group: %d", int(group));
  m_Groups[group - 1] = true;
  return true;
}

bool CQuenfelTSPDevice::removeFromDeviceGroup(DWORD group) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::removeFromDeviceGroup(): [0x%08X]", GetPermDeviceID());
  if (group < 1 || group > 5) {
    scope.Error("Invalid device group - %d", int(group));
    return false;
  }
  scope.Trace(kLevelDetailed, "group: %d", int(group));
  m_Groups[group - 1] = false;
  return true;
}

// An invalid number answers false like a group the device is not in; only the trace tells them
// apart.
bool CQuenfelTSPDevice::isInDeviceGroup(DWORD group) const {
  if (group < 1 || group > 5) {
    OVQScope scope("CQuenfelTSPDevice::isInDeviceGroup()", kCategoryGeneral);
    scope.Error("Invalid device group - %d", int(group));
    return false;
  }
  return m_Groups[group - 1].load();
}

bool CQuenfelTSPDevice::isInAnyDeviceGroup() const {
  // Group 5 (registered without the logged-on flag) alone does not keep a device.
  const bool any = m_Groups[0] || m_Groups[1] || m_Groups[2] || m_Groups[3];
  OVQScope scope("CQuenfelTSPDevice::isInAnyDeviceGroup()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, " returns %d", int(any));
  return any;
}

// The mask is 0xC: flags 0x5 share bit 0x4 with it and give true, flags 0x3 share nothing and give
// false.
bool CQuenfelTSPDevice::IsEMControlGroup() const {
  return (m_ControlFlags.load() & (kControlFlagLoggedOn | kControlFlag8)) != 0;
}

// Unlike isInAnyDeviceGroup, this counts group 5, so a device held only by registration answers
// true here and false there. Groups 1 and 3 alone do not count.
bool CQuenfelTSPDevice::IsEMLoggedIn() const {
  return m_Groups[kGroupLoggedOn - 1] || m_Groups[kGroupControlFlag8 - 1] || m_Groups[kGroupRegistered - 1] ||
         IsEMControlGroup();
}

// Replaces the flags as a whole and leaves the groups alone; IsEMControlGroup follows the new
// flags at once, while membership changes only through the add and remove calls.
void CQuenfelTSPDevice::UpdateControlInfo(DWORD event, DWORD reason, DWORD controlFlags) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::UpdateControlInfo() [0x%08X]", GetPermDeviceID());
  scope.Trace(kLevelDetailed, "control flags 0x%08X -> 0x%08X", m_ControlFlags.load(), controlFlags);
  m_ControlFlags = controlFlags;
  m_LastControlEvent = event;
  m_LastControlReason = reason;
}

// ---- registration data ----

void CQuenfelTSPDevice::SetAlternateScript(const char* script) {
  // Taken here, so a caller must not already hold m_DataLock, which is not recursive.
  std::lock_guard<std::mutex> guard(m_DataLock);
  CopyText(m_AlternateScript, sizeof m_AlternateScript, script);
}

bool CQuenfelTSPDevice::GetLineCapsValues(LineDeviceCapsValues* values) const {
  if (values == nullptr) return false;
  values->locale = m_Locale.load();
  values->deviceIpAddrMode = m_IPAddressingMode.load();
  values->supportedEncoding = m_SupportedEncoding.load();
  {
    // This block ends before the same mutex is locked again below; holding it across both would
    // deadlock.
    std::lock_guard<std::mutex> guard(m_DataLock);
    CopyText(values->altScript, sizeof values->altScript, m_AlternateScript);
  }
  std::lock_guard<std::mutex> guard(m_DataLock);
  values->activeIpAddrMode = m_RegisteredActiveIpAddrMode.load();
  values->ipV4Addr = m_RegisteredIPv4Address;
  std::memcpy(values->ipV6Addr, m_RegisteredIPv6Address, sizeof values->ipV6Addr);
  values->appPolicy = m_DeviceApplicationPolicy;
  values->userPolicy = m_DeviceUserPolicy;
  return true;
}

// Maps policy bit i to phone bit 0x2 << i and line bit 0x100 << i. With new 0x5 and old 0x1 the
// difference is 0x4, so i is 2 and the bits are 0x8 and 0x400. Differences above bit 5 are
// ignored. Results are ORed in, so calls can accumulate.
void CQuenfelTSPDevice::UpdatePolicyChangeType(DWORD newPolicy, DWORD oldPolicy, DWORD* phoneBits,
                                               DWORD* lineBits) {
  const DWORD changed = newPolicy ^ oldPolicy;
  for (DWORD i = 0; i < 6; ++i) {
    if (changed & (1u << i)) {
      *phoneBits |= 0x2u << i;
      *lineBits |= 0x100u << i;
    }
  }
}

// Keeps the new registration and works out what changed: line changes are sent to the lines from
// here, phone changes go back to the caller as bits. A new locale, addressing mode or script sets
// no bit.
DWORD CQuenfelTSPDevice::SetRegisteredDeviceInfo(DWORD locale, DWORD ipAddressingMode, const char* alternateScript,
                                                 DWORD activeIpAddrMode, DWORD ipv4Address,
                                                 const BYTE ipv6Address[16], DWORD userPolicy,
                                                 DWORD applicationPolicy) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SetRegisteredDeviceInfo() [%s]", m_DeviceName);
  m_Locale = locale;
  m_IPAddressingMode = ipAddressingMode;
  // Called before the block below because it locks m_DataLock itself.
  SetAlternateScript(alternateScript);
  DWORD phoneBits = 0;
  DWORD lineBits = 0;
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    static const BYTE kZero[16] = {};
    const BYTE* v6 = ipv6Address ? ipv6Address : kZero;
    // The fields start as mode 3 with zero addresses, so a first report of exactly those values
    // counts as no change. A null IPv6 address is compared as sixteen zero bytes.
    if (activeIpAddrMode != m_RegisteredActiveIpAddrMode.load() || ipv4Address != m_RegisteredIPv4Address ||
        std::memcmp(v6, m_RegisteredIPv6Address, 16) != 0) {
      m_RegisteredActiveIpAddrMode = activeIpAddrMode;
      m_RegisteredIPv4Address = ipv4Address;
      std::memcpy(m_RegisteredIPv6Address, v6, 16);
      phoneBits |= 0x1;
      lineBits |= 0x80;
    }
    if (userPolicy != m_DeviceUserPolicy) {
      UpdatePolicyChangeType(userPolicy, m_DeviceUserPolicy, &phoneBits, &lineBits);
      m_DeviceUserPolicy = userPolicy;
    }
    // Both policies share the same bits: if bit 0 changes in each, the result is still 0x2 and
    // 0x100, and the receiver cannot tell which policy moved.
    if (applicationPolicy != m_DeviceApplicationPolicy) {
      UpdatePolicyChangeType(applicationPolicy, m_DeviceApplicationPolicy, &phoneBits, &lineBits);
      m_DeviceApplicationPolicy = applicationPolicy;
    }
  }
  // Counted even when no bit is set, since locale and script may differ, and before the lines are
  // told, so a line reacting to the event sees the new generation. Both steps run after m_DataLock
  // is released, because no event may be fired under it.
  NoteCapsChanged();
  if (lineBits != 0) FireRegistrationChangeOnLines(lineBits);
  scope.Trace(kLevelDetailed, "phone change bits 0x%08X, line change bits 0x%08X", phoneBits, lineBits);
  return phoneBits;
}

DWORD CQuenfelTSPDevice::GetRegisteredIPv4Address() {
  std::lock_guard<std::mutex> guard(m_DataLock);
  return m_RegisteredIPv4Address;
}

// ---- permission ----

bool CQuenfelTSPDevice::IsSupportedDeviceTypeAndConfiguration() const {
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  // Without a device list or provider the permissions are 0, and the configuration test decides on
  // the device's own values.
  const DWORD perms = provider ? provider->GetUserPermSystemConfig() : 0;
  return IsSupportedConfiguration(m_DeviceName, m_SupportedFeatures.load(), m_Restricted.load(),
                                  m_RollOverMode.load(), perms);
}

// ---- single-device fetch and acquire ----

DWORD CQuenfelTSPDevice::SendSingleGetDeviceInfoFetch(const char* deviceName) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SendSingleGetDeviceInfoFetch() [%s]", deviceName);
  ICtiSynchronousRequests* cti = m_CtiInterface;
  if (!cti || !m_DeviceList || !deviceName) return DWORD(0x80000048);  // LINEERR_OPERATIONFAILED
  DeviceInfoRecord record;
  const DWORD result = cti->SendSingleDeviceInfoFetch(&record, deviceName, DWORD(std::strlen(deviceName)));
  if (result != 0) {
    scope.Error("SendSingleDeviceInfoFetch failed 0x%08X", result);
    return result;
  }
  // The record goes to the device list, not into this object directly; the list's result becomes
  // the result here.
  return m_DeviceList->AddSuperProviderDevice(record);
}

// Runs three dependent steps, acquire, device information, then lines, and stops at the first
// failure with that step's code.
DWORD CQuenfelTSPDevice::AcquireDevice() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::AcquireDevice() [%s]", m_DeviceName);
  ICtiSynchronousRequests* cti = m_CtiInterface;
  if (!cti || !m_DeviceList) return DWORD(0x80000048);  // LINEERR_OPERATIONFAILED
  const DWORD acquired = cti->CtiAcquireDevice(m_DeviceName, DWORD(std::strlen(m_DeviceName)));
  // Only a negative value fails here: 0x80000048 is negative as a signed number, while a small
  // positive result passes. The two later steps treat anything but 0 as failure.
  if (int32_t(acquired) < 0) {
    scope.Error("Acquire Device Failed!!!");
    return acquired;
  }
  const DWORD fetched = SendSingleGetDeviceInfoFetch(m_DeviceName);
  if (fetched != 0) return fetched;
  // shared_from_this needs a device already owned by a shared_ptr and throws otherwise, so this
  // cannot be called from the constructor or on a device outside the list's ownership.
  const DWORD lines = m_DeviceList->FetchAndProcessLines(shared_from_this());
  // Lines are announced to TAPI only once all of them were fetched without error.
  if (lines == 0) FireLineCreateEvents();
  return lines;
}

// ---- accessors ----

CtiDeviceHandle CQuenfelTSPDevice::GetCtiDeviceHandle() const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  return m_CtiDeviceHandle;
}

bool CQuenfelTSPDevice::IsCtiDeviceHandleValid() const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  // Both parts are needed, so a handle with only one of them set is invalid. Reading them under
  // one lock keeps them from the same SetCtiDeviceHandle.
  return m_CtiDeviceHandle.vormelId != 0 && m_CtiDeviceHandle.deviceId != 0;
}

void CQuenfelTSPDevice::ClearCtiDeviceHandle() {
  std::lock_guard<std::mutex> guard(m_DataLock);
  m_CtiDeviceHandle = CtiDeviceHandle{};
}

void CQuenfelTSPDevice::SetCtiDeviceHandle(const CtiDeviceHandle& handle) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  m_CtiDeviceHandle = handle;
}

void CQuenfelTSPDevice::SetTapiDeviceID(DWORD id) {
  // The id is stored before the flag, so a thread that sees the flag also sees the id. The flag is
  // needed because 0 is a valid TAPI phone id and cannot mean "none yet".
  m_TapiPhoneDeviceId = id;
  m_HasTapiPhoneDeviceId = true;
}
