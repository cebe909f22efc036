#pragma once
// The provider's one registry of TAPI lines. It owns the lines and finds them
// by the keys that reach the provider: the TAPI handle (hdLine, a live-object
// handle), the permanent line id, the TAPI line device id and the CTI line
// handle. Every lookup returns a shared owner that keeps the line alive for
// the rest of the caller's request, even when the line is removed meanwhile.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Types.h"
#include "platform/sync/ReadMostlyIndex.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/Tspi.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/foundation/LiveObjectRegistry.h"
#include "provider/foundation/OpensInFlight.h"
#include "provider/foundation/RecordSlab.h"
#include "provider/foundation/RecordSlabBuffer.h"
#include "provider/foundation/TimerSettings.h"
#include "provider/lines/LineAttributes.h"
#include "provider/lines/features/PickupIdGenerator.h"
#include "provider/lines/pseudo/ParkDNInfo.h"

class ICtiSynchronousRequests;
class CQuenfelTSPLine;
class CQuenfelTSPCall;
class ILineDevice;
class ILineProvider;
struct CtiCallPickupAlertData;
class TapiRequestToken;

// Line type of a permanent line id announced by LINE_CREATE and not yet numbered.
inline constexpr DWORD kAnnouncedLineTypeOrdinary = 0;
inline constexpr DWORD kAnnouncedLineTypePickup = 1;

class CQuenfelTSPLineList {
 public:
  using LinePtr = std::shared_ptr<CQuenfelTSPLine>;
  // One entry per line for the line's life: the nodes live beside the lines.
  using LineIdMap = halvo::RecordSlabMap<DWORD, LinePtr>;

  CQuenfelTSPLineList();
  ~CQuenfelTSPLineList();
  CQuenfelTSPLineList(const CQuenfelTSPLineList&) = delete;
  CQuenfelTSPLineList& operator=(const CQuenfelTSPLineList&) = delete;

  DWORD Init(ILineProvider* provider, ICtiSynchronousRequests* ctiInterface);
  void SetLineCreateProc(HPROVIDER hProvider, LINEEVENT lpfnLineCreateProc);
  ILineProvider* GetProvider() const { return m_Provider; }
  // Lines complete their requests through the provider's one completion path.
  void FireAsyncCompletion(DWORD dwRequestID, LONG lResult);
  // A response whose line is no longer open: its request still ends, once
  // (a request already ended is left alone; internal ids are never reported).
  void CompleteResponseOfMissingLine(DWORD requestId, bool failure, DWORD ctiError);
  void FireLineCreateEvent(DWORD permLineId);
  void FireLineRemoveEvent(DWORD tapiDeviceId);

  // ---- lookups ----
  // The line TAPI knows by hdLine (ordinary, park or pickup), or null for a
  // stale, foreign or made-up handle.
  LinePtr FindLine(HDRVLINE hdLine) const;
  LinePtr FindLineByHandle(halvo::LiveHandle handle) const;
  bool IsValidTapiLineHandle(HDRVLINE hdLine) const { return FindLine(hdLine) != nullptr; }
  LinePtr LineFromTapiDeviceID(DWORD tapiDeviceId) const;
  // Inside a read section of the provider's (see ReadSections), for
  // TSPI_lineGetDevCaps without a lock or a reference on the line: the answer
  // of the line of the id from its published image (result set, true); false
  // when the id names no line or its image is missing or stale.
  bool CopyPublishedDevCaps(DWORD tapiDeviceId, uint64_t textsStamp, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps,
                            LONG* result) const;
  LinePtr FindLineByPermLineId(DWORD permLineId) const;
  LinePtr FindPickupLineByPermLineId(DWORD permLineId) const;
  // The line open at the CTI server under the handle. A miss while a line
  // open is on its way waits for that open to enter its handle (the open is
  // bounded by the session's synchronous time-out), so an event that
  // overtakes the entry still finds its line.
  LinePtr FindLineByCtiLineHandle(const CtiLineHandle& handle) const;
  // The call TAPI knows by hdCall, with its line; null for a stale, foreign or
  // made-up handle.
  std::shared_ptr<CQuenfelTSPCall> FindCall(HDRVCALL hdCall, LinePtr* line = nullptr) const;

