#pragma once
// One TAPI line of the provider: an ordinary line (one directory number of a
// controlled device), a call park number line or a pickup-group pseudo line.
//
// TAPI knows a line by its live-object handle (hdLine); the line list owns
// the object through a shared owner, and a lookup keeps it alive to the end
// of the request that made it. CTI responses and events reach the line on the
// provider's event thread only; TSPI threads reach it through a guard.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"
#include "provider/cti/session/requests/RequestContext.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/foundation/LiveObjectRegistry.h"
#include "provider/lines/LineAttributes.h"

class CCtiInterface;
class CQuenfelTSPLineList;
class CQuenfelTSPCallList;
class CTapiResponse;
class CTapiResponseFailure;
class ILineDevice;
class ILineProvider;
struct LINECALLPARAMS;

inline constexpr DWORD kLineSignature = 0xFFFFC0C0;
// The device name under which call park number lines are opened at the server.
inline constexpr const char* kCtiParkDeviceName = "CtiParkDevice";
// Positions of the line event filter sent with every CTI line open.
inline constexpr size_t kLineEventFilterSize = 39;
inline constexpr size_t kLineEventFilterRing = 2;
// How long MakeCall waits for an out-of-service line to come into service.
inline constexpr DWORD kMakeCallInServiceWaitMs = 5000;

// The TAPI result of a device open that failed on behalf of a line open.
LONG MapDeviceOpenFailure(DWORD deviceOpenResult);
// The TAPI result of a line open that found its device closed meanwhile.
LONG MapDeviceClosedReason(DWORD closeReason);

class CQuenfelTSPLine : public std::enable_shared_from_this<CQuenfelTSPLine> {
 public:
  // Only the line list creates lines. device is null for park and pickup lines.
  CQuenfelTSPLine(std::weak_ptr<ILineDevice> device, CQuenfelTSPLineList* lineList, CCtiInterface* ctiInterface,
                  const LineAttributes& attributes);
  ~CQuenfelTSPLine();
  CQuenfelTSPLine(const CQuenfelTSPLine&) = delete;
  CQuenfelTSPLine& operator=(const CQuenfelTSPLine&) = delete;

  // A second check on a line found by its handle: the object is a live line.
  static bool checkSignature(const CQuenfelTSPLine* line);

  // ---- identity ----
  halvo::LiveHandle GetHandle() const { return m_Handle; }
  void SetHandle(halvo::LiveHandle handle) { m_Handle = handle; }
  HDRVLINE GetTspiHandle() const { return reinterpret_cast<HDRVLINE>(m_Handle); }
  DWORD GetPermLineID() const { return m_TAPIPermanentLineID; }
  const char* GetDirn() const { return m_Dirn; }
  const char* GetLineDisplayName() const { return m_LineDisplayName; }
  const char* GetLinePartition() const { return m_LinePartition; }
  DWORD SetTAPIDeviceID(DWORD id);
  DWORD GetTAPIDeviceID() const { return m_TapiDeviceID.load(); }
  bool IsTAPIDeviceIDAssigned() const { return m_TapiDeviceIDAssigned.load(); }
  std::shared_ptr<ILineDevice> GetDevice() const { return m_Device.lock(); }
  bool HasDevice() const { return m_HasDevice; }
  CQuenfelTSPLineList* GetLineList() const { return m_LineList; }
  ILineProvider* GetProvider() const;
  CQuenfelTSPCallList& GetCallList() { return *m_CallList; }
  HTAPILINE GetHtLine() const { return m_htLine.load(); }
  DWORD GetMaxNumCalls() const { return m_MaxNumCalls; }
  DWORD GetLineType() const { return m_LineType; }
  bool IsIntercomDN() const { return m_LineType == 1; }
  bool IsParkDN() const { return m_IsParkDN; }
  bool IsPickupLine() const { return m_IsPickupLine; }
  bool IsParkOrPickupDN() const { return m_IsParkDN || m_IsPickupLine; }

