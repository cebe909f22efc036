#pragma once
// The one provider object of a loaded HalvoTSP instance: settings, the CTI
// session (through the protocol client base), the event and worker queues
// with their threads, and the provider-level TSPI operations.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"
#include "provider/core/ProviderQueueThread.h"
#include "provider/core/requests/PendingRequests.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/queue/ApiQueue.h"

class OVQScope;
struct LINEEXTENSIONID;
struct EventRoute;
class CTapiResponseFailure;

inline constexpr const char* kTspProductVersion = "8.5(1.7)";
// The provider's device-specific extension identifier.
inline constexpr DWORD kExtensionId[4] = {0x8EBD6A50, 0x138011D2, 0x905B0060, 0xB03DD275};
// Provider result for a TAPI line id whose device is inactive.
inline constexpr LONG kTspInactiveLineResult = static_cast<LONG>(0xC000000F);

class CQuenfelTSP : public CJYRHelperBase {
 public:
  // Reads the settings, starts the event and worker threads and makes the
  // first connection attempt on the calling thread. Throws when the
  // certificate directory cannot be formed or a thread cannot be started.
  CQuenfelTSP();
  ~CQuenfelTSP() override;

  // ---- hooks of the protocol client ----
  void ProcessEvent(CTapiApiObject* item) override;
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

  // ---- event and worker threads ----
  bool StartEventThread();
  DWORD StopEventThread();
  bool StartWorkerThread();
  DWORD StopWorkerThread();
  // Reports the outcome of one asynchronous TAPI request to TAPI, through
  // the claim of CompleteRequest: an id not (or no longer) pending fires nothing.
  void FireAsyncCompletion(DWORD dwRequestID, LONG lResult) { CompleteRequest(dwRequestID, lResult); }
  CTapiApiQueue& EventQueue() { return m_EventQueue; }
  CTapiApiQueue& WorkerQueue() { return m_WorkerQueue; }

  // ---- pending TAPI request ids: the one completion authority ----
  // Registers an id before its CTI request leaves.
  void AddRequestID(DWORD requestId);
  // Takes a pending id out without completing it (true when it was pending).
  bool FindAndRemoveRequestID(DWORD requestId);
  // An export that ends with an error takes its id back: it is never completed.
  void WithdrawRequestID(DWORD requestId) { m_PendingRequests.Claim(requestId); }
  // The export returned the id to TAPI as pending.
  void MarkRequestReturned(DWORD requestId) { m_PendingRequests.MarkReturned(requestId); }
  // The only way to TAPI's completion procedure: claims the id, then fires.
  // True when this call completed the request; a second attempt finds
  // nothing and fires nothing.
  bool CompleteRequest(DWORD requestId, LONG result);
  bool IsRequestPending(DWORD requestId) const { return m_PendingRequests.Contains(requestId); }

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
  HPROVIDER GetProviderHandle() const { return m_hProvider; }
  LINEEVENT GetLineCreateProc() const { return m_lpfnLineCreateProc; }
  PHONEEVENT GetPhoneCreateProc() const { return m_lpfnPhoneCreateProc; }
  const char* GetTspProductVersion() const { return m_ProductVersion; }
  bool checkIfCertAvailable();

 private:
  void ReadInstanceSettings(OVQScope& scope, char16_t* userName, BYTE* password, DWORD* passwordLength);
  void FormCertificateDirectory(OVQScope& scope);
  void ReadOrMakeUuid(OVQScope& scope);
  void CreateAndConnect(OVQScope& scope);
  void DispatchEvent(CTapiApiObject* item);
  void DispatchWorkerRequest(CTapiApiObject* item);
  void FireCompletionProc(DWORD requestId, LONG result);
  // ---- event-thread workers ----
  void FailureResponseWorker(const EventRoute& route, CTapiApiObject* item);
  void LostConnectionWorker(const EventRoute& route);
  void LineCallWorker(const EventRoute& route, CTapiApiObject* item);
  // Hands a line, call or device failure to its object; false when the
  // object is gone (the caller then completes the request itself).
  bool RouteFailureToObject(OVQScope& scope, const CTapiResponseFailure& failure);
  // The line and device lists' part of a lost link.
  void LoseConnectionOfLists();
  void FillParlowEntry(bool primary, int32_t type, const char* address, const char* ipv6Text, DWORD port,
                       int32_t preference, ParlowAddressInfo* entry, int* result);

  CCtiInterface* m_CtiInterface = nullptr;
  CTapiApiQueue m_EventQueue;
  CTapiApiQueue m_WorkerQueue;
  std::atomic<LINEEVENT> m_lpfnLineCreateProc{nullptr};
  std::atomic<PHONEEVENT> m_lpfnPhoneCreateProc{nullptr};
  std::atomic<HPROVIDER> m_hProvider{nullptr};
  // Counts reported by TSPI_providerEnumDevices: TSPI_providerInit numbers no more.
  std::atomic<DWORD> m_ReportedLines{0};
  std::atomic<DWORD> m_ReportedPhones{0};
  char m_ProductVersion[16] = {};
  DWORD m_AutoUpdateSettings = 0;
  std::atomic<DWORD> m_TSPInitErrorCode{0};
  DWORD m_WaveDscpValue = 46;
  DWORD m_CtiDscpValue = 24;
  DWORD m_VMAssignedApplicationID = 0;
  HANDLE m_hEventThreadInitializedEvent = nullptr;
  bool m_EnumAutomatedVoiceOnly = true;
  std::atomic<ASYNC_COMPLETION> m_pfnCompletionProc{nullptr};
  ParlowAddressInfo m_ParlowAddress[2];
  PendingRequests m_PendingRequests;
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
  DWORD m_BlockDynamicDevCapsFlag = 0;
  DWORD m_BlockDynamicPhoneCapsData = 0;
  DWORD m_UsingModifiedDNForExternalParty = 0;
  int32_t m_CallDevSpecificEvtToFire = -1;
  std::atomic<DWORD> m_ProviderOpenTimeoutMs{50000};
  DWORD m_PCMEnergyLevel = 0;
  DWORD m_AllDevicesDoSilenceSuppression = 0;
  std::string m_TspUUID;
  // Declared last: destroyed first, so a constructor that throws after the
  // threads started still stops and joins them before the queues go.
  std::unique_ptr<ProviderQueueThread> m_EventThread;
  std::unique_ptr<ProviderQueueThread> m_WorkerThread;
};
