// The device list while the provider runs: devices registering and
// unregistering, the user's control list and rights changing, acquired
// devices coming and going. Event-thread handlers never hold the master map's
// lock across a CTI round trip or a TAPI callback: they walk snapshots, and
// creation and line fetches that need the server run later on the worker.
#include <cstring>
#include <memory>

#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/devices/phone/PhoneDevSpecificRequest.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

// The event carries the restriction as a whole word, and all ones alone means restricted. Any
// other value, 1 included, is read as not restricted.
constexpr DWORD kRestrictedWord = 0xFFFFFFFF;
constexpr DWORD kReasonRegistered = 2;
constexpr DWORD kReasonUnregistered = 3;
// These three go in as the first argument of UpdateControlInfo, while the reasons above are
// compared with the event's dwReason and passed on as the second argument.
constexpr DWORD kControlEventRegister = 2;
constexpr DWORD kControlEventUnregister = 3;
constexpr DWORD kControlEventFlagsChanged = 5;

// Brings the event into the record shape that the enumerations deliver, so one support test and
// one ParamsFromRecord serve both sources. The active addressing mode, the IP addresses and the
// policies have no place in the record; FillRegistration carries those over separately.
DeviceInfoRecord RecordFromRegistration(const CtiDeviceRegisterEventData& e) {
  DeviceInfoRecord r;
  SafeStringCopy(r.DeviceName, sizeof r.DeviceName, e.DeviceName, sizeof e.DeviceName);
  r.dwType = e.dwType;
  r.dwDeviceId = e.dwDeviceId;
  r.dwUnnamed20 = e.dwUnnamed20;
  r.bDeviceRestricted = e.bDeviceRestricted == kRestrictedWord ? 1 : 0;
  SafeStringCopy(r.AltScript, sizeof r.AltScript, e.AltScript, sizeof e.AltScript);
  SafeStringCopy(r.DeviceTypeName, sizeof r.DeviceTypeName, e.DeviceTypeName, sizeof e.DeviceTypeName);
  r.dwDNDOption = e.dwDNDOption;
  r.dwOutboundCallRollOverMode = e.dwOutboundCallRollOverMode;
  r.dwDeviceIpAddrMode = e.dwDeviceIpAddrMode;
  r.dwDeviceSupportsFeature = e.dwDeviceSupportsFeature;
  r.dwControlFlags = e.dwControlFlags;
  return r;
}

// Completes what ParamsFromRecord built, so it has to run after it and before AddDevice. The IPv6
// copy takes its length from the destination, so the event's field must be at least that long.
void FillRegistration(DeviceAddParams* p, const CtiDeviceRegisterEventData& e) {
  p->activeIpAddrMode = e.activeIpAddrMode;
  p->ipv4Address = e.ipV4Addr;
  std::memcpy(p->ipv6Address, e.ipV6Addr, sizeof p->ipv6Address);
  p->userPolicy = e.deviceUserPolicy;
  p->applicationPolicy = e.deviceAppPolicy;
}

