// The inventory steps of the provider: building the device list at the first
// connection, reconciling it with the server's lists after a reconnection,
// re-opening what TAPI holds open, and the registration events kept until
// the device list exists.
#include "provider/core/Inventory.h"

#include <set>

#include "platform/tapi/PhoneErr.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/pseudo/ParkDNFetch.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

// The steps of ReinitializeDevicesLines. The numbers are not the running order: a run that
// succeeds goes 0, 1, 3, 4, 8, 2, 7, while 5 and 6 are the two ways to give up.
enum ReinitState {
  kGetControllableDeviceList = 0,
  kGetLoggedOnDeviceList = 1,
  kGetSuperProviderOpenDeviceList = 2,
  kCompareDeviceList = 3,
  kGetCallParkDNs = 4,
  kErrStartReconnect = 5,
  kWaitForConnectEvent = 6,
  kEnd = 7,
  kGetCallPickupDNs = 8,
};

}  // namespace

// Either pointer may be null: the methods test them before use and then skip the step or pass on a
// null request interface.
CQuenfelTSPInventory::CQuenfelTSPInventory(IDeviceProvider* provider, CJYRHelperBase* base)
    : m_Provider(provider), m_Base(base) {}

// Defined here, where CQuenfelTSPDeviceList is a complete type, because deleting the owned list
// needs its full definition.
CQuenfelTSPInventory::~CQuenfelTSPInventory() = default;

// Null until InitializeDeviceList has published the list. The pointer may be used after the lock
// is released, since a published list is not replaced. Do not call this with
// m_CachedDeviceEventLock held: the mutex is not recursive.
CQuenfelTSPDeviceList* CQuenfelTSPInventory::GetDeviceList() {
  std::lock_guard<std::mutex> guard(m_CachedDeviceEventLock);
  return m_DeviceList.get();
}

const char* CQuenfelTSPInventory::GetReinitStateName(int state) {
  switch (state) {
    case kGetControllableDeviceList: return "ReinitState_GetControllableDeviceList";
    case kGetLoggedOnDeviceList: return "ReinitState_GetLoggedOnDeviceList";
    case kGetSuperProviderOpenDeviceList: return "ReinitState_GetSuperProviderOpenDeviceList";
    case kCompareDeviceList: return "ReinitState_CompareDeviceList";
    case kGetCallParkDNs: return "ReinitState_GetCallParkDNs";
    case kErrStartReconnect: return "ReinitState_errStartReconnect";
    case kWaitForConnectEvent: return "ReinitState_WaitForConnectEvent";
    case kEnd: return "ReinitState_End";
    case kGetCallPickupDNs: return "ReinitState_GetCallPickupDNs";
    default: return "default";
  }
}

// ---- first connection ----

DWORD CQuenfelTSPInventory::InitializeDeviceList(CQuenfelTSPLineList* lineList, std::function<void()> deviceAdded) {
  OVQScope scope("CQuenfelTSP::InitializeDeviceList()", kCategoryGeneral);
  CQuenfelTSPDeviceList* list = GetDeviceList();
  std::unique_ptr<CQuenfelTSPDeviceList> created;
  // A list left by an earlier call is used again; only a newly made one is published below.
  if (!list) {
    try {
      created = std::make_unique<CQuenfelTSPDeviceList>();
    } catch (...) {
      scope.Trace(kLevelDetailed, "Return Value = 0x%08X", kResultOutOfMemory);
      return kResultOutOfMemory;
    }
    list = created.get();
  }
  m_BuildingLines = lineList;
  // Set before Init, so that GetStartupProgress and CreatePhoneDevice can reach the list while it
  // fills. It stays valid after publication, because moving the unique_ptr does not move the list.
  m_Building = list;
  // The list is built before it is published: registration events that
  // arrive meanwhile are kept and applied once it is complete.
  list->SetDeviceAddedHook(std::move(deviceAdded));
  const DWORD result = list->Init(m_Provider, lineList, m_Provider ? m_Provider->GetSynchronousRequests() : nullptr);
  // The hook serves this build only; clearing it releases the callback and whatever it captured.
  list->SetDeviceAddedHook({});
  {
    // One lock covers publication, replay and m_Replayed. An event arriving meanwhile is therefore
    // either in the cache before the replay or finds m_Replayed true and is applied directly. With
    // the lock split, an event could be cached after the replay and never applied. All this
    // happens even if Init failed, so the list is then published as far as it got.
    std::lock_guard<std::mutex> guard(m_CachedDeviceEventLock);
    if (created) m_DeviceList = std::move(created);
    if (m_Base) m_Base->SetDeviceListInitialized(true);
    ReplayCachedDeviceEvents();
    m_Replayed = true;
  }
  // Park numbers are fetched after the lock is released and only for a list built without error.
  // Their own result is not taken into the return value.
  if (result == 0 && m_Base && m_Base->GetMonitorCallParkDNs()) InitializeCallParkDNs(lineList);
  scope.Trace(kLevelDetailed, "Return Value = 0x%08X", result);
  return result;
}

