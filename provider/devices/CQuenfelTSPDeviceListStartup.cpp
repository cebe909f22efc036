// The device list's start-up (the controllable and logged-on devices with
// their lines), adding, hiding and removing devices, device groups, the mark
// and sweep after a reconnect, the fetch of a device's lines and the
// re-open after a reconnect.
#include <cstring>
#include <optional>

#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/DeviceEnumerations.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/RecordSlab.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

// The numbers are the states of Init, and 0 and 1 also index its two lists, so a change of order
// has to be made in both places.
const char* InitStateName(int state) {
  switch (state) {
    case 0: return "DeviceInitState_GetControllableDeviceInfo";
    case 1: return "DeviceInitState_GetLoggedInDeviceInfo";
    case 2: return "DeviceInitState_Initialized";
    case 3: return "DeviceInitState_errFailure";
    case 4: return "DeviceInitState_errStartReconnect";
    default: return "ERROR: default case";
  }
}

}  // namespace

namespace halvo::devices {

// Carries over the two lowest feature bits and drops the rest: 0x6 gives 0x2, and 0x4 gives 0.
DWORD MapDeviceFeatureToUserPerm(DWORD features) {
  DWORD perms = 0;
  if (features & 0x1) perms |= 0x1;
  if (features & 0x2) perms |= 0x2;
  return perms;
}

// A restriction outweighs everything else, and a device without features needs no permission.
// Otherwise each mapped feature must be permitted. Features 3 with permissions 1 and roll-over
// mode 1 fail, since 3 & 1 is 1 and not 3; with roll-over mode 0 the permissions become 3 and the
// device passes.
bool IsSupportedConfiguration(const char* deviceName, DWORD supportedFeatures, bool restricted, DWORD rollOverMode,
                              DWORD userPermissions) {
  OVQScope scope("CQuenfelTSPDevice::IsSupportedDeviceTypeAndConfiguration()", kCategoryGeneral);
  const char* name = deviceName ? deviceName : "";
  if (restricted) {
    scope.Trace(kLevelDetailed, "Device %s: CTI restricted", name);
    return false;
  }
  if (supportedFeatures == 0) {
    scope.Trace(kLevelDetailed, "the device is 0 features - %s", name);
    return true;
  }
  const DWORD mapped = MapDeviceFeatureToUserPerm(supportedFeatures);
  // A local copy is widened, so the trace at the end still shows the permissions the user really
  // has.
  DWORD perms = userPermissions;
  // A device that rolls calls over needs no right of its own for them.
  if ((supportedFeatures & 0x2) && rollOverMode == 0) perms |= 0x2;
  // The test for zero is needed: features such as 0x4 map to nothing, and 0 & perms equals 0 for
  // any permissions, which would let them pass.
  if (mapped != 0 && (mapped & perms) == mapped) {
    scope.Trace(kLevelDetailed, "Device %s: supported device feature - %u", name, supportedFeatures);
    return true;
  }
  scope.Trace(kLevelDetailed, "Device %s: unsupported device feature - %u: UserPermSystemConfig [0x%08X]", name,
              supportedFeatures, userPermissions);
  return false;
}

// Fills only what a record holds. The active addressing mode, the addresses and the policies keep
// the defaults of DeviceAddParams unless the caller sets them afterwards, as the registration path
// does with FillRegistration.
DeviceAddParams ParamsFromRecord(const DeviceInfoRecord& record, bool sendCreateMessages, DWORD deviceGroup) {
  DeviceAddParams p;
  p.deviceType = record.dwType;
  SafeStringCopy(p.deviceName, sizeof p.deviceName, record.DeviceName, sizeof record.DeviceName);
  p.permDeviceId = record.dwDeviceId;
  p.sendCreateMessages = sendCreateMessages;
  p.locale = record.dwUnnamed20;
  SafeStringCopy(p.alternateScript, sizeof p.alternateScript, record.AltScript, sizeof record.AltScript);
  SafeStringCopy(p.deviceTypeName, sizeof p.deviceTypeName, record.DeviceTypeName, sizeof record.DeviceTypeName);
  p.dndOption = record.dwDNDOption;
  p.controlFlags = record.dwControlFlags;
  p.deviceGroup = deviceGroup;
  p.supportedFeatures = record.dwDeviceSupportsFeature;
  p.restricted = record.bDeviceRestricted != 0;
  p.rollOverMode = record.dwOutboundCallRollOverMode;
  p.ipAddressingMode = record.dwDeviceIpAddrMode;
  return p;
}

}  // namespace halvo::devices

