#pragma once
// Every CTI device the provider knows, indexed four ways: by permanent
// device id (the master map, which owns the devices), by TAPI phone device
// id, by CTI device handle (devices open at the server) and by the phone
// handle TAPI holds. It numbers the devices offered as phones, tells TAPI of
// new and removed phones, builds itself at start-up and fetches a device's
// lines.
//
// Devices are held by std::shared_ptr and registered in a live-object
// registry; every look-up returns a shared_ptr that keeps the device alive
// for the whole request, also when it is removed meanwhile. No map lock is
// held across a CTI round trip or a TAPI callback: walks take a copy of the
// master map under its lock and then work on the copy.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/DeviceEnumerations.h"
#include "provider/foundation/LiveObjectRegistry.h"
#include "provider/foundation/OpensInFlight.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/foundation/TimerSettings.h"

class ICtiSynchronousRequests;
class CQuenfelTSPLineList;
class IDeviceProvider;
struct DeviceInfoRecord;
struct CtiDeviceRegisterEventData;
struct CtiDeviceUnRegisterEventData;
struct CtiProviderUserChangedEventData;
class CTapiApiInternalAddDevice;
struct DeviceInfoFetchResult;
struct LineInfoFetchResult;

namespace halvo::devices {

// The server failed during a start-up or re-initialisation: reconnect.
// (Out of memory and a failed send keep the session's kResultOutOfMemory
// and kResultSendFailed.)
inline constexpr DWORD kResultReconnect = kResultServerFailed;
// Init: the link was closed for a reconnect.
inline constexpr DWORD kInitReconnect = 2;
// Device list types of the server's enumeration.
inline constexpr DWORD kListControllable = 1;
inline constexpr DWORD kListLoggedOn = 3;
// The lists Init enumerates, side by side.
inline constexpr DWORD kStartupLists[] = {kListControllable, kListLoggedOn};

using DevicePtr = std::shared_ptr<CQuenfelTSPDevice>;

// The registration data and record fields AddDevice takes.
struct DeviceAddParams {
  DWORD deviceType = 0;
  char deviceName[16] = {};
  DWORD permDeviceId = 0;
  bool sendCreateMessages = false;
  DWORD locale = 0;
  char alternateScript[21] = {};
  char deviceTypeName[101] = {};
  DWORD dndOption = 0;
  DWORD controlFlags = 0;
  DWORD deviceGroup = 0;
  DWORD supportedFeatures = 0;
  bool restricted = false;
  DWORD rollOverMode = 0;
  DWORD ipAddressingMode = 0;
  DWORD activeIpAddrMode = kActiveIpAddrModeNone;
  DWORD ipv4Address = 0;
  BYTE ipv6Address[16] = {};
  DWORD userPolicy = 0;
  DWORD applicationPolicy = 0;
};

// The AddDevice parameters of one enumerated record, without registration
// data.
DeviceAddParams ParamsFromRecord(const DeviceInfoRecord& record, bool sendCreateMessages, DWORD deviceGroup);

// The support test of a device or a record: restricted devices are never
// offered; devices without feature bits always are; otherwise every
// permission its features need must be granted.
bool IsSupportedConfiguration(const char* deviceName, DWORD supportedFeatures, bool restricted, DWORD rollOverMode,
                              DWORD userPermissions);
// Feature bit 0x1 needs permission 0x1, feature bit 0x2 permission 0x2.
DWORD MapDeviceFeatureToUserPerm(DWORD features);

}  // namespace halvo::devices

class CQuenfelTSPDeviceList {
 public:
  CQuenfelTSPDeviceList();
  ~CQuenfelTSPDeviceList();
  CQuenfelTSPDeviceList(const CQuenfelTSPDeviceList&) = delete;
  CQuenfelTSPDeviceList& operator=(const CQuenfelTSPDeviceList&) = delete;

  // ---- start-up ----
  // Keeps the provider, line list and the session's requests, then fetches the
  // controllable and the logged-on lists and adds their devices with their
  // lines. 0, an error, or kInitReconnect when a server failure closed the link.
  DWORD Init(IDeviceProvider* provider, CQuenfelTSPLineList* lineList, ICtiSynchronousRequests* cti);
  // Runs on the building thread after each device Init adds (the first
  // build's progress); set before Init, by the thread that runs it.
  void SetDeviceAddedHook(std::function<void()> hook) { m_DeviceAdded = std::move(hook); }
  // Adds the devices of a fetched list (nothing when its fetch failed).
  DWORD AddFetchedDevices(CQuenfelTSPLineList* lineList, const halvo::devices::DeviceEnumeration& list);
  // Opens, fetches to the end (bounded) and closes device enumerations, the
  // lists side by side; each list's code says how it ended. A fetch broken
  // off leaves count 0 and an empty list.
  void FetchDeviceLists(std::span<halvo::devices::DeviceEnumeration> lists);
  bool isSupportedDeviceTypeAndConfiguration(const DeviceInfoRecord& record) const;

