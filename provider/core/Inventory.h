#pragma once
// The provider's device and line inventory: built at the first successful
// connection, brought up to date with the server's devices after every
// reconnection, and the devices and lines TAPI holds open opened again.
// Device registration events that arrive before the device list exists are
// kept and applied once it does.
//
// How the provider object uses it (CQuenfelTSP owns one CQuenfelTSPInventory,
// constructed with itself as IDeviceProvider and as CJYRHelperBase, and
// created before the first connection attempt; the line list is created by
// CQuenfelTSP::InitializeLineList before InitializeDeviceList runs):
//
//   DWORD CQuenfelTSP::InitializeDeviceList()     { return m_Inventory->InitializeDeviceList(m_LineList.get()); }
//   DWORD CQuenfelTSP::ReinitializeDevicesLines() { return m_Inventory->ReinitializeDevicesLines(m_LineList.get()); }
//   DWORD CQuenfelTSP::ReOpenDevicesLines()       { return m_Inventory->ReOpenDevicesLines(); }
//   DWORD CQuenfelTSP::AcquireSuperProviderOpenDevices() { return m_Inventory->AcquireSuperProviderOpenDevices(); }
//   GetNumPhones() (TSPI_providerEnumDevices):  m_Inventory->GetNumPhones()
//       and, in the same export, m_Inventory->SetPhoneCreateProc(hProvider, lpfnPhoneCreateProc)
//       after storing the procedure.
//   TSPI_providerInit:                          m_Inventory->SetTapiID(dwPhoneDeviceIDBase)
//       (after the line list numbered its lines from dwLineDeviceIDBase).
//   TSPI_providerCreatePhoneDevice(temp, id):   return m_Inventory->CreatePhoneDevice(temp, id)
//   the lost-connection worker:                 m_Inventory->LostCtiConnection() after the line list's
//   the remove-device worker item (ApiID 315):  m_Inventory->RemoveDeviceById(permDeviceId)
//   device registered/unregistered events while
//     !IsDeviceListInitialized():               m_Inventory->AddCachedDeviceEvent(record)
//   shut-down, after the CTI session's threads are gone and before the line
//     list goes:                                m_Inventory.reset()
//
// Every method runs on the thread the protocol client's connect state
// machine runs on, except those named for other threads above; none holds a
// lock of its own across a CTI round trip.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"

class CJYRHelperBase;
class CTapiApiInternalAddDevice;
class CQuenfelTSPDeviceList;
class CQuenfelTSPLineList;
class IDeviceProvider;
struct DeviceInfoFetchResult;

// A device registered or unregistered event kept until the device list exists.
struct CachedDeviceEvent {
  DWORD locale = 0;            // first registration value
  DWORD ipAddressingMode = 0;  // second registration value
  char alternateScript[21] = {};
  DWORD type = 0;  // 1 registered, 2 unregistered
  char deviceName[16] = {};
  DWORD activeIpAddrMode = 0;
  DWORD ipv4Address = 0;
  BYTE ipv6Address[16] = {};
  DWORD userPolicy = 0;
  DWORD applicationPolicy = 0;
};
static_assert(sizeof(CachedDeviceEvent) == 84);

inline constexpr DWORD kCachedDeviceRegistered = 1;
inline constexpr DWORD kCachedDeviceUnregistered = 2;

class CQuenfelTSPInventory {
 public:
  CQuenfelTSPInventory(IDeviceProvider* provider, CJYRHelperBase* base);
  ~CQuenfelTSPInventory();
  CQuenfelTSPInventory(const CQuenfelTSPInventory&) = delete;
  CQuenfelTSPInventory& operator=(const CQuenfelTSPInventory&) = delete;

  // ---- hooks of the protocol client ----
  // Creates the device list and builds it (the controllable and logged-on
  // devices with their lines), marks it initialised whatever the result and
  // applies the cached registration events. 0, kResultOutOfMemory, or the
  // device list's result. deviceAdded, when given, runs on this thread after
  // each device the build adds.
  DWORD InitializeDeviceList(CQuenfelTSPLineList* lineList, std::function<void()> deviceAdded = {});
  // Brings the device list up to date with the server's lists; 0 done, 2 the
  // session reconnects.
  DWORD ReinitializeDevicesLines(CQuenfelTSPLineList* lineList);
  // Re-opens the devices and lines TAPI holds open; 0 without a device list.
  DWORD ReOpenDevicesLines();
  // Acquires the devices acquired as super provider again; 0 without a
  // device list.
  DWORD AcquireSuperProviderOpenDevices();
  // The call park number lines: built at the first connection, brought up
  // to date with the server's list afterwards.
  DWORD InitializeCallParkDNs(CQuenfelTSPLineList* lineList);
  DWORD ReinitializeCallParkDNs(CQuenfelTSPLineList* lineList);

  // ---- TSPI provider operations ----
  DWORD GetNumPhones();
  void SetPhoneCreateProc(HPROVIDER provider, PHONEEVENT proc);
  DWORD SetTapiID(DWORD phoneDeviceIdBase);
  LONG CreatePhoneDevice(DWORD_PTR tempId, DWORD tapiDeviceId);

  // ---- workers ----
  void LostCtiConnection();
  void RemoveDeviceById(DWORD permDeviceId);
  // Keeps an event while the device list does not exist; applied at once
  // when it does (so none is lost between the check and the replay).
  void AddCachedDeviceEvent(const CachedDeviceEvent& record);
  size_t CachedDeviceEventCount();
  // The registration workers' test, made under the lock that publishes the
  // device list: true when the event was kept for the replay (the list is
  // not built yet); false when the list is live and takes the event itself.
  bool KeepForReplay(const CachedDeviceEvent& record);
  // The worker thread's device requests, each naming its device by
  // permanent id (looked up here, so a device gone meanwhile is left alone).
  void DeviceRegisterById(DWORD permDeviceId);
  void AddDeviceFromRequest(const CTapiApiInternalAddDevice& request, CQuenfelTSPLineList* lineList);

  // ---- steps of the re-initialisation ----
  static int32_t AppendDevices(DeviceInfoFetchResult* controlled, const DeviceInfoFetchResult& loggedOn);
  DWORD CompareAndProcessNewDeviceList(const DeviceInfoFetchResult& fetched, int32_t controlListCount,
                                       CQuenfelTSPLineList* lineList);
  static const char* GetReinitStateName(int state);

  CQuenfelTSPDeviceList* GetDeviceList();

  // The first build's progress, readable from any thread while it runs:
  // devices and lines the lists hold so far.
  struct StartupProgress {
    DWORD devices = 0;
    DWORD lines = 0;
  };
  StartupProgress GetStartupProgress();

 private:
  void ReplayCachedDeviceEvents();
  void ApplyCachedDeviceEvent(const CachedDeviceEvent& record);

  IDeviceProvider* m_Provider;
  CJYRHelperBase* m_Base;
  std::unique_ptr<CQuenfelTSPDeviceList> m_DeviceList;
  // The device list from the start of its first build (before it is
  // published) and the line list it fills, for the progress and for the
  // phones TAPI creates while the build runs.
  std::atomic<CQuenfelTSPDeviceList*> m_Building{nullptr};
  std::atomic<CQuenfelTSPLineList*> m_BuildingLines{nullptr};
  // Held while an event is cached or the cache replayed, and while the
  // device list is published, so that an event is either cached before the
  // replay or applied to the list.
  std::mutex m_CachedDeviceEventLock;
  bool m_Replayed = false;
  std::vector<CachedDeviceEvent> m_CachedDeviceEvents;
};
