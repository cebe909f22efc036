// The device list: its four maps and look-ups, phone numbering and the
// PHONE_CREATE and PHONE_REMOVE notifications. Start-up, adding and removing
// are in CQuenfelTSPDeviceListStartup.cpp.
#include "provider/devices/CQuenfelTSPDeviceList.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/RecordSlabBuffer.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

// A device to number: its name, and its place in the list numbered (of two
// devices with one name, the first listed is numbered).
struct Named {
  // Not a copy of the name: the view points at the characters GetDeviceName returned, so the
  // device must outlive the entry. In SetTapiID the snapshot holds the devices for as long as the
  // entries are used.
  std::string_view name;
  size_t at;
};
// Byte order of unsigned characters over the shorter length, a prefix first
// (std::string_view's order), then the place in the list.
// One comparison of the names decides both.
bool NameLess(const Named& a, const Named& b) {
  // With "SEPA" at places 4 and 2 the comparison gives 0, so place 2 sorts first; "SEPA" against
  // "SEPB" is decided by the names alone. No two entries share a place, so the order is strict and
  // the same on each run, although std::sort is not stable.
  const int order = a.name.compare(b.name);
  return order != 0 ? order < 0 : a.at < b.at;
}

}  // namespace

CQuenfelTSPDeviceList::CQuenfelTSPDeviceList() = default;

CQuenfelTSPDeviceList::~CQuenfelTSPDeviceList() {
  // No TAPI event and no line removal here: the lists go at shut-down.
  ClearTapiPhoneDeviceIdMap();
  ClearCtiDeviceHandleMap();
  // The master map is swapped into a local so that its lock is held only for the swap. The local
  // is declared before the last guard and therefore destroyed after it: the references it holds
  // are dropped with none of the map locks held.
  decltype(m_PermDeviceID2DeviceMap) devices;
  {
    std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
    devices.swap(m_PermDeviceID2DeviceMap);
  }
  // Entries of the master map must not be null, since the pointer is used here, and in the walks
  // below, without a test.
  for (auto& [id, device] : devices) m_Registry.Remove(device->GetHandle());
  std::lock_guard<std::recursive_mutex> guard(m_PhoneHandleLock);
  m_TSPIPhoneHandle2PermDeviceIDMap.clear();
}

void CQuenfelTSPDeviceList::SetEnumerationLimits(DWORD maxFetches, DWORD maxRecords) {
  // The two limits are separate atomics, not a pair: an enumeration running at the same time can
  // see the new first value with the old second one.
  m_MaxFetches = maxFetches;
  m_MaxRecords = maxRecords;
}

// ---- map maintenance ----

void CQuenfelTSPDeviceList::AddToTapiPhoneDeviceIdMap(DWORD tapiDeviceId, const DevicePtr& device) {
  // SetTapiID already holds this lock when it calls here, which is why the mutex has to be
  // recursive.
  std::lock_guard<std::recursive_mutex> guard(m_TapiIdLock);
  auto [it, inserted] = m_TapiPhoneDeviceIdMap.emplace(tapiDeviceId, device);
  if (!inserted) {
    OVQScope scope("CQuenfelTSPDeviceList::AddToTapiPhoneDeviceIdMap()", kCategoryGeneral);
    scope.Error("Map entry already exists for deviceId (0x%08X)", tapiDeviceId);
    // emplace leaves an existing entry untouched, so the new device has to be assigned here. After
    // a duplicate the latest device wins, and the clash shows only in the trace.
    it->second = device;
  }
}

void CQuenfelTSPDeviceList::RemoveFromTapiPhoneDeviceIdMap(DWORD tapiDeviceId) {
  std::lock_guard<std::recursive_mutex> guard(m_TapiIdLock);
  // A missing id is traced and otherwise ignored; the caller gets no sign of it.
  if (m_TapiPhoneDeviceIdMap.erase(tapiDeviceId) == 0) {
    OVQScope scope("CQuenfelTSPDeviceList::RemoveFromTapiPhoneDeviceIdMap()", kCategoryGeneral);
    scope.Error("Map entry does not exists for deviceId (0x%08X)", tapiDeviceId);
  }
}

void CQuenfelTSPDeviceList::ClearTapiPhoneDeviceIdMap() {
  std::lock_guard<std::recursive_mutex> guard(m_TapiIdLock);
  m_TapiPhoneDeviceIdMap.clear();
}

