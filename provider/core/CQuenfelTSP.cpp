// The provider object's construction, teardown and its simple hooks.
#include "provider/core/CQuenfelTSP.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/base/Paths.h"
#include "platform/base/Utf.h"
#include "platform/com/ClassRegistry.h"
#include "platform/eventlog/EventLog.h"
#include "platform/memory/SecureWipe.h"
#include "platform/module/Module.h"
#include "platform/registry/RegistryReadBatch.h"
#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "provider/core/Inventory.h"
#include "provider/core/LibraryPin.h"
#include "provider/core/OwnHostAddress.h"
#include "provider/core/ProviderHelpers.h"
#include "provider/core/TspGlobals.h"
#include "provider/certs/client/TolvParams.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/SettingRules.h"
#include "provider/foundation/SettingsIniFile.h"
#include "provider/foundation/TimerSettings.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/trace/OVQInstances.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// The DWORD settings of the instance key that the start reads, all read in
// one call to the registry (a call is a look-up of the handle and a hold of
// the store each).
enum InstanceDword : size_t {
  kEnumAutomatedVoiceOnly,
  kEnableSecureConnection,
  kTSPInitializationErrorCode,
  kStartupDevices,
  kStartupLines,
  kNumRetriesForCertFetch,
  kRetryIntervalForCertFetch,
  kFetchCertificate,
  kTOLVPort,
  kDSCPForCti,
  kDSCPForMedia,
  kVMAssignedApplicationID,
  kBlockDynamicData,
  kBlockDynamicDevCapsData,
  kBlockDynamicPhoneCapsData,
  kCallDevSpecificEvtToFire,
  kAllowDataBlockingRequests,
  kUseModifiedDNForExternalParty,
  kPCMEnergyLevel,
  kAllDevicesDoSilenceSuppression,
  kInstanceDwords
};
constexpr const char* kInstanceDwordNames[] = {
    "EnumAutomatedVoiceOnly",   "EnableSecureConnection",    "TSPInitializationErrorCode",
    "StartupDevices",           "StartupLines",              "NumRetriesForCertFetch",
    "RetryIntervalForCertFetch", "FetchCertificate",         "TOLVPort",
    "DSCPForCti",               "DSCPForMedia",              "VMAssignedApplicationID",
    "BlockDynamicData",         "BlockDynamicDevCapsData",   "BlockDynamicPhoneCapsData",
    "CallDevSpecificEvtToFire", "AllowDataBlockingRequests", "UseModifiedDNForExternalParty",
    "PCMEnergyLevel",           "AllDevicesDoSilenceSuppression",
};
static_assert(std::size(kInstanceDwordNames) == kInstanceDwords);

class InstanceDwords {
 public:
  explicit InstanceDwords(CRegistry& instanceKey) {
    for (size_t i = 0; i < kInstanceDwords; ++i) reads_[i] = {kInstanceDwordNames[i], 0, 0};
    instanceKey.GetDWORDs(reads_, kInstanceDwords);
  }
  // False, and *value as it was, when the value could not be read.
  bool Read(InstanceDword which, DWORD* value) const {
    if (reads_[which].result != 0) return false;
    *value = reads_[which].value;
    return true;
  }

 private:
  CRegistry::DwordRead reads_[kInstanceDwords];
};

// inet_pton of a dotted IPv4 text into network order; 0 when it is not one.
DWORD Ipv4FromText(const char* text) {
  DWORD address = 0;
  return ParseIpv4(text, &address) ? address : 0;
}

// The certificate server takes the user name in at most this many bytes.
constexpr size_t kTolvUserNameBytes = 258;

}  // namespace

