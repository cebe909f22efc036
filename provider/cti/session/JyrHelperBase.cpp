/*
 * Brings a provider from stored settings to an in-service connection. CreateCtiInterface comes
 * first, because it stores the settings and builds the interface that the other methods send
 * requests through; CreateCtiLink then connects and walks the connect states, and
 * DeleteCtiInterface ends it all. The states open the provider, check for an update, query
 * capabilities and build or re-open the lists through hooks that a derived class can replace.
 * m_TspConnectState is shared between threads, and a final state stored there makes a running open
 * give up at its next step. m_TSPState separately records whether the provider is in service.
 */
#include "provider/cti/session/JyrHelperBase.h"

#include <openssl/ssl.h>

#include <cstring>
#include <new>

#include "platform/memory/SecureWipe.h"
#include "provider/certs/client/TolvClient.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/trace/OVQInstances.h"
#include "provider/trace/OVQScope.h"

// The results are string literals, so the pointers stay valid and need no freeing. The number 15
// has no entry and gives the Unknown text, as does any value outside 0 to 16.
const char* TspConnectStateName(int32_t state) {
  switch (state) {
    case 0: return "TspConnectState_StartConnect";
    case 1: return "TspConnectState_LinkConnected";
    case 2: return "TspConnectState_OpenProvider";
    case 3: return "TspConnectState_QueryProviderCapabilities";
    case 4: return "TspConnectState_InitializeDevicesAndLines";
    case 5: return "TspConnectState_ReInitializeDevicesAndLines";
    case 6: return "TspConnectState_ReOpenDevicesLines";
    case 7: return "TspConnectState_errorStartReconnect";
    case 8: return "TspConnectState_TspShuttingDown";
    case 9: return "TspConnectState_StopInitialization";
    case 10: return "TspConnectState_CheckIfUpdateRequired";
    case 11: return "TspConnectState_CheckProviderOpenRetCode";
    case 12: return "TspConnectState_StopInitForAutoUpdate";
    case 13: return "TspConnectState_errorWaitForConnectEvent";
    case 14: return "TspConnectState_TspInitialized";
    case 16: return "TspConnectState_ConnectInProgress";
    default: return "TspConnectState_Unknown";
  }
}

CJYRHelperBase::CJYRHelperBase() {
  OVQScope scope("CJYRHelperBase::CJYRHelperBase()", halvo::trace::kCategoryGeneral);
  OVQ* root = GetOVQInstance(0);
  scope.Trace(halvo::trace::kLevelDetailed, "trace mask=0x%08X", root ? root->GetMask() : 0u);
  // The qualified call runs the base version, which leaves the plugin name empty. An override
  // cannot be reached while the base is under construction, so a derived class has to set its name
  // afterwards.
  CJYRHelperBase::SetPluginName();
}

// Releases the enrolment client, the TLS context and both secrets. m_pCtiInterface is not deleted
// here; that is the work of DeleteCtiInterface.
CJYRHelperBase::~CJYRHelperBase() {
  // An enrolment still running reports into this object: it stops first.
  m_TolvClient.reset();
  WipePassword();
  if (m_TlsContext) SSL_CTX_free(m_TlsContext);
  m_TlsContext = nullptr;
  halvo::SecureWipe(m_KeyPassPhrase, sizeof m_KeyPassPhrase);
}

// The whole buffer is wiped, not just the used part, and the length goes to 0 with it, so that an
// old length is not paired with an emptied buffer.
void CJYRHelperBase::WipePassword() {
  halvo::SecureWipe(m_Password, sizeof m_Password);
  m_PasswordLength = 0;
}

// ---- hooks: what the base does itself --------------------------------------

namespace {

// A hook the base leaves to the provider: traced, and done.
DWORD TracedHook(const char* name) {
  OVQScope scope(OVQScope::Copied{name}, halvo::trace::kCategoryGeneral);
  return 0;
}

}  // namespace