// A login that is not the configured user's leaves the logged-on flag out.
std::unique_ptr<CTapiApiInternalAddDevice> AddRequestFromRegistration(const CtiDeviceRegisterEventData& e,
                                                                      bool loginOk) {
  // The item holds its own copy of each field, because it is queued and read back later by
  // AddDeviceFromRequest, when the event is no longer at hand.
  auto item = std::make_unique<CTapiApiInternalAddDevice>();
  item->dwType = e.dwType;
  SafeStringCopy(item->DeviceName, sizeof item->DeviceName, e.DeviceName, sizeof e.DeviceName);
  item->dwDeviceId = e.dwDeviceId;
  item->dwUnnamed20 = e.dwUnnamed20;
  item->dwSupportedEncoding = e.dwSupportedEncoding;
  SafeStringCopy(item->AltScript, sizeof item->AltScript, e.AltScript, sizeof e.AltScript);
  SafeStringCopy(item->DeviceTypeName, sizeof item->DeviceTypeName, e.DeviceTypeName, sizeof e.DeviceTypeName);
  item->dwDeviceSupportsFeature = e.dwDeviceSupportsFeature;
  item->bDeviceRestricted = e.bDeviceRestricted == kRestrictedWord ? 1 : 0;
  item->dwOutboundCallRollOverMode = e.dwOutboundCallRollOverMode;
  item->dwDeviceIpAddrMode = e.dwDeviceIpAddrMode;
  item->activeIpAddrMode = e.activeIpAddrMode;
  item->ipV4Addr = e.ipV4Addr;
  std::memcpy(item->ipV6Addr, e.ipV6Addr, sizeof item->ipV6Addr);
  item->deviceUserPolicy = e.deviceUserPolicy;
  item->deviceAppPolicy = e.deviceAppPolicy;
  // ApplyGroupsForAdd joins the logged-on group on this bit, so clearing it keeps a refused login
  // out of that group. Such a request is built only when flag 8 is set, and AddDeviceFromRequest
  // then picks the flag 8 group.
  item->dwControlFlags = loginOk ? e.dwControlFlags : e.dwControlFlags & ~kControlFlagLoggedOn;
  return item;
}

}  // namespace

// Compares the two names unit by unit, with no case folding, and succeeds only when both end at
// the same index. A login "ab" against the user "abc" fails at index 2, where 0 meets 'c'. No
// provider, or no user name from it, counts as no match.
bool CQuenfelTSPDeviceList::LoginMatchesUser(const char16_t* login, size_t chars) const {
  char16_t user[129] = {};
  if (!m_Provider || !m_Provider->GetUnicodeUserName(user, 129)) return false;
  // Forces an end on the buffer whatever the call wrote, leaving room for 128 units and the
  // terminator.
  user[128] = 0;
  size_t i = 0;
  for (; i < chars && i < 129; ++i) {
    if (login[i] != user[i]) return false;
    // The units at this index are already known to be equal, so a zero here ends both names.
    if (login[i] == 0) return true;
  }
  // A login that fills its field without a terminator matches nothing.
  return false;
}

// The test reads the restriction still stored from before, so it must come ahead of SetRestricted.
// A device that was restricted and has no TAPI id is announced as a phone now that it is usable.
// Both callers arrive past the support test, which refuses restricted records, so the new value is
// false here.
void CQuenfelTSPDeviceList::RefreshRegisteredDevice(const DevicePtr& device, DWORD features, bool restricted) {
  if (!device->HasTapiDeviceID() && device->IsRestricted()) FirePhoneCreateEvent(device->GetPermDeviceID());
  device->SetSupportedFeatures(features);
  device->SetRestricted(restricted);
}

// A zero result from the device fires nothing; otherwise the returned bits travel as the event's
// first parameter.
void CQuenfelTSPDeviceList::UpdateRegistration(const DevicePtr& device, const CtiDeviceRegisterEventData& e) {
  const DWORD bits = device->SetRegisteredDeviceInfo(e.dwUnnamed20, e.dwDeviceIpAddrMode, e.AltScript,
                                                     e.activeIpAddrMode, e.ipV4Addr, e.ipV6Addr, e.deviceUserPolicy,
                                                     e.deviceAppPolicy);
  if (bits != 0) device->FireDevSpecific(kPhoneEventRegistration, bits, 0);
}

