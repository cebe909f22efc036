// The device's media channel on the media-library path: reserving it for a
// CTI port whose media the provider terminates, the receive addresses and
// capabilities an open registers, and the CTI media and key events that
// write each call's directions into it.
#include <algorithm>
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "platform/memory/SecureWipe.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/media/MediaMgr.h"
#include "provider/media/SrtpRecord.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

constexpr DWORD kIdAlreadyRegistered = 18101;
// CTI directions of MediaStartEvent and MediaStopEvent.
constexpr DWORD kCtiReception = 0;
constexpr DWORD kCtiTransmission = 1;
// Media notification types of the lines' applications.
constexpr DWORD kNoticeStartTransmission = 1;
constexpr DWORD kNoticeStopTransmission = 2;
constexpr DWORD kNoticeStartReception = 3;
constexpr DWORD kNoticeStopReception = 4;
constexpr DWORD kNoticeStartTransmissionV6 = 17;
constexpr DWORD kNoticeStartReceptionV6 = 18;

DWORD TransmissionWord(const CtiStartTransmissionData& e) {
  return kNoticeStartTransmission | (e.dwCompressionType & 0xFF) << 8 | (e.bUseSilenceCancellation & 1) << 16 |
         (e.dwBitRate & 1) << 17 | DWORD(e.dwMaxFramesPerPacket & 0xFF) << 18 | (e.dwPrecedenceValue & 0x3F) << 26;
}

DWORD ReceptionWord(const CtiStartReceptionData& e) {
  return kNoticeStartReception | (e.dwCompressionType & 0xFF) << 8 | (e.bUseEchoCancellation & 1) << 16 |
         (e.dwBitRate & 1) << 17;
}

}  // namespace

CHalvoTSP_MediaMgr* CQuenfelTSPDevice::MediaManager() const {
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  return provider ? provider->GetMediaMgr() : nullptr;
}

DWORD CQuenfelTSPDevice::ReserveMediaChannel(DWORD addrMode) {
  if (OnWavePath()) return ReserveWaveChannel();
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReserveMediaChannel() [%s]", m_DeviceName);
  CHalvoTSP_MediaMgr* manager = MediaManager();
  if (!manager || !manager->IsInitialized()) {
    scope.Error("No media plane: the media library did not start");
    return DWORD(-1);
  }
  // The channel id is the TAPI phone id: a device TAPI has not numbered yet
  // would register an id that belongs to nobody.
  if (!HasTapiDeviceID()) {
    scope.Error("Device has no TAPI phone device id yet: no media channel");
    return DWORD(-1);
  }
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (m_MediaChannel.GetMediaChannelId() != INVALID_MEDIA_CHANNEL_ID) {
    scope.Error("Integrity check failed: media channel still held; given back first");
    m_MediaChannel.FreeMediaEndPoint();
  }
  m_MediaChannel.Init(manager);
  const int result = m_MediaChannel.AllocateMediaEndPoint(GetTapiDeviceID(), addrMode);
  if (result != 0) {
    scope.Error("Unable to allocate media endpoint for device [0x%08X] - Error : [%u]", GetPermDeviceID(),
                unsigned(result));
    return result == int(kIdAlreadyRegistered) ? kIdAlreadyRegistered : DWORD(-1);
  }
  m_MediaCapCount = m_MediaChannel.GetMediaCaps(m_MediaCaps, kMaxMediaCaps);
  return 0;
}

void CQuenfelTSPDevice::UnReserveMediaChannel() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::UnReserveMediaChannel() [%s]", m_DeviceName);
  m_WaveChannel.UnReserve();
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (m_MediaChannel.GetMediaChannelId() != INVALID_MEDIA_CHANNEL_ID) m_MediaChannel.FreeMediaEndPoint();
  m_UserIP = 0;
  m_UserRecvPort = 0;
  std::memset(m_UserIpv6IP, 0, sizeof m_UserIpv6IP);
  m_UserIpv6RecvPort = 0;
}

