#pragma once
// The protocol client: holds what the session needs to find a server and
// open the CTI provider, owns the CTI interface, and runs the connect state
// machine. The provider derives from it and overrides its hooks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Types.h"
#include "provider/cti/session/JyrHelperHooks.h"
#include "provider/cti/session/TspConnectState.h"
#include "provider/cti/session/link/ParlowAddressInfo.h"

class CCtiInterface;
class OVQScope;
class TOLVclient;
struct TOLVParams;
typedef struct ssl_ctx_st SSL_CTX;

inline constexpr int32_t TSP_STATE_OUT_OF_SERVICE = 1;
inline constexpr int32_t TSP_STATE_IN_SERVICE = 2;

// The pass phrase of the client's private key when none is configured.
inline constexpr const char* kDefaultKeyPassPhrase = "wQnbRuTyxkElMozGvD";

// Failure types of a server entry and family.
enum ParlowFailureType : int32_t {
  kParlowConnected = 0,
  kParlowConnectFailed = 1,
  kParlowOpenFailedRetry = 2,
  kParlowFinal = 3,
  kParlowFinal4 = 4,
  kParlowTlsFailed = 5,
};

// Settings of the session that the provider's configuration or a test sets
// before the interface is created.
struct CtiSessionSettings {
  DWORD connectTimeoutMs = 10000;     // TCP connect and TLS handshake
  DWORD readStallLimitMs = 60000;     // a peer silent in the middle of a message
  DWORD reconnectRandomRange = 30;    // the random extra delay is 0 .. range-1 seconds
  // One enumeration (devices, a device's lines, park numbers) fails past these:
  // far above any real cluster, they only stop a server that keeps answering
  // "more" with records from growing the collection without bound.
  DWORD enumerationRecordLimit = 1000000;
  DWORD enumerationFetchLimit = 100000;
  std::string keyPassPhraseDefault = kDefaultKeyPassPhrase;
};

class CJYRHelperBase : public IJyrHelperHooks {
 public:
  CJYRHelperBase();
  ~CJYRHelperBase() override;
  CJYRHelperBase(const CJYRHelperBase&) = delete;
  CJYRHelperBase& operator=(const CJYRHelperBase&) = delete;

  // Hooks with the base's own behaviour (ProcessEvent stays for the provider).
  bool CreateCtiLink() override;
  DWORD InitializeLineList() override;
  DWORD InitializeDeviceList() override;
  void SetTSPInitErrorCode(DWORD code) override;
  void SetTSPLogEventMsg(DWORD failureNumber) override;
  DWORD ReinitializeDevicesLines() override;
  DWORD ReOpenDevicesLines() override;
  DWORD ReOpenParkDNs() override;
  DWORD ReOpenPickupGroupDNs() override;
  DWORD AcquireSuperProviderOpenDevices() override;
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

  // The interface's lifetime.
  DWORD CreateCtiInterface(DWORD vmAssignedApplicationId, const char* applicationId, DWORD syncMsgTimeout,
                           DWORD providerOpenTimeout, DWORD connectRetryInterval, DWORD heartbeatInterval, DWORD dscp,
                           DWORD tftpServerAddress, bool tlsOn, const char* trustDirectory,
                           const char* certificateDirectory, const char* keyPassPhrase);
  void DeleteCtiInterface();
  CCtiInterface* GetCtiInterface() const { return m_pCtiInterface; }

  // The state machine and the server walk.
  int InitializeTSP();
  bool ConnectToParlow();
  bool tryIPv4Address(int index);
  bool tryIPv6Address(int index);
  DWORD ProviderOpen();
  DWORD CheckIsSuperProvider();
  static bool IsCTIError(DWORD code);
  static bool IsProviderOpenTempFailure(DWORD code);
  void SetProviderOpenFailureType(int32_t type);
  static DWORD MapProviderOpenTempFailureToJyrHError(DWORD code);
  static DWORD MapProviderOpenPermFailureToJYRHError(DWORD code);
  static DWORD MapConnectionFailureToJYRHError(DWORD code);
  void MapProviderOpenTempFailureToTSPError(DWORD code);
  void MapProviderOpenPermFailureToTSPError(DWORD code);
  void MapConnectionFailureToTSPError(DWORD code);
  void FireLinkInServiceEvent(const ParlowAddressInfo& server);
  DWORD SetPluginInfo(bool protocolMismatch, const char* pluginVersion, const char* pluginLocation);
  // The update check on the provider open's response.
  bool CheckIfAutoUpdateRequiredAtOpen();
  void SetTimeouts(DWORD syncMsgTimeout, DWORD providerOpenTimeout, DWORD connectRetryInterval,
                   DWORD heartbeatInterval);