// Sorts a registration by three questions: is the device supported, is the reason a registration,
// and is the device already known. A known device is updated in place and its id queued for the
// worker. An unknown one is queued for creation when the reason is a registration, and is
// otherwise added directly if it is controllable.
void CQuenfelTSPDeviceList::DeviceRegisterEventWorker(const CtiDeviceRegisterEventData& e,
                                                      CQuenfelTSPLineList* lineList) {
  OVQScope scope("CQuenfelTSPDeviceList::DeviceRegisterEventWorker()", kCategoryGeneral);
  const DeviceInfoRecord record = RecordFromRegistration(e);
  const bool restricted = record.bDeviceRestricted != 0;
  DevicePtr device = FindDeviceFromMap(e.dwDeviceId);
  if (!isSupportedDeviceTypeAndConfiguration(record)) {
    scope.Trace(kLevelDetailed, "Device %s is excluded -- unsupported type/configuration", record.DeviceName);
    // A known device that is no longer supported keeps its place in the master map and its groups,
    // and only disappears from TAPI. Storing the restriction matters for later:
    // RefreshRegisteredDevice looks at it to decide whether the phone has to be announced again.
    // An unknown device is simply dropped.
    if (device) {
      device->SetSupportedFeatures(e.dwDeviceSupportsFeature);
      device->SetRestricted(restricted);
      if (device->HasTapiDeviceID()) RestrictDeviceFromTAPILayer(device);
    }
    return;
  }
  const bool loggedOnFlag = (e.dwControlFlags & kControlFlagLoggedOn) != 0;
  if (e.dwReason == kReasonRegistered) {
    // A login that is not the configured user's never hands the provider
    // control of the device; the server stays the authority on it.
    const bool loginOk = !loggedOnFlag || LoginMatchesUser(e.unicodeLoginUserID, 129);
    if (!loginOk) {
      scope.Error("Integrity check failed: UserId does not match, but dwControlFlags=0x%08X", e.dwControlFlags);
    }
    if (!device) {
      // With the login refused, flag 8 is the one remaining ground for adding the device; without
      // it the event is ignored.
      if (!loginOk && !IsControlFlag8Set(e.dwControlFlags)) return;
      if (m_Provider) m_Provider->QueueAddDevice(AddRequestFromRegistration(e, loginOk));
      return;
    }
    RefreshRegisteredDevice(device, e.dwDeviceSupportsFeature, restricted);
    if (loginOk) {
      device->UpdateControlInfo(kControlEventRegister, kReasonRegistered, e.dwControlFlags);
      if (loggedOnFlag) device->addToDeviceGroup(kGroupLoggedOn);
    } else {
      device->UpdateControlInfo(kControlEventRegister, kReasonRegistered, e.dwControlFlags & ~kControlFlagLoggedOn);
    }
    // This tests the flag as the server sent it, not the outcome of the login check. A refused
    // login therefore joins neither the logged-on nor the registered group, and at most the flag 8
    // group below.
    if (!loggedOnFlag) device->addToDeviceGroup(kGroupRegistered);
    if (IsControlFlag8Set(e.dwControlFlags)) device->addToDeviceGroup(kGroupControlFlag8);
    UpdateRegistration(device, e);
    device->SetIPAddressingMode(e.dwDeviceIpAddrMode);
    device->SetLocale(e.dwUnnamed20);
  } else if (device) {
    // Any other reason refreshes the known device but changes none of its groups, and
    // UpdateControlInfo is given reason 0.
    RefreshRegisteredDevice(device, e.dwDeviceSupportsFeature, restricted);
    UpdateRegistration(device, e);
    device->UpdateControlInfo(kControlEventRegister, 0, e.dwControlFlags);
  } else {
    // An unknown device reported for another reason is added at once as a control list member,
    // with its DND option set to 1 over the record's value. The return below skips the queueing
    // that known devices get.
    if (e.dwControllable != 0) {
      DeviceAddParams p = ParamsFromRecord(record, true, kGroupControlList);
      p.dndOption = 1;
      FillRegistration(&p, e);
      AddDevice(p, lineList);
    }
    return;
  }
  scope.Trace(kLevelDetailed, "the device is supported - bCheckLines=%d", 1);
  scope.Trace(kLevelDetailed, "Found Device: permDeviceID=[0x%08X]", e.dwDeviceId);
  // Only the id is queued, not the device, so the worker has to look it up again and may find it
  // gone.
  if (m_Provider) m_Provider->QueueDeviceRegister(e.dwDeviceId);
}