CQuenfelTSP::CQuenfelTSP() {
  OVQScope scope("CQuenfelTSP::CQuenfelTSP()", kCategoryGeneral);
  std::snprintf(m_ProductVersion, sizeof m_ProductVersion, "%s", kTspProductVersion);
  m_hEventThreadInitializedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!m_hEventThreadInitializedEvent) throw std::runtime_error("event thread initialised event");
  OVQ* root = GetOVQInstance(0);
  scope.Trace(kLevelDetailed, "SRTP IsKeyPassingAllowed = %d", int(m_IsKeyPassingAllowed));
  scope.Trace(kLevelDetailed, "TSP Product Version %s", m_ProductVersion);
  scope.Trace(kLevelDetailed, "trace mask=0x%08X", root ? root->GetMask() : 0u);
  std::snprintf(m_ProviderName, sizeof m_ProviderName, "HalvoTSP %s", m_ProductVersion);
  std::snprintf(m_ClientVersion, sizeof m_ClientVersion, "HalvoTSP %s", m_ProductVersion);
  m_ApplicationId[0] = 0;

  char16_t userName[kUserNameChars] = {};
  // Some forty settings, the identity, what the event thread reads as it
  // starts and the first connect's server entries: one read of the registry
  // rather than one each. It ends before the first wait for the network.
  m_StartReadBatch.emplace();
  {
    // Most of them in two keys, each opened once for all the reads below
    // (an open is a look-up of its own); closed before the network.
    CRegistry instanceKey(HalvoTSP_HKEY);
    CRegistry rootKey(HalvoTSP_HKEY);
    ReadInstanceSettings(scope, userName, instanceKey, rootKey);
    {
      std::lock_guard<std::mutex> guard(m_UserNameLock);
      m_UserName.assign(userName, halvo::Utf16Length(userName, kUserNameChars));
    }
    StartMediaPlane(scope);

    CreateLists();
    ReadParlowEntries(instanceKey, m_StartParlowEntries, ParlowPort(), 0, &m_StartParlowEntriesResult);
    m_StartPreference = ReadPreferredAddressingMode(instanceKey);
    // A thread that cannot start leaves no working provider: construction fails.
    // The worker thread starts with the first internal request (QueueToWorker).
    if (!StartEventThread()) throw std::runtime_error("event thread");
    SetApplicationID();
    SetPluginName();
    FormCertificateDirectory(scope);
    ReadOrMakeUuid(scope, rootKey);
  }
  // A secure start talks to the certificate and TFTP servers before it
  // reads the server entries.
  if (m_EnableSecureConnection) EndStartReadBatch();
  DWORD fetchResult = 0;
  if (m_EnableSecureConnection == 1 && m_FetchCert == 1) fetchResult = FetchStartupCertificate(scope, userName);
  // Whatever the fetch did, the credential given for it is spent.
  halvo::SecureWipe(m_AuthString, sizeof m_AuthString);
  halvo::SecureWipe(userName, sizeof userName);
  CreateAndConnect(scope, fetchResult);
  // A connect that never came to its login leaves the credentials to the next.
  m_StartLogin.Drop();
  // Also when no connect read the server entries (the interface failed).
  EndStartReadBatch();
  scope.Trace(kLevelDetailed, "this=%p", static_cast<void*>(this));
}

void CQuenfelTSP::EndStartReadBatch() {
  std::lock_guard<std::mutex> guard(m_StartReadBatchLock);
  m_StartReadBatch.reset();
}

bool CQuenfelTSP::InStartReadBatch() {
  std::lock_guard<std::mutex> guard(m_StartReadBatchLock);
  return m_StartReadBatch.has_value();
}

