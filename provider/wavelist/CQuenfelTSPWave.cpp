/*
 * Represents one wave channel by passing stream and silence requests to its wave list together
 * with the channel's index. Init must come first: without a list, those requests return
 * E_UNEXPECTED. Both ports stay in network byte order as the socket gave them, and Start converts
 * the one it needs. The device that holds the channel is guarded by a mutex, while the silence
 * call key is atomic because the list reads it when a status report arrives.
 */
#include "provider/trace/TraceShorthands.h"
#include "provider/wavelist/CQuenfelTSPWave.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "provider/trace/OVQScope.h"
#include "provider/wavelist/CQuenfelTSPWaveList.h"

namespace {

using halvo::trace::shorthands::kCategory;

// A port the system gives out for a socket bound to address (as the socket
// address holds it, network byte order); 0 when none was given.
uint32_t LearnFreePort(uint32_t address, OVQScope& scope, const char* what) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    scope.Error("socket() failed with error 0x%08X", static_cast<unsigned>(errno));
    return 0;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  uint32_t port = 0;
  // sin_port is still zero here, which asks the system to choose a port; getsockname then tells
  // which one.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    scope.Error("bind() failed with error 0x%08X", static_cast<unsigned>(errno));
  } else {
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      scope.Error("getsockname() failed with error 0x%08X", static_cast<unsigned>(errno));
    } else {
      // The value keeps network order: port 5004 (0x138C) reads as 0x8C13 on a little-endian
      // machine.
      port = local.sin_port;
      scope.Trace(1, "Assigned %s = 0x%08X", what, port);
    }
  }
  // Closing the socket releases the port, so the returned number is not reserved.
  close(fd);
  return port;
}

}  // namespace

CQuenfelTSPWave::CQuenfelTSPWave() { OVQScope scope(kCategory, "CQuenfelTSPWave::CQuenfelTSPWave()"); }

CQuenfelTSPWave::~CQuenfelTSPWave() { OVQScope scope(kCategory, "CQuenfelTSPWave::~CQuenfelTSPWave()"); }

// A port that can't be learned stays 0 and is traced, but Init still returns 0. A null list gives
// address 0, which binds to all interfaces.
int CQuenfelTSPWave::Init(CQuenfelTSPWaveList* list, int index) {
  OVQScope scope(kCategory, "CQuenfelTSPWave::Init()");
  m_pWaveList = list;
  m_Index = index;
  const uint32_t address = list != nullptr ? list->GetLocalIP() : 0;
  m_XmitPort = LearnFreePort(address, scope, "XmitPort");
  m_RecvPort = LearnFreePort(address, scope, "RecvPort");
  return 0;
}

bool CQuenfelTSPWave::AssociateDevice(WaveDeviceToken device) {
  OVQScope scope(kCategory, "CQuenfelTSPWave::AssociateDevice()");
  std::lock_guard guard(m_DeviceLock);
  // The check and the assignment share one lock, so two devices can't both take the channel. Even
  // the present holder is refused a second time.
  if (m_Device != nullptr) {
    scope.Error("m_Device already set to 0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_Device)));
    return false;
  }
  m_Device = device;
  return true;
}

// Clears the holder without asking who it is, so the caller must be the one that holds the
// channel.
void CQuenfelTSPWave::UnassociateDevice() {
  OVQScope scope(kCategory, "CQuenfelTSPWave::UnassociateDevice()");
  std::lock_guard guard(m_DeviceLock);
  m_Device = nullptr;
}

WaveDeviceToken CQuenfelTSPWave::GetDevice() const {
  std::lock_guard guard(m_DeviceLock);
  return m_Device;
}

// Direction 0 takes the receive port and any other value the transmit port. On a little-endian
// machine ntohs turns the stored 0x8C13 back into 5004.
HRESULT CQuenfelTSPWave::Start(int direction, uint32_t remoteIP, uint32_t remotePort, uint32_t packetMs,
                               uint32_t precedence, const sRTPInfo& srtp, uint32_t payload) {
  OVQScope scope(kCategory, "CQuenfelTSPWave::Start()");
  scope.Trace(1, "direction=%d remotePort=%u packetSize=%u precedence=%u payload=%u", direction, remotePort, packetMs,
              precedence, payload);
  if (m_pWaveList == nullptr) return E_UNEXPECTED;
  // The start block carries the port as a host number; the socket address held it in network order.
  const uint32_t localPort = ntohs(static_cast<uint16_t>(GetPort(direction)));
  return m_pWaveList->Start(m_Index, direction, m_pWaveList->GetLocalIP(), localPort, remoteIP, remotePort, packetMs,
                            precedence, srtp, payload);
}

HRESULT CQuenfelTSPWave::Stop(int direction) {
  OVQScope scope(kCategory, "CQuenfelTSPWave::Stop()");
  if (m_pWaveList == nullptr) return E_UNEXPECTED;
  return m_pWaveList->Stop(m_Index, direction);
}

HRESULT CQuenfelTSPWave::GetSystemHandle(int direction, LONG* handle) {
  if (m_pWaveList == nullptr) return E_UNEXPECTED;
  return m_pWaveList->GetSystemHandle(m_Index, direction, handle);
}

HRESULT CQuenfelTSPWave::SilenceDetectionOn(WaveCallKey call, int durationMs) {
  OVQScope scope(kCategory, "CQuenfelTSPWave::SilenceDetectionOn()");
  // Stored before the server is asked, so a report that comes at once already finds its call.
  m_pSilenceCall = call;
  m_SilenceDuration = durationMs;
  if (m_pWaveList == nullptr) return E_UNEXPECTED;
  return m_pWaveList->SilenceDetectionOn(m_Index, durationMs);
}

// The stored call key and duration stay as they are; only the server's detection is switched off.
HRESULT CQuenfelTSPWave::SilenceDetectionOff() {
  OVQScope scope(kCategory, "CQuenfelTSPWave::SilenceDetectionOff()");
  if (m_pWaveList == nullptr) return E_UNEXPECTED;
  return m_pWaveList->SilenceDetectionOff(m_Index);
}

// The call comes from the event and not from m_pSilenceCall, which may by now name a later call.
int CQuenfelTSPWave::WaveStatusEventWorker(int32_t status, WaveCallKey call, DWORD tickCount) {
  OVQScope scope(kCategory, "CQuenfelTSPWave::WaveStatusEventWorker()");
  if (status != QWS_SILENCE_ON || m_pWaveList == nullptr) return 0;
  WaveListHost* host = m_pWaveList->Host();
  // The call may have ended since the report: the host reaches it only while it lives.
  if (host == nullptr || call == 0) return 0;
  // An exception from the host is traced and stopped here, so it doesn't reach the worker that
  // called.
  try {
    if (!host->SilenceDetectEvent(call, tickCount)) scope.Trace(1, "the call of the silence report has gone");
  } catch (...) {
    scope.Error("call->SilenceDetectEvent.");
  }
  return 0;
}

uint64_t CQuenfelTSPWave::GetAddrPort(bool sendPort) const {
  // Held in 64 bits so that the shift keeps the port: port 0x8C13 with address 0x0100007F gives
  // 0x00008C130100007F.
  const uint64_t port = sendPort ? m_XmitPort : m_RecvPort;
  return port << 32 | GetLocalIP();
}

uint32_t CQuenfelTSPWave::GetLocalIP() const { return m_pWaveList != nullptr ? m_pWaveList->GetLocalIP() : 0; }