// The connect states take 0 from the list hooks as success, so a class that leaves them as they
// are still gets through the open.
DWORD CJYRHelperBase::InitializeLineList() { return TracedHook("CJYRHelperBase::InitializeLineList()"); }
DWORD CJYRHelperBase::InitializeDeviceList() { return TracedHook("CJYRHelperBase::InitializeDeviceList()"); }
void CJYRHelperBase::SetTSPInitErrorCode(DWORD) {}
void CJYRHelperBase::SetTSPLogEventMsg(DWORD) {}
DWORD CJYRHelperBase::ReinitializeDevicesLines() { return TracedHook("CJYRHelperBase::ReinitializeDevicesLines()"); }
DWORD CJYRHelperBase::ReOpenDevicesLines() { return TracedHook("CJYRHelperBase::ReOpenDevicesLines()"); }
DWORD CJYRHelperBase::ReOpenParkDNs() { return TracedHook("CJYRHelperBase::ReOpenParkDNs()"); }
DWORD CJYRHelperBase::ReOpenPickupGroupDNs() { return TracedHook("CJYRHelperBase::ReOpenPickupGroupDNs()"); }
DWORD CJYRHelperBase::AcquireSuperProviderOpenDevices() {
  return TracedHook("CJYRHelperBase::AcquireSuperProviderOpenDevices()");
}
// These are the same bytes ProviderOpen starts with, so an override needs to write only those it
// wants to change.
void CJYRHelperBase::GetProviderEventFilter(BYTE filter[4]) {
  filter[0] = 0;
  filter[1] = 0;
  filter[2] = 0;
  filter[3] = 1;
}
void CJYRHelperBase::ThreadEntryHook(void** moduleHandle) {
  OVQScope scope("CJYRHelperBase::ThreadEntryHook()", halvo::trace::kCategoryGeneral);
  // Gives the caller a defined null instead of whatever the pointer held before; the argument
  // itself may be null.
  if (moduleHandle) *moduleHandle = nullptr;
}
void CJYRHelperBase::ThreadExitHook(void*) { OVQScope scope("CJYRHelperBase::ThreadExitHook()", halvo::trace::kCategoryGeneral); }
int CJYRHelperBase::ReadParlowLocation(ParlowAddressInfo*, int32_t*) { return 0; }
// Here 0 means success. On entry the length holds the size of the password buffer, and an override
// must replace it with the number of bytes it wrote, or the whole buffer counts as password.
int CJYRHelperBase::ReadUserNamePassword(char16_t*, BYTE*, DWORD*) { return 0; }
void CJYRHelperBase::SetPluginName() { m_PluginName[0] = 0; }
bool CJYRHelperBase::FireAutoInstall() { return false; }
bool CJYRHelperBase::CheckIfClientTSPAlreadyInitialized() { return false; }
const char* CJYRHelperBase::GetProductVersion() { return ""; }
// The connect states ignore this return value and test m_UpdateAvailable instead, so an override
// has to set that member for an update to stop the open.
bool CJYRHelperBase::CheckIfAutoUpdateRequired() { return false; }
int CJYRHelperBase::ReadTFTPParams(TftpServerRecord*, TftpServerRecord*, char*) { return 0; }

// ---- the interface -----------------------------------------------------------

namespace {

// Copies a directory name and drops one trailing separator.
void CopyDirectory(char (&dst)[1024], const char* src, OVQScope& scope, const char* label) {
  CopyCString(dst, src);
  if (!src) return;
  size_t len = std::strlen(dst);
  // A name of one character is left alone, so the root directory "/" survives. "certs/" becomes
  // "certs", while "certs//" becomes "certs/", since only the last separator goes.
  if (len > 1) {
    scope.Trace(halvo::trace::kLevelDetailed, "len = %d, m_pathForCTLRecords[len-1] = %c", int(len), dst[len - 1]);
    if (dst[len - 1] == '/' || dst[len - 1] == '\\') dst[len - 1] = 0;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "%s = %s", label, dst);
}

}  // namespace