  // ---- creation, numbering, removal ----
  // A new line, or null when the permanent line id names a line already.
  LinePtr AddLine(std::shared_ptr<ILineDevice> device, const LineAttributes& attributes, bool sendLineCreateMsg);
  DWORD SetTapiID(DWORD dwLineDeviceIDBase);
  LONG CreateLineDevice(DWORD_PTR dwTempID, DWORD dwDeviceID);
  void RemoveLine(const LinePtr& line, bool sendLineRemoveMsg);
  void RemoveInactiveLine(const LinePtr& line, bool sendLineRemoveMsg);
  void RemovePickupLine(const LinePtr& line, bool sendLineRemoveMsg);

  // The order in which SetTapiID numbers lines: DN, "/", the device name (or
  // the park device's), "/", the permanent line id in lowercase hex.
  static std::string MakeSortKey(const char* dn, const char* deviceName, DWORD permLineId);

  // ---- map maintenance (each under its own map's lock) ----
  void AddToPermLineIdMap(DWORD permLineId, const LinePtr& line);
  void RemoveFromPermLineIdMap(DWORD permLineId);
  void AddToTapiLineDeviceIdMap(DWORD tapiDeviceId, const LinePtr& line);
  void RemoveFromTapiLineDeviceIdMap(DWORD tapiDeviceId);
  void AddToCtiLineHandleMap(const CtiLineHandle& handle, const LinePtr& line);
  void RemoveFromCtiLineHandleMap(const CtiLineHandle& handle);
  void AddToTSPILineHandle2PermLineIDMap(const LinePtr& line, DWORD permLineId);
  DWORD CloseDeviceForLine(CQuenfelTSPLine& line);
  void AddToPickupPermLineIdMap(DWORD permLineId, const LinePtr& line);
  void RemoveFromPickupPermLineIdMap(DWORD permLineId);
  void AddToPermLineIdtoLineTypeMap(DWORD permLineId, DWORD lineType);
  void RemoveFromPermLineIdtoLineTypeMap(DWORD permLineId);

  // ---- park number and pickup group lines (pseudo/PseudoLineList.cpp) ----
  // The attributes of the line of a park number.
  static LineAttributes ParkDNLineAttributes(const ParkDNInfo& park);
  // Brings the park number lines in line with the server's list: new numbers
  // get a line (LINE_CREATE), vanished ones lose theirs (LINE_REMOVE).
  void CompareAndProcessNewParkDNs(const std::vector<ParkDNInfo>& parkDNs);
  void RemoveAllParkDNs();
  // Opens the park number lines TAPI holds open again after a reconnect: 0,
  // or the first failure that is not the server's refusal.
  DWORD ReOpenParkDNs();
  // Registers every pickup group again after a reconnect.
  DWORD ReOpenPickupGroupDNs();
  // A free pickup permanent line id, or 0 when every one is in use.
  DWORD GeneratePickupPermLineId();
  // The pickup line of the group (number and partition compared exactly).
  LinePtr FindPickupLine(const char* groupDN, const char* partition) const;
  // A new pickup line for the group, entered with a new id and a live handle;
  // null with *refusal set when the group has a line or no id is free.
  LinePtr CreatePickupLine(const char* groupDN, const char* partition, LONG* refusal);
  // Sends the registration (registering) or its removal for the group of the
  // pickup line through the request port; the server's answer ends the
  // request (an empty token: a registration sent again, owed to no TAPI
  // request). 0, or why it did not leave (the token was dropped unfired).
  DWORD SendPickupRegistration(const LinePtr& line, bool registering, TapiRequestToken request);
  // The server's answers to a pickup group (un)registration (ctiResult 0:
  // accepted), for the line of that live handle, and the server's notices.
  void PickupGroupRegisterResponse(TapiRequestToken request, halvo::LiveHandle line, DWORD ctiResult);
  void PickupGroupUnregisterResponse(TapiRequestToken request, halvo::LiveHandle line, DWORD ctiResult);
  void PickupAlertEvent(const CtiCallPickupAlertData& event);
  void PickupRegistrationClosedEvent(const char* groupDN, const char* partition);