bool CQuenfelTSPDevice::IsMediaChannelAssociated() const {
  if (OnWavePath()) return m_WaveChannel.IsAssociated();
  std::lock_guard<std::mutex> guard(m_MediaLock);
  return m_MediaChannel.GetMediaChannelId() != INVALID_MEDIA_CHANNEL_ID;
}

DWORD CQuenfelTSPDevice::GetMediaChannelAddressingMode() const {
  if (OnWavePath()) return DWORD(m_WaveChannel.IsAssociated() ? kMediaAddrIPv4 : kMediaAddrNone);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (m_MediaChannel.GetMediaChannelId() == INVALID_MEDIA_CHANNEL_ID) return DWORD(kMediaAddrNone);
  return DWORD(m_MediaChannel.GetAddressingMode());
}

bool CQuenfelTSPDevice::GetMediaChannelSystemId(DWORD direction, DWORD* id) const {
  if (OnWavePath()) return id && m_WaveChannel.GetSystemId(direction, id);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  const uint32_t channel = m_MediaChannel.GetMediaChannelId();
  if (channel == INVALID_MEDIA_CHANNEL_ID || !id) return false;
  *id = channel;
  return true;
}

bool CQuenfelTSPDevice::ProviderOpenMedia(DeviceOpenMedia* media) {
  if (OnWavePath()) return WaveOpenMedia(media);
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ProviderOpenMedia() [%s]", m_DeviceName);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (m_MediaChannel.GetMediaChannelId() == INVALID_MEDIA_CHANNEL_ID) return false;
  const int32_t mode = m_MediaChannel.GetAddressingMode();
  DWORD openMode = m_IPAddressingMode.load();
  if (mode < kMediaAddrIPv4 || mode > kMediaAddrBoth) {
    scope.Trace(kLevelDetailed, "Invalid media channel addressing mode - %u.", unsigned(mode));
  } else {
    openMode = DWORD(mode);
    if (mode == kMediaAddrIPv6 || mode == kMediaAddrBoth) {
      MediaAddrPortV6 v6;
      m_MediaChannel.GetRecvAddrPort(&v6);
      std::memcpy(m_UserIpv6IP, v6.address, sizeof m_UserIpv6IP);
      m_UserIpv6RecvPort = v6.port;
    }
    if (mode == kMediaAddrIPv4 || mode == kMediaAddrBoth) {
      uint32_t v4[2] = {};
      m_MediaChannel.GetRecvAddrPort(v4);
      m_UserIP = v4[0];
      m_UserRecvPort = v4[1];
      scope.Trace(kLevelDetailed, "rtpDestination - {0x%08X, 0x%08X}", m_UserIP, m_UserRecvPort);
    }
  }
  scope.Trace(kLevelDetailed, "addressing mode; [%u]", unsigned(openMode));
  media->ipAddress = m_UserIP;
  media->recvPort = m_UserRecvPort;
  media->capCount = m_MediaCapCount;
  media->caps = m_MediaCaps;
  media->addressingMode = openMode;
  media->ipv6Address = openMode != 0 ? m_UserIpv6IP : nullptr;
  media->ipv6RecvPort = m_UserIpv6RecvPort;
  return true;
}

int32_t CQuenfelTSPDevice::MediaStartEvent(DWORD direction, const sRTPInfo2& srtp) {
  if (OnWavePath()) return WaveMediaStart(direction, srtp);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  return m_MediaChannel.UpdateMediaEndPointSRTPData(direction == kCtiTransmission ? kMediaDirTransmit : kMediaDirReceive,
                                                    &srtp);
}

int32_t CQuenfelTSPDevice::MediaStartWithKey(DWORD direction, SRTPKeyInfo key) {
  sRTPInfo2 record{};
  FillMediaSrtpRecord(key, &record);
  const int32_t result = MediaStartEvent(direction, record);
  halvo::SecureWipe(&key, sizeof key);
  halvo::SecureWipe(&record, sizeof record);
  return result;
}