// Reads the lists being built, not the published one, so the counts can rise during
// InitializeDeviceList. Before that call has stored its pointers, both are 0.
CQuenfelTSPInventory::StartupProgress CQuenfelTSPInventory::GetStartupProgress() {
  StartupProgress p;
  // Both lists live as long as the inventory: the device list is owned here
  // (first by the build, then published), the line list by the provider.
  if (CQuenfelTSPDeviceList* list = m_Building.load()) p.devices = DWORD(list->GetNumDevices());
  if (CQuenfelTSPLineList* lines = m_BuildingLines.load()) p.lines = DWORD(lines->GetNumLines());
  return p;
}

// ---- after a reconnection ----

int32_t CQuenfelTSPInventory::AppendDevices(DeviceInfoFetchResult* controlled, const DeviceInfoFetchResult& loggedOn) {
  // The order matters: the control list's records stay in front, since
  // CompareAndProcessNewDeviceList tells the two groups apart by index alone.
  controlled->devices.insert(controlled->devices.end(), loggedOn.devices.begin(), loggedOn.devices.end());
  controlled->count += loggedOn.count;
  return controlled->count;
}

// Reconciles by marking: all marks are cleared, each known device the server still lists is marked
// again, new ones are added, and what stayed unmarked is removed at the end. The fetched records
// must hold the control list first, with controlListCount giving its length.
DWORD CQuenfelTSPInventory::CompareAndProcessNewDeviceList(const DeviceInfoFetchResult& fetched,
                                                           int32_t controlListCount, CQuenfelTSPLineList* lineList) {
  OVQScope scope("CQuenfelTSP::CompareAndProcessNewDeviceList()", kCategoryGeneral);
  CQuenfelTSPDeviceList* list = GetDeviceList();
  if (!list) return kResultSendFailed;
  list->UnMarkAllDevices();
  // An empty answer is taken as the server offering no devices any more, so everything is removed
  // and the call succeeds. The caller must not come here after a failed fetch.
  if (fetched.devices.empty()) {
    list->RemoveAllDevices();
    scope.Trace(kLevelDetailed, "Return Value =0x%08X", 0u);
    return 0;
  }
  scope.Trace(kLevelDetailed, "Compare device lists, numNewDevices = %d", int(fetched.devices.size()));
  const bool voiceOnly = m_Provider && m_Provider->GetEnumAutomatedVoiceOnly();
  DWORD result = 0;
  // A device on both lists is met twice; the second meeting would announce
  // a device TAPI was just told of again and fetch its lines a second time.
  std::set<DWORD> seen;
  for (size_t i = 0; i < fetched.devices.size(); ++i) {
    const DeviceInfoRecord& record = fetched.devices[i];
    // The first meeting wins. As the control list comes first, a new device on both lists is added
    // with kGroupControlList.
    if (!seen.insert(record.dwDeviceId).second) continue;
    const bool supported = list->isSupportedDeviceTypeAndConfiguration(record);
    if (const DevicePtr device = list->FindDeviceFromMap(record.dwDeviceId)) {
      // The device takes the record's permission data, so that its own test
      // (phone count and numbering) agrees with the record's.
      device->SetSupportedFeatures(record.dwDeviceSupportsFeature);
      device->SetRestricted(record.bDeviceRestricted != 0);
      if (!supported) {
        scope.Trace(kLevelDetailed, "Device %s is excluded -- unsupported type/configuration", record.DeviceName);
      }
      if (!device->HasTapiDeviceID()) {
        scope.Trace(kLevelDetailed, "Existing device, FirePhoneCreate for PermanentDeviceId = (0x%08X)",
                    record.dwDeviceId);
        if (supported) list->FirePhoneCreateEvent(record.dwDeviceId);
      }
      // Marked before the support test takes effect, so that an unsupported device survives
      // RemoveUnmarkedDevices and is only withdrawn from TAPI by the call below.
      device->SetMarked(true);
      if (!supported) {
        scope.Trace(kLevelDetailed, "the device is not supported - need to remove it's line, but keep device");
        list->RestrictDeviceFromTAPILayer(device);
        continue;
      }
      // A known device may have gained or lost lines during the outage, so they are fetched again.
      // An error that IsCTIError accepts costs only this device its line announcements and the
      // loop goes on; any other error ends the loop.
      const DWORD r = list->FetchAndProcessLines(device);
      if (r == 0) {
        device->FireLineCreateEvents();
      } else if (!CJYRHelperBase::IsCTIError(r)) {
        scope.Trace(kLevelDetailed, "Permanent Failure - Exiting from loop iterating thru NewDeviceList hr = 0x%08X", r);
        result = r;
        break;
      }
      continue;
    }
    if (!supported) {
      scope.Trace(kLevelDetailed, "Device %s is excluded -- unsupported type/configuration", record.DeviceName);
      continue;
    }
    if (voiceOnly && record.dwType != kDeviceTypeCtiPort) {
      // The same filter as at start-up: a device the start-up would not
      // offer is not offered after a reconnect either.
      continue;
    }
    // With controlListCount 3, indexes 0 to 2 belong to the control list and index 3 is the first
    // logged-on device. Skipped duplicates do not shift this, because i counts records and not
    // devices handled.
    const DWORD group = int32_t(i) < controlListCount ? kGroupControlList : kGroupLoggedOn;
    const DWORD r = list->AddDevice(ParamsFromRecord(record, true, group), lineList);
    if (r != 0 && !CJYRHelperBase::IsCTIError(r)) {
      scope.Trace(kLevelDetailed, "Permanent Failure - Exiting from loop iterating thru NewDeviceList hr = 0x%08X", r);
      result = r;
      break;
    }
  }
  // After an early break, the devices not yet reached are still unmarked though the server listed
  // them, so the removal has to be left out.
  if (result == 0) list->RemoveUnmarkedDevices();
  scope.Trace(kLevelDetailed, "Return Value =0x%08X", result);
  return result;
}