// The settings are stored before the test for an existing interface. A call made while one exists
// therefore replaces the stored settings, then fails without touching that interface, so
// DeleteCtiInterface has to come between two successful calls.
DWORD CJYRHelperBase::CreateCtiInterface(DWORD vmAssignedApplicationId, const char* applicationId,
                                         DWORD syncMsgTimeout, DWORD providerOpenTimeout, DWORD connectRetryInterval,
                                         DWORD heartbeatInterval, DWORD dscp, DWORD tftpServerAddress, bool tlsOn,
                                         const char* trustDirectory, const char* certificateDirectory,
                                         const char* keyPassPhrase) {
  OVQScope scope("CJYRHelperBase::CreateCtiInterface()", halvo::trace::kCategoryGeneral);
  m_VMAssignedApplicationID = vmAssignedApplicationId;
  m_SyncMsgTimeout = syncMsgTimeout;
  m_ProviderOpenTimeout = providerOpenTimeout;
  m_ConnectRetryInterval = connectRetryInterval;
  m_HeartbeatInterval = heartbeatInterval;
  scope.Trace(halvo::trace::kLevelDetailed, " m_SyncMsgTimeout=%d ,m_ProviderOpenTimeout=%d,mHeartbeatInterval=%d,mConnectRetryInterval=%d",
              int(syncMsgTimeout), int(providerOpenTimeout), int(heartbeatInterval), int(connectRetryInterval));
  CopyCString(m_ApplicationId, applicationId);
  scope.Trace(halvo::trace::kLevelDetailed, "ApplicationID=%s, len=%d", m_ApplicationId, int(std::strlen(m_ApplicationId)));
  m_Dscp = dscp;
  m_TlsOn = tlsOn;
  // A null directory keeps the path stored by an earlier call.
  if (trustDirectory) CopyDirectory(m_pathForCTLRecords, trustDirectory, scope, "m_pathForCTLRecords");
  if (certificateDirectory) CopyDirectory(m_certFilePath, certificateDirectory, scope, "m_certFilePath");
  // Wiped before the copy, so that a shorter phrase does not leave the tail of a longer one behind
  // it.
  halvo::SecureWipe(m_KeyPassPhrase, sizeof m_KeyPassPhrase);
  // Null and empty are treated alike: both fall back to the default phrase in the settings.
  const char* phrase = keyPassPhrase && *keyPassPhrase ? keyPassPhrase : m_Settings.keyPassPhraseDefault.c_str();
  CopyCString(m_KeyPassPhrase, phrase);
  // 69 is the standard TFTP port.
  m_TftpServers[0] = TftpServerRecord{1, tftpServerAddress, 69};

  if (m_pCtiInterface) {
    scope.Error("CreateCtiInterface() failed.");
    return kResultOutOfMemory;
  }
  // A failed allocation and a failed Init share one exit below, which works because deleting a
  // null pointer does nothing.
  auto* cti = new (std::nothrow) CCtiInterface(this);
  if (!cti || cti->Init(this, syncMsgTimeout, providerOpenTimeout, heartbeatInterval, tlsOn ? 1 : 0) != 0) {
    delete cti;
    scope.Error("CreateCtiInterface() failed.");
    return kResultOutOfMemory;
  }
  // Stored only after Init succeeded, so methods that test the pointer find either null or an
  // initialized interface. From here on this object owns it, until DeleteCtiInterface.
  m_pCtiInterface = cti;
  return 0;
}

void CJYRHelperBase::DeleteCtiInterface() {
  OVQScope scope("CJYRHelperBase::DeleteCtiInterface()", halvo::trace::kCategoryGeneral);
  // Stored directly and not through AdvanceConnectState, because a shutdown has to win over
  // whatever state is there. It precedes the disconnect so that an open still running on another
  // thread can notice it and end.
  m_TspConnectState = TspConnectState_TspShuttingDown;
  try {
    if (m_pCtiInterface) {
      m_pCtiInterface->ctiDisconnect();
      delete m_pCtiInterface;
      m_pCtiInterface = nullptr;
    }
  } catch (...) {
    scope.Error("Exception caught while deleting CTI Interface object");
  }
}

void CJYRHelperBase::SetTspState(int32_t state) {
  OVQScope scope("CJYRHelperBase::SetTspState()", halvo::trace::kCategoryGeneral);
  m_TSPState = state;
  scope.Trace(halvo::trace::kLevelDetailed, "TSPState = %d", int(state));
}