// Without a provider the permissions count as 0. Unrestricted devices then pass only if they have
// no features, or if 0x2 is their one mapped feature and their roll-over mode is 0.
bool CQuenfelTSPDeviceList::isSupportedDeviceTypeAndConfiguration(const DeviceInfoRecord& record) const {
  return IsSupportedConfiguration(record.DeviceName, record.dwDeviceSupportsFeature, record.bDeviceRestricted != 0,
                                  record.dwOutboundCallRollOverMode,
                                  m_Provider ? m_Provider->GetUserPermSystemConfig() : 0);
}

// ---- start-up ----

DWORD CQuenfelTSPDeviceList::Init(IDeviceProvider* provider, CQuenfelTSPLineList* lineList,
                                  ICtiSynchronousRequests* cti) {
  OVQScope scope("CQuenfelTSPDeviceList::Init()", kCategoryGeneral);
  // The members are set before anything else, because the fetch and AddDevice below read them
  // rather than the arguments.
  m_Provider = provider;
  m_LineList = lineList;
  m_CtiInterface = cti;
  // Has to precede the adding of devices: AddDevice may already fire phone create events during
  // start-up when the provider asks for them.
  if (provider) SetPhoneCreateProc(provider->GetProviderHandle(), provider->GetPhoneCreateProc());
  // Both lists are fetched side by side before either's devices are added:
  // the logged-on list does not depend on what adding the controllable
  // devices asks of the server.
  // Every exchange below is a synchronous round trip of this thread.
  std::optional<CReadingLease> lease;
  // The optional lives to the end of the method, so the lease covers the adding of devices as well
  // as the fetch. Without an interface it stays empty.
  if (cti) lease.emplace(cti->LeaseReading());
  DeviceInfoFetchResult fetched[2];
  // Each entry points into fetched, and its position is the state that processes it. The order
  // counts: the first list is added in full before the second, whose devices are then checked
  // against the map for duplicates.
  DeviceEnumeration lists[2] = {{kStartupLists[0], &fetched[0]}, {kStartupLists[1], &fetched[1]}};
  FetchDeviceLists(lists);
  int state = 0;
  DWORD result = 0;
  // Success runs through states 0, 1 and 2. A failure in either list goes to 3, which returns its
  // code, or to 4, which closes the link and returns kInitReconnect.
  for (;;) {
    scope.Trace(kLevelDetailed, "DeviceList::Init state = %s", InitStateName(state));
    switch (state) {
      case 0:
      case 1:
        result = AddFetchedDevices(lineList, lists[state]);
        // In state 0 a result of 0 leads to 1, kResultReconnect leads to 4 and any other code to
        // 3. The second list is therefore not processed once the first has failed.
        state = result == 0 ? state + 1 : result == kResultReconnect ? 4 : 3;
        break;
      case 2:
        return 0;
      case 3:
        return result;
      case 4:
        if (m_CtiInterface) m_CtiInterface->CloseLink();
        return kInitReconnect;
      default:
        return result;
    }
  }
}

void CQuenfelTSPDeviceList::FetchDeviceLists(std::span<DeviceEnumeration> lists) {
  // The preset code is what remains when there is no interface, so AddFetchedDevices reports a
  // failed send instead of taking the empty result for an empty list.
  for (DeviceEnumeration& list : lists) list.code = m_CtiInterface ? 0 : kResultSendFailed;
  if (m_CtiInterface) FetchDeviceEnumerations(*m_CtiInterface, lists, {m_MaxFetches.load(), m_MaxRecords.load()});
}