// Runs the reconnection steps as a state machine. It returns 0 only once kEnd is reached; a
// missing device list or a failed step gives 2. What earlier steps changed is not undone on
// failure, and a new run starts again from the first state.
DWORD CQuenfelTSPInventory::ReinitializeDevicesLines(CQuenfelTSPLineList* lineList) {
  OVQScope scope("CQuenfelTSP::ReinitializeDevicesLines()", kCategoryGeneral);
  DeviceInfoFetchResult controlled;
  DeviceInfoFetchResult loggedOn;
  DeviceInfoFetchResult superProvider;
  CQuenfelTSPDeviceList* list = GetDeviceList();
  if (list && m_Provider) {
    scope.Trace(kLevelDetailed, "setting phoneCreateProc = 0x%08X",
                unsigned(reinterpret_cast<uintptr_t>(m_Provider->GetPhoneCreateProc())));
    // Both create procedures are handed over before the lists are compared, because the comparison
    // already announces new phones and lines to TAPI.
    list->SetPhoneCreateProc(m_Provider->GetProviderHandle(), m_Provider->GetPhoneCreateProc());
  }
  if (lineList && m_Provider) {
    scope.Trace(kLevelDetailed, "setting lineCreateProc = 0x%08X",
                unsigned(reinterpret_cast<uintptr_t>(m_Provider->GetLineCreateProc())));
    lineList->SetLineCreateProc(m_Provider->GetProviderHandle(), m_Provider->GetLineCreateProc());
  }
  if (!list) {
    scope.Trace(kLevelDetailed, "m_DeviceList is NULL");
    return 2;
  }
  // Both lists side by side: nothing between their fetches depends on the first.
  DeviceEnumeration lists[2] = {{kListControllable, &controlled}, {kListLoggedOn, &loggedOn}};
  // Fills both results and both codes in one call; the first two states below only judge the
  // codes. If both fetches failed, the control list's code decides what follows.
  list->FetchDeviceLists(lists);
  int state = kGetControllableDeviceList;
  DWORD result = 0;
  for (;;) {
    scope.Trace(kLevelDetailed, "ReinitState = %s", GetReinitStateName(state));
    switch (state) {
      case kGetControllableDeviceList:
        result = lists[0].code;
        scope.Trace(kLevelDetailed, "Controlled Device List Devices=%d", int(controlled.count));
        // The pattern repeated by the later fetch steps: 0 moves on, kResultReconnect closes the
        // link before giving up, and any other code gives up with the link left alone.
        state = result == 0 ? kGetLoggedOnDeviceList : result == kResultReconnect ? kErrStartReconnect
                                                                                   : kWaitForConnectEvent;
        break;
      case kGetLoggedOnDeviceList:
        result = lists[1].code;
        scope.Trace(kLevelDetailed, "Hotel List Devices = %d", int(loggedOn.count));
        state = result == 0 ? kCompareDeviceList : result == kResultReconnect ? kErrStartReconnect
                                                                               : kWaitForConnectEvent;
        break;
      case kCompareDeviceList: {
        // Read before AppendDevices changes controlled.count: with 3 controlled and 2 logged-on
        // devices the count becomes 5, while the border between the groups has to stay at 3.
        const int32_t controlCount = controlled.count;
        const int32_t total = loggedOn.count > 0 ? AppendDevices(&controlled, loggedOn) : controlled.count;
        scope.Trace(kLevelDetailed, "Total Devices = %d", int(total));
        result = CompareAndProcessNewDeviceList(controlled, controlCount, lineList);
        // There is no reconnect branch here: whatever the comparison's error, the link is not
        // closed by this step.
        state = result == 0 ? kGetCallParkDNs : kWaitForConnectEvent;
        break;
      }
      case kGetCallParkDNs:
        if (m_Base && m_Base->GetMonitorCallParkDNs()) {
          result = ReinitializeCallParkDNs(lineList);
          if (result == 0) scope.Trace(kLevelDetailed, "ReinitializeCallParkDNs() SUCCESSFUL");
          state = result == 0 ? kGetCallPickupDNs : result == kResultReconnect ? kErrStartReconnect
                                                                               : kWaitForConnectEvent;
        } else {
          state = kGetCallPickupDNs;
        }
        break;
      case kGetCallPickupDNs:
        // No result is taken from the pickup groups, so the sequence goes on whatever comes of
        // them.
        if (m_Base) m_Base->ReOpenPickupGroupDNs();
        state = kGetSuperProviderOpenDeviceList;
        break;
      case kGetSuperProviderOpenDeviceList:
        if (m_Base && m_Base->IsSuperProviderUser()) {
          result = m_Base->AcquireSuperProviderOpenDevices();
          scope.Trace(kLevelDetailed, "Super Provider Open Devices = %d", int(superProvider.count));
          state = result == 0 ? kEnd : result == kResultReconnect ? kErrStartReconnect : kWaitForConnectEvent;
        } else {
          state = kEnd;
        }
        break;
      case kErrStartReconnect:
        // Closing the link is the only difference from kWaitForConnectEvent. Both return 2, so the
        // caller cannot tell them apart by the result.
        if (m_Provider && m_Provider->GetSynchronousRequests()) m_Provider->GetSynchronousRequests()->CloseLink();
        return 2;
      case kWaitForConnectEvent:
        return 2;
      case kEnd:
        return 0;
      default:
        scope.Trace(kLevelDetailed, "Default case - Invalid reinitState = %d", state);
        return result;
    }
  }
}