void CQuenfelTSP::ReadInstanceSettings(OVQScope& scope, char16_t* userName, CRegistry& instance, CRegistry& root) {
  instance.OpenSubkey(TspInstanceKey);
  const InstanceDwords dwords(instance);
  // The instance key's texts, in one call as its DWORDs.
  char tolvAddress[128] = {};
  char tftpAddress[128] = {};
  enum InstanceText : size_t { kInstanceID, kAuthString, kTOLVIPAddress, kTFTPIPAddress, kInstanceTexts };
  CRegistry::StringRead texts[kInstanceTexts] = {{"InstanceID", m_InstanceID, sizeof m_InstanceID, 0},
                                                 {"AuthString", m_AuthString, sizeof m_AuthString, 0},
                                                 {"TOLVIPAddress", tolvAddress, sizeof tolvAddress, 0},
                                                 {"TFTPIPAddress", tftpAddress, sizeof tftpAddress, 0}};
  instance.GetStrings(texts, kInstanceTexts);
  {
    DWORD v = halvo::settings::kEnumAutomatedVoiceOnlyRule.missing;
    dwords.Read(kEnumAutomatedVoiceOnly, &v);
    m_EnumAutomatedVoiceOnly = v != 0;
    scope.Trace(kLevelDetailed, "m_EnumAutomatedVoiceOnly=%d", int(m_EnumAutomatedVoiceOnly));
    v = 0;
    dwords.Read(kEnableSecureConnection, &v);
    m_EnableSecureConnection = v != 0 ? 1 : 0;
    const int r = texts[kInstanceID].result;
    if (r != 0) {
      m_InstanceID[0] = 0;
      scope.Error("Failed to read instance id from registry ,[0x%08X]", unsigned(r));
    } else if (!m_InstanceID[0]) {
      scope.Trace(kLevelDetailed, "InstanceID not present in registry");
    }
    if (texts[kAuthString].result != 0) m_AuthString[0] = 0;
    // The code the tools show, as stored now: the connect's first report of
    // it is then compared without a registry read of its own.
    DWORD stored = 0;
    if (dwords.Read(kTSPInitializationErrorCode, &stored)) {
      std::lock_guard<std::mutex> guard(m_StoredInitErrorCodeLock);
      m_StoredInitErrorCode = stored;
    }
    StartupCounts counts;
    if (dwords.Read(kStartupDevices, &counts.devices) && dwords.Read(kStartupLines, &counts.lines)) {
      std::lock_guard<std::mutex> guard(m_StoredStartupCountsLock);
      m_StoredStartupCounts = counts;
    }
  }
  // The user name stays for the certificate server. A plain start reads the
  // password with it, in this snapshot, for its own first connect's login
  // (a secure one's certificate fetch comes first: its connect reads them
  // again); every later connect reads them for its own provider open.
  {
    OVQScope loginScope("CQuenfelTSP::ReadUserNamePassword()", kCategoryGeneral);
    if (m_EnableSecureConnection) {
      ReadLogin(loginScope, instance, userName, nullptr, nullptr);
    } else {
      BYTE password[kPasswordBytes] = {};
      DWORD length = sizeof password;
      const int r = ReadLogin(loginScope, instance, userName, password, &length);
      m_StartLogin.Keep(r, userName, password, length, sizeof password);
      halvo::SecureWipe(password, sizeof password);
    }
  }
  {
    dwords.Read(kNumRetriesForCertFetch, &m_NumRetriesForCertFetch);
    dwords.Read(kRetryIntervalForCertFetch, &m_RetryIntervalForCertFetch);
    if (texts[kTOLVIPAddress].result == 0) m_TOLVIPAddress = Ipv4FromText(tolvAddress);
    if (texts[kTFTPIPAddress].result == 0) m_TFTPIPAddress = Ipv4FromText(tftpAddress);
    DWORD v = 0;
    dwords.Read(kFetchCertificate, &v);
    m_FetchCert = v != 0 ? 1 : 0;
    dwords.Read(kTOLVPort, &m_TOLVPort);
  }
  unsigned heartbeat, openTimeout, syncTimeout, retry;
  ReadConnectTimers(instance, &heartbeat, &openTimeout, &syncTimeout, &retry);
  SetTimeouts(syncTimeout, openTimeout, retry, heartbeat);
  m_ProviderOpenTimeoutMs = openTimeout;
  {
    if (!dwords.Read(kDSCPForCti, &m_CtiDscpValue)) scope.Error("Failed to read DSCPForCti");
    scope.Trace(kLevelDetailed, "m_CtiDscpValue=0x%08X", m_CtiDscpValue);
    if (!dwords.Read(kDSCPForMedia, &m_WaveDscpValue)) scope.Error("Failed to read DSCPForMedia");
    scope.Trace(kLevelDetailed, "m_WaveDscpValue=0x%08X", m_WaveDscpValue);
    if (!dwords.Read(kVMAssignedApplicationID, &m_VMAssignedApplicationID)) {
      scope.Error("Failed to read VMAssignedApplicationID");
    }
    scope.Trace(kLevelDetailed, "m_VMAssignedApplicationID=%d", int(m_VMAssignedApplicationID));
  }
  {
    CQuenfelRegistry reg;
    int r = reg.OpenSubkeyReadOnly(kAppPathsKey);
    if (r == 0) r = reg.GetString(m_InstallDirectory, sizeof m_InstallDirectory, "Path", false);
    if (r != 0) {
      m_InstallDirectory[0] = 0;
      scope.Error("Failed to read ResourceDirPath! [0x%08X]", unsigned(r));
    }
  }
  {
    CRegistry::DwordRead reads[] = {{"AutoUpdateSettings", 0, 0}, {"EMOptions", 0, 0}};
    OpenedKey(root, TspRootKey).GetDWORDs(reads, std::size(reads));
    m_AutoUpdateSettings = reads[0].ValueOr(0);
    if (reads[0].result != 0)
      scope.Error("Failed to read Auto Update Settings from Registry! [0x%08X]", unsigned(reads[0].result));
    const DWORD em = reads[1].ValueOr(0);
    if (reads[1].result != 0) scope.Trace(kLevelDetailed, "Failed to read EMOptions from Registry. Use default - %d.", 0);
    SetEMOptions(em == 1 ? 1 : 0);
    scope.Trace(kLevelDetailed, "EM Memory Optimization: %s", IsEMMemoryOptimizationOn() ? "On" : "Off");
  }
  ResetEvent(m_hEventThreadInitializedEvent);
  {
    struct Flag {
      InstanceDword value;
      const char* failText;
      const char* traceText;
      DWORD* field;
    };
    const Flag flags[] = {
        {kBlockDynamicData, "Failed to read BlockDynamicData", "m_BlockDynamicDataFlag=%d", &m_BlockDynamicDataFlag},
        {kBlockDynamicDevCapsData, "Failed to read BlockDynamicDevCapsData", "m_BlockDynamicDevCapsFlag=%d",
         &m_BlockDynamicDevCapsFlag},
        {kBlockDynamicPhoneCapsData, "Failed to read BlockDynamicPhoneCapsData", "m_BlockDynamicPhoneCapsData=%d",
         &m_BlockDynamicPhoneCapsData},
    };
    for (const Flag& f : flags) {
      DWORD v = 0;
      if (!dwords.Read(f.value, &v)) scope.Trace(kLevelDetailed, "%s", f.failText);
      if (v != 0) *f.field = v;
      scope.Trace(kLevelDetailed, f.traceText, int(*f.field));
    }
    DWORD v = 0;
    if (!dwords.Read(kCallDevSpecificEvtToFire, &v)) scope.Trace(kLevelDetailed, "Failed to read CallDevSpecificEvtToFire");
    if (v != 0) m_CallDevSpecificEvtToFire = static_cast<int32_t>(v);
    scope.Trace(kLevelDetailed, "m_CallDevSpecificEvtToFire=%d", int(m_CallDevSpecificEvtToFire));
    dwords.Read(kAllowDataBlockingRequests, &m_AllowDataBlockingRequests);
    dwords.Read(kUseModifiedDNForExternalParty, &m_UsingModifiedDNForExternalParty);
    scope.Trace(kLevelDetailed, "m_UsingModifiedDNForExternalParty=0x%08X", m_UsingModifiedDNForExternalParty);
    // A system call for the argument: asked only when the line is written.
    if (scope.Wants(kLevelDetailed)) scope.Trace(kLevelDetailed, "TAPI ProcessID = %d", int(getpid()));
    if (!dwords.Read(kPCMEnergyLevel, &m_PCMEnergyLevel)) scope.Error("Failed to read PCMEnergyLevel");
    if (!dwords.Read(kAllDevicesDoSilenceSuppression, &m_AllDevicesDoSilenceSuppression)) {
      scope.Error("Failed to read DoSilenceSuppression flag");
    }
  }
  {
    CRegistry reg(HalvoTSP_HKEY);
    reg.OpenSubkey(RovIdoKey);
    CRegistry::DwordRead reads[] = {{"WaveDriverType", 0, 0}, {"G729PassThrough", 0, 0}};
    reg.GetDWORDs(reads, std::size(reads));
    DWORD wave = reads[0].ValueOr(0);
    const DWORD g729 = reads[1].ValueOr(0);
    if (reads[0].result != 0 || wave >= 2) {
      scope.Error("Failed to read WaveDriverType or invalid value");
      wave = 0;
    }
    if (reads[1].result != 0) scope.Error("Failed to read G729PassThrough");
    SetWaveDriverType(wave);
    SetG729PassThrough(g729);
    scope.Trace(kLevelDetailed, "WaveDriverType=%u, G729PassThrough=%u", GetWaveDriverType(),
                unsigned(IsG729PassThrough()));
  }
}

