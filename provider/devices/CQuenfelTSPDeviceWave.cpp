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

DeviceWaveChannel& CQuenfelTSPDevice::WaveChannel() {
  DeviceWaveChannel* channel = m_WaveChannel.load(std::memory_order_acquire);
  if (channel != nullptr) return *channel;
  auto made = std::make_unique<DeviceWaveChannel>();
  // Two first uses race to one channel: the loser's is dropped unused.
  if (m_WaveChannel.compare_exchange_strong(channel, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *channel;
}

void CQuenfelTSPDevice::UnReserveWaveChannel() {
  if (DeviceWaveChannel* channel = m_WaveChannel.load(std::memory_order_acquire)) channel->UnReserve();
}

bool CQuenfelTSPDevice::WaveChannelAssociated() const {
  const DeviceWaveChannel* channel = m_WaveChannel.load(std::memory_order_acquire);
  return channel != nullptr && channel->IsAssociated();
}

bool CQuenfelTSPDevice::WaveSystemId(DWORD direction, DWORD* id) const {
  const DeviceWaveChannel* channel = m_WaveChannel.load(std::memory_order_acquire);
  return channel != nullptr && channel->GetSystemId(direction, id);
}

DWORD CQuenfelTSPDevice::ReserveWaveChannel() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReserveWaveChannel() [%s]", m_DeviceName);
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  if (WaveChannel().Reserve(provider ? provider->GetWaveList() : nullptr, this) != 0) {
    // What a person setting up CTI-port audio needs to hear: which setting decides.
    scope.Error("No wave channel for this CTI port: the media driver setting WaveDriver is legacy (the wave "
                "path). Check that halvo-kestrav runs with cards configured, that the wave server is registered "
                "and that this instance's NumWaveDevices (halvo-config --instance N set NumWaveDevices=...) is at "
                "least the number of CTI ports it opens; or carry CTI-port audio on the media library with "
                "halvo-config driver WaveDriver=new");
    return DWORD(-1);
  }
  std::lock_guard<std::mutex> guard(m_MediaLock);
  DeviceMedia& held = Media();
  std::memcpy(held.caps, kWaveCaps, sizeof kWaveCaps);
  held.capCount = DWORD(std::size(kWaveCaps));
  for (DWORD i = 0; i < held.capCount; ++i) {
    scope.Trace(kLevelDetailed, "i=%u: MediaPayload = 0x%x MaxFramesPerPacket = 0x%x  G723BitRate = 0x%x", i,
                held.caps[i].dwPayloadCapability, held.caps[i].dwMaxFramesPerPacket, held.caps[i].dwBitRate);
  }
  return 0;
}

bool CQuenfelTSPDevice::WaveOpenMedia(DeviceOpenMedia* media) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::WaveOpenMedia() [%s]", m_DeviceName);
  uint32_t address = 0, port = 0;
  if (!WaveChannel().GetRecvAddrPort(&address, &port)) {
    scope.Error("No media channel associated with the device");
    return false;
  }
  std::lock_guard<std::mutex> guard(m_MediaLock);
  DeviceMedia& held = Media();
  held.userIP = address;
  held.userRecvPort = port;
  scope.Trace(kLevelDetailed, "Old WD: rtpDestination - {0x%08X, 0x%08X}", held.userIP, held.userRecvPort);
  *media = DeviceOpenMedia{};
  media->ipAddress = held.userIP;
  media->recvPort = held.userRecvPort;
  media->capCount = held.capCount;
  media->caps = held.caps;
  media->addressingMode = 0;  // the wave path is IPv4 only
  return true;
}

int32_t CQuenfelTSPDevice::WaveMediaStart(DWORD direction, const sRTPInfo2& srtp) {
  static_assert(sizeof(sRTPInfo) == sizeof(sRTPInfo2), "one 40-byte SRTP record on both paths");
  sRTPInfo record{};
  std::memcpy(&record, &srtp, sizeof record);
  const int32_t result = WaveChannel().StartPrepared(direction, record);
  halvo::SecureWipe(&record, sizeof record);
  return result;
}

bool CQuenfelTSPDevice::WaveStartsWithoutKey() const {
  if (!OnWavePath()) return false;
  std::lock_guard<std::mutex> guard(m_DataLock);
  return m_SrtpAlgorithmIds.empty();
}

LONG CQuenfelTSPDevice::GetAssociatedWaveSystemHandle(DWORD direction) const {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::GetAssociatedWaveSystemHandle()");
  DWORD id = 0;
  if (!WaveChannelAssociated()) {
    scope.Error("m_AssociatedWaveIndex is WAVELIST_NOT_ASSIGNED");
    return -1;
  }
  return WaveSystemId(direction, &id) ? LONG(id) : -1;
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
  } else if (!WaveChannelAssociated()) {
    scope.Error("m_AssociatedWaveIndex is WAVELIST_NOT_ASSIGNED");
    result = LINEERR_OPERATIONUNAVAIL;
  } else {
    // The server's failure is a COM result, which TAPI would misread.
    result = WaveChannel().SilenceDetectionOn(call, duration) < 0 ? LINEERR_OPERATIONFAILED : 0;
  }
  if (result != 0) m_SilenceDetecting = false;
  return result;
}

LONG CQuenfelTSPDevice::SilenceDetectionOff() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SilenceDetectionOff() [0x%08X]", GetCtiDeviceHandle().deviceId);
  m_SilenceDetecting = false;
  if (GetWaveDriverType() == 1) return MediaSilenceOff();
  if (!WaveChannelAssociated()) return LINEERR_OPERATIONUNAVAIL;
  return WaveChannel().SilenceDetectionOff() < 0 ? LINEERR_OPERATIONFAILED : 0;
}