void CQuenfelTSPDeviceList::AddToCtiDeviceHandleMap(const CtiDeviceHandle& handle, const DevicePtr& device) {
  // Unlike the other three map locks this one is a plain std::mutex, so no caller may hold it
  // already.
  std::lock_guard<std::mutex> guard(m_CtiHandleLock);
  // Both parts of the handle form the key: (1, 0x10) and (2, 0x10) are two entries. The error text
  // below prints the second part only.
  auto [it, inserted] = m_CtiDeviceHandleMap.emplace(std::make_pair(handle.vormelId, handle.deviceId), device);
  if (!inserted) {
    OVQScope scope("CQuenfelTSPDeviceList::AddToCtiDeviceHandleMap()", kCategoryGeneral);
    scope.Error("Map entry already exists for deviceHandle (0x%08X)", handle.deviceId);
    it->second = device;
  }
}

void CQuenfelTSPDeviceList::RemoveFromCtiDeviceHandleMap(const CtiDeviceHandle& handle) {
  std::lock_guard<std::mutex> guard(m_CtiHandleLock);
  if (m_CtiDeviceHandleMap.erase(std::make_pair(handle.vormelId, handle.deviceId)) == 0) {
    OVQScope scope("CQuenfelTSPDeviceList::RemoveFromCtiDeviceHandleMap()", kCategoryGeneral);
    scope.Error("Map entry does not exists for deviceHandle (0x%08X)", handle.deviceId);
  }
}

void CQuenfelTSPDeviceList::ClearCtiDeviceHandleMap() {
  std::lock_guard<std::mutex> guard(m_CtiHandleLock);
  m_CtiDeviceHandleMap.clear();
}

void CQuenfelTSPDeviceList::AddToTSPIPhoneHandle2PermDeviceIDMap(halvo::LiveHandle phone, DWORD permDeviceId) {
  std::lock_guard<std::recursive_mutex> guard(m_PhoneHandleLock);
  // The value is the permanent id and not a device pointer, so an entry here does not keep its
  // device alive.
  auto [it, inserted] = m_TSPIPhoneHandle2PermDeviceIDMap.emplace(phone, permDeviceId);
  if (!inserted) {
    OVQScope scope("CQuenfelTSPDeviceList::AddToTSPIPhoneHandle2PermDeviceIDMap()", kCategoryGeneral);
    scope.Error("Map entry already exists for device (0x%08X)", unsigned(phone));
    it->second = permDeviceId;
  }
}

void CQuenfelTSPDeviceList::RemoveFromTSPIPhoneHandle2PermDeviceIDMap(halvo::LiveHandle phone) {
  std::lock_guard<std::recursive_mutex> guard(m_PhoneHandleLock);
  if (m_TSPIPhoneHandle2PermDeviceIDMap.erase(phone) == 0) {
    OVQScope scope("CQuenfelTSPDeviceList::RemoveFromTSPIPhoneHandle2PermDeviceIDMap()", kCategoryGeneral);
    scope.Error("Map entry does not exists for device (0x%08X)", unsigned(phone));
  }
}

// ---- look-ups ----

DevicePtr CQuenfelTSPDeviceList::FindDeviceFromMap(DWORD permDeviceId) {
  std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
  const auto it = m_PermDeviceID2DeviceMap.find(permDeviceId);
  // The shared_ptr is copied into the return value before the guard unlocks, so a removal right
  // afterwards cannot destroy the device under the caller.
  return it == m_PermDeviceID2DeviceMap.end() ? nullptr : it->second;
}

DevicePtr CQuenfelTSPDeviceList::FindDeviceByName(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
  // A linear walk, because no map is keyed by name. The match is exact, including case, and among
  // devices of one name the one with the lowest permanent id is returned.
  for (const auto& [id, device] : m_PermDeviceID2DeviceMap) {
    if (std::strcmp(device->GetDeviceName(), name) == 0) return device;
  }
  return nullptr;
}

DevicePtr CQuenfelTSPDeviceList::FindDeviceByCtiDeviceHandle(const CtiDeviceHandle& handle) {
  // A unique_lock, not a lock_guard, because LookUp may have to give the mutex up while it waits:
  // an open can enter its handle only by taking this same mutex.
  std::unique_lock<std::mutex> guard(m_CtiHandleLock);
  // The optional keeps two results apart: nullopt means no entry, whereas an entry holding a null
  // pointer counts as found and is reported as an error below.
  const std::optional<DevicePtr> found = m_CtiDeviceOpens.LookUp(guard, [&]() -> std::optional<DevicePtr> {
    const auto it = m_CtiDeviceHandleMap.find(std::make_pair(handle.vormelId, handle.deviceId));
    if (it == m_CtiDeviceHandleMap.end()) return std::nullopt;
    return it->second;
  });
  if (!found) return nullptr;
  if (!*found) {
    OVQScope scope("CQuenfelTSPDeviceList::FindDeviceByCtiDeviceHandle()", kCategoryGeneral);
    scope.Error("NULL device object pointer for deviceHandle(0x%08X)", handle.deviceId);
  }
  return *found;
}