void CQuenfelTSP::StartMediaPlane(OVQScope& scope) {
  if (GetWaveDriverType() != 1) {
    // The legacy wave path carries the audio: the wave list the event
    // thread binds to the wave server.
    scope.Trace(kLevelDetailed, "WaveDriverType=%u: media manager not started", GetWaveDriverType());
    return;
  }
  m_MediaMgr.Configure(this, m_AllDevicesDoSilenceSuppression != 0, int32_t(m_PCMEnergyLevel));
}

void CQuenfelTSP::FormCertificateDirectory(OVQScope& scope) {
  const std::string base = GetOSVersionClass() >= 2 ? halvo::settings::CommonAppDataFolder() : m_InstallDirectory;
  const int n = std::snprintf(m_CertificateDirectory, sizeof m_CertificateDirectory, "%s/certificates/halvotsp%s/",
                              base.c_str(), TspInstanceNumber);
  if (n < 0 || size_t(n) >= sizeof m_CertificateDirectory) {
    scope.Error("_snprintf returned failure %d copying ctlRecordsFilePath", n < 0 ? n : -1);
    throw std::length_error("certificate directory");
  }
  if (!halvo::MakeDirectories(m_CertificateDirectory, 0700)) {
    scope.Error("MakeSureDirectoryPathExists failed to create %s path, error = %d", m_CertificateDirectory, errno);
    scope.Error("SecureConnection may not be established, if certs can not be downloaded");
  }
}

