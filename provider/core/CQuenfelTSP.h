#pragma once
// The one provider object of a loaded HalvoTSP instance: settings, the CTI
// session (through the protocol client base), the event and worker queues
// with their threads, and the provider-level TSPI operations.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/registry/RegistryReadBatch.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/Tspi.h"
#include "platform/tapi/VarStruct.h"
#include "provider/core/CHalvoTSP_InactiveLineList.h"
#include "provider/core/HeldLogin.h"
#include "provider/core/ProviderQueueThread.h"
#include "provider/core/WavePath.h"
#include "provider/core/gate/GateFrame.h"
#include "provider/core/requests/TapiRequestRegistry.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/queue/ApiQueue.h"
#include "provider/cti/session/queue/EventRunNow.h"
#include "provider/devices/DeviceAcquisition.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/ILineProvider.h"
#include "provider/media/MediaMgr.h"

class OVQScope;
class CRegistry;
struct LINEEXTENSIONID;
struct EventRoute;
class CTapiResponseFailure;
class CQuenfelTSPInventory;
class CQuenfelTSPLineList;
class CQuenfelTSPSecureMemMgr;
class CQuenfelTSPCall;
class CQuenfelTSPDevice;
class CQuenfelTSPDeviceList;
class CQuenfelTSPLine;
struct LINEADDRESSCAPS;
struct LINEADDRESSSTATUS;
struct LINEDEVCAPS;
struct LINEDEVSTATUS;
struct PHONECAPS;
struct PHONESTATUS;

inline constexpr const char* kTspProductVersion = "8.5(1.7)";
// The provider's device-specific extension identifier.
inline constexpr DWORD kExtensionId[4] = {0x8EBD6A50, 0x138011D2, 0x905B0060, 0xB03DD275};
// Provider result for a TAPI line id whose device is inactive.
// How often a first build reports its progress.
inline constexpr uint32_t kStartupProgressPeriodMs = 250;