// Updates a known device and leaves it in the master map; an unknown id is ignored. Only reason 3
// touches groups, so a device reported for another reason keeps them all.
void CQuenfelTSPDeviceList::DeviceUnRegisterEventWorker(const CtiDeviceUnRegisterEventData& e,
                                                        CQuenfelTSPLineList* lineList) {
  (void)lineList;
  OVQScope scope("CQuenfelTSPDeviceList::DeviceUnRegisterEventWorker()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "permDeviceID= 0x%08X controllable = 0x%08X reason = 0x%08X, controlFlags = 0x%08X",
              e.dwDeviceId, e.dwControllable, e.dwReason, e.dwControlFlags);
  const DevicePtr device = FindDeviceFromMap(e.dwDeviceId);
  if (!device) return;
  device->ResetActiveIpAddrMode();
  const bool unregistered = e.dwReason == kReasonUnregistered;
  device->UpdateControlInfo(kControlEventUnregister, unregistered ? kReasonUnregistered : 0, e.dwControlFlags);
  if (unregistered) {
    // The first group is left without a test, the second through the method that queues a removal
    // when no group remains. The device is thus judged once, after both are gone, and one still in
    // the control list, acquired or flag 8 group stays.
    device->removeFromDeviceGroup(kGroupRegistered);
    RemoveDevicefromDeviceGroup(device, kGroupLoggedOn);
  }
}

// Dispatches on the notification type. The auto pickup setting is taken from each event before the
// switch, so it applies even when the type is unknown.
void CQuenfelTSPDeviceList::ProviderUserChangedEventWorker(const CtiProviderUserChangedEventData& e,
                                                           CQuenfelTSPLineList* lineList) {
  OVQScope scope("CQuenfelTSPDeviceList::ProviderUserChangedEventWorker()", kCategoryGeneral);
  char name[16] = {};
  SafeStringCopy(name, sizeof name, e.DeviceName, sizeof e.DeviceName);
  scope.Trace(kLevelDetailed, "typeOfNotification=0x%08X deviceType=0x%08X deviceName=[%s] permDeviceID=0x%08X",
              e.dwTypeOfNotification, e.dwType, name, e.dwDeviceId);
  if (m_Provider) m_Provider->SetAutoPickupEnabled(e.bAutoPickupEnabled != 0);
  switch (e.dwTypeOfNotification) {
    case 0: {
      scope.Trace(kLevelDetailed, "Handle general notification");
      // Stopping here when the word is unchanged spares the walk below, which costs a line fetch
      // from the server for each supported device not yet reported.
      if (!m_Provider || e.dwUserPermSystemConfig == m_Provider->GetUserPermSystemConfig()) {
        scope.Trace(kLevelDetailed, "UserPermission is not changed");
        break;
      }
      scope.Trace(kLevelDetailed, "Handle UserPermission change");
      // Stored before the walk, so that a support test reading the provider's permission sees the
      // new value.
      m_Provider->SetUserPermSystemConfig(e.dwUserPermSystemConfig);
      // A snapshot: line fetches and TAPI messages run without the map lock.
      for (const DevicePtr& device : SnapshotDevices()) {
        if (device->IsSupportedDeviceTypeAndConfiguration()) {
          if (device->HasTapiDeviceID()) {
            scope.Trace(kLevelDetailed, "reported - %s", device->GetDeviceName());
          } else {
            scope.Trace(kLevelDetailed, "create phone & line - %s", device->GetDeviceName());
            FirePhoneCreateEvent(device->GetPermDeviceID());
            FetchAndProcessLines(device);
          }
        } else {
          scope.Trace(kLevelDetailed, "Not supported - %s", device->GetDeviceName());
          // The device is hidden but stays in the map, so a later permission change can reach it
          // in this same walk and create its phone again.
          if (device->HasTapiDeviceID()) RestrictDeviceFromTAPILayer(device);
        }
      }
      break;
    }
    case 1: {
      // An unsupported device is traced and still goes on to AddDevice, which puts it in the map
      // but withholds the phone create event.
      if (!isSupportedDeviceTypeAndConfiguration(e.device)) {
        scope.Trace(kLevelDetailed, "Device %s is excluded -- unsupported type/configuration", name);
      }
      DeviceAddParams p = ParamsFromRecord(e.device, true, kGroupControlList);
      p.dndOption = 1;
      // The event's own control flags replace those of the embedded record, and they decide which
      // further groups ApplyGroupsForAdd joins.
      p.controlFlags = e.dwControlFlags;
      AddDevice(p, lineList);
      break;
    }
    case 2:
      // The device gives up its control list membership only; it is queued for removal if no other
      // group holds it.
      if (DevicePtr device = FindDeviceFromMap(e.dwDeviceId)) RemoveDevicefromDeviceGroup(device, kGroupControlList);
      break;
    case 8:
      scope.Trace(kLevelDetailed, "This user is removed from Directory...Next Login attampt will fail");
      break;
    case 9:
      // Removed directly and whatever groups it is in, unlike type 2.
      if (DevicePtr device = FindDeviceFromMap(e.dwDeviceId)) RemoveDevice(device, true);
      break;
    case 16:
      scope.Trace(kLevelDetailed, "The Super Provider status is changed to %d", int(e.bControlAnyDevice));
      if (m_Provider) m_Provider->SetSuperProviderUser(e.bControlAnyDevice != 0);
      // Only losing the right has an effect on the list; gaining it adds no device here.
      if (e.bControlAnyDevice == 0) {
        scope.Trace(kLevelDetailed, "Removing Acquired Devices");
        RemoveAcquiredDevices();
      }
      break;
    case 64:
      if (m_Provider) m_Provider->CtiProviderCallParkDNMonitorStatusChanged(e.bMonitorParkDNs != 0);
      break;
    case 258:
    case 260:
      if (DevicePtr device = FindDeviceFromMap(e.dwDeviceId)) {
        // Sampled before UpdateControlInfo, so the comparison is between the membership before the
        // event and the flags the event brings.
        const bool wasLoggedOn = device->isInDeviceGroup(kGroupLoggedOn);
        device->UpdateControlInfo(kControlEventFlagsChanged, 3, e.dwControlFlags);
        const bool dropLoggedOn = wasLoggedOn && (e.dwControlFlags & kControlFlagLoggedOn) == 0;
        // Both groups leave before the one test for "no group left", so the
        // device is queued for removal at most once.
        if (dropLoggedOn) device->removeFromDeviceGroup(kGroupLoggedOn);
        RemoveDevicefromDeviceGroup(device, kGroupControlFlag8);
      }
      break;
    default:
      scope.Trace(kLevelDetailed, "unknown notification [%d]", int(e.dwTypeOfNotification));
      break;
  }
}