  // State.
  int32_t GetTspState() const { return m_TSPState.load(); }
  void SetTspState(int32_t state);
  int32_t GetTspConnectState() const { return m_TspConnectState.load(); }
  void SetTspConnectState(int32_t state) { m_TspConnectState = state; }
  // Moves the connect state unless it is final (a stop or a shutdown, which
  // only the provider's own start replaces); false when it was final.
  bool AdvanceConnectState(int32_t state);
  // The server closed the provider for good: no reconnection from now on
  // (a shutdown in progress stays one).
  void StopReconnecting() { AdvanceConnectState(TspConnectState_StopInitialization); }
  // Whether the link to the server is still connected.
  bool LinkStillUp() const;
  bool NeedsCreateMessages() const { return m_NeedsCreateMessages.load(); }
  void SetNeedsCreateMessages(bool on) { m_NeedsCreateMessages = on; }
  void SetDeviceListInitialized(bool on) { m_DeviceListsInitialized = on; }
  bool IsDeviceListInitialized() const { return m_DeviceListsInitialized; }
  DWORD GetConnectRetryInterval() const { return m_ConnectRetryInterval.load(); }
  DWORD GetHeartbeatInterval() const { return m_HeartbeatInterval.load(); }
  int GetLastParlowIndex() const { return m_LastParlowIndexAttemptedForConnection.load(); }
  void SetLastParlowIndex(int index) { m_LastParlowIndexAttemptedForConnection = index; }
  int32_t GetFailureType(int index, bool ipv6) const;
  DWORD GetProviderOpenResult() const { return m_ProviderOpenResult; }
  bool GetMonitorCallParkDNs() const { return m_bMonitorCallParkDNs.load(); }
  // The provider's user-changed notices switch these at run time (event
  // thread) while the connect thread reads them.
  void SetMonitorCallParkDNs(bool on) { m_bMonitorCallParkDNs = on; }
  DWORD GetVMAssignedProviderId() const { return m_VMAssignedProviderId; }
  bool IsSuperProviderUser() const { return m_IsSuperProviderUser.load(); }
  // The server granted IPv6 to the provider at its open.
  bool IsIPv6EnabledByServer() const { return m_IsIPv6Enabled; }
  void SetSuperProviderUser(bool on) { m_IsSuperProviderUser = on; }
  bool IsAutoPickupEnabled() const { return m_IsAutoPickupEnabled.load(); }
  void SetAutoPickupEnabled(bool on) { m_IsAutoPickupEnabled = on; }
  // The user's permission bits from the capabilities answer (which devices
  // the provider may offer).
  DWORD GetUserPermSystemConfig() const { return DWORD(m_UserPermSystemConfig.load()); }
  void SetUserPermSystemConfig(DWORD permissions) { m_UserPermSystemConfig = int32_t(permissions); }
  DWORD GetSyncMsgTimeout() const { return m_SyncMsgTimeout.load(); }
  int32_t CanOpenMaxDevices() const { return m_canOpenMaxDevices; }
  const char* GetApplicationId() const { return m_ApplicationId; }
  // The password buffer, for tests that check it was wiped after the open.
  const BYTE* PasswordBufferForTest() const { return m_Password; }

  // Settings and TLS material.
  void SetSessionSettings(const CtiSessionSettings& settings) { m_Settings = settings; }
  const CtiSessionSettings& GetSessionSettings() const { return m_Settings; }
  DWORD GetConnectTimeoutMs() const { return m_Settings.connectTimeoutMs; }
  DWORD GetReadStallLimitMs() const { return m_Settings.readStallLimitMs; }
  DWORD GetReconnectRandomRange() const { return m_Settings.reconnectRandomRange; }
  SSL_CTX* GetTlsContext() const { return m_TlsContext; }
  // Builds the TLS client context from the client certificate and key in the
  // certificate directory and the trusted certificates of the trust directory.
  int createSSLctx();
  int getCertFile(char* buffer, size_t size) const;
  int getKeyFile(char* buffer, size_t size) const;
  bool IsTlsOn() const { return m_TlsOn; }
  // Downloads the signed trust list named after the certificate server's
  // address, checks it and writes its certificates into trustDirectory.
  // Addresses in network byte order, port 0 means 69. Positive: accepted;
  // 0: not downloaded; negative: missing address, bad list or folder.
  int GetCTLFileFromTFTP(DWORD tftpAddress, DWORD tftpPort, DWORD tolvAddress, const char* trustDirectory);
  // Before a secure connect: refreshes the trust list from the first
  // configured TFTP server, then rebuilds the TLS context.
  void RefreshTlsMaterial();
  // Enrols (or renews) the client certificate with the certificate server:
  // with a callback the run goes on on the client's own threads and reports
  // its end there; without one it runs to its end on this thread. Port 0
  // means 69; a null pass phrase the built-in one. Returns 0 when the
  // certificate was stored, kResultCertFetchFailed for a network or TLS
  // failure, kResultCertFetchError otherwise (a missing server address too).
  using CertificateFetchCallback = std::function<void(int state, int reason)>;
  DWORD FetchCertificate(const TOLVParams& params, DWORD tftpAddress, DWORD tftpPort, DWORD retryIntervalSeconds,
                         DWORD retryCount, CertificateFetchCallback callback, const char* passPhrase);