  // ---- lifecycle ----
  LONG Open(HTAPILINE htLine, LPHDRVLINE lphdLine, DWORD dwTSPIVersion, LINEEVENT lpfnEventProc);
  LONG OpenPostDeviceOpen();
  DWORD CtiLineOpen(const char* deviceName, const char* dn, const BYTE* filter, CtiLineHandle* handle,
                    const char* partition);
  DWORD ReOpenLine();
  LONG Close(bool fireLineClose);
  LONG CloseInactivatedLine(DWORD unused, bool fire);
  void InitiateLineClose();
  void InjectInternalLineCloseEvent();

  // ---- the line's own pending request ids (line-scope requests) ----
  void AddRequestID(DWORD requestId);
  bool FindAndRemoveRequestID(DWORD requestId);
  // The lock under which a line request is sent and recorded, and under
  // which its response looks the record up.
  std::recursive_mutex& RequestIdLock() { return m_RequestIdLock; }

  // ---- state ----
  bool IsOpen() const { return m_IsOpen.load(); }
  bool IsInService() const { return m_InService.load(); }
  void SetInService(bool inService);
  bool IsInServiceReported() const { return m_InServiceReported.load(); }
  void SetInServiceReported(bool reported) { m_InServiceReported.store(reported); }
  bool IsCloseInProgress() const { return m_CloseInProgress.load(); }
  CtiLineHandle GetCtiLineHandle() const;
  bool IsCtiLineHandleValid() const;
  void ResetCtiLineHandle();
  bool IsDelayedDeviceOpen() const { return m_DelayedDeviceOpen.load(); }
  void SetDelayedDeviceOpen(bool on) { m_DelayedDeviceOpen.store(on); }
  bool IsUserRTPControl() const { return m_UserRTPControl.load(); }
  void SetUserRTPControl(bool on) { m_UserRTPControl.store(on); }
  bool IsMediaRegisteredPerCall() const { return m_MediaRegisteredPerCall.load(); }
  void SetMediaRegisteredPerCall(bool on) { m_MediaRegisteredPerCall.store(on); }
  DWORD GetExtVersion() const { return m_ExtVersion.load(); }
  void SetExtVersion(DWORD version) { m_ExtVersion.store(version); }
  void SetDeviceAndLineStatus(DWORD lineStates, DWORD addressStates);
  DWORD GetLineStatesMask() const { return m_dwSendTheseLineStates.load(); }
  DWORD GetAddressStatesMask() const { return m_AddressStateMask.load(); }
  LONG SetDefaultMediaDetection(DWORD mediaModes);
  void SetConferenceControllerState(int32_t state);
  bool IsConferenceController() const { return m_ConferenceRole.load() == 1; }
  bool IsConferenceParticipant() const { return m_ConferenceRole.load() == 2; }
  static DWORD MapOutOfServiceReason(DWORD ctiReason);
  bool IsLineCreateReported() const { return m_LineCreateReported.load(); }
  void SetLineCreateReported(bool reported) { m_LineCreateReported.store(reported); }
  // A copy of the 39-byte event filter the next CTI line open sends.
  void GetEventFilter(BYTE out[kLineEventFilterSize]) const;
  void SetEventFilterByte(size_t position, BYTE value);
  // Wakes MakeCall calls waiting for the line to come into service.
  void SignalInServiceWaiters();

  // ---- call-list queries ----
  bool HasConnectedCall();
  bool AllConnectedCallsRemoteInUse();

  // ---- line call-control requests (line scope) ----
  LONG MakeCall(DRV_REQUESTID dwRequestID, HTAPICALL htCall, LPHDRVCALL lphdCall, LPCWSTR lpszDestAddress,
                DWORD dwCountryCode, const LINECALLPARAMS* lpCallParams);