void CQuenfelTSP::ReadOrMakeUuid(OVQScope& scope, CRegistry& rootKey) {
  // In the start's snapshot, through the key the settings were read from.
  CRegistry& reg = OpenedKey(rootKey, TspRootKey);
  char text[56] = {};
  // The identity is the pass phrase of the client's private key: its text
  // never reaches the trace.
  if (reg.GetString(text, sizeof text, "TspUUID", false) == 0) {
    m_TspUUID = text;
    scope.Trace(kLevelDetailed, "Read m_TspUUID = %s", "<hidden>");
  } else {
    m_TspUUID = CQuenfelTSP::MakeUuidString();
    reg.SetString(m_TspUUID.c_str(), "TspUUID", false);
    scope.Trace(kLevelDetailed, "MakeUuidString m_TspUUID = %s", "<hidden>");
  }
  halvo::SecureWipe(text, sizeof text);
}

DWORD CQuenfelTSP::FetchStartupCertificate(OVQScope& scope, const char16_t* userName) {
  scope.Trace(kLevelDetailed, "Fetch Certificate from TOLV Server");
  m_CertStatus = 0;
  DWORD result = kResultCertFetchError;
  if (m_TOLVIPAddress == 0) {
    // Without it the client would connect to 0.0.0.0, this very host.
    scope.Error("TOLVIPAddress is not configured: certificate fetch skipped");
  } else if (m_TOLVPort == 0 || m_TOLVPort > 0xFFFF) {
    scope.Error("TOLVPort %u is not a port: certificate fetch skipped", unsigned(m_TOLVPort));
  } else {
    TOLVParams params;
    params.address = m_TOLVIPAddress;
    params.port = uint16_t(m_TOLVPort);
    params.authMode = 1;
    params.keyGen = 1;
    std::string name = halvo::Utf16ToUtf8(std::u16string_view(userName, halvo::Utf16Length(userName, kUserNameChars)));
    if (name.size() > kTolvUserNameBytes) {
      // Cut at a character's start, never inside one.
      size_t cut = kTolvUserNameBytes;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      name.resize(cut);
    }
    // Out of memory here fails the start like any other allocation of the constructor.
    if (!TOLVParams::assign(params.userName, name.data(), uint16_t(name.size())) ||
        !TOLVParams::assign(params.authString, m_AuthString, uint16_t(strnlen(m_AuthString, sizeof m_AuthString))) ||
        !TOLVParams::assign(params.instanceId, m_InstanceID, uint16_t(strnlen(m_InstanceID, sizeof m_InstanceID))) ||
        !TOLVParams::assign(params.certDirectory, m_CertificateDirectory,
                            uint16_t(strnlen(m_CertificateDirectory, sizeof m_CertificateDirectory)))) {
      throw std::bad_alloc();
    }
    result = FetchCertificate(params, m_TFTPIPAddress, 69, m_RetryIntervalForCertFetch, m_NumRetriesForCertFetch,
                              nullptr, m_TspUUID.c_str());
  }
  scope.Trace(kLevelDetailed, "FetchCertificate returned = 0x%08X", unsigned(result));
  return result;
}