  // A line open at the CTI server is on its way (no map lock is held across
  // the round trip); the mark ends it, after the open entered its handle,
  // and releases the lookups that wait for it.
  halvo::OpensInFlight::Mark BeginCtiLineOpen();
  // How many lookups wait for an open right now (for tests that order a
  // lookup before the open it waits for).
  size_t CtiLineLookupsWaiting() const;

  // ---- bulk ----
  void CloseAll();
  void LostCtiConnection();
  // Every line of the list (ordinary and park lines, then pickup lines).
  std::vector<LinePtr> GetAllLines() const;
  size_t GetNumLines() const;

  // ---- other-device state (LineListOtherDeviceState.cpp) ----
  // The lines whose applications asked to hear of other TAPI lines becoming
  // inactive, active again or changing capabilities (memory optimisation for
  // extension mobility); one of them carries each notice.
  void AddOtherDeviceStateNotifyLine(DWORD permLineId);
  void RemoveOtherDeviceStateNotifyLine(DWORD permLineId);
  bool GetLineForOtherDeviceStateNotify(LinePtr* line);
  void FireOtherDeviceInactiveEvent(DWORD tapiDeviceId);
  void FireOtherDeviceActiveEvent(DWORD tapiDeviceId);
  void FireOtherDeviceCapsChangeEvent(DWORD tapiDeviceId);

 private:
  struct CtiKeyLess {
    bool operator()(const CtiLineHandle& a, const CtiLineHandle& b) const {
      return a.vormelId != b.vormelId ? a.vormelId < b.vormelId : a.lineId < b.lineId;
    }
  };
  void RemoveFromMaps(const LinePtr& line, bool pickup);
  void FireOtherDeviceState(DWORD tapiDeviceId, DWORD state);
  // The park number lines among the lines, removed with LINE_REMOVE.
  void RemoveParkLines(const LineIdMap& lines);
  // Under m_PickupPermLineIdMapLock.
  LinePtr FindPickupLineLocked(const char* groupDN, const char* partition) const;

  ILineProvider* m_Provider = nullptr;
  ICtiSynchronousRequests* m_CtiInterface = nullptr;
  std::atomic<HPROVIDER> m_hProvider{nullptr};
  std::atomic<LINEEVENT> m_lpfnLineCreateProc{nullptr};

  // The handles TAPI holds: every line of either owning map.
  halvo::LiveObjectRegistry<CQuenfelTSPLine> m_Handles;

  mutable std::mutex m_PermLineIdMapLock;
  LineIdMap m_PermLineIdMap;
  mutable std::mutex m_TapiLineDeviceIdMapLock;
  LineIdMap m_TapiLineDeviceIdMap;
  // The same entries for lock-free readers, written under m_TapiLineDeviceIdMapLock.
  // Sized once for every line at start-up: tens of thousands of lines take a
  // table of half a megabyte, mapped as one block the kernel may back with a
  // huge page rather than first-touched a small page at a time.
  halvo::sync::ReadMostlyIndex<CQuenfelTSPLine, halvo::RecordSlabBufferAllocator> m_DeviceIdIndex{
      halvo::sync::ProviderReadSections()};
  mutable std::mutex m_CtiLineHandleMapLock;
  // An open ends within the session's synchronous time-out; the bound only
  // keeps the event thread from hanging on an open that never ends.
  mutable halvo::OpensInFlight m_CtiLineOpens{m_CtiLineHandleMapLock, kSynchronousMsgRange.highest, "line open"};
  std::map<CtiLineHandle, LinePtr, CtiKeyLess> m_CtiLineHandleMap;
  mutable std::mutex m_TSPILineHandleMapLock;
  std::map<halvo::LiveHandle, DWORD> m_TSPILineHandle2PermLineIDMap;
  mutable std::mutex m_PickupPermLineIdMapLock;
  std::map<DWORD, LinePtr> m_PickupPermLineIdMap;
  halvo::features::PickupIdGenerator m_PickupIds;  // under m_PickupPermLineIdMapLock
  mutable std::mutex m_PermLineIdtoLineTypeMapLock;
  std::map<DWORD, DWORD> m_PermLineIdtoLineTypeMap;
  std::mutex m_OtherDeviceStateNotifyLock;
  std::vector<DWORD> m_OtherDeviceStateNotifyLines;
};
