// Server selection, connect and the failure maps of the protocol client.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/trace/OVQScope.h"

bool CJYRHelperBase::ConnectToParlow() {
  OVQScope scope("CJYRHelperBase::ConnectToParlow()", halvo::trace::kCategoryGeneral);
  int32_t state = m_TspConnectState;
  if (m_TlsOn && (state == TspConnectState_StartConnect || state == TspConnectState_TspInitialized || !m_TlsContext)) {
    RefreshTlsMaterial();
  }
  if (m_LastParlowIndexAttemptedForConnection == kMaxParlowServers) m_LastParlowIndexAttemptedForConnection = -1;
  scope.Trace(halvo::trace::kLevelDetailed, "m_TspConnectState = %s, m_LastParlowIndexAttemptedForConnection = %d",
              TspConnectStateName(state), int(m_LastParlowIndexAttemptedForConnection));
  if (state == TspConnectState_StartConnect || state == TspConnectState_TspInitialized ||
      state == TspConnectState_ConnectInProgress) {
    m_LastParlowIndexAttemptedForConnection = -1;
    for (auto& server : m_ConfiguredServers) {
      server.ipv4State = 0;
      server.ipv6State = 0;
    }
    int32_t preference = 0;
    int r = ReadParlowLocation(m_ConfiguredServers, &preference);
    scope.Trace(halvo::trace::kLevelDetailed, "ReadParlowLocation() returned %d", r);
    for (int i = 0; i < kMaxParlowServers; ++i) {
      ParlowEntry& e = m_ParlowInfo[i];
      e.info = m_ConfiguredServers[i];
      e.info.preference = preference;
      e.ipv4FailureType = e.info.ipv4State == 0 ? kParlowFinal : kParlowConnected;
      e.ipv6FailureType = e.info.ipv6State == 0 ? kParlowFinal : kParlowConnected;
    }
  }
  if (m_LastParlowIndexAttemptedForConnection == -1) m_LastParlowIndexAttemptedForConnection = 0;
  for (int i = m_LastParlowIndexAttemptedForConnection; i < kMaxParlowServers; ++i) {
    ParlowEntry& e = m_ParlowInfo[i];
    scope.Trace(halvo::trace::kLevelDetailed, "m_ParlowInfo[%d].parlow.configured = 0x%08X\n         m_ParlowInfo[%d].failureType = %d", i,
                unsigned(e.info.ipv4State), i, int(e.ipv4FailureType));
    scope.Trace(halvo::trace::kLevelDetailed, "Preference = 0x%08X", unsigned(e.info.preference));
    // Every entry gets both families: IPv6 first when that is preferred,
    // IPv4 first otherwise (also for "both").
    bool ipv6First = e.info.preference == 1;
    if (ipv6First ? (tryIPv6Address(i) || tryIPv4Address(i)) : (tryIPv4Address(i) || tryIPv6Address(i))) {
      return true;
    }
  }
  bool allFinal = true;
  for (auto& e : m_ParlowInfo) {
    int32_t a = e.ipv4FailureType, b = e.ipv6FailureType;
    if (a != b || (a != kParlowFinal && a != kParlowFinal4 && a != kParlowTlsFailed)) {
      allFinal = false;
      break;
    }
  }
  if (allFinal) {
    AdvanceConnectState(TspConnectState_StopInitialization);
  } else {
    m_LastParlowIndexAttemptedForConnection = -1;
    AdvanceConnectState(TspConnectState_ConnectInProgress);
  }
  if (m_TSPState != TSP_STATE_IN_SERVICE) {
    if (m_TspConnectState == TspConnectState_StopInitialization) {
      MapConnectionFailureToTSPError(0);
    } else {
      SetTSPInitErrorCode(0x80000002);
    }
  }
  return false;
}

bool CJYRHelperBase::tryIPv4Address(int index) { return TryFamily(index, false); }

bool CJYRHelperBase::tryIPv6Address(int index) { return TryFamily(index, true); }

bool CJYRHelperBase::TryFamily(int index, bool ipv6) {
  OVQScope scope(OVQScope::Copied{ipv6 ? "CJYRHelperBase::tryIPv6Address()" : "CJYRHelperBase::tryIPv4Address()"}, halvo::trace::kCategoryGeneral);
  if (index < 0 || index >= kMaxParlowServers || !m_pCtiInterface) return false;
  ParlowEntry& e = m_ParlowInfo[index];
  std::atomic<int32_t>& failure = ipv6 ? e.ipv6FailureType : e.ipv4FailureType;
  if ((ipv6 ? e.info.ipv6State : e.info.ipv4State) != 1 || failure == kParlowFinal) return false;
  ParlowAddressInfo server = e.info;
  DWORD r;
  if (m_TlsOn) {
    r = ipv6 ? m_pCtiInterface->ConnectLinkSecure_IPv6(server) : m_pCtiInterface->ConnectLinkSecure(server);
  } else {
    r = ipv6 ? m_pCtiInterface->ConnectLink_IPv6(server) : m_pCtiInterface->ConnectLink(server);
  }
  if (r == 0) {
    if (ipv6) {
      scope.Trace(halvo::trace::kLevelDetailed, "Connected to Parlow using IPv6 : [0x%0X]  port: 0x%0x", unsigned(index),
                  unsigned(server.ipv6Port));
      dumpData(server.ipv6Address, 16, "IPv6 Address");
    } else {
      scope.Trace(halvo::trace::kLevelDetailed, "Connected to Parlow: [%d] address: 0x%0X, port: 0x%0x", index,
                  unsigned(server.ipv4Address), unsigned(server.ipv4Port));
    }
    failure = kParlowConnected;
    m_ConnectedFamily = ipv6 ? 1 : 0;
    m_LastParlowIndexAttemptedForConnection = index;
    return true;
  }
  failure = r == kResultTlsSetupFailed || r == kResultNoTlsContext ? kParlowTlsFailed : kParlowConnectFailed;
  return false;
}