// An unknown name is ignored, and the result is 0 in either case. A device that is also in another
// group outlives the loss of the acquired one.
DWORD CQuenfelTSPDeviceList::ProviderDeviceDeacquireEventWorker(const char* deviceName) {
  OVQScope scope("CQuenfelTSPDeviceList::ProviderDeviceDeacquireEventWorker()", kCategoryGeneral);
  if (DevicePtr device = FindDeviceByName(deviceName)) RemoveDevicefromDeviceGroup(device, kGroupAcquired);
  return 0;
}

DWORD CQuenfelTSPDeviceList::AddSuperProviderDevice(const DeviceInfoRecord& record) {
  OVQScope scope("CQuenfelTSPDeviceList::AddSuperProviderDevice()", kCategoryGeneral);
  // Comes before the port filter, so a device already in the map becomes acquired whatever its
  // type, and no second object is made for it.
  if (DevicePtr known = FindDeviceFromMap(record.dwDeviceId)) {
    scope.Trace(kLevelDetailed, "They are duplicate");
    known->addToDeviceGroup(kGroupAcquired);
    return 0;
  }
  const bool portsOnly = m_Provider && m_Provider->GetEnumAutomatedVoiceOnly();
  if (portsOnly) {
    // A device filtered out gives the same 0 as one that was added, so the caller cannot tell them
    // apart by the result.
    if (record.dwType != kDeviceTypeCtiPort) return 0;
    scope.Trace(kLevelDetailed, "Calling AddDevice with device %s", record.DeviceName);
  }
  DeviceAddParams p = ParamsFromRecord(record, true, kGroupAcquired);
  return AddDevice(p, m_LineList);
}

