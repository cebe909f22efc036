// The event thread's set-up and tear-down of the provider's COM objects: the
// legacy wave list, created and bound to the wave server whichever audio path
// the settings choose.
#include <arpa/inet.h>

#include "provider/core/CQuenfelTSP.h"
#include "provider/core/TspGlobals.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"
#include "provider/wavelist/HostAddress.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

uint32_t CQuenfelTSP::WavePathHostAddress() {
  OVQScope scope("CQuenfelTSP::WavePathHostAddress()", kCategoryGeneral);
  // The entries the start read; only their IPv4 addresses count here, the
  // preference between the families does not. The primary server first; the
  // backup when no route leads to the primary.
  for (const ParlowAddressInfo& server : m_StartParlowEntries) {
    if (server.ipv4State != 1) continue;
    if (const uint32_t local = LocalAddressToward(server.ipv4Address)) return local;
  }
  scope.Error("No local IPv4 address reaches a configured CTI server: the wave path has no RTP destination");
  return 0;
}

HRESULT CQuenfelTSP::InitializeComObjects() {
  OVQScope scope("QuenfelTSP::InitializeComObjects()", kCategoryGeneral);
  const uint32_t localIP = WavePathHostAddress();
  if (scope.Wants(kLevelDetailed)) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &localIP, text, sizeof text);
    scope.Trace(kLevelDetailed, "wave path host address %s", text);
  }
  const HRESULT hr = m_WavePath.Create(TspIdFromInstanceNumber(TspInstanceNumber), localIP,
                                       m_AllDevicesDoSilenceSuppression != 0, LONG(m_PCMEnergyLevel));
  if (FAILED(hr)) scope.Error("Failed m_WaveList->Init(). hr=0x%08X", unsigned(hr));
  return hr;
}

DWORD CQuenfelTSP::UninitializeComObjects() {
  OVQScope scope("QuenfelTSP::UninitializeComObjects()", kCategoryGeneral);
  m_WavePath.Release();
  return 0;
}