// Only the first two timeouts are passed on to an existing interface. The heartbeat interval is
// sent with the next provider open request, so this call alone does not change it for a provider
// that is already open.
void CJYRHelperBase::SetTimeouts(DWORD syncMsgTimeout, DWORD providerOpenTimeout, DWORD connectRetryInterval,
                                 DWORD heartbeatInterval) {
  m_SyncMsgTimeout = syncMsgTimeout;
  m_ProviderOpenTimeout = providerOpenTimeout;
  if (m_pCtiInterface) m_pCtiInterface->SetTimeouts(syncMsgTimeout, providerOpenTimeout);
  m_ConnectRetryInterval = connectRetryInterval;
  m_HeartbeatInterval = heartbeatInterval;
}

DWORD CJYRHelperBase::SetPluginInfo(bool protocolMismatch, const char* pluginVersion, const char* pluginLocation) {
  OVQScope scope("CJYRHelperBase::SetPluginInfo()", halvo::trace::kCategoryGeneral);
  m_ProtocolMismatch = protocolMismatch;
  CopyCString(m_PluginVersion, pluginVersion);
  CopyCString(m_PluginLocation, pluginLocation);
  scope.Trace(halvo::trace::kLevelDetailed, "PluginName=%s, m_UpdateAvailable=%d", m_PluginName, int(m_UpdateAvailable));
  return 0;
}

bool CJYRHelperBase::CheckIfAutoUpdateRequiredAtOpen() {
  const bool required = CheckIfAutoUpdateRequired();
  // Set after the check has returned: if the check throws, the flag stays false and the
  // CheckIfUpdateRequired state runs the check itself. The OpenProvider state clears it before
  // each open.
  m_UpdateCheckedAtOpen = true;
  return required;
}

void CJYRHelperBase::FireLinkInServiceEvent(const ParlowAddressInfo& server) {
  OVQScope scope("CJYRHelperBase::FireLinkInServiceEvent()", halvo::trace::kCategoryGeneral);
  auto* item = new (std::nothrow) CTapiApiInternalLinkInServiceEvent(server);
  if (!item) {
    scope.Error("Failed to create internal LinkInService event");
    return;
  }
  if (m_pCtiInterface) {
    // The item is handed over here and not touched again. Without an interface nobody would take
    // it, so the other branch deletes it.
    m_pCtiInterface->ReportLinkInServiceEvent(item);
  } else {
    delete item;
  }
}

bool CJYRHelperBase::LinkStillUp() const {
  // The receive thread marks the link closed before it queues the lost-link work.
  const CQuenfelTSPLink* link = m_pCtiInterface ? m_pCtiInterface->GetLink() : nullptr;
  // A missing interface and a missing link both count as down.
  return link != nullptr && link->IsConnected();
}