void CQuenfelTSP::CreateAndConnect(OVQScope& scope, DWORD fetchResult) {
  // The time-outs the settings gave, read and corrected with the others.
  const DWORD heartbeat = GetHeartbeatInterval(), openTimeout = m_ProviderOpenTimeoutMs,
              syncTimeout = GetSyncMsgTimeout(), retry = GetConnectRetryInterval();
  DWORD r;
  if (m_EnableSecureConnection) {
    r = CreateCtiInterface(m_VMAssignedApplicationID, m_ApplicationId, syncTimeout, openTimeout, retry, heartbeat,
                           m_CtiDscpValue, m_TFTPIPAddress, true, m_CertificateDirectory, m_CertificateDirectory,
                           m_TspUUID.c_str());
    const bool certAvailable = r == 0 && checkIfCertAvailable();
    if (certAvailable && fetchResult == 0) {
      m_FetchCert = 0;
      m_CertStatus = 1;
      m_AuthString[0] = 0;
      CRegistry reg(HalvoTSP_HKEY);
      reg.OpenSubkey(TspInstanceKey);
      int w = reg.SetDWORD(0, "FetchCertificate");
      if (w != 0) scope.Error("Failed to clear m_FetchCert flag [0x%08X]", unsigned(w));
      w = reg.SetString("", "AuthString", false);
      if (w != 0) scope.Error("Failed to clear AuthString [0x%08X]", unsigned(w));
      w = reg.SetDWORD(1, "CertificateStatus");
      if (w != 0) scope.Error("Failed to update/add m_CertStatus flag [0x%08X]", unsigned(w));
    } else if (r == 0) {
      scope.Trace(kLevelDetailed, "bCertAvailable = %d, retVal of FetchCertificate = %d", int(certAvailable),
                  int(fetchResult));
    }
  } else {
    r = CreateCtiInterface(m_VMAssignedApplicationID, m_ApplicationId, syncTimeout, openTimeout, retry, heartbeat,
                           m_CtiDscpValue, 0, false, nullptr, nullptr, nullptr);
  }
  if (r != 0) {
    scope.Error("CreateCtiInterface() failed.");
    return;
  }
  m_CtiInterface = GetCtiInterface();
  if (m_CtiInterface) m_CtiInterface->ctiConnect();
}

CQuenfelTSP::~CQuenfelTSP() {
  OVQScope scope("CQuenfelTSP::~CQuenfelTSP()", kCategoryGeneral);
  // The CTI threads stop first (no more items arrive), then the two consumer
  // threads, which may still use the CTI interface; only then does the
  // interface go. The worker stops just ahead of the provider's own close:
  // the call closes it still holds go to the server first (it refuses them
  // after), nothing else it holds is acted on any more.
  SetTspConnectState(TspConnectState_TspShuttingDown);
  if (m_CtiInterface) {
    m_CtiInterface->ctiDisconnect([this] { StopWorkerThreadSendingCallCloses(); });
  }
  StopWorkerThread();
  StopEventThread();
  // Nothing dispatches to the lines and devices any more; they may still
  // close what they hold through the interface, which goes after them.
  DestroyLists();
  // The event thread let the wave list go and the devices their wave
  // channels: the wave server's module goes now, its status thread joined.
  halvo::com::CoFreeUnusedLibraries();
  DeleteCtiInterface();
  m_CtiInterface = nullptr;
  while (!m_EventQueue.IsEmpty()) {
    scope.Trace(kLevelDetailed, "Flushing the Event Queue");
    delete m_EventQueue.RemoveHead();
  }
  while (!m_WorkerQueue.IsEmpty()) {
    scope.Trace(kLevelDetailed, "Flushing the Worker Queue");
    delete m_WorkerQueue.RemoveHead();
  }
  if (m_hEventThreadInitializedEvent) CloseHandle(m_hEventThreadInitializedEvent);
  m_hEventThreadInitializedEvent = nullptr;
  halvo::SecureWipe(m_TspUUID.data(), m_TspUUID.size());
  halvo::SecureWipe(m_AuthString, sizeof m_AuthString);
}