class CQuenfelTSP : public CJYRHelperBase,
                    public ILineProvider,
                    public IDeviceProvider,
                    public gate::IGateHost,
                    public ITapiCompletionSink,
                    public IEventRunNow,
                    public IDeviceAcquisitionHost {
 public:
  // Reads the settings, starts the event and worker threads and makes the
  // first connection attempt on the calling thread. Throws when the
  // certificate directory cannot be formed or a thread cannot be started.
  CQuenfelTSP();
  ~CQuenfelTSP() override;

  // ---- hooks of the protocol client ----
  void ProcessEvent(CTapiApiObject* item) override;
  void ProcessEventAhead(CTapiApiObject* item) override { m_EventQueue.AddAhead(item); }
  // The receive thread runs a completion that allows it in the event
  // thread's place, while that thread is idle with nothing queued.
  bool ProcessEventNowIfIdle(CTapiApiObject* item) override;
  void SetTSPInitErrorCode(DWORD code) override;
  void SetTSPLogEventMsg(DWORD reason) override;
  void SetApplicationID() override;
  void GetProviderEventFilter(BYTE filter[4]) override;
  void ThreadEntryHook(void** moduleHandle) override;
  void ThreadExitHook(void* moduleHandle) override;
  int ReadParlowLocation(ParlowAddressInfo servers[kMaxParlowServers], int32_t* preference) override;
  int ReadUserNamePassword(char16_t* userName, BYTE* password, DWORD* passwordLength) override;
  void SetPluginName() override;
  bool FireAutoInstall() override;
  bool CheckIfClientTSPAlreadyInitialized() override;
  const char* GetProductVersion() override;
  bool CheckIfAutoUpdateRequired() override;
  int ReadTFTPParams(TftpServerRecord tftp[kMaxParlowServers], TftpServerRecord* tolv,
                     char trustDirectory[kTrustDirectoryChars]) override;

  DWORD InitializeLineList() override;
  DWORD InitializeDeviceList() override;
  void SendDeviceListOpensAhead() override;
  // Writes the update information an open's check left for the server's time.
  void WriteDeferredStartRecords() override;
  DWORD ReinitializeDevicesLines() override;
  DWORD ReOpenDevicesLines() override;
  DWORD AcquireSuperProviderOpenDevices() override;
  DWORD ReOpenParkDNs() override;
  DWORD ReOpenPickupGroupDNs() override;
  // Fetches the park numbers again and brings their lines in line.
  DWORD ReinitializeCallParkDNs();

  // ---- what lines need of the provider ----
  ICtiRequestPort* GetRequestPort() override;
  ICtiSynchronousRequests* GetSynchronousRequests() override;
  void QueueEvent(std::unique_ptr<CTapiApiObject> item) override { m_EventQueue.AddTail(item.release()); }
  void QueueWorkerRequest(std::unique_ptr<CTapiApiObject> item) override { QueueToWorker(item.release()); }
  int GetTspState() override { return CJYRHelperBase::GetTspState(); }
  bool IsCallParkDNMonitoringOn() override { return GetMonitorCallParkDNs(); }
  DWORD GetSyncMsgTimeout() override { return CJYRHelperBase::GetSyncMsgTimeout(); }
  DWORD GetCallDevSpecificEvtToFire() override { return DWORD(m_CallDevSpecificEvtToFire); }
  CQuenfelTSPLineList* GetLineList() override { return m_LineList.get(); }
  CQuenfelTSPSecureMemMgr* GetSecureMemMgr() override { return m_SecureMemMgr.get(); }
  DWORD GetBlockDynamicData() override { return m_BlockDynamicDataFlag; }
  DWORD GetBlockDynamicDevCapsData() override { return m_BlockDynamicDevCapsFlag; }
  LONG SetDataBlockingSwitches(const DWORD (&switches)[4]) override;
  LONG DeacquireDevice(const char* deviceName) override;
  // Acquisition on an application's request (a line's or a phone's).
  LONG AcquireDevice(TapiRequestToken& request, const char* deviceName) override;
  bool TakeAcquiredDevice(const DeviceInfoRecord& record) override;
  void ReturnAcquiredDevice(const char* deviceName) override;
  bool IsUseModifiedDNForExternalParty() override { return m_UsingModifiedDNForExternalParty != 0; }

  // ---- what devices need of the provider ----
  bool GetEnumAutomatedVoiceOnly() const override { return m_EnumAutomatedVoiceOnly; }
  DWORD GetUserPermSystemConfig() const override { return CJYRHelperBase::GetUserPermSystemConfig(); }
  bool IsSRTPKeyPassingAllowed() const override { return m_IsKeyPassingAllowed; }
  halvo::com::ComPtr<CQuenfelTSPWaveList> GetWaveList() override { return m_WavePath.List(); }
  DWORD GetIPAddressingMode() const override { return m_IPAddressingMode.load(); }
  // The media library opens with the first device that asks for it (a CTI
  // port's channel): a provider with none never starts the library's
  // timers, threads and crypto self-tests.
  CHalvoTSP_MediaMgr* GetMediaMgr() override {
    m_MediaMgr.OpenOnce();
    return &m_MediaMgr;
  }
  bool IsSecureConnection() const override { return m_EnableSecureConnection != 0; }
  bool IsIPv6Granted() const override { return IsIPv6EnabledByServer(); }
  bool NeedsCreateMessages() const override { return CJYRHelperBase::NeedsCreateMessages(); }
  void QueueRemoveDevice(DWORD permDeviceId) override;
  void QueueAddDevice(std::unique_ptr<CTapiApiInternalAddDevice> request) override;
  void QueueDeviceRegister(DWORD permDeviceId) override;
  bool GetUnicodeUserName(char16_t* name, size_t chars) const override;
  void SetUserPermSystemConfig(DWORD permissions) override { CJYRHelperBase::SetUserPermSystemConfig(permissions); }
  void SetAutoPickupEnabled(bool on) override { CJYRHelperBase::SetAutoPickupEnabled(on); }
  void SetSuperProviderUser(bool on) override { CJYRHelperBase::SetSuperProviderUser(on); }
  DWORD CtiProviderCallParkDNMonitorStatusChanged(bool enabled) override;
  void AddToInactiveLineList(DWORD permLineId, DWORD tapiLineDeviceId) override;
  void RemoveFromInactiveLineList(DWORD permLineId) override { m_InactiveLines.Remove(permLineId); }
  bool FindInInactiveLineList(DWORD permLineId, DWORD* tapiLineDeviceId) override;
  CQuenfelTSPInventory* GetInventory() { return m_Inventory.get(); }

  // ---- provider-level TSPI operations ----
  static LONG TSPI_lineNegotiateTSPIVersion(DWORD dwDeviceID, DWORD dwLowVersion, DWORD dwHighVersion,
                                            LPDWORD lpdwTSPIVersion);
  LONG TSPI_lineGetExtensionID(DWORD dwDeviceID, DWORD dwTSPIVersion, LINEEXTENSIONID* lpExtensionID);
  LONG TSPI_providerEnumDevices(DWORD dwPermanentProviderID, LPDWORD lpdwNumLines, LPDWORD lpdwNumPhones,
                                HPROVIDER hProvider, LINEEVENT lpfnLineCreateProc, PHONEEVENT lpfnPhoneCreateProc);
  LONG TSPI_providerInit(DWORD dwTSPIVersion, DWORD dwPermanentProviderID, DWORD dwLineDeviceIDBase,
                         DWORD dwPhoneDeviceIDBase, DWORD_PTR dwNumLines, DWORD_PTR dwNumPhones,
                         ASYNC_COMPLETION lpfnCompletionProc, LPDWORD lpdwTSPIOptions);
  LONG TSPI_providerShutdown(DWORD dwTSPIVersion, DWORD dwPermanentProviderID);
  LONG TSPI_providerInstall(HWND hwndOwner, DWORD dwPermanentProviderID);
  LONG TSPI_providerRemove(HWND hwndOwner, DWORD dwPermanentProviderID);
  static LONG TSPI_providerUIIdentify(LPWSTR lpszUIDLLName);
  LONG TSPI_providerCreateLineDevice(DWORD_PTR dwTempID, DWORD dwDeviceID);
  LONG TSPI_providerCreatePhoneDevice(DWORD_PTR dwTempID, DWORD dwDeviceID);
  DWORD GetNumLines() const;
  DWORD GetNumPhones() const;

  // ---- the request gate: line and call members ----
  LONG TSPI_lineAccept(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
  LONG TSPI_lineAddToConference(DRV_REQUESTID dwRequestID, HDRVCALL hdConfCall, HDRVCALL hdConsultCall);
  LONG TSPI_lineAnswer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
  LONG TSPI_lineBlindTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress,
                              DWORD dwCountryCode);
  LONG TSPI_lineClose(HDRVLINE hdLine);
  LONG TSPI_lineCloseCall(HDRVCALL hdCall);
  LONG TSPI_lineCompleteTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HDRVCALL hdConsultCall,
                                 HTAPICALL htConfCall, LPHDRVCALL lphdConfCall, DWORD dwTransferMode);
  LONG TSPI_lineConditionalMediaDetection(HDRVLINE hdLine, DWORD dwMediaModes, LPLINECALLPARAMS const lpCallParams);
  LONG TSPI_lineDial(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode);
  LONG TSPI_lineDrop(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
  LONG TSPI_lineGenerateDigits(HDRVCALL hdCall, DWORD dwEndToEndID, DWORD dwDigitMode, LPCWSTR lpszDigits,
                               DWORD dwDuration);
  LONG TSPI_lineGenerateTone(HDRVCALL hdCall, DWORD dwEndToEndID, DWORD dwToneMode, DWORD dwDuration,
                             DWORD dwNumTones, LPLINEGENERATETONE const lpTones);
  LONG TSPI_lineGetCallAddressID(HDRVCALL hdCall, LPDWORD lpdwAddressID);
  LONG TSPI_lineGetCallInfo(HDRVCALL hdCall, LPLINECALLINFO lpCallInfo);
  // Inside a read section of the provider's: TSPI_lineGetCallInfo answered
  // from the call's published image (result set, true), or false when the
  // gate must answer.
  bool CopyPublishedCallInfo(HDRVCALL hdCall, LPLINECALLINFO lpCallInfo, LONG* result) noexcept;
  LONG TSPI_lineGetCallStatus(HDRVCALL hdCall, LPLINECALLSTATUS lpCallStatus);
  LONG TSPI_lineGetNumAddressIDs(HDRVLINE hdLine, LPDWORD lpdwNumAddressIDs);
  LONG TSPI_lineHold(DRV_REQUESTID dwRequestID, HDRVCALL hdCall);
  LONG TSPI_lineMakeCall(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, HTAPICALL htCall, LPHDRVCALL lphdCall,
                         LPCWSTR lpszDestAddress, DWORD dwCountryCode, LPLINECALLPARAMS const lpCallParams);
  LONG TSPI_lineMonitorDigits(HDRVCALL hdCall, DWORD dwDigitModes);
  LONG TSPI_lineMonitorMedia(HDRVCALL hdCall, DWORD dwMediaModes);
  LONG TSPI_lineMonitorTones(HDRVCALL hdCall, DWORD dwToneListID, LPLINEMONITORTONE const lpToneList,
                             DWORD dwNumEntries);
  LONG TSPI_lineOpen(DWORD dwDeviceID, HTAPILINE htLine, LPHDRVLINE lphdLine, DWORD dwTSPIVersion,
                     LINEEVENT lpfnEventProc);
  LONG TSPI_linePark(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, DWORD dwParkMode, LPCWSTR lpszDirAddress,
                     LPVARSTRING lpNonDirAddress);
  LONG TSPI_linePrepareAddToConference(DRV_REQUESTID dwRequestID, HDRVCALL hdConfCall, HTAPICALL htConsultCall,
                                       LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams);
  LONG TSPI_lineRedirect(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode);
  LONG TSPI_lineRemoveFromConference(DRV_REQUESTID dwRequestID, HDRVCALL hdCall);
  LONG TSPI_lineSetCallData(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPVOID lpCallData, DWORD dwSize);
  LONG TSPI_lineSetDefaultMediaDetection(HDRVLINE hdLine, DWORD dwMediaModes);
  LONG TSPI_lineSetStatusMessages(HDRVLINE hdLine, DWORD dwLineStates, DWORD dwAddressStates);
  LONG TSPI_lineSetupConference(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HDRVLINE hdLine, HTAPICALL htConfCall,
                                LPHDRVCALL lphdConfCall, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall,
                                DWORD dwNumParties, LPLINECALLPARAMS const lpCallParams);
  LONG TSPI_lineSetupTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HTAPICALL htConsultCall,
                              LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams);
  LONG TSPI_lineUnhold(DRV_REQUESTID dwRequestID, HDRVCALL hdCall);
  LONG TSPI_lineDevSpecific(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwAddressID, HDRVCALL hdCall,
                            LPVOID lpParams, DWORD dwSize);
  LONG TSPI_lineDevSpecificFeature(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwFeature, LPVOID lpParams,
                                   DWORD dwSize);
  LONG TSPI_lineForward(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD bAllAddresses, DWORD dwAddressID,
                        LPLINEFORWARDLIST const lpForwardList);
  LONG TSPI_lineGetID(HDRVLINE hdLine, DWORD dwAddressID, HDRVCALL hdCall, DWORD dwSelect, LPVARSTRING lpDeviceID,
                      LPCWSTR lpszDeviceClass);
  LONG TSPI_lineUnpark(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwAddressID, HTAPICALL htCall,
                       LPHDRVCALL lphdCall, LPCWSTR lpszDestAddress);

  // ---- the request gate: line capability, status and extension-version members ----
  LONG TSPI_lineGetAddressCaps(DWORD dwDeviceID, DWORD dwAddressID, DWORD dwTSPIVersion, DWORD dwExtVersion,
                               LINEADDRESSCAPS* lpAddressCaps);
  LONG TSPI_lineGetDevCaps(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwExtVersion, LINEDEVCAPS* lpLineDevCaps);
  // Inside a read section of the provider's: TSPI_lineGetDevCaps answered
  // from the line's published image (result set, true), or false when the
  // gate must answer.
  bool CopyPublishedDevCaps(DWORD dwDeviceID, DWORD dwExtVersion, LINEDEVCAPS* lpLineDevCaps, LONG* result) noexcept;
  LONG TSPI_lineNegotiateExtVersion(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwLowVersion, DWORD dwHighVersion,
                                    LPDWORD lpdwExtVersion);
  LONG TSPI_lineSelectExtVersion(HDRVLINE hdLine, DWORD dwExtVersion);
  LONG TSPI_lineGetAddressID(HDRVLINE hdLine, LPDWORD lpdwAddressID, DWORD dwAddressMode, LPCWSTR lpsAddress,
                             DWORD dwSize);
  LONG TSPI_lineGetAddressStatus(HDRVLINE hdLine, DWORD dwAddressID, LINEADDRESSSTATUS* lpAddressStatus);
  LONG TSPI_lineGetLineDevStatus(HDRVLINE hdLine, LINEDEVSTATUS* lpLineDevStatus);

  // ---- the request gate: phone members ----
  LONG TSPI_phoneClose(HDRVPHONE hdPhone);
  LONG TSPI_phoneDevSpecific(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, LPVOID lpParams, DWORD dwSize);
  LONG TSPI_phoneGetDevCaps(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwExtVersion, PHONECAPS* lpPhoneCaps);
  LONG TSPI_phoneGetDisplay(HDRVPHONE hdPhone, VARSTRING* lpDisplay);
  LONG TSPI_phoneGetLamp(HDRVPHONE hdPhone, DWORD dwButtonLampID, LPDWORD lpdwLampMode);
  LONG TSPI_phoneGetRing(HDRVPHONE hdPhone, LPDWORD lpdwRingMode, LPDWORD lpdwVolume);
  LONG TSPI_phoneGetStatus(HDRVPHONE hdPhone, PHONESTATUS* lpPhoneStatus);
  LONG TSPI_phoneNegotiateExtVersion(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwLowVersion, DWORD dwHighVersion,
                                     LPDWORD lpdwExtVersion);
  LONG TSPI_phoneOpen(DWORD dwDeviceID, HTAPIPHONE htPhone, LPHDRVPHONE lphdPhone, DWORD dwTSPIVersion,
                      PHONEEVENT lpfnEventProc);
  LONG TSPI_phoneSelectExtVersion(HDRVPHONE hdPhone, DWORD dwExtVersion);
  LONG TSPI_phoneSetDisplay(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, DWORD dwRow, DWORD dwColumn,
                            LPCWSTR lpsDisplay, DWORD dwSize);
  LONG TSPI_phoneSetLamp(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, DWORD dwButtonLampID, DWORD dwLampMode);
  LONG TSPI_phoneSetStatusMessages(HDRVPHONE hdPhone, DWORD dwPhoneStates, DWORD dwButtonModes,
                                   DWORD dwButtonStates);

  // ---- what the gate's frame needs ----
  bool GateInService() const override;
  TapiRequestToken RegisterRequest(DWORD requestId, LONG dropResult) override {
    return m_Requests.Register(requestId, dropResult);
  }
  void WithdrawRequestID(DWORD requestId) override { m_Requests.Withdraw(requestId); }
  void MarkRequestReturned(DWORD requestId) override { m_Requests.MarkReturned(requestId); }

  // ---- event and worker threads ----
  bool StartEventThread();
  DWORD StopEventThread();
  bool StartWorkerThread();
  // Queues an internal request for the worker thread, which starts with the
  // first one (a start that queues none creates no worker thread). Once the
  // thread has been stopped the item stays queued for the destructor.
  void QueueToWorker(CTapiApiObject* item);
  bool WorkerThreadStarted() {
    std::lock_guard<std::mutex> guard(m_WorkerStartLock);
    return m_WorkerThread != nullptr;
  }
  DWORD StopWorkerThread();
  // Stops the worker thread and sends the call closes left in its queue.
  DWORD StopWorkerThreadSendingCallCloses();
  // Reports the outcome of one asynchronous TAPI request to TAPI, through
  // the claim of CompleteRequest: an id not (or no longer) pending fires nothing.
  void FireAsyncCompletion(DWORD dwRequestID, LONG lResult) { CompleteRequest(dwRequestID, lResult); }
  CTapiApiQueue& EventQueue() { return m_EventQueue; }
  // The legacy wave path (its wave list lives while the event thread runs).
  ProviderWavePath& WavePath() { return m_WavePath; }
  // The event thread's COM set-up and tear-down: the wave list created and
  // bound to the wave server, whichever audio path the settings choose, and
  // let go again. The binding's result (the event thread goes on regardless).
  HRESULT InitializeComObjects();
  DWORD UninitializeComObjects();
  // The address the wave path registers as its RTP destination: the local
  // interface's toward the configured CTI server (0 when none is reachable).
  uint32_t WavePathHostAddress();
  CTapiApiQueue& WorkerQueue() { return m_WorkerQueue; }

  // ---- pending TAPI request ids: the one completion authority ----
  // The only way to TAPI's completion procedure: claims the id, then fires.
  // True when this call completed the request; a second attempt finds
  // nothing and fires nothing.
  void CompleteRequest(DWORD requestId, LONG result) override { ClaimAndComplete(requestId, result); }
  bool ClaimAndComplete(DWORD requestId, LONG result);
  void CompleteRequestsOf(uintptr_t owner, LONG result) override { m_Requests.CompleteAllOf(owner, result); }
  bool IsRequestPending(DWORD requestId) const { return m_Requests.Contains(requestId); }
  // The registry's way to TAPI's completion procedure (claimed already).
  void FireCompletion(DWORD requestId, LONG result) override { FireCompletionProc(requestId, result); }

  // ---- auto-update ----
  // True when server is newer than own; rewrites server (at most 15 characters) in place.
  static bool CheckIfUpgradeableVersionAvailableOnServer(const char* own, char* server, size_t serverSize);
  // Writes the update flags to the provider key; rewrites url in place.
  static int UpdateUpgradeInformationInRegistry(bool update, bool mismatch, const char* version, char* url,
                                                size_t urlSize);

  // ---- helpers ----
  // Text of an address in network order: family 2 through the resolver,
  // family 23 as eight groups without zero compression; null for another
  // family or when the text does not fit length bytes.
  static char* inet_ntop(int family, const void* address, char* buffer, size_t length);
  // A numeric address text of family 2 or 23 into 4 or 16 bytes; 1, or -1.
  static int inet_pton1(int family, const char* text, void* out);
  static std::string MakeUuidString();
  // The data in lines of at most 200 bytes, "%02X " each.
  static void TraceHexData(OVQScope& scope, const void* data, const char* label, size_t length);
  static void MapDeviceFeatureToUserPerm(DWORD features, DWORD* permissions);

  // ---- accessors ----
  HPROVIDER GetProviderHandle() const override { return m_hProvider; }
  LINEEVENT GetLineCreateProc() const override { return m_lpfnLineCreateProc; }
  PHONEEVENT GetPhoneCreateProc() const override { return m_lpfnPhoneCreateProc; }
  const char* GetTspProductVersion() const { return m_ProductVersion; }
  DWORD GetBlockDynamicPhoneCapsData() const { return m_BlockDynamicPhoneCapsData; }
  bool checkIfCertAvailable();

 private:
  // instanceKey and rootKey: the instance key and the key of all instances,
  // which the start's later reads use too (opened here, or where a read
  // finds them closed): each is opened once for all of them.
  void ReadInstanceSettings(OVQScope& scope, char16_t* userName, CRegistry& instanceKey, CRegistry& rootKey);
  // The user name (from the ini file or instanceKey) and, when password is
  // given, the password: ReadUserNamePassword's reading, traced in its scope.
  int ReadLogin(OVQScope& scope, CRegistry& instanceKey, char16_t* userName, BYTE* password,
                DWORD* passwordLength);
  // Starts the media manager on the media-library path (the only one here).
  void StartMediaPlane(OVQScope& scope);
  void FormCertificateDirectory(OVQScope& scope);
  void ReadOrMakeUuid(OVQScope& scope, CRegistry& rootKey);
  // Enrols the client certificate at start-up; 0 when it was stored.
  DWORD FetchStartupCertificate(OVQScope& scope, const char16_t* userName);
  // fetchResult: the start-up fetch's result, 0 when it did not run.
  void CreateAndConnect(OVQScope& scope, DWORD fetchResult);
  void EndStartReadBatch();
  bool InStartReadBatch();
  void DispatchEvent(CTapiApiObject* item);
  void DispatchWorkerRequest(CTapiApiObject* item);
  void FireCompletionProc(DWORD requestId, LONG result);
  // ---- event-thread workers ----
  void FailureResponseWorker(const EventRoute& route, CTapiApiObject* item);
  void LostConnectionWorker(const EventRoute& route);
  void LineCallWorker(const EventRoute& route, CTapiApiObject* item);
  void LineEventWorker(OVQScope& scope, const EventRoute& route, CTapiApiObject* item);
  void NewCallWorker(OVQScope& scope, CTapiApiObject* item);
  void LineResponseWorker(OVQScope& scope, CTapiApiObject* item);
  // Device, device-list and provider-scope workers.
  void DeviceWorker(const EventRoute& route, CTapiApiObject* item);
  void DeviceEventWorker(const EventRoute& route, CTapiApiObject* item);
  void DeviceRegisterWorker(const EventRoute& route, CTapiApiObject* item);
  void DeviceUnRegisterWorker(const EventRoute& route, CTapiApiObject* item);
  void ConfigurationChangedWorker(const EventRoute& route, CTapiApiObject* item);
  void DeviceResponseWorker(const EventRoute& route, CTapiApiObject* item);
  void ProviderResponseWorker(const EventRoute& route, CTapiApiObject* item);
  void ProviderNoticeWorker(const EventRoute& route, CTapiApiObject* item);
  void CallResponseWorker(OVQScope& scope, CTapiApiObject* item);
  // Hands a line, call or device failure to its object; false when the
  // object is gone (the caller then completes the request itself).
  bool RouteFailureToObject(OVQScope& scope, const CTapiResponseFailure& failure);
  // The line and device lists' part of a lost link.
  void LoseConnectionOfLists();
  void CreateLists();
  // The first build's devices and lines so far, into the instance key.
  void WriteStartupProgress();
  // Under m_PendingUpgradeLock: writes the pending update information.
  void WriteDeferredStartRecordsLocked();
  void DestroyLists();
  template <class HandOff>
  LONG GateLine(const gate::Rule& rule, HDRVLINE hdLine, DRV_REQUESTID requestId, HandOff&& handOff);
  template <class HandOff>
  LONG GateLineDevice(const gate::Rule& rule, DWORD deviceId, DRV_REQUESTID requestId, HandOff&& handOff);
  template <class HandOff>
  LONG GateCall(const gate::Rule& rule, HDRVCALL hdCall, DRV_REQUESTID requestId, HandOff&& handOff);
  template <class HandOff>
  LONG GatePhone(const gate::Rule& rule, HDRVPHONE hdPhone, DRV_REQUESTID requestId, HandOff&& handOff);
  template <class HandOff>
  LONG GatePhoneDevice(const gate::Rule& rule, DWORD deviceId, DRV_REQUESTID requestId, HandOff&& handOff);
  // The device list once the inventory built it; null before.
  CQuenfelTSPDeviceList* GateDeviceList();
  // The CTI server's port for the configured mode (TLS or plain TCP).
  DWORD ParlowPort() const { return m_EnableSecureConnection ? 2749 : 2748; }
  // The primary and backup server entries as the registry configures them.
  void ReadParlowEntries(CRegistry& instanceKey, ParlowAddressInfo entries[2], DWORD port, int32_t preference,
                         int* result);
  // The four connection timers (instance 001's, whatever the instance),
  // corrected to their ranges.
  static void ReadConnectTimers(CRegistry& instanceKey, unsigned* heartbeat, unsigned* openTimeout,
                                unsigned* syncTimeout, unsigned* retry);
  // PreferredIPAddressingmode: 0 (IPv4) or 1 (IPv6), 2 (either) when missing or another value.
  static int32_t ReadPreferredAddressingMode(CRegistry& instanceKey);
  void FillParlowEntry(bool primary, int32_t type, const char* address, const char* ipv6Text, DWORD port,
                       int32_t preference, ParlowAddressInfo* entry, int* result);

  CCtiInterface* m_CtiInterface = nullptr;
  // Before the lists: their devices give their media channels back to it.
  CHalvoTSP_MediaMgr m_MediaMgr;
  CTapiApiQueue m_EventQueue;
  CTapiApiQueue m_WorkerQueue;
  // The legacy wave list; after the event queue it reports to and before the
  // devices that use it.
  ProviderWavePath m_WavePath{m_EventQueue};
  std::atomic<LINEEVENT> m_lpfnLineCreateProc{nullptr};
  std::atomic<PHONEEVENT> m_lpfnPhoneCreateProc{nullptr};
  std::atomic<HPROVIDER> m_hProvider{nullptr};
  // Counts reported by TSPI_providerEnumDevices: TSPI_providerInit numbers no more.
  std::atomic<DWORD> m_ReportedLines{0};
  std::atomic<DWORD> m_ReportedPhones{0};
  char m_ProductVersion[16] = {};
  DWORD m_AutoUpdateSettings = 0;
  std::atomic<DWORD> m_TSPInitErrorCode{0};
  // The code this provider last stored in the registry (only it writes the
  // value): the same code again is not read back and compared.
  std::mutex m_StoredInitErrorCodeLock;
  std::optional<DWORD> m_StoredInitErrorCode;
  // The first build's progress as the instance key holds it (read with the
  // settings, then what this provider wrote; only it writes these values):
  // counts that have not moved are not read back and compared.
  struct StartupCounts {
    DWORD devices = 0;
    DWORD lines = 0;
  };
  std::mutex m_StoredStartupCountsLock;
  std::optional<StartupCounts> m_StoredStartupCounts;
  // The update information an open's check found and did not write yet: the
  // start writes it while its capabilities request is with the server, before
  // any other registry write of the start, and as the start ends at the
  // latest (a check that asks for the update writes at once). The lock is
  // held through the write: whoever finds the record gone knows it is stored.
  struct UpgradeRecord {
    bool update = false;
    bool mismatch = false;
    char version[32] = {};
    char url[1024] = {};
  };
  std::mutex m_PendingUpgradeLock;
  std::optional<UpgradeRecord> m_PendingUpgrade;
  DWORD m_WaveDscpValue = 46;
  DWORD m_CtiDscpValue = 24;
  DWORD m_VMAssignedApplicationID = 0;
  HANDLE m_hEventThreadInitializedEvent = nullptr;
  bool m_EnumAutomatedVoiceOnly = true;
  std::atomic<ASYNC_COMPLETION> m_pfnCompletionProc{nullptr};
  ParlowAddressInfo m_ParlowAddress[2];
  // The server entries as the start's snapshot holds them, read before the
  // event thread starts and not written after: the wave path's address and
  // the first connect (while that snapshot lasts) take them from here.
  ParlowAddressInfo m_StartParlowEntries[2];
  int m_StartParlowEntriesResult = 0;
  // The addressing preference, read with them for the first connect.
  int32_t m_StartPreference = 2;
  TapiRequestRegistry m_Requests{this};
  std::atomic<DWORD> m_IPAddressingMode{2};
  // The line list, then the inventory that owns the device list: devices
  // refer to their lines' list, so they go first.
  std::unique_ptr<CQuenfelTSPLineList> m_LineList;
  std::unique_ptr<CQuenfelTSPInventory> m_Inventory;
  CHalvoTSP_InactiveLineList m_InactiveLines;
  // The SRTP key store the calls hand their keys to.
  std::unique_ptr<CQuenfelTSPSecureMemMgr> m_SecureMemMgr;
  // Set by a duplicate-certificate notice: the next lost link reconnects to
  // the same server after a short delay.
  std::atomic<bool> m_bDuplicateCertificate{false};
  bool m_IsKeyPassingAllowed = true;
  DWORD m_EnableSecureConnection = 0;
  char m_InstanceID[128] = {};
  char m_AuthString[128] = {};
  DWORD m_NumRetriesForCertFetch = 0;
  DWORD m_RetryIntervalForCertFetch = 0;
  std::atomic<DWORD> m_TOLVIPAddress{0};
  std::atomic<DWORD> m_TFTPIPAddress{0};
  char m_CertificateDirectory[260] = {};
  char m_InstallDirectory[272] = {};
  DWORD m_FetchCert = 0;
  DWORD m_TOLVPort = 3804;
  DWORD m_CertStatus = 0;
  DWORD m_BlockDynamicDataFlag = 0;
  // Whether applications may set the data-blocking switches (off unless the
  // configuration says so: they change what every application receives).
  DWORD m_AllowDataBlockingRequests = 0;
  DWORD m_BlockDynamicDevCapsFlag = 0;
  DWORD m_BlockDynamicPhoneCapsData = 0;
  DWORD m_UsingModifiedDNForExternalParty = 0;
  int32_t m_CallDevSpecificEvtToFire = -1;
  std::atomic<DWORD> m_ProviderOpenTimeoutMs{50000};
  DWORD m_PCMEnergyLevel = 0;
  DWORD m_AllDevicesDoSilenceSuppression = 0;
  std::string m_TspUUID;
  // The configured user name, which a registration's login must match for
  // the provider to take the device into control.
  mutable std::mutex m_UserNameLock;
  // Guards the worker thread's lazy start against its stop.
  std::mutex m_WorkerStartLock;
  bool m_WorkerStopped = false;
  std::u16string m_UserName;
  // The start's registry snapshot: the settings, what the event thread reads
  // as it starts and the first connect's server entries are read in one. It
  // ends before anything waits for the network (EndStartReadBatch).
  std::mutex m_StartReadBatchLock;
  std::optional<halvo::registry::ReadBatch> m_StartReadBatch;
  // The credentials the settings read found, for the login of the start's
  // own first connect (a plain one); dropped when the constructor ends.
  HeldLogin m_StartLogin;
  // Declared last: destroyed first, so a constructor that throws after the
  // threads started still stops and joins them before the queues go.
  std::unique_ptr<ProviderQueueThread> m_EventThread;
  std::unique_ptr<ProviderQueueThread> m_WorkerThread;
};