// The result says whether the link was connected, not whether the provider came into service: what
// InitializeTSP returns is only traced. A caller that needs to know the latter has to look at the
// TSP state.
bool CJYRHelperBase::CreateCtiLink() {
  OVQScope scope("CJYRHelperBase::CreateCtiLink()", halvo::trace::kCategoryGeneral);
  // These resets come before ConnectToParlow, so that neither the service state nor the server
  // index of an earlier connection carries over into the new one.
  SetTspState(TSP_STATE_OUT_OF_SERVICE);
  m_TspConnectState = TspConnectState_StartConnect;
  m_LastParlowIndexAttemptedForConnection = -1;
  if (ConnectToParlow()) {
    SetTSPInitErrorCode(0);
    int r = InitializeTSP();
    scope.Trace(halvo::trace::kLevelDetailed, "InitializeTSP() returned %d, TSP state: %d", r, int(GetTspState()));
    return true;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Unable to connect to Parlow");
  return false;
}

// ---- the connect state machine ------------------------------------------------

bool CJYRHelperBase::AdvanceConnectState(int32_t state) {
  // Writes the new state unless a final one is already there, and reports whether it did. A failed
  // exchange reloads current, so the final test runs again on the fresh value: if another thread
  // stores a final state in between, the call returns false and that state stays.
  int32_t current = m_TspConnectState.load();
  do {
    if (halvo::cti::IsFinalConnectState(current)) return false;
  } while (!m_TspConnectState.compare_exchange_weak(current, state));
  return true;
}

// Common exit for an open that ran into a final state. It leaves m_TspConnectState as found, drops
// the opens sent ahead before closing the link, and returns 3, as the two stop states do.
int CJYRHelperBase::EndStoppedOpen(OVQScope& scope) {
  scope.Trace(halvo::trace::kLevelDetailed, "Initialization stopped: TSPConnectState = %s",
              TspConnectStateName(m_TspConnectState.load()));
  SetTspState(TSP_STATE_OUT_OF_SERVICE);
  if (m_pCtiInterface) {
    m_pCtiInterface->DropDeviceInfoOpensAhead();
    m_pCtiInterface->CloseLink();
  }
  return 3;
}

// The result is 1 or 3. 3 means the open was stopped, while 1 covers both a provider in service
// and a failure that leads to another attempt, so only the TSP state tells those two apart.
int CJYRHelperBase::InitializeTSP() {
  OVQScope scope("CJYRHelperBase::InitializeTSP()", halvo::trace::kCategoryGeneral);
  const int result = RunConnectStates(scope);
  // Whatever way the states ended, what the start recorded is stored now.
  WriteDeferredStartRecords();
  return result;
}

// The walk runs on the local state, and the shared m_TspConnectState is written here only through
// AdvanceConnectState, where a walk ends. A successful first start without an update passes
// LinkConnected, OpenProvider, CheckIfUpdateRequired, CheckProviderOpenRetCode,
// QueryProviderCapabilities, InitializeDevicesAndLines and TspInitialized.
int CJYRHelperBase::RunConnectStates(OVQScope& scope) {
  SetTspState(TSP_STATE_OUT_OF_SERVICE);
  int32_t state = TspConnectState_LinkConnected;
  while (true) {
    // A stop that arrived meanwhile (the server closed the provider for
    // good, or the provider is shutting down) ends the open at this step.
    if (halvo::cti::IsFinalConnectState(m_TspConnectState.load()) && state != TspConnectState_StopInitialization &&
        state != TspConnectState_StopInitForAutoUpdate) {
      // StopInitialization and StopInitForAutoUpdate are let past this check because each has an
      // ending of its own with StopReconnecting, which must run even when a final state is already
      // set.
      return EndStoppedOpen(scope);
    }
    scope.Trace(halvo::trace::kLevelDetailed, "TSPConnectState = %s", TspConnectStateName(state));
    switch (state) {
      case TspConnectState_LinkConnected: {
        DWORD length = sizeof m_Password;
        // Clears what an earlier attempt may have left, so that a shorter password is not followed
        // by old bytes.
        WipePassword();
        if (ReadUserNamePassword(m_UserName, m_Password, &length) == 0) {
          // Capped because ProviderOpen passes this length along with m_Password, and a larger
          // value would describe bytes beyond the buffer.
          m_PasswordLength = length <= sizeof m_Password ? length : DWORD(sizeof m_Password);
          state = TspConnectState_OpenProvider;
        } else {
          // The hook may have written part of a password before it failed.
          WipePassword();
          m_NeedsCreateMessages = true;
          state = TspConnectState_errorStartReconnect;
        }
        break;
      }
      case TspConnectState_OpenProvider:
        m_UpdateCheckedAtOpen = false;
        // The result is only kept here and judged two states later, after the update check, so
        // that an available update is acted on even when the open failed.
        m_ProviderOpenResult = ProviderOpen();
        // The password is needed for the open only.
        WipePassword();
        state = TspConnectState_CheckIfUpdateRequired;
        break;
      case TspConnectState_QueryProviderCapabilities: {
        DWORD r = CheckIsSuperProvider();
        // The opens sent ahead belong to a list build that will not follow now.
        if (r != 0 && m_pCtiInterface) m_pCtiInterface->DropDeviceInfoOpensAhead();
        if (r == 0) {
          // Once a first build has succeeded, later connections refresh the existing lists instead
          // of building them again.
          state = m_DeviceListsInitialized ? TspConnectState_ReInitializeDevicesAndLines
                                           : TspConnectState_InitializeDevicesAndLines;
        } else if (IsCTIError(r)) {
          // This branch and the next end alike, with the link closed and a result of 1; the state
          // name in the trace tells them apart.
          m_NeedsCreateMessages = true;
          state = TspConnectState_errorStartReconnect;
        } else {
          m_NeedsCreateMessages = true;
          state = TspConnectState_errorWaitForConnectEvent;
        }
        break;
      }
      case TspConnectState_InitializeDevicesAndLines: {
        // The device list is built only if the line list succeeded.
        const bool built = InitializeLineList() == 0 && InitializeDeviceList() == 0;
        // An open sent ahead that the build did not take is not waited for.
        if (m_pCtiInterface) m_pCtiInterface->DropDeviceInfoOpensAhead();
        if (built) {
          // Set only when both lists were built, so a failed first build is repeated in full on
          // the next connection.
          m_DeviceListsInitialized = true;
          state = TspConnectState_TspInitialized;
        } else {
          m_NeedsCreateMessages = true;
          state = TspConnectState_errorWaitForConnectEvent;
        }
        break;
      }
      case TspConnectState_ReInitializeDevicesAndLines:
        if (ReinitializeDevicesLines() == 0) {
          // A refresh puts the provider in service before its lines are re-opened, earlier than a
          // first start does. If the re-opening fails, errorWaitForConnectEvent takes it out
          // again.
          SetTspState(TSP_STATE_IN_SERVICE);
          state = TspConnectState_ReOpenDevicesLines;
        } else {
          state = TspConnectState_errorWaitForConnectEvent;
        }
        break;
      case TspConnectState_ReOpenDevicesLines:
        if (ReOpenDevicesLines() != 0) {
          state = TspConnectState_errorWaitForConnectEvent;
        } else if (!m_bMonitorCallParkDNs) {
          state = TspConnectState_TspInitialized;
        } else {
          // Reached only when the last successful open reported park monitoring, which
          // ProviderOpen keeps in m_bMonitorCallParkDNs.
          state = ReOpenParkDNs() == 0 ? TspConnectState_TspInitialized : TspConnectState_errorWaitForConnectEvent;
        }
        break;
      case TspConnectState_errorStartReconnect:
        // A stop may have arrived since the check at the top of the loop. It must not be
        // overwritten by ConnectInProgress, so the walk then ends as stopped, with 3 instead of 1.
        if (!AdvanceConnectState(TspConnectState_ConnectInProgress)) return EndStoppedOpen(scope);
        SetTspState(TSP_STATE_OUT_OF_SERVICE);
        if (m_pCtiInterface) m_pCtiInterface->CloseLink();
        return 1;
      case TspConnectState_StopInitialization:
        StopReconnecting();
        return 3;
      case TspConnectState_CheckIfUpdateRequired:
        // An open without a response (or whose check failed) decides here.
        if (!m_UpdateCheckedAtOpen) CheckIfAutoUpdateRequired();
        scope.Trace(halvo::trace::kLevelDetailed, "PluginName=%s, m_UpdateAvailable=%d", m_PluginName, int(m_UpdateAvailable));
        if (m_UpdateAvailable) {
          state = TspConnectState_StopInitForAutoUpdate;
        } else {
          scope.Trace(halvo::trace::kLevelDetailed, "Auto Update is not requested for Current Version = %s", GetProductVersion());
          state = TspConnectState_CheckProviderOpenRetCode;
        }
        break;
      case TspConnectState_CheckProviderOpenRetCode: {
        // The order of the tests matters: a code that passes both the temporary and the general
        // CTI error test is handled as temporary and tried again.
        DWORD r = m_ProviderOpenResult;
        if (r == 0) {
          SetTSPInitErrorCode(0);
          state = TspConnectState_QueryProviderCapabilities;
        } else if (IsProviderOpenTempFailure(r)) {
          m_NeedsCreateMessages = true;
          MapProviderOpenTempFailureToTSPError(r);
          SetProviderOpenFailureType(kParlowOpenFailedRetry);
          state = TspConnectState_errorStartReconnect;
        } else if (IsCTIError(r)) {
          m_NeedsCreateMessages = true;
          MapProviderOpenPermFailureToTSPError(r);
          SetProviderOpenFailureType(kParlowFinal);
          // Some permanent failures end the attempts for good, while others still go through a
          // reconnect.
          state = halvo::cti::OpenFailureStopsInitialization(r) ? TspConnectState_StopInitialization
                                                                 : TspConnectState_errorStartReconnect;
        } else {
          m_NeedsCreateMessages = true;
          // A result outside the CTI errors has no mapping to a TSP error, so a fixed code is
          // recorded.
          SetTSPInitErrorCode(0x80000001);
          SetProviderOpenFailureType(kParlowOpenFailedRetry);
          state = TspConnectState_errorWaitForConnectEvent;
        }
        break;
      }
      case TspConnectState_StopInitForAutoUpdate: {
        // Reconnecting is stopped before the close request goes out, so that closing the provider
        // does not lead to a new attempt. A close request that fails is only traced and does not
        // hold up the install.
        StopReconnecting();
        DWORD r = m_pCtiInterface ? m_pCtiInterface->SendProviderCloseRequest() : 0;
        if (r != 0) scope.Trace(halvo::trace::kLevelDetailed, "SendProviderCloseRequest failed. error=%d", int(r));
        // The installer starts only if the hook reports that the client is already initialized;
        // the result of the start is not used.
        if (CheckIfClientTSPAlreadyInitialized()) FireAutoInstall();
        return 3;
      }
      case TspConnectState_errorWaitForConnectEvent:
        // The link stays up, but nothing would ever bring the provider into
        // service: close it, so that the lost connection schedules a retry.
        // A refresh that got as far as re-opening has put the provider in
        // service, maybe after the lost-link work took it out.
        if (!AdvanceConnectState(TspConnectState_ConnectInProgress)) return EndStoppedOpen(scope);
        SetTspState(TSP_STATE_OUT_OF_SERVICE);
        if (m_pCtiInterface) m_pCtiInterface->CloseLink();
        return 1;
      case TspConnectState_TspInitialized: {
        // Taken first, so that a stop arriving from here on is not overwritten.
        if (!AdvanceConnectState(TspConnectState_TspInitialized)) return EndStoppedOpen(scope);
        SetTspState(TSP_STATE_IN_SERVICE);
        // The link may have gone down during the open, and the lost-link work
        // (which takes the provider out of service) may have run already:
        // checked after the state is set, so that the lost-link work either
        // ran before this check or comes after it. The reconnection it asked
        // for brings the provider into service.
        if (!LinkStillUp()) {
          scope.Trace(halvo::trace::kLevelDetailed, "Link lost during the open: not in service");
          SetTspState(TSP_STATE_OUT_OF_SERVICE);
          // Cleared on this exit as well as on the normal one, so that a later walk does not
          // report this server as its own.
          m_LastParlowIndexAttemptedForConnection = -1;
          return 1;
        }
        int index = m_LastParlowIndexAttemptedForConnection;
        // The index is -1 when no server is recorded, so the range test must come before the array
        // access; 0 to kMaxParlowServers - 1 are valid. The event is sent only after the link was
        // found to be up.
        if (index >= 0 && index < kMaxParlowServers) FireLinkInServiceEvent(m_ConfiguredServers[index]);
        m_LastParlowIndexAttemptedForConnection = -1;
        return 1;
      }
      default:
        // The transitions above lead only to states with a case of their own. This branch catches
        // a state added without one and turns it into a reconnect, where the loop would otherwise
        // spin forever.
        scope.Error("Unknown TSP Connect state - %d. Setting state to TspConnectState_errorStartReconnect",
                    int(state));
        state = TspConnectState_errorStartReconnect;
        break;
    }
  }
}

DWORD CJYRHelperBase::CheckIsSuperProvider() {
  OVQScope scope("CJYRHelperBase::CheckIsSuperProvider()", halvo::trace::kCategoryGeneral);
  if (!m_pCtiInterface) return 0;
  BYTE controlAny = 0, ipv6 = 0, autoPickup = 0;
  DWORD maxDevices = 0, perm = 0;
  // Begin and End are two halves of one exchange, and sent ties them together. Work placed between
  // them uses the waiting time but also delays the moment the answer is picked up.
  CCtiInterface::PendingExchange sent = m_pCtiInterface->BeginProviderGetCapabilities();
  // The first build's list opens share the capabilities request's round trip.
  if (!m_DeviceListsInitialized) SendDeviceListOpensAhead();
  // The server works through these requests meanwhile.
  WriteDeferredStartRecords();
  DWORD r = m_pCtiInterface->EndProviderGetCapabilities(sent, &controlAny, &maxDevices, &ipv6, &perm, &autoPickup);
  // The members change only on success, so a failed query leaves the last known capabilities in
  // place.
  if (r == 0) {
    m_IsSuperProviderUser = controlAny != 0;
    m_canOpenMaxDevices = int32_t(maxDevices);
    m_IsIPv6Enabled = ipv6 != 0;
    m_UserPermSystemConfig = int32_t(perm);
    m_IsAutoPickupEnabled = autoPickup != 0;
    scope.Trace(halvo::trace::kLevelDetailed,
                "IsSuperProviderUser = %d, canOpenMaxDevices = %d, IsIPv6Enabled = %d, UserPermSystemConfig = %d, "
                "IsAutoPickupEnabled = %d",
                int(m_IsSuperProviderUser.load()), int(m_canOpenMaxDevices), int(m_IsIPv6Enabled),
                int(m_UserPermSystemConfig.load()), int(m_IsAutoPickupEnabled.load()));
  }
  return r;
}

// Sends the open request and, on success, stores the two values the server returns. The result
// goes back unchanged: the switch only picks the trace text, and the CheckProviderOpenRetCode
// state decides whether to go on, retry or stop.
DWORD CJYRHelperBase::ProviderOpen() {
  OVQScope scope("CJYRHelperBase::ProviderOpen()", halvo::trace::kCategoryGeneral);
  BYTE filter[4] = {0, 0, 0, 1};
  GetProviderEventFilter(filter);
  // This code takes the same path as a failure reported by the server, through
  // m_ProviderOpenResult.
  if (!m_pCtiInterface) return kResultNoLink;
  BYTE monitorParkDNs = 0;
  DWORD providerId = 0;
  DWORD r = m_pCtiInterface->SendProviderOpenRequest(
      m_ProviderName, m_ClientVersion, m_UserName, m_Password, m_PasswordLength, filter, m_ApplicationId,
      m_HeartbeatInterval, m_VMAssignedApplicationID, m_PluginName, &monitorParkDNs, &providerId);
  if (r == 0) {
    // Decides later, in the ReOpenDevicesLines state, whether the park DNs are re-opened as well.
    m_bMonitorCallParkDNs = monitorParkDNs != 0;
    m_VMAssignedProviderId = providerId;
  } else {
    switch (r) {
      case CTIERR_TIMEOUT:
        scope.Error("TSP Timed out waiting for synchronous message.  Check the Provider Open Completed Timeout and "
                    "the Synchronous Message Timeout in TSP configuration.");
        break;
      case kCtiErrorDirectoryLoginFailed:
        scope.Error("Directory login failed.  Check user name and login in TSP configuration.");
        break;
      case CTIERR_MAX_NUMBER_OF_CTI_CONNECTIONS_REACHED:
        scope.Error("Provider open failed.  The maximum number of allowable CTI Connections has been reached.  "
                    "Please try again later.");
        break;
      case CTIERR_INCOMPATIBLE_PROTOCOL_VERSION:
        scope.Error("Provider open failed.  The CTI protocol version in the TSP is not compatible with the CTI "
                    "version on the Vormel.  Please upgrade the TSP to the latest compatible version.");
        break;
      case CTIERR_DIRECTORY_LOGIN_NOT_ALLOWED:
        scope.Error("Provider open failed.  The CTI allowed checkbox in the Vormel directory administration page "
                    "for this user has not been checked.");
        break;
      default:
        scope.Error("Provider open failed.  result=%d", int(r));
        break;
    }
  }
  scope.Trace(halvo::trace::kLevelDetailed, "PluginName=%s, m_UpdateAvailable=%d", m_PluginName, int(m_UpdateAvailable));
  return r;
}