// Without a device list there is nothing to open again, which counts as success.
DWORD CQuenfelTSPInventory::ReOpenDevicesLines() {
  OVQScope scope("CQuenfelTSP::ReOpenDevicesLines()", kCategoryGeneral);
  CQuenfelTSPDeviceList* list = GetDeviceList();
  if (!list) {
    scope.Trace(kLevelDetailed, "m_DeviceList is NULL");
    return 0;
  }
  return list->ReOpenDevicesLines();
}

// Fetches the park numbers and adds a line for each, with a null device because no phone stands
// behind it. The result tells how the fetch went, not whether lines were added: a null lineList
// still gives 0.
DWORD CQuenfelTSPInventory::InitializeCallParkDNs(CQuenfelTSPLineList* lineList) {
  OVQScope scope("CQuenfelTSP::InitializeCallParkDNs()", kCategoryGeneral);
  ICtiSynchronousRequests* cti = m_Provider ? m_Provider->GetSynchronousRequests() : nullptr;
  std::vector<ParkDNInfo> parkDNs;
  const DWORD result = halvo::pseudo::FetchParkDNs(cti, &parkDNs);
  if (result == 0 && lineList) {
    // TAPI is told of the new lines only when NeedsCreateMessages says so; the answer is taken
    // once and holds for the whole batch.
    const bool announce = m_Base && m_Base->NeedsCreateMessages();
    for (const ParkDNInfo& park : parkDNs) {
      lineList->AddLine(nullptr, CQuenfelTSPLineList::ParkDNLineAttributes(park), announce);
    }
  }
  // Only kResultServerFailed closes the link here; other errors are just returned.
  if (result == kResultServerFailed && cti) cti->CloseLink();
  scope.Trace(kLevelDetailed, "Return Value =%d", int(result));
  return result;
}