DevicePtr CQuenfelTSPDeviceList::FindOpenDeviceByCtiDeviceHandle(const CtiDeviceHandle& handle) {
  std::lock_guard<std::mutex> guard(m_CtiHandleLock);
  const auto it = m_CtiDeviceHandleMap.find(std::make_pair(handle.vormelId, handle.deviceId));
  return it == m_CtiDeviceHandleMap.end() ? nullptr : it->second;
}

halvo::OpensInFlight::Mark CQuenfelTSPDeviceList::BeginCtiDeviceOpen() { return m_CtiDeviceOpens.Begin(); }

size_t CQuenfelTSPDeviceList::CtiDeviceLookupsWaiting() const { return m_CtiDeviceOpens.Waiting(); }

DevicePtr CQuenfelTSPDeviceList::PhoneFromTapiDeviceID(DWORD tapiDeviceId) {
  std::lock_guard<std::recursive_mutex> guard(m_TapiIdLock);
  const auto it = m_TapiPhoneDeviceIdMap.find(tapiDeviceId);
  if (it == m_TapiPhoneDeviceIdMap.end()) {
    OVQScope scope("CQuenfelTSPDeviceList::PhoneFromTapiDeviceID()", kCategoryGeneral);
    scope.Error("Map entry does not exists for dwDeviceID (0x%08X)", tapiDeviceId);
    return nullptr;
  }
  return it->second;
}

DevicePtr CQuenfelTSPDeviceList::FindDeviceByHandle(halvo::LiveHandle handle) {
  // The local shared_ptr keeps the object alive while its signature is checked and passes that
  // ownership on to the caller.
  DevicePtr device = m_Registry.Find(handle);
  return CQuenfelTSPDevice::checkSignature(device.get()) ? device : nullptr;
}

bool CQuenfelTSPDeviceList::IsValidTapiPhoneHandle(halvo::LiveHandle handle) {
  // This tells only that the handle is entered in the map; it does not look up the device behind
  // it.
  std::lock_guard<std::recursive_mutex> guard(m_PhoneHandleLock);
  return m_TSPIPhoneHandle2PermDeviceIDMap.count(handle) != 0;
}

std::vector<DevicePtr> CQuenfelTSPDeviceList::SnapshotDevices() {
  std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
  std::vector<DevicePtr> devices;
  devices.reserve(m_PermDeviceID2DeviceMap.size());
  for (const auto& [id, device] : m_PermDeviceID2DeviceMap) devices.push_back(device);
  return devices;
}

size_t CQuenfelTSPDeviceList::GetNumDevices() {
  std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
  return m_PermDeviceID2DeviceMap.size();
}

// ---- phones ----

DWORD CQuenfelTSPDeviceList::GetNumPhones() {
  std::lock_guard<std::recursive_mutex> guard(m_PermIdLock);
  DWORD count = 0;
  for (const auto& [id, device] : m_PermDeviceID2DeviceMap) {
    // The same test chooses the devices SetTapiID numbers. It runs for each device with the master
    // map locked.
    if (device->IsSupportedDeviceTypeAndConfiguration()) ++count;
  }
  return count;
}

DWORD CQuenfelTSPDeviceList::SetTapiID(DWORD phoneDeviceIdBase) {
  OVQScope scope("CQuenfelTSPDeviceList::SetTapiID()", kCategoryGeneral);
  // Taken before m_TapiIdLock, so the master map's lock and the TAPI id map's lock are never held
  // together here.
  std::vector<DevicePtr> all = SnapshotDevices();
  // The names in one array, mapped in large blocks when large, rather than a
  // map node and a string for each of ten thousand devices.
  std::vector<Named, halvo::RecordSlabBufferAllocator<Named>> byName;
  byName.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const DevicePtr& device = all[i];
    if (device->IsSupportedDeviceTypeAndConfiguration()) {
      scope.Trace(kLevelDetailed, "Adding map entry for device(%s)", device->GetDeviceName());
      byName.push_back({std::string_view(device->GetDeviceName()), i});
    } else {
      scope.Trace(kLevelDetailed, "do not enumerate unsupported device(%s)", device->GetDeviceName());
    }
  }
  // With base 5 and supported devices listed as B, A, A, sorting gives A (place 1), A (place 2), B
  // (place 0). The second A is dropped, the first gets id 5 and B gets 6.
  std::sort(byName.begin(), byName.end(), NameLess);
  // std::unique drops only neighbouring duplicates and keeps the first of each run, so it depends
  // on the sort above to bring equal names together with the first listed in front.
  byName.erase(std::unique(byName.begin(), byName.end(),
                           [](const Named& a, const Named& b) { return a.name == b.name; }),
               byName.end());
  // A second numbering replaces the first: ids of the earlier one must not
  // stay resolvable, so the map and every device's id start over, all under
  // the map's lock: two numberings at once must not leave a mixture of both,
  // and no look-up meanwhile finds an id of the earlier one.
  std::lock_guard<std::recursive_mutex> guard(m_TapiIdLock);
  ClearTapiPhoneDeviceIdMap();
  // This covers the whole snapshot, not just byName: a device now unsupported, or dropped as a
  // duplicate, must lose its earlier id as well.
  for (const DevicePtr& device : all) device->SetHasTapiDeviceID(false);
  DWORD id = phoneDeviceIdBase;
  for (const Named& named : byName) {
    const DevicePtr& device = all[named.at];
    device->SetTapiDeviceID(id);
    AddToTapiPhoneDeviceIdMap(id, device);
    ++id;
  }
  m_PhoneBase = phoneDeviceIdBase;
  return 0;
}