  // ---- completions of line-scope requests (event thread) ----
  void LineAsyncResponse(DWORD requestId, const CTapiResponse& response);
  void LineAsyncFailureResponse(DWORD requestId, const CTapiResponseFailure& failure);

  // ---- event delivery ----
  // The one way a line event reaches TAPI; no lock of the line is held while
  // TAPI's procedure runs.
  void FireLineEvent(HTAPICALL htCall, DWORD dwMsg, DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3);
  void FireLineClose(DWORD reason);
  void SendInService();
  void SendOutOfService(DWORD reason);
  void LostCtiConnection();

 private:
  // The member values that the line event filter starts from.
  static void DefaultEventFilter(BYTE filter[kLineEventFilterSize]);
  void ClearOpenFlags();
  // The device name to open the line under: the park device or the owner's.
  bool DeviceNameForOpen(char name[16]) const;

  DWORD m_Signature = kLineSignature;
  const CQuenfelTSPLine* m_Self = this;
  halvo::LiveHandle m_Handle = 0;

  std::weak_ptr<ILineDevice> m_Device;
  const bool m_HasDevice;
  CQuenfelTSPLineList* const m_LineList;
  CCtiInterface* const m_CtiInterface;
  std::unique_ptr<CQuenfelTSPCallList> m_CallList;

  char m_Dirn[49] = {};
  char m_LineDisplayName[100] = {};
  char16_t m_LineDisplayNameUnicode[100] = {};
  char m_LinePartition[64] = {};
  DWORD m_TAPIPermanentLineID = 0;
  DWORD m_MaxNumCalls = 0;
  DWORD m_LineType = 0;
  DWORD m_BusyTrigger = 0;
  DWORD m_LineRecordValueA = 0;
  DWORD m_LineRecordValueB = 0;
  char m_LineText[100] = {};
  char16_t m_LineTextUnicode[100] = {};
  char m_VoiceMailPilotDN[49] = {};
  char m_LineRecordTextC[49] = {};
  char m_LineRecordTextD[64] = {};
  IntercomSpeeddialInfo_t m_IntercomDBSpeeddialInfo;
  IntercomSpeeddialInfo_t m_IntercomCurrSpeeddialInfo;
  const bool m_IsParkDN;
  const bool m_IsPickupLine;

  std::atomic<DWORD> m_TapiDeviceID{0};
  std::atomic<bool> m_TapiDeviceIDAssigned{false};
  std::atomic<bool> m_LineCreateReported{false};

  // TAPI's values of the current open.
  std::atomic<HTAPILINE> m_htLine{nullptr};
  std::atomic<LINEEVENT> m_lpfnEventProc{nullptr};

  std::atomic<bool> m_IsOpen{false};
  std::atomic<bool> m_InService{false};
  std::atomic<bool> m_InServiceReported{false};
  std::atomic<bool> m_CloseInProgress{false};
  std::atomic<bool> m_UserRTPControl{false};
  std::atomic<bool> m_DelayedDeviceOpen{false};
  std::atomic<bool> m_MediaRegisteredPerCall{false};
  std::atomic<bool> m_LostCtiConnectionPreviously{false};
  std::atomic<DWORD> m_ExtVersion{0};
  std::atomic<DWORD> m_AddressStateMask{0};
  std::atomic<DWORD> m_dwSendTheseLineStates{0};
  std::atomic<int32_t> m_ConferenceRole{0};
  std::atomic<DWORD> m_LampMode{1};

  mutable std::mutex m_StateLock;  // the CTI line handle and the event filter
  CtiLineHandle m_CtiLineHandle;
  BYTE m_EventFilter[kLineEventFilterSize] = {};

  std::recursive_mutex m_RequestIdLock;
  std::vector<DWORD> m_RequestIDs;

  // One event per MakeCall waiting for the line to come into service: the
  // in-service event and every close set them; only the waiter closes its own.
  std::mutex m_InServiceWaitLock;
  std::vector<HANDLE> m_InServiceWaiters;
};