// The counterpart of InitializeCallParkDNs for a line list that may already hold park lines, so
// the fetched numbers are compared with it instead of being added outright. Closing the link is
// left to the state machine.
DWORD CQuenfelTSPInventory::ReinitializeCallParkDNs(CQuenfelTSPLineList* lineList) {
  OVQScope scope("CQuenfelTSP::ReinitializeCallParkDNs()", kCategoryGeneral);
  std::vector<ParkDNInfo> parkDNs;
  ICtiSynchronousRequests* cti = m_Provider ? m_Provider->GetSynchronousRequests() : nullptr;
  const DWORD result = halvo::pseudo::FetchParkDNs(cti, &parkDNs);
  // Skipped after a failed fetch, so that an empty or partial vector is not taken for the server's
  // real set of park numbers.
  if (result == 0 && lineList) lineList->CompareAndProcessNewParkDNs(parkDNs);
  scope.Trace(kLevelDetailed, "Return Value = 0x%08X", result);
  return result;
}

DWORD CQuenfelTSPInventory::AcquireSuperProviderOpenDevices() {
  CQuenfelTSPDeviceList* list = GetDeviceList();
  return list ? list->ReAcquireDevices() : 0;
}

// ---- TSPI provider operations ----

DWORD CQuenfelTSPInventory::GetNumPhones() {
  // Counts the published list only, so the answer is 0 while the first list is still being built,
  // even if it already holds phones.
  CQuenfelTSPDeviceList* list = GetDeviceList();
  return list ? list->GetNumPhones() : 0;
}

// Before publication there is no list to take the procedure, and it is not stored here.
// ReinitializeDevicesLines passes the provider's current one again.
void CQuenfelTSPInventory::SetPhoneCreateProc(HPROVIDER provider, PHONEEVENT proc) {
  if (CQuenfelTSPDeviceList* list = GetDeviceList()) list->SetPhoneCreateProc(provider, proc);
}

DWORD CQuenfelTSPInventory::SetTapiID(DWORD phoneDeviceIdBase) {
  CQuenfelTSPDeviceList* list = GetDeviceList();
  return list ? list->SetTapiID(phoneDeviceIdBase) : 0;
}

LONG CQuenfelTSPInventory::CreatePhoneDevice(DWORD_PTR tempId, DWORD tapiDeviceId) {
  // A server that comes up after the start announces its devices while the
  // first list is still being built: TAPI creates their phones meanwhile,
  // from the list being built (it lives as long as the inventory).
  CQuenfelTSPDeviceList* list = GetDeviceList();
  // PHONEERR_OPERATIONFAILED remains for a call that comes before InitializeDeviceList has stored
  // even the list being built.
  if (!list) list = m_Building.load();
  return list ? list->CreatePhoneDevice(tempId, tapiDeviceId) : PHONEERR_OPERATIONFAILED;
}

// ---- workers ----

void CQuenfelTSPInventory::LostCtiConnection() {
  if (CQuenfelTSPDeviceList* list = GetDeviceList()) list->LostCtiConnection();
}

// This and the other requests made by device id do nothing while no list is published; only
// CachedDeviceEvent records are kept for later.
void CQuenfelTSPInventory::RemoveDeviceById(DWORD permDeviceId) {
  if (CQuenfelTSPDeviceList* list = GetDeviceList()) list->RemoveDeviceById(permDeviceId);
}

void CQuenfelTSPInventory::AddCachedDeviceEvent(const CachedDeviceEvent& record) {
  OVQScope scope("CQuenfelTSP::AddCachedDeviceEvent()", kCategoryGeneral);
  {
    scope.Trace(kLevelDetailed, "Entering CriticalSection");
    std::lock_guard<std::mutex> guard(m_CachedDeviceEventLock);
    // Tested under the lock that InitializeDeviceList holds from publication to the end of the
    // replay, so a record is either replayed or applied below, not both.
    if (!m_Replayed) {
      scope.Trace(kLevelDetailed, "starting push_back");
      m_CachedDeviceEvents.push_back(record);
      scope.Trace(kLevelDetailed, "push_back done");
      scope.Trace(kLevelDetailed, "leaving m_CachedDeviceEventVectorCriticalSection");
      return;
    }
    scope.Trace(kLevelDetailed, "leaving m_CachedDeviceEventVectorCriticalSection");
  }
  // The list exists and its cache was replayed already: an event that found
  // the list not yet initialised a moment ago is applied now (after the
  // replay, with no lock held) rather than kept for a replay that will not
  // come.
  ApplyCachedDeviceEvent(record);
}