int32_t CQuenfelTSPDevice::MediaStopEvent(DWORD direction) {
  if (OnWavePath()) return m_WaveChannel.Stop(direction);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  return m_MediaChannel.ClearMediaEndPointData(direction == kCtiTransmission ? kMediaDirTransmit : kMediaDirReceive);
}

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPDevice::MediaEventWalk(const CtiCallHandle& handle, DWORD kind, DWORD word,
                                                                   DWORD p2, DWORD p3, DWORD ipv6Mode) {
  std::shared_ptr<CQuenfelTSPCall> found;
  for (const auto& [id, line] : CopyLines()) {
    (void)id;
    if (!line || !line->IsOpen()) continue;
    std::shared_ptr<CQuenfelTSPCall> call = line->FindCallBySCMHandle(handle);
    if (!found && call) {
      found = call;
      switch (kind) {
        case kNoticeStartTransmission: call->SetStartTransmissionEvtFlag(true); break;
        case kNoticeStartReception: call->SetStartReceptionEvtFlag(true); break;
        case kNoticeStopTransmission: {
          static const uint8_t kNone[16] = {};
          call->SetStartTransmissionEvtFlag(false);
          call->SetCallTransmissionKeyEvtFlag(false);
          call->SetTransmissionIPv6Address(kNone);
          break;
        }
        case kNoticeStopReception: {
          static const uint8_t kNone[16] = {};
          call->SetStartReceptionEvtFlag(false);
          call->SetCallReceptionKeyEvtFlag(false);
          call->SetReceptionIPv6Address(kNone);
          break;
        }
        default: break;
      }
    }
    if (!line->IsMediaStreamEventEnabled()) continue;
    const DWORD version = line->GetExtVersion() & 0x3FFFFFFF;
    const bool start = kind == kNoticeStartTransmission || kind == kNoticeStartReception;
    if (version >= 0x40000) {
      if (start && version >= 0x90000 && call) {
        line->FireCallDevSpecific(handle, kind == kNoticeStartTransmission ? kNoticeStartTransmissionV6
                                                                            : kNoticeStartReceptionV6,
                                  ipv6Mode, 0);
      }
      line->FireCallDevSpecific(handle, word, p2, p3);
    } else {
      line->FireDevSpecific(version < 0x20000 ? kind : word, p2, p3);
    }
  }
  return found;
}

int32_t CQuenfelTSPDevice::StartTransmissionEvent(const CtiStartTransmissionData& e) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::StartTransmissionEvent() device id=0x%08X",
                 e.deviceHandle.deviceId);
  scope.Trace(kLevelDetailed, "IpAddr=0x%08X RtpPortNumber=0x%08X MillisecondPacketSize=0x%08X", e.ipAddr,
              e.rtpPortNumber, e.dwMillisecondPacketSize);
  const bool associated = IsMediaChannelAssociated();
  if (associated && OnWavePath()) {
    m_WaveChannel.Prepare(kCtiTransmission, e.ipAddr, e.rtpPortNumber, e.dwMillisecondPacketSize,
                          e.dwPrecedenceValue, e.dwCompressionType);
  } else if (associated) {
    // One write for the device, whatever number of its lines are open.
    std::lock_guard<std::mutex> guard(m_MediaLock);
    m_MediaChannel.UpdateMediaEndPointInfo(kMediaDirTransmit, e.ipAddr, e.ipv6Address, uint16_t(e.rtpPortNumber),
                                           e.dwIPv6AddressMode, e.dwCompressionType, e.dwMillisecondPacketSize,
                                           e.dwPrecedenceValue);
  }
  const std::shared_ptr<CQuenfelTSPCall> call =
      MediaEventWalk(e.CallHandle, kNoticeStartTransmission, TransmissionWord(e), e.ipAddr,
                     (e.rtpPortNumber << 16) | (e.dwMillisecondPacketSize & 0xFFFF), e.dwIPv6AddressMode);
  if (!associated || !call) return 0;
  if (call->GetCallTransmissionKeyEvtFlag()) return MediaStartWithKey(kCtiTransmission, call->GetSRTPinfo(1));
  if (WaveStartsWithoutKey()) return MediaStartEvent(kCtiTransmission, sRTPInfo2{});
  call->SetPendingTransmissionParams(e.ipAddr, e.rtpPortNumber, e.dwMillisecondPacketSize, e.dwPrecedenceValue);
  return 0;
}