// ---- simple hooks -----------------------------------------------------------

void CQuenfelTSP::ProcessEvent(CTapiApiObject* item) { m_EventQueue.AddTail(item); }

void CQuenfelTSP::SetTSPInitErrorCode(DWORD code) {
  OVQScope scope("CQuenfelTSP::SetTSPInitErrorCode()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "GetTspConnectState = %d", int(GetTspConnectState()));
  if (GetTspConnectState() == TspConnectState_TspShuttingDown) return;
  m_TSPInitErrorCode = code;
  std::lock_guard<std::mutex> guard(m_StoredInitErrorCodeLock);
  if (m_StoredInitErrorCode == code) return;
  // The start's registry writes keep their order.
  WriteDeferredStartRecords();
  // Opened and compared in one snapshot (a write, when needed, still goes through).
  const halvo::registry::ReadBatch batch;
  CRegistry reg(HalvoTSP_HKEY);
  reg.OpenSubkey(TspInstanceKey);
  int r = SetDWORDIfChanged(reg, "TSPInitializationErrorCode", code);
  if (r != 0) {
    scope.Trace(kLevelDetailed, "Failed to write regItemProviderOpenError [0x%08X]", unsigned(r));
    m_StoredInitErrorCode.reset();
  } else {
    m_StoredInitErrorCode = code;
  }
}

const char* ProviderOpenFailureText(DWORD reason) {
  switch (reason) {
    case 7: return "Directory login failed. Check user name and login in TSP configuration.";
    case 8:
      return "Provider open failed. The CTI allowed checkbox in the Vormel directory administration page for this "
             "user has not been checked.";
    case 9: return "Provider open failed due to unrecognized PDU.";
    case 10:
      return "Provider open failed. The CTI protocol version in the TSP is not compatible with the CTI version on "
             "the Vormel. Please upgrade the TSP to the latest compatible version.";
    case 11: return "Provider open failed due to invalid certficate used.";
    case 13: return "Provider open failed due to connection on invalid port.";
    case 14: return "User not allowed for secure connection.";
    case 17: return "Provider open failed. Certificate compromised";
    default: return "Provider open failed. Unknown error.";
  }
}

void CQuenfelTSP::SetTSPLogEventMsg(DWORD reason) {
  WriteEventLogEntry(this, EVENTLOG_ERROR_TYPE, "%s", ProviderOpenFailureText(reason));
}

void CQuenfelTSP::SetApplicationID() {
  OVQScope scope("CQuenfelTSP::SetApplicationID()", kCategoryGeneral);
  std::snprintf(m_ApplicationId, sizeof m_ApplicationId, "HalvoTSP%3s-IP Unknown", TspInstanceNumber);
  char host[80] = {};
  if (gethostname(host, sizeof host - 1) != 0) {
    scope.Error("gethostname failed with error = %d", errno);
  } else {
    std::string dotted;
    int error = 0;
    if (!halvo::provider::OwnHostAddress(host, &dotted, &error)) {
      scope.Trace(kLevelDetailed, "gethostbyname failed with error = %d", error);
    } else {
      std::snprintf(m_ApplicationId, sizeof m_ApplicationId, "HalvoTSP%3s-%s", TspInstanceNumber, dotted.c_str());
      scope.Trace(kLevelDetailed, "ApplicationID=%s", m_ApplicationId);
    }
  }
  scope.Trace(kLevelDetailed, "Final ApplicationID=%s", m_ApplicationId);
}

void CQuenfelTSP::GetProviderEventFilter(BYTE filter[4]) {
  filter[0] = 1;
  filter[1] = 1;
  filter[2] = 1;
}

void CQuenfelTSP::ThreadEntryHook(void** moduleHandle) {
  OVQScope scope("CQuenfelTSP::ThreadEntryHook()", kCategoryGeneral);
  if (!moduleHandle) {
    scope.Trace(kLevelDetailed, "HalvoTSP.TSP module is not loaded by thread.");
    return;
  }
  *moduleHandle = PinThisLibrary();
  if (!*moduleHandle) scope.Error("self load call of LoadLibrary(HalvoTSP.TSP) failed.");
}

void CQuenfelTSP::ThreadExitHook(void* moduleHandle) {
  if (!moduleHandle) {
    OVQScope scope("CQuenfelTSP::ThreadExitHook()", kCategoryGeneral);
    scope.Error("HalvoTSP.TSP module is not unloaded by thread.");
    return;
  }
  // The hook runs on the ending thread itself: the library may only go once
  // the thread has left its code.
  halvo::FreeLibraryAtThreadExit(moduleHandle);
}

void CQuenfelTSP::SetPluginName() { std::snprintf(m_PluginName, sizeof m_PluginName, "%s", "HalvoTSP"); }

bool CQuenfelTSP::CheckIfClientTSPAlreadyInitialized() { return m_pfnCompletionProc.load() != nullptr; }

const char* CQuenfelTSP::GetProductVersion() { return m_ProductVersion; }

bool CQuenfelTSP::checkIfCertAvailable() {
  OVQScope scope("CQuenfelTSP::checkIfCertAvailable()", kCategoryGeneral);
  char certFile[260] = {};
  char keyFile[260] = {};
  getCertFile(certFile, sizeof certFile);
  getKeyFile(keyFile, sizeof keyFile);
  FILE* f = std::fopen(certFile, "rb");
  if (!f) {
    scope.Error("certFile %s does not exist", certFile);
    return false;
  }
  std::fclose(f);
  f = std::fopen(keyFile, "rb");
  if (!f) {
    scope.Error("keyFile %s does not exist", keyFile);
    return false;
  }
  std::fclose(f);
  return true;
}

// ---- pending TAPI request ids ---------------------------------------------

ICtiRequestPort* CQuenfelTSP::GetRequestPort() { return GetCtiInterface(); }
ICtiSynchronousRequests* CQuenfelTSP::GetSynchronousRequests() { return GetCtiInterface(); }

bool CQuenfelTSP::ClaimAndComplete(DWORD requestId, LONG result) {
  if (!m_Requests.Complete(requestId, result)) {
    OVQScope scope("CQuenfelTSP::CompleteRequest()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "request id [0x%08X] is not pending: completion 0x%08X dropped", requestId,
                unsigned(result));
    return false;
  }
  return true;
}

LONG CQuenfelTSP::SetDataBlockingSwitches(const DWORD (&switches)[4]) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSP::SetDataBlockingSwitches()");
  if (m_AllowDataBlockingRequests == 0) {
    scope.Error("Data-blocking switches are not taken from applications (AllowDataBlockingRequests is 0)");
    return LINEERR_OPERATIONUNAVAIL;
  }
  CRegistry reg(HalvoTSP_HKEY);
  if (reg.OpenSubkey(TspInstanceKey) != 0) scope.Error("Failed to OpenSubkey %s", TspInstanceKey);
  struct Value {
    const char* name;
    const char* failText;
  };
  static const Value kValues[4] = {
      {"BlockDynamicData", "Failed to set BlockDynamicData into registry"},
      {"BlockDynamicDevCapsData", "Failed to set BlockDynamicDevCapsData into registry"},
      {"CallDevSpecificEvtToFire", "Failed to set CallDevSpecificEvtToFire into registry"},
      {"BlockDynamicPhoneCapsData", "Failed to set m_BlockDynamicPhoneCapsData into registry"},
  };
  for (size_t i = 0; i < 4; ++i) {
    if (reg.SetDWORD(switches[i], kValues[i].name) != 0) scope.Error("%s", kValues[i].failText);
  }
  // In force at once; the next start-up reads the same values back.
  m_BlockDynamicDataFlag = switches[0];
  m_BlockDynamicDevCapsFlag = switches[1];
  m_CallDevSpecificEvtToFire = static_cast<int32_t>(switches[2]);
  m_BlockDynamicPhoneCapsData = switches[3];
  return 0;
}