  // ---- adding and removing ----
  DWORD AddDevice(const halvo::devices::DeviceAddParams& params, CQuenfelTSPLineList* lineList);
  void RemoveDevice(const halvo::devices::DevicePtr& device, bool removeFromMasterMap);
  // The worker's remove-device request: looks the device up again and
  // removes it only when it is still in no group.
  void RemoveDeviceById(DWORD permDeviceId);
  void RestrictDeviceFromTAPILayer(const halvo::devices::DevicePtr& device);
  void RemoveDevicefromDeviceGroup(const halvo::devices::DevicePtr& device, DWORD group);
  void UnMarkAllDevices();
  void RemoveUnmarkedDevices();
  void RemoveAllDevices();

  // ---- lines of a device ----
  DWORD GetLineList(const char* deviceName, LineInfoFetchResult* result);
  DWORD LineAssignments(DWORD enumerationHandle, LineInfoFetchResult* result);
  DWORD FetchAndProcessLines(const halvo::devices::DevicePtr& device);

  // ---- run-time changes (event thread, worker thread) ----
  void DeviceRegisterEventWorker(const CtiDeviceRegisterEventData& event, CQuenfelTSPLineList* lineList);
  void DeviceUnRegisterEventWorker(const CtiDeviceUnRegisterEventData& event, CQuenfelTSPLineList* lineList);
  void ProviderUserChangedEventWorker(const CtiProviderUserChangedEventData& event, CQuenfelTSPLineList* lineList);
  DWORD ProviderDeviceDeacquireEventWorker(const char* deviceName);
  // A device acquired as super provider: joins group 3 (added when new).
  DWORD AddSuperProviderDevice(const DeviceInfoRecord& record);
  void RemoveAcquiredDevices();
  // The worker's device-register request: fetches the lines of the device
  // with this permanent id again (nothing when it has gone).
  void DeviceRegisterEvent(DWORD permDeviceId);
  // The worker's add-device request: group 2 (4 with control flag 0x8),
  // AddDevice, then the device's encoding.
  DWORD AddDeviceFromRequest(const CTapiApiInternalAddDevice& request, CQuenfelTSPLineList* lineList);
  void SetEncoding(DWORD permDeviceId, DWORD encoding);
  static bool IsControlFlag8Set(DWORD controlFlags) { return (controlFlags & halvo::devices::kControlFlag8) != 0; }

  // ---- after a reconnect ----
  // Re-opens every device that TAPI holds open but that has no CTI handle,
  // with its open lines. The first error that is not a CTI error ends it.
  DWORD ReOpenDevicesLines();
  // Acquires every device of group 3 again (failures are left to the
  // server's next events). Works on a copy of the master map: each acquire
  // is a chain of synchronous round trips.
  DWORD ReAcquireDevices();
  void LostCtiConnection();

  // ---- phones ----
  DWORD GetNumPhones();
  DWORD SetTapiID(DWORD phoneDeviceIdBase);
  LONG CreatePhoneDevice(DWORD_PTR tempId, DWORD tapiDeviceId);
  void SetPhoneCreateProc(HPROVIDER provider, PHONEEVENT proc);
  void FirePhoneCreateEvent(DWORD permDeviceId);
  void FirePhoneRemoveEvent(DWORD tapiDeviceId);

  // ---- look-ups ----
  halvo::devices::DevicePtr FindDeviceFromMap(DWORD permDeviceId);
  halvo::devices::DevicePtr FindDeviceByName(const char* name);
  // A miss while a device open is on its way waits for that open to end
  // (bounded): the open may be about to enter this handle. A hit never waits.
  halvo::devices::DevicePtr FindDeviceByCtiDeviceHandle(const CtiDeviceHandle& handle);
  // The same look-up that never waits (for an open asking about a handle the
  // server names while its own mark is up).
  halvo::devices::DevicePtr FindOpenDeviceByCtiDeviceHandle(const CtiDeviceHandle& handle);
  halvo::devices::DevicePtr PhoneFromTapiDeviceID(DWORD tapiDeviceId);
  // The device of a live handle (the phone handle TAPI holds, a queued item).
  halvo::devices::DevicePtr FindDeviceByHandle(halvo::LiveHandle handle);
  bool IsValidTapiPhoneHandle(halvo::LiveHandle handle);
  // A copy of the master map in permanent-id order.
  std::vector<halvo::devices::DevicePtr> SnapshotDevices();
  size_t GetNumDevices();

