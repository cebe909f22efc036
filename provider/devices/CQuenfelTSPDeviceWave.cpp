// The device on the legacy wave path: the wave channel it holds for a CTI
// port whose audio runs through the wave driver's units, what an open
// registers from it, the starts of its directions, and the silence
// detection its lines ask for a call.
#include <cstring>
#include <iterator>

#include "platform/memory/SecureWipe.h"
#include "platform/tapi/LineErr.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using halvo::devices::DeviceOpenMedia;

namespace {

// The wave path streams G.711 only: mu-law and A-law, 240 ms at most per packet.
constexpr CtiMediaCapabilityStructure kWaveCaps[] = {{4, 240, 0}, {2, 240, 0}};

}  // namespace

bool CQuenfelTSPDevice::OnWavePath() { return GetWaveDriverType() != 1; }

DWORD CQuenfelTSPDevice::ReserveWaveChannel() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReserveWaveChannel() [%s]", m_DeviceName);
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  if (m_WaveChannel.Reserve(provider ? provider->GetWaveList() : nullptr, this) != 0) return DWORD(-1);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  std::memcpy(m_MediaCaps, kWaveCaps, sizeof kWaveCaps);
  m_MediaCapCount = DWORD(std::size(kWaveCaps));
  for (DWORD i = 0; i < m_MediaCapCount; ++i) {
    scope.Trace(kLevelDetailed, "i=%u: MediaPayload = 0x%x MaxFramesPerPacket = 0x%x  G723BitRate = 0x%x", i,
                m_MediaCaps[i].dwPayloadCapability, m_MediaCaps[i].dwMaxFramesPerPacket, m_MediaCaps[i].dwBitRate);
  }
  return 0;
}

bool CQuenfelTSPDevice::WaveOpenMedia(DeviceOpenMedia* media) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::WaveOpenMedia() [%s]", m_DeviceName);
  uint32_t address = 0, port = 0;
  if (!m_WaveChannel.GetRecvAddrPort(&address, &port)) {
    scope.Error("No media channel associated with the device");
    return false;
  }
  std::lock_guard<std::mutex> guard(m_MediaLock);
  m_UserIP = address;
  m_UserRecvPort = port;
  scope.Trace(kLevelDetailed, "Old WD: rtpDestination - {0x%08X, 0x%08X}", m_UserIP, m_UserRecvPort);
  *media = DeviceOpenMedia{};
  media->ipAddress = m_UserIP;
  media->recvPort = m_UserRecvPort;
  media->capCount = m_MediaCapCount;
  media->caps = m_MediaCaps;
  media->addressingMode = 0;  // the wave path is IPv4 only
  return true;
}

int32_t CQuenfelTSPDevice::WaveMediaStart(DWORD direction, const sRTPInfo2& srtp) {
  static_assert(sizeof(sRTPInfo) == sizeof(sRTPInfo2), "one 40-byte SRTP record on both paths");
  sRTPInfo record{};
  std::memcpy(&record, &srtp, sizeof record);
  const int32_t result = m_WaveChannel.StartPrepared(direction, record);
  halvo::SecureWipe(&record, sizeof record);
  return result;
}

bool CQuenfelTSPDevice::WaveStartsWithoutKey() const {
  if (!OnWavePath()) return false;
  std::lock_guard<std::mutex> guard(m_SrtpIdsLock);
  return m_SrtpAlgorithmIds.empty();
}

LONG CQuenfelTSPDevice::GetAssociatedWaveSystemHandle(DWORD direction) const {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::GetAssociatedWaveSystemHandle()");
  DWORD id = 0;
  if (!m_WaveChannel.IsAssociated()) {
    scope.Error("m_AssociatedWaveIndex is WAVELIST_NOT_ASSIGNED");
    return -1;
  }
  return m_WaveChannel.GetSystemId(direction, &id) ? LONG(id) : -1;
}

LONG CQuenfelTSPDevice::SilenceDetectionOn(uintptr_t call, DWORD durationMs) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SilenceDetectionOn() [0x%08X]", GetCtiDeviceHandle().deviceId);
  // Taken before the media path is asked, so that two requests never both
  // start; given back when the path refuses, or every later request would
  // be refused until a switch-off.
  if (m_SilenceDetecting.exchange(true)) {
    scope.Trace(kLevelDetailed, "Already detecting silence.");
    return LINEERR_RESOURCEUNAVAIL;
  }
  const int32_t duration = int32_t(durationMs > 0x7FFFFFFF ? 0x7FFFFFFF : durationMs);
  LONG result = 0;
  if (GetWaveDriverType() == 1) {
    result = MediaSilenceOn(call, duration);
  } else if (!m_WaveChannel.IsAssociated()) {
    scope.Error("m_AssociatedWaveIndex is WAVELIST_NOT_ASSIGNED");
    result = LINEERR_OPERATIONUNAVAIL;
  } else {
    // The server's failure is a COM result, which TAPI would misread.
    result = m_WaveChannel.SilenceDetectionOn(call, duration) < 0 ? LINEERR_OPERATIONFAILED : 0;
  }
  if (result != 0) m_SilenceDetecting = false;
  return result;
}

LONG CQuenfelTSPDevice::SilenceDetectionOff() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SilenceDetectionOff() [0x%08X]", GetCtiDeviceHandle().deviceId);
  m_SilenceDetecting = false;
  if (GetWaveDriverType() == 1) return MediaSilenceOff();
  if (!m_WaveChannel.IsAssociated()) return LINEERR_OPERATIONUNAVAIL;
  return m_WaveChannel.SilenceDetectionOff() < 0 ? LINEERR_OPERATIONFAILED : 0;
}