// Like AddCachedDeviceEvent, but once the replay is over it returns false and leaves the event to
// the caller instead of applying it. True means that the record was stored and will be replayed.
bool CQuenfelTSPInventory::KeepForReplay(const CachedDeviceEvent& record) {
  OVQScope scope("CQuenfelTSP::AddCachedDeviceEvent()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "Entering CriticalSection");
  std::lock_guard<std::mutex> guard(m_CachedDeviceEventLock);
  if (m_Replayed) {
    scope.Trace(kLevelDetailed, "leaving m_CachedDeviceEventVectorCriticalSection");
    return false;
  }
  scope.Trace(kLevelDetailed, "starting push_back");
  m_CachedDeviceEvents.push_back(record);
  scope.Trace(kLevelDetailed, "push_back done");
  scope.Trace(kLevelDetailed, "registration kept for the replay");
  scope.Trace(kLevelDetailed, "leaving m_CachedDeviceEventVectorCriticalSection");
  return true;
}

void CQuenfelTSPInventory::DeviceRegisterById(DWORD permDeviceId) {
  if (CQuenfelTSPDeviceList* list = GetDeviceList()) list->DeviceRegisterEvent(permDeviceId);
}

void CQuenfelTSPInventory::AddDeviceFromRequest(const CTapiApiInternalAddDevice& request,
                                                CQuenfelTSPLineList* lineList) {
  if (CQuenfelTSPDeviceList* list = GetDeviceList()) list->AddDeviceFromRequest(request, lineList);
}

// Stays 0 after the replay, since neither method that stores records does so once m_Replayed is
// set.
size_t CQuenfelTSPInventory::CachedDeviceEventCount() {
  std::lock_guard<std::mutex> guard(m_CachedDeviceEventLock);
  return m_CachedDeviceEvents.size();
}

// The caller must hold m_CachedDeviceEventLock, which this method does not take itself. Records
// are applied in order of arrival, so a device that registered and then unregistered ends up
// unregistered.
void CQuenfelTSPInventory::ReplayCachedDeviceEvents() {
  OVQScope scope("CQuenfelTSP::ReplayCachedDeviceEvents()", kCategoryGeneral);
  for (const CachedDeviceEvent& record : m_CachedDeviceEvents) {
    scope.Trace(kLevelDetailed, "registration replayed (type %u)", unsigned(record.type));
    ApplyCachedDeviceEvent(record);
  }
  m_CachedDeviceEvents.clear();
}

// Reads m_DeviceList directly instead of through GetDeviceList, which would lock again and hang
// during the replay. AddCachedDeviceEvent calls this without the lock, but only after the replay,
// when the pointer no longer changes.
void CQuenfelTSPInventory::ApplyCachedDeviceEvent(const CachedDeviceEvent& record) {
  if (!m_DeviceList) return;
  // The record's texts need not be terminated: each is read within its field.
  char name[sizeof record.deviceName + 1];
  SafeStringCopy(name, sizeof name, record.deviceName, sizeof record.deviceName);
  // Records are matched by device name. One whose device did not make it into the list is dropped
  // without a trace line.
  const DevicePtr device = m_DeviceList->FindDeviceByName(name);
  if (!device) return;
  // A registration overwrites the device's locale, script, addressing and policy data, while an
  // unregistration resets only the active address mode. A record of another type changes nothing.
  if (record.type == kCachedDeviceRegistered) {
    char script[sizeof record.alternateScript + 1];
    SafeStringCopy(script, sizeof script, record.alternateScript, sizeof record.alternateScript);
    device->SetRegisteredDeviceInfo(record.locale, record.ipAddressingMode, script, record.activeIpAddrMode,
                                    record.ipv4Address, record.ipv6Address, record.userPolicy,
                                    record.applicationPolicy);
  } else if (record.type == kCachedDeviceUnregistered) {
    device->ResetActiveIpAddrMode();
  }
}