// A device that fails to be acquired is traced and the walk goes on to the next, so one failure
// does not hold up the rest. The result is 0 regardless.
DWORD CQuenfelTSPDeviceList::ReAcquireDevices() {
  OVQScope scope("CQuenfelTSPDeviceList::ReAcquireDevices()", kCategoryGeneral);
  for (const DevicePtr& device : SnapshotDevices()) {
    if (!device->isInDeviceGroup(kGroupAcquired)) continue;
    const DWORD r = device->AcquireDevice();
    if (r != 0) scope.Trace(kLevelDetailed, "AcquireDevice [%s] 0x%08X", device->GetDeviceName(), r);
  }
  return 0;
}

void CQuenfelTSPDeviceList::RemoveAcquiredDevices() {
  OVQScope scope("CQuenfelTSPDeviceList::RemoveAcquiredDevices()", kCategoryGeneral);
  for (const DevicePtr& device : SnapshotDevices()) {
    // The group test is needed: RemoveDevicefromDeviceGroup queues any device it finds without a
    // group, so calling it for the others could queue a removal that is already pending.
    if (device->isInDeviceGroup(kGroupAcquired)) RemoveDevicefromDeviceGroup(device, kGroupAcquired);
  }
}

void CQuenfelTSPDeviceList::DeviceRegisterEvent(DWORD permDeviceId) {
  OVQScope scope("CQuenfelTSPDeviceList::DeviceRegisterEvent()", kCategoryGeneral);
  const DevicePtr device = FindDeviceFromMap(permDeviceId);
  if (!device) {
    scope.Trace(kLevelDetailed, "Device 0x%08X has gone", permDeviceId);
    return;
  }
  // This is a synchronous exchange with the server, made with no map lock held. The shared pointer
  // keeps the device alive even if it leaves the map meanwhile.
  FetchAndProcessLines(device);
}

DWORD CQuenfelTSPDeviceList::AddDeviceFromRequest(const CTapiApiInternalAddDevice& r, CQuenfelTSPLineList* lineList) {
  DeviceAddParams p;
  p.deviceType = r.dwType;
  SafeStringCopy(p.deviceName, sizeof p.deviceName, r.DeviceName, sizeof r.DeviceName);
  p.permDeviceId = r.dwDeviceId;
  p.sendCreateMessages = true;
  p.locale = r.dwUnnamed20;
  SafeStringCopy(p.alternateScript, sizeof p.alternateScript, r.AltScript, sizeof r.AltScript);
  SafeStringCopy(p.deviceTypeName, sizeof p.deviceTypeName, r.DeviceTypeName, sizeof r.DeviceTypeName);
  p.dndOption = 1;
  p.controlFlags = r.dwControlFlags;
  // Flag 8 decides the main group and the logged-on group is the fallback. With both bits set, the
  // device starts in the flag 8 group and ApplyGroupsForAdd adds the logged-on one.
  p.deviceGroup = IsControlFlag8Set(r.dwControlFlags) ? kGroupControlFlag8 : kGroupLoggedOn;
  p.supportedFeatures = r.dwDeviceSupportsFeature;
  p.restricted = r.bDeviceRestricted != 0;
  p.rollOverMode = r.dwOutboundCallRollOverMode;
  p.ipAddressingMode = r.dwDeviceIpAddrMode;
  p.activeIpAddrMode = r.activeIpAddrMode;
  p.ipv4Address = r.ipV4Addr;
  std::memcpy(p.ipv6Address, r.ipV6Addr, sizeof p.ipv6Address);
  p.userPolicy = r.deviceUserPolicy;
  p.applicationPolicy = r.deviceAppPolicy;
  const DWORD result = AddDevice(p, lineList);
  // Has to follow AddDevice, since it finds the device through the master map. If another thread
  // added the device first, the encoding goes to that one.
  SetEncoding(r.dwDeviceId, r.dwSupportedEncoding);
  return result;
}

void CQuenfelTSPDeviceList::SetEncoding(DWORD permDeviceId, DWORD encoding) {
  if (DevicePtr device = FindDeviceFromMap(permDeviceId)) device->SetEncoding(encoding);
}