int32_t CQuenfelTSPDevice::StartReceptionEvent(const CtiStartReceptionData& e) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::StartReceptionEvent() device id=0x%08X",
                 e.deviceHandle.deviceId);
  scope.Trace(kLevelDetailed, "IpAddr=0x%08X RtpPortNumber=0x%08X MillisecondPacketSize=0x%08X", e.ipAddr,
              e.rtpPortNumber, e.dwMillisecondPacketSize);
  const bool associated = IsMediaChannelAssociated();
  if (associated && OnWavePath()) {
    m_WaveChannel.Prepare(kCtiReception, e.ipAddr, e.rtpPortNumber, e.dwMillisecondPacketSize, 0,
                          e.dwCompressionType);
  } else if (associated) {
    std::lock_guard<std::mutex> guard(m_MediaLock);
    m_MediaChannel.UpdateMediaEndPointInfo(kMediaDirReceive, e.ipAddr, e.ipv6Address, uint16_t(e.rtpPortNumber),
                                           e.dwIPv6AddressMode, e.dwCompressionType, e.dwMillisecondPacketSize, 0);
  }
  const std::shared_ptr<CQuenfelTSPCall> call =
      MediaEventWalk(e.CallHandle, kNoticeStartReception, ReceptionWord(e), e.ipAddr,
                     (e.rtpPortNumber << 16) | (e.dwMillisecondPacketSize & 0xFFFF), e.dwIPv6AddressMode);
  if (!associated || !call) return 0;
  if (call->GetCallReceptionKeyEvtFlag()) return MediaStartWithKey(kCtiReception, call->GetSRTPinfo(2));
  if (WaveStartsWithoutKey()) return MediaStartEvent(kCtiReception, sRTPInfo2{});
  call->SetPendingReceptionParams(e.ipAddr, e.rtpPortNumber, e.dwMillisecondPacketSize);
  return 0;
}

int32_t CQuenfelTSPDevice::StopTransmissionEvent(const CtiStopMediaData& e) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::StopTransmissionEvent() device id=0x%08X",
                 e.deviceHandle.deviceId);
  MediaEventWalk(e.CallHandle, kNoticeStopTransmission, kNoticeStopTransmission, 0, 0, 0);
  return IsMediaChannelAssociated() ? MediaStopEvent(kCtiTransmission) : 0;
}

int32_t CQuenfelTSPDevice::StopReceptionEvent(const CtiStopMediaData& e) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::StopReceptionEvent() device id=0x%08X",
                 e.deviceHandle.deviceId);
  MediaEventWalk(e.CallHandle, kNoticeStopReception, kNoticeStopReception, 0, 0, 0);
  return IsMediaChannelAssociated() ? MediaStopEvent(kCtiReception) : 0;
}

int32_t CQuenfelTSPDevice::CallKeyEvent(const CtiCallKeyEventData& e, bool transmission) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::%s() device id=0x%08X",
                 transmission ? "CallTransmissionKeyEvent" : "CallReceptionKeyEvent", e.deviceHandle.deviceId);
  std::shared_ptr<CQuenfelTSPCall> found;
  for (const auto& [id, line] : CopyLines()) {
    (void)id;
    if (!line || !line->IsOpen()) continue;
    if ((found = line->FindCallBySCMHandle(e.CallHandle))) break;
  }
  if (!found) {
    scope.Trace(kLevelDetailed, "call not found on the device's open lines");
    return 0;
  }
  SRTPKeyInfo key = e.keyInfo;
  key.rtpType = transmission ? 1 : 2;
  found->SetSRTPinfo(key);
  bool started = false;
  if (transmission) {
    found->SetCallTransmissionKeyEvtFlag(true);
    started = found->GetStartTransmissionEvtFlag();
  } else {
    found->SetCallReceptionKeyEvtFlag(true);
    started = found->GetStartReceptionEvtFlag();
  }
  int32_t result = 0;
  // The start event came first: the key completes the direction.
  if (started && IsMediaChannelAssociated()) result = MediaStartWithKey(transmission ? kCtiTransmission : kCtiReception, key);
  halvo::SecureWipe(&key, sizeof key);
  return result;
}