 protected:
  char m_ProviderName[128] = "JYRHelperBase";
  char m_ClientVersion[256] = {};
  char m_ApplicationId[256] = {};
  char m_PluginName[128] = {};
  char m_PluginVersion[25] = {};
  char m_PluginLocation[1024] = {};
  bool m_ProtocolMismatch = true;
  bool m_UpdateAvailable = false;
  // The update check ran on this open's response: the state machine does
  // not run it a second time on the same plug-in information.
  bool m_UpdateCheckedAtOpen = false;

 private:
  struct ParlowEntry {
    ParlowAddressInfo info;
    std::atomic<int32_t> ipv4FailureType{0};
    std::atomic<int32_t> ipv6FailureType{0};
  };
  void WipePassword();
  bool TryFamily(int index, bool ipv6);
  // The end of an open that a stop overtook: the link goes, nothing is
  // scheduled, the provider stays out of service.
  int EndStoppedOpen(OVQScope& scope);
  // The states of InitializeTSP from the connected link to their end.
  int RunConnectStates(OVQScope& scope);

  CCtiInterface* m_pCtiInterface = nullptr;
  std::atomic<bool> m_IsSuperProviderUser{false};
  int32_t m_canOpenMaxDevices = 0;
  DWORD m_ProviderOpenResult = 0;
  bool m_IsIPv6Enabled = false;
  std::atomic<int32_t> m_UserPermSystemConfig{0};
  std::atomic<bool> m_IsAutoPickupEnabled{false};
  std::atomic<bool> m_bMonitorCallParkDNs{false};
  char16_t m_UserName[kUserNameChars] = {};
  BYTE m_Password[kPasswordBytes] = {};
  DWORD m_PasswordLength = 0;
  std::atomic<DWORD> m_SyncMsgTimeout{15000};
  std::atomic<DWORD> m_ProviderOpenTimeout{50000};
  std::atomic<DWORD> m_ConnectRetryInterval{0};
  std::atomic<DWORD> m_HeartbeatInterval{30};
  DWORD m_VMAssignedApplicationID = 0;
  DWORD m_VMAssignedProviderId = 0;
  DWORD m_Dscp = 24;
  std::atomic<bool> m_NeedsCreateMessages{true};
  std::atomic<int32_t> m_TSPState{TSP_STATE_OUT_OF_SERVICE};
  std::atomic<int32_t> m_TspConnectState{TspConnectState_StartConnect};
  // Read by the event thread's workers while the connect path sets it.
  std::atomic<bool> m_DeviceListsInitialized{false};
  ParlowAddressInfo m_ConfiguredServers[kMaxParlowServers];
  ParlowEntry m_ParlowInfo[kMaxParlowServers];
  std::atomic<int> m_LastParlowIndexAttemptedForConnection{-1};
  // The family that carried the connection to the entry in use (0 IPv4, 1 IPv6).
  std::atomic<int> m_ConnectedFamily{0};
  int32_t m_NextAddressFamily = 0;
  SSL_CTX* m_TlsContext = nullptr;
  char m_pathForCTLRecords[1024] = {};
  char m_certFilePath[1024] = {};
  bool m_TlsOn = false;
  TftpServerRecord m_TftpServers[kMaxParlowServers];
  TftpServerRecord m_TolvServer;
  char m_KeyPassPhrase[41] = {};
  CtiSessionSettings m_Settings;
  // An asynchronous enrolment still running; a synchronous one is gone when
  // its call returns, its secrets wiped.
  std::unique_ptr<TOLVclient> m_TolvClient;
};