// Starts from the code of the fetch, so a failed list adds nothing and hands its code back. The
// first failing add ends the loop in the same way; devices added before it stay.
DWORD CQuenfelTSPDeviceList::AddFetchedDevices(CQuenfelTSPLineList* lineList, const DeviceEnumeration& list) {
  OVQScope scope("CQuenfelTSPDeviceList::AddDeviceType()", kCategoryGeneral);
  const DWORD listType = list.listType;
  const DeviceInfoFetchResult& fetched = *list.result;
  DWORD r = list.code;
  const bool voiceOnly = m_Provider && m_Provider->GetEnumAutomatedVoiceOnly();
  for (size_t i = 0; r == 0 && i < fetched.devices.size(); ++i) {
    const DeviceInfoRecord& record = fetched.devices[i];
    scope.Trace(kLevelDetailed, "Device %s addressing mode %u", record.DeviceName, record.dwDeviceIpAddrMode);
    // Only traced: the device is still added, so that a later change of permission can find it in
    // the map. AddDevice keeps it from being announced.
    if (!isSupportedDeviceTypeAndConfiguration(record)) {
      scope.Trace(kLevelDetailed, "Device %s is excluded -- unsupported type/configuration", record.DeviceName);
    }
    // A logged-on device already in the map is left as it is, with the groups it has, and
    // m_DeviceAdded is not called for it.
    if (listType == kListLoggedOn && FindDeviceFromMap(record.dwDeviceId)) {
      scope.Trace(kLevelDetailed, "Device %s: They are duplicate", record.DeviceName);
      continue;
    }
    if (voiceOnly && record.dwType != kDeviceTypeCtiPort) continue;
    scope.Trace(kLevelDetailed, "Calling AddDevice with device %s", record.DeviceName);
    DWORD group = kGroupControlList;
    if (listType == kListLoggedOn) {
      // With voice-only enumeration the main group is the logged-on one even if flag 8 is set.
      // ApplyGroupsForAdd still joins the flag 8 group, because the record's flags are passed
      // along unchanged.
      group = (record.dwControlFlags & kControlFlag8) && !voiceOnly ? kGroupControlFlag8 : kGroupLoggedOn;
    }
    // Create messages are not requested here, so at start-up phones are announced only if the
    // provider's NeedsCreateMessages says so. The callback below runs after a failed add too.
    r = ToReconnect(AddDevice(ParamsFromRecord(record, false, group), lineList));
    if (m_DeviceAdded) m_DeviceAdded();
  }
  scope.Trace(kLevelDetailed, "Return Value = 0x%08X", r);
  return r;
}

// ---- adding and removing ----

bool CQuenfelTSPDeviceList::ApplyGroupsForAdd(CQuenfelTSPDevice& device, DWORD group, DWORD controlFlags) {
  // The call stands left of "&& ok" in the lines below, so each join is tried even after an
  // earlier one has failed. Groups are only added here, never left.
  bool ok = device.addToDeviceGroup(group);
  if (controlFlags & kControlFlagLoggedOn) ok = device.addToDeviceGroup(kGroupLoggedOn) && ok;
  if (controlFlags & kControlFlag8) ok = device.addToDeviceGroup(kGroupControlFlag8) && ok;
  return ok;
}