DWORD CQuenfelTSPDevice::DelayedOpen(CQuenfelTSPLine* line) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DelayedOpen() [%s]", m_DeviceName);
  if (IsCtiDeviceHandleValid()) {
    if (line) line->OpenPostDeviceOpen();
    return 0;
  }
  scope.Trace(kLevelDetailed, "Do device open now");
  if (m_UserRTPControl.load()) {
    scope.Trace(kLevelDetailed, "Not Supported for Device registered with Legacy Wave Driver");
    return DWORD(LINEERR_OPERATIONUNAVAIL);
  }
  // Early offer is there on the media-library path only.
  if (m_EarlyOffer.load() && OnWavePath()) {
    scope.Trace(kLevelDetailed, "Early Offer Feature is not Supported for Device registered with Legacy Wave Driver");
    return DWORD(LINEERR_OPERATIONUNAVAIL);
  }
  const DWORD mediaTermination = m_EarlyOffer.load() ? 5 : 1;
  const DWORD reserved = ReserveMediaChannel(m_IPAddressingMode.load());
  if (reserved != 0) {
    scope.Error("Unable to reserve media channel for device.");
    return reserved == kIdAlreadyRegistered ? reserved : DWORD(LINEERR_RESOURCEUNAVAIL);
  }
  DeviceOpenMedia media;
  ProviderOpenMedia(&media);
  BYTE filter[31];
  BuildDeviceEventFilter(filter, false);
  m_CtiOpenMode = kOpenModeFirstParty;
  const DWORD result = SendOpenRequest(kOpenModeFirstParty, filter, mediaTermination, media);
  m_MediaTerminationType = mediaTermination;
  if (result != 0) {
    UnReserveMediaChannel();
    scope.Error("m_DeviceList->OpenDevice() failed with error 0x%08X", result);
    switch (result) {
      case 0x8CCC0098: case 0x8CCC00A2: case 0x8CCC00A3: case 0x8CCC00A4: case 0x8CCC00D4: case 0x8CCC00DE:
      case 0x8CCC0116: case 0x8CCC0117:
        return result;
      default: return DWORD(LINEERR_OPERATIONFAILED);
    }
  }
  SendInService();
  scope.Trace(kLevelDetailed, "After OpenDevice() device id is 0x%08X", GetCtiDeviceHandle().deviceId);
  if (line) line->OpenPostDeviceOpen();
  return 0;
}

LONG CQuenfelTSPDevice::SetSRTPAlgorithmIDs(DWORD count, const DWORD* ids) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SetSRTPAlgorithmIDs() [%s]", m_DeviceName);
  constexpr DWORD kMaxIds = 64;
  if (count != 0 && !ids) return LINEERR_OPERATIONFAILED;
  std::lock_guard<std::mutex> guard(m_SrtpIdsLock);
  if (IsCtiDeviceHandleValid()) {
    scope.Trace(kLevelDetailed, "Device is already open");
    const bool same = count == m_SrtpAlgorithmIds.size() && std::equal(ids, ids + count, m_SrtpAlgorithmIds.begin());
    return same ? 0 : LINEERR_OPERATIONFAILED;
  }
  scope.Trace(kLevelDetailed, "Device is not open");
  const DWORD n = count < kMaxIds ? count : kMaxIds;
  m_SrtpAlgorithmIds.assign(ids, ids + n);
  for (DWORD i = 0; i < n; ++i) scope.Trace(kLevelDetailed, "i=%d algorithmid=%d", int(i), int(ids[i]));
  return 0;
}