LONG CQuenfelTSPDeviceList::CreatePhoneDevice(DWORD_PTR tempId, DWORD tapiDeviceId) {
  OVQScope scope("CQuenfelTSPDeviceList::CreatePhoneDevice()", kCategoryGeneral);
  // The temporary id is the permanent device id PHONE_CREATE carried.
  if (tempId > 0xFFFFFFFFu) return PHONEERR_OPERATIONFAILED;
  // The range check above makes this cast lossless. Without it a 64-bit value such as 0x100000005
  // would be cut to 5 and could find an unrelated device.
  const DevicePtr device = FindDeviceFromMap(DWORD(tempId));
  if (!device) return PHONEERR_OPERATIONFAILED;
  device->SetTapiDeviceID(tapiDeviceId);
  // Adds one entry beside those of SetTapiID, without renumbering. If the id is already mapped,
  // the new device replaces the old one.
  AddToTapiPhoneDeviceIdMap(tapiDeviceId, device);
  return 0;
}

void CQuenfelTSPDeviceList::SetPhoneCreateProc(HPROVIDER provider, PHONEEVENT proc) {
  // The provider is stored before the callback. The event functions load the callback first, so a
  // thread that sees the new callback also sees its provider.
  m_hProvider = provider;
  m_lpfnPhoneCreateProc = proc;
}

void CQuenfelTSPDeviceList::FirePhoneCreateEvent(DWORD permDeviceId) {
  OVQScope scope("CQuenfelTSPDeviceList::FirePhoneCreateEvent()", kCategoryGeneral);
  // Loaded once into a local, so the pointer tested is the pointer called even if
  // SetPhoneCreateProc runs in between.
  const PHONEEVENT proc = m_lpfnPhoneCreateProc.load();
  if (!proc) {
    scope.Error("m_lpfnPhoneCreateProc does not exist.");
    return;
  }
  const HPROVIDER provider = m_hProvider.load();
  scope.Trace(kLevelDetailed, "Firing PHONE_CREATE event proc=%p provider=%p id=0x%08X",
              reinterpret_cast<void*>(proc), static_cast<void*>(provider), permDeviceId);
  // No phone is open yet, hence the null handle. The permanent id goes out as the temporary id,
  // which CreatePhoneDevice later receives as tempId to find the device again.
  proc(nullptr, PHONE_CREATE, reinterpret_cast<DWORD_PTR>(provider), permDeviceId, 0);
}

void CQuenfelTSPDeviceList::FirePhoneRemoveEvent(DWORD tapiDeviceId) {
  OVQScope scope("CQuenfelTSPDeviceList::FirePhoneRemoveEvent()", kCategoryGeneral);
  const PHONEEVENT proc = m_lpfnPhoneCreateProc.load();
  if (!proc) {
    scope.Error("m_lpfnPhoneCreateProc does not exist.");
    return;
  }
  scope.Trace(kLevelDetailed, "Firing PHONE_REMOVE event id=0x%08X", tapiDeviceId);
  // PHONE_REMOVE carries the id TAPI knows the phone by, not the permanent id that PHONE_CREATE
  // uses.
  proc(nullptr, PHONE_REMOVE, tapiDeviceId, 0, 0);
}

void CQuenfelTSPDeviceList::LostCtiConnection() {
  OVQScope scope("CQuenfelTSPDeviceList::LostCtiConnection()", kCategoryGeneral);
  // The range-for keeps the temporary snapshot alive until the loop ends, so a device removed
  // during the walk still exists when its turn comes.
  for (const DevicePtr& device : SnapshotDevices()) device->LostCtiConnection();
}