int32_t CJYRHelperBase::GetFailureType(int index, bool ipv6) const {
  if (index < 0 || index >= kMaxParlowServers) return -1;
  return ipv6 ? m_ParlowInfo[index].ipv6FailureType.load() : m_ParlowInfo[index].ipv4FailureType.load();
}

void CJYRHelperBase::SetProviderOpenFailureType(int32_t type) {
  OVQScope scope("CJYRHelperBase::SetProviderOpenFailureType()", halvo::trace::kCategoryGeneral);
  int index = m_LastParlowIndexAttemptedForConnection;
  scope.Trace(halvo::trace::kLevelDetailed, "m_LastParlowIndexAttemptedForConnection = %d, failureType = %d", index, int(type));
  if (index < 0 || index >= kMaxParlowServers) return;
  // Recorded against the family that carried the connection.
  if (m_ConnectedFamily == 1) {
    m_ParlowInfo[index].ipv6FailureType = type;
  } else {
    m_ParlowInfo[index].ipv4FailureType = type;
  }
}

bool CJYRHelperBase::IsCTIError(DWORD code) {
  OVQScope scope("CJYRHelperBase::IsCTIError()", halvo::trace::kCategoryGeneral);
  bool cti = halvo::cti::IsCtiErrorCode(code);
  scope.Trace(halvo::trace::kLevelDetailed, cti ? "Error = 0x%08X is a CTI ERROR" : "Error = 0x%08X is NOT a CTI ERROR", code);
  return cti;
}

bool CJYRHelperBase::IsProviderOpenTempFailure(DWORD code) { return halvo::cti::IsProviderOpenTemporaryFailure(code); }

DWORD CJYRHelperBase::MapProviderOpenTempFailureToJyrHError(DWORD code) {
  return halvo::cti::TemporaryOpenFailureNumber(code);
}

DWORD CJYRHelperBase::MapProviderOpenPermFailureToJYRHError(DWORD code) {
  return halvo::cti::PermanentOpenFailureNumber(code);
}

DWORD CJYRHelperBase::MapConnectionFailureToJYRHError(DWORD code) { return halvo::cti::ConnectionFailureNumber(code); }

void CJYRHelperBase::MapProviderOpenTempFailureToTSPError(DWORD code) {
  OVQScope scope("CJYRHelperBase::MapProviderOpenTempFailureToTSPError()", halvo::trace::kCategoryGeneral);
  DWORD n = MapProviderOpenTempFailureToJyrHError(code);
  if (n == 16) return;
  SetTSPInitErrorCode(n | 0x80000000);
  scope.Trace(halvo::trace::kLevelDetailed, "ProviderOpenErrorCode is set to 0x%08X", n | 0x80000000);
}

void CJYRHelperBase::MapProviderOpenPermFailureToTSPError(DWORD code) {
  OVQScope scope("CJYRHelperBase::MapProviderOpenPermFailureToTSPError()", halvo::trace::kCategoryGeneral);
  DWORD n = MapProviderOpenPermFailureToJYRHError(code);
  SetTSPInitErrorCode(n);
  SetTSPLogEventMsg(n);
  scope.Trace(halvo::trace::kLevelDetailed, "ProviderOpenErrorCode is set to 0x%08X", n);
}

void CJYRHelperBase::MapConnectionFailureToTSPError(DWORD code) {
  OVQScope scope("CJYRHelperBase::MapConnectionFailureToTSPError()", halvo::trace::kCategoryGeneral);
  DWORD n = MapConnectionFailureToJYRHError(code);
  SetTSPInitErrorCode(n);
  scope.Trace(halvo::trace::kLevelDetailed, "ProviderOpenErrorCode is set to 0x%08X", n);
}

void CJYRHelperBase::SetApplicationID() {
  OVQScope scope("CJYRHelperBase::SetApplicationID()", halvo::trace::kCategoryGeneral);
  std::snprintf(m_ApplicationId, sizeof m_ApplicationId, "JYRHelper%3s-IP Unknown", "XXX");
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return;
  char dotted[INET_ADDRSTRLEN] = {};
  auto* a = reinterpret_cast<sockaddr_in*>(result->ai_addr);
  if (inet_ntop(AF_INET, &a->sin_addr, dotted, sizeof dotted)) {
    std::snprintf(m_ApplicationId, sizeof m_ApplicationId, "JYRHelper%s-%s", "XXX", dotted);
  }
  ::freeaddrinfo(result);
  scope.Trace(halvo::trace::kLevelDetailed, "ApplicationID=%s", m_ApplicationId);
}