// A device already in the map only gains groups. A new one is built and initialised without the
// map lock, which is taken just for the insertion, so two threads can build the same device at
// once; the insertion settles which one stays.
DWORD CQuenfelTSPDeviceList::AddDevice(const DeviceAddParams& p, CQuenfelTSPLineList* lineList) {
  OVQScope scope("CQuenfelTSPDeviceList::AddDevice()", kCategoryGeneral);
  scope.Trace(kLevelDetailed,
              "deviceType=%d  deviceTypeName=[%s]  deviceName=[%s]  permDeviceID=0x%08X sendCreateMessages=%d  "
              "DNDOption=%u  deviceGroup=%d",
              int(p.deviceType), p.deviceTypeName, p.deviceName, p.permDeviceId, int(p.sendCreateMessages),
              p.dndOption, int(p.deviceGroup));
  if (DevicePtr known = FindDeviceFromMap(p.permDeviceId)) {
    scope.Trace(kLevelDetailed, "Device with PermDeviceID = 0x%08X already exists in DeviceMap", p.permDeviceId);
    ApplyGroupsForAdd(*known, p.deviceGroup, p.controlFlags);
    return 0;
  }
  DevicePtr device;
  try {
    device = std::allocate_shared<CQuenfelTSPDevice>(halvo::RecordSlabAllocator<CQuenfelTSPDevice>());
  } catch (...) {
    return kResultOutOfMemory;
  }
  const bool sendCreate = p.sendCreateMessages || (m_Provider && m_Provider->NeedsCreateMessages());
  // The groups are set before the device can be found in the map, since RemoveDeviceById removes a
  // device that it finds in no group.
  ApplyGroupsForAdd(*device, p.deviceGroup, p.controlFlags);
  if (m_Provider) device->SetIPAddressingMode(m_Provider->GetIPAddressingMode());
  // Registered first, so the device's lines can name it by its handle.
  device->SetHandle(m_Registry.Add(device));
  // A failure does not end the add: the device still goes into the map, and the code is returned
  // at the end. Only when another thread's device wins is 0 returned instead.
  const DWORD result =
      device->Initialize(p.deviceType, p.deviceName, p.permDeviceId, this, lineList, sendCreate, m_CtiInterface,
                         p.deviceTypeName, p.supportedFeatures, p.restricted, p.rollOverMode, p.controlFlags);
  device->SetRegisteredDeviceInfo(p.locale, p.ipAddressingMode, p.alternateScript, p.activeIpAddrMode, p.ipv4Address,
                                  p.ipv6Address, p.userPolicy, p.applicationPolicy);
  // A route point gets 0 whatever the caller asked for, including callers that force the option to
  // 1.
  device->SetDNDOption(p.deviceType == kDeviceTypeCtiRoutePoint ? 0 : p.dndOption);
  DevicePtr first;
  {
    std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
    // On a duplicate id emplace leaves the existing entry alone and points to it. The winner is
    // copied out so that the clean-up below runs without the lock.
    auto [it, inserted] = m_PermDeviceID2DeviceMap.emplace(p.permDeviceId, device);
    if (!inserted) first = it->second;
  }
  if (first) {
    // Another thread added the same device meanwhile. The first stays (TAPI
    // may know its lines already); this one gives its lines back and goes.
    scope.Error("Map entry already exists for permDeviceID (0x%08X)", p.permDeviceId);
    device->RemoveLines();
    m_Registry.Remove(device->GetHandle());
    ApplyGroupsForAdd(*first, p.deviceGroup, p.controlFlags);
    return 0;
  }
  // Fired after the insertion, so that a look-up by this id already finds the device. An
  // unsupported device stays in the map unannounced.
  if (sendCreate && device->IsSupportedDeviceTypeAndConfiguration()) FirePhoneCreateEvent(p.permDeviceId);
  return result;
}

// Takes the lines away first, then the look-up entries, and tells TAPI last, when the phone can no
// longer be found by its ids. The locks are taken one after another, never nested, and none is
// held during the event. The master map, the registry and the groups are untouched.
void CQuenfelTSPDeviceList::HideFromTapi(const DevicePtr& device) {
  device->RemoveLines();
  const bool hadTapiId = device->HasTapiDeviceID();
  if (hadTapiId) {
    std::lock_guard<std::recursive_mutex> guard(m_TapiIdLock);
    const auto it = m_TapiPhoneDeviceIdMap.find(device->GetTapiDeviceID());
    // Another device may hold the id by now; only this device's entry goes.
    if (it != m_TapiPhoneDeviceIdMap.end() && it->second == device) m_TapiPhoneDeviceIdMap.erase(it);
  }
  const CtiDeviceHandle handle = device->GetCtiDeviceHandle();
  if (handle.IsSet()) {
    std::lock_guard<std::mutex> guard(m_CtiHandleLock);
    const auto it = m_CtiDeviceHandleMap.find(std::make_pair(handle.vormelId, handle.deviceId));
    if (it != m_CtiDeviceHandleMap.end() && it->second == device) m_CtiDeviceHandleMap.erase(it);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_PhoneHandleLock);
    m_TSPIPhoneHandle2PermDeviceIDMap.erase(device->GetHandle());
  }
  if (hadTapiId) FirePhoneRemoveEvent(device->GetTapiDeviceID());
}

// Callers that have already erased the map entry pass false. The pointer comparison guards against
// a newer device under the same permanent id, whose entry must stay. The caller's pointer keeps
// the device alive after the erase, so a reference to the map's own entry must not be passed in.
void CQuenfelTSPDeviceList::RemoveDevice(const DevicePtr& device, bool removeFromMasterMap) {
  if (!device) return;
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDeviceList::RemoveDevice() [%s]", device->GetDeviceName());
  if (removeFromMasterMap) {
    std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
    const auto it = m_PermDeviceID2DeviceMap.find(device->GetPermDeviceID());
    if (it != m_PermDeviceID2DeviceMap.end() && it->second == device) m_PermDeviceID2DeviceMap.erase(it);
  }
  HideFromTapi(device);
  // Gone for every later look-up; whoever holds it still finishes with it.
  m_Registry.Remove(device->GetHandle());
}