  // ---- map maintenance ----
  void AddToTapiPhoneDeviceIdMap(DWORD tapiDeviceId, const halvo::devices::DevicePtr& device);
  void RemoveFromTapiPhoneDeviceIdMap(DWORD tapiDeviceId);
  void ClearTapiPhoneDeviceIdMap();
  void AddToCtiDeviceHandleMap(const CtiDeviceHandle& handle, const halvo::devices::DevicePtr& device);
  void RemoveFromCtiDeviceHandleMap(const CtiDeviceHandle& handle);
  void ClearCtiDeviceHandleMap();
  void AddToTSPIPhoneHandle2PermDeviceIDMap(halvo::LiveHandle phone, DWORD permDeviceId);
  void RemoveFromTSPIPhoneHandle2PermDeviceIDMap(halvo::LiveHandle phone);
  // A device open at the CTI server is on its way (no map lock is held across
  // the round trip); the mark ends it, after the open entered its handle, and
  // releases the look-ups that wait for it.
  halvo::OpensInFlight::Mark BeginCtiDeviceOpen();
  // How many look-ups wait for an open right now (for tests that order a
  // look-up before the open it waits for).
  size_t CtiDeviceLookupsWaiting() const;

  // ---- accessors ----
  IDeviceProvider* GetProvider() const { return m_Provider; }
  // Bounds of one enumeration (devices or a device's lines): far above any
  // real cluster, they only stop a server that keeps answering "more".
  void SetEnumerationLimits(DWORD maxFetches, DWORD maxRecords);

 private:
  // A registration's login is the configured user's.
  bool LoginMatchesUser(const char16_t* login, size_t chars) const;
  // Known device registered again: PHONE_CREATE when it was hidden as
  // restricted, then its new features and restricted flag.
  void RefreshRegisteredDevice(const halvo::devices::DevicePtr& device, DWORD features, bool restricted);
  void UpdateRegistration(const halvo::devices::DevicePtr& device, const CtiDeviceRegisterEventData& event);
  bool ApplyGroupsForAdd(CQuenfelTSPDevice& device, DWORD group, DWORD controlFlags);
  // The device's lines leave the line list and its phone TAPI (PHONE_REMOVE
  // when it was numbered); it leaves every map but the master map.
  void HideFromTapi(const halvo::devices::DevicePtr& device);

  IDeviceProvider* m_Provider = nullptr;
  CQuenfelTSPLineList* m_LineList = nullptr;
  ICtiSynchronousRequests* m_CtiInterface = nullptr;
  std::atomic<HPROVIDER> m_hProvider{nullptr};
  std::atomic<PHONEEVENT> m_lpfnPhoneCreateProc{nullptr};
  std::atomic<DWORD> m_PhoneBase{0};
  std::atomic<DWORD> m_MaxFetches{100000};
  std::atomic<DWORD> m_MaxRecords{1000000};
  std::function<void()> m_DeviceAdded;  // the building thread's only

  halvo::LiveObjectRegistry<CQuenfelTSPDevice> m_Registry;

  std::recursive_mutex m_TapiIdLock;
  halvo::RecordSlabMap<DWORD, halvo::devices::DevicePtr> m_TapiPhoneDeviceIdMap;
  std::mutex m_CtiHandleLock;
  // An open ends within the session's synchronous time-out; the bound only
  // keeps the event thread from hanging on an open that never ends.
  halvo::OpensInFlight m_CtiDeviceOpens{m_CtiHandleLock, kSynchronousMsgRange.highest, "device open"};
  std::map<std::pair<DWORD, DWORD>, halvo::devices::DevicePtr> m_CtiDeviceHandleMap;
  std::recursive_mutex m_PermIdLock;
  halvo::RecordSlabMap<DWORD, halvo::devices::DevicePtr> m_PermDeviceID2DeviceMap;
  std::recursive_mutex m_PhoneHandleLock;
  std::map<halvo::LiveHandle, DWORD> m_TSPIPhoneHandle2PermDeviceIDMap;
};