void CQuenfelTSPDeviceList::RemoveDeviceById(DWORD permDeviceId) {
  OVQScope scope("CQuenfelTSPDeviceList::RemoveDeviceById()", kCategoryGeneral);
  const DevicePtr device = FindDeviceFromMap(permDeviceId);
  // The device may have gone already, or joined a group again, since its
  // removal was queued.
  if (!device || device->isInAnyDeviceGroup()) {
    scope.Trace(kLevelDetailed, "Device 0x%08X not removed (%s)", permDeviceId,
                device ? "in a group again" : "not found");
    return;
  }
  // By now the device was found and had no group, so the entry leaves the master map along with
  // everything else.
  RemoveDevice(device, true);
}

// Unlike RemoveDevice, this keeps the device in the master map and the registry, so it can be
// shown again. The flag is cleared last because HideFromTapi reads it to decide whether to erase
// the TAPI id and fire the remove event.
void CQuenfelTSPDeviceList::RestrictDeviceFromTAPILayer(const DevicePtr& device) {
  if (!device) return;
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDeviceList::RestrictDeviceFromTAPILayer() [%s]",
                 device->GetDeviceName());
  HideFromTapi(device);
  device->SetHasTapiDeviceID(false);
}

void CQuenfelTSPDeviceList::RemoveDevicefromDeviceGroup(const DevicePtr& device, DWORD group) {
  if (!device) return;
  OVQScope scope("CQuenfelTSPDeviceList::RemoveDevicefromDeviceGroup()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "group %d", int(group));
  device->removeFromDeviceGroup(group);
  // The test looks at what is left, not at whether this call changed anything. A device that was
  // in no group to begin with is queued as well.
  if (!device->isInAnyDeviceGroup()) {
    scope.Trace(kLevelDetailed, "Removing Device - 0x%08X", device->GetCtiDeviceHandle().deviceId);
    // The removal runs later on the worker thread, which finds the device
    // again by its permanent id.
    if (m_Provider) m_Provider->QueueRemoveDevice(device->GetPermDeviceID());
  }
}

// The first half of the mark and sweep: devices marked again before RemoveUnmarkedDevices runs
// survive it. Acquired devices keep whatever mark they have.
void CQuenfelTSPDeviceList::UnMarkAllDevices() {
  std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
  for (auto& [id, device] : m_PermDeviceID2DeviceMap) {
    if (!device->isInDeviceGroup(kGroupAcquired)) device->SetMarked(false);
  }
}

void CQuenfelTSPDeviceList::RemoveUnmarkedDevices() {
  OVQScope scope("CQuenfelTSPDeviceList::RemoveUnmarkedDevices()", kCategoryGeneral);
  // The victims leave the master map under its lock; their removal (lines,
  // TAPI) runs after it is released.
  std::vector<DevicePtr> victims;
  {
    std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
    for (auto it = m_PermDeviceID2DeviceMap.begin(); it != m_PermDeviceID2DeviceMap.end();) {
      // Only the mark counts here; an acquired device gets no exemption of its own and stays
      // because its mark was not cleared.
      if (!it->second->IsMarked()) {
        victims.push_back(it->second);
        // The copy in victims keeps the device alive past the erase, which returns the next entry
        // so that the walk can go on.
        it = m_PermDeviceID2DeviceMap.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const DevicePtr& device : victims) RemoveDevice(device, false);
}

void CQuenfelTSPDeviceList::RemoveAllDevices() {
  OVQScope scope("CQuenfelTSPDeviceList::RemoveAllDevices()", kCategoryGeneral);
  std::vector<DevicePtr> victims;
  {
    std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
    for (auto it = m_PermDeviceID2DeviceMap.begin(); it != m_PermDeviceID2DeviceMap.end();) {
      // Acquired devices stay in the map and keep their lines, whatever their mark.
      if (!it->second->isInDeviceGroup(kGroupAcquired)) {
        victims.push_back(it->second);
        it = m_PermDeviceID2DeviceMap.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const DevicePtr& device : victims) RemoveDevice(device, false);
}

// ---- lines of a device ----

DWORD CQuenfelTSPDeviceList::LineAssignments(DWORD enumerationHandle, LineInfoFetchResult* result) {
  OVQScope scope("CQuenfelTSPDeviceList::LineAssignments()", kCategoryGeneral);
  // Counts requests, while result gathers the lines of all of them. Both limits end an enumeration
  // whose server keeps announcing more.
  DWORD fetches = 0;
  for (;;) {
    // Checked before each request: with a limit of 3 fetches, three are sent and the fourth turn
    // gives up. The record limit is also tested only here, so a last reply that goes over it is
    // still accepted.
    if (++fetches > m_MaxFetches.load() || result->lines.size() > m_MaxRecords.load()) {
      scope.Error("Line enumeration exceeds %u fetches or %u records", m_MaxFetches.load(), m_MaxRecords.load());
      return kResultOutOfMemory;
    }
    // Cleared before each request, so a reply that leaves it unset ends the loop rather than
    // repeating on an old value.
    result->more = 0;
    const DWORD r = m_CtiInterface->SendGetLineInfoFetchRequest(enumerationHandle, result);
    scope.Trace(kLevelDetailed, "get line assignement");
    if (r != 0) {
      scope.Error("SendGetLineInfoFetchRequest() failed with error=%d", int(r));
      return r;
    }
    if (result->more == 0) return 0;
  }
}

// Opens an enumeration on the server, drains it and closes it. An error from the fetch takes
// precedence over one from the close. If only the close fails, the lines stay in the result but
// the code is not 0.
DWORD CQuenfelTSPDeviceList::GetLineList(const char* deviceName, LineInfoFetchResult* result) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDeviceList::GetLineList() [%s]", deviceName ? deviceName : "");
  if (!m_CtiInterface) return kResultSendFailed;
  DWORD handle = 0;
  const DWORD r = m_CtiInterface->SendDeviceGetLineInfoRequest(deviceName, &handle);
  if (r != 0) return r;
  const DWORD fetched = LineAssignments(handle, result);
  // Sent even after a failed fetch, so the handle is not left open on the server.
  const DWORD closed = m_CtiInterface->SendGetLineInfoCloseRequest(handle);
  if (fetched != 0) {
    scope.Error("LineAssignments() failed for %s errResult=0x%08X [%s]", deviceName ? deviceName : "", fetched,
                CtiErrorToString(fetched));
    // Lines from the fetches that did succeed are dropped, so a caller does not mistake a partial
    // list for a full one.
    result->lines.clear();
    result->count = 0;
    return fetched;
  }
  return closed;
}

// The device compares its lines with the new list only after complete success. On any error, a
// failed close included, its present lines stay as they are. A null device is not an error and
// gives 0.
DWORD CQuenfelTSPDeviceList::FetchAndProcessLines(const DevicePtr& device) {
  if (!device) return 0;
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDeviceList::FetchAndProcessLines() [%s]", device->GetDeviceName());
  LineInfoFetchResult result;
  result.more = 1;
  const DWORD r = GetLineList(device->GetDeviceName(), &result);
  if (r != 0) {
    scope.Error("Call to GetLineList() failed, Result = %d", int(r));
    return r;
  }
  device->CompareAndProcessNewLines(result);
  return 0;
}

// ---- after a reconnect ----

DWORD CQuenfelTSPDeviceList::ReOpenDevicesLines() {
  OVQScope scope("CQuenfelTSPDeviceList::ReOpenDevicesLines()", kCategoryGeneral);
  // The walk runs on a copy: each re-open is a synchronous round trip.
  const std::vector<DevicePtr> devices = SnapshotDevices();
  scope.Trace(kLevelDetailed, "Attempting to re-open %d devices", int(devices.size()));
  DWORD kept = 0;
  for (const DevicePtr& device : devices) {
    const bool open = device->IsOpen();
    const bool valid = device->IsCtiDeviceHandleValid();
    // Only a device that is open but has lost its CTI handle needs the work; closed ones and those
    // with a valid handle are passed over.
    if (!open || valid) {
      scope.Trace(kLevelDetailed, "Device: IsOpen=%d  IsCtiDeviceHandleValid=%d", int(open), int(valid));
      continue;
    }
    const DWORD r = device->ReOpenDeviceAndLines();
    // A CTI error concerns this one device: the walk goes on and the error is not returned. Any
    // other code stops the walk and is handed back. If the second of three devices fails with a
    // CTI error, the third is still tried and the result can be 0.
    if (r != 0 && !CJYRHelperBase::IsCTIError(r)) {
      kept = r;
      break;
    }
  }
  scope.Trace(kLevelDetailed, "Return Value =0x%08X", kept);
  return kept;
}
