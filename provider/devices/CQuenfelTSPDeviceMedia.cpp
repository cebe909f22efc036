// The device's media channel on the media-library path: reserving it for a
// CTI port whose media the provider terminates, the receive addresses and
// capabilities an open registers, and the CTI media and key events that
// write each call's directions into it.
#include <algorithm>
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/memory/SecureWipe.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/LineInputsEpoch.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/MediaResults.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/media/MediaMgr.h"
#include "provider/media/SrtpRecord.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

// CTI directions of MediaStartEvent and MediaStopEvent.
constexpr DWORD kCtiReception = 0;
constexpr DWORD kCtiTransmission = 1;
// In a logical-channel or open-port notice: the application is to send the
// call's RTP address now (its media is its own).
constexpr DWORD kSetRtpNow = 0x100;
// The line's device-specific message flag for the open-port notice.
constexpr DWORD kNotifyOpenMediaPort = 0x800;

// Packs a transmission start into one word above the kind in the low byte: compression in bits 8
// to 15, silence cancellation in bit 16, bit rate in 17, frames per packet in 18 to 25, precedence
// in 26 to 31. Compression 4, silence 1, bit rate 0, 20 frames and precedence 46 give 0xB8510400,
// OR-ed with the kind. Each field is masked first, so an oversized value loses its high bits and
// does not spill into its neighbour.
DWORD TransmissionWord(const CtiStartTransmissionData& e) {
  return kCallDevSpecificStartTransmission | (e.dwCompressionType & 0xFF) << 8 | (e.bUseSilenceCancellation & 1) << 16 |
         (e.dwBitRate & 1) << 17 | DWORD(e.dwMaxFramesPerPacket & 0xFF) << 18 | (e.dwPrecedenceValue & 0x3F) << 26;
}

// Same layout as the transmission word up to bit 17, but bit 16 carries echo cancellation here.
// Frames per packet and precedence are not part of it.
DWORD ReceptionWord(const CtiStartReceptionData& e) {
  return kCallDevSpecificStartReception | (e.dwCompressionType & 0xFF) << 8 | (e.bUseEchoCancellation & 1) << 16 |
         (e.dwBitRate & 1) << 17;
}

}  // namespace

// Null when the device has no list or the list has no provider; callers must test the result.
CHalvoTSP_MediaMgr* CQuenfelTSPDevice::MediaManager() const {
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  return provider ? provider->GetMediaMgr() : nullptr;
}

// Returns 0, kResultMediaIdInUse or DWORD(-1). The open paths hand the in-use code on unchanged
// and turn any other failure into LINEERR_RESOURCEUNAVAIL. A successful reservation is given back
// by UnReserveMediaChannel(), also when the open request after it fails.
DWORD CQuenfelTSPDevice::ReserveMediaChannel(DWORD addrMode) {
  if (OnWavePath()) return ReserveWaveChannel();
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReserveMediaChannel() [%s]", m_DeviceName);
  CHalvoTSP_MediaMgr* manager = MediaManager();
  if (!manager || !manager->IsInitialized()) {
    scope.Error("No media plane: the media library (WaveDriver=new) did not start. Check its port range "
                "(halvo-config driver: UDPPortRangeStart, UDPPortRangeEnd; a range no other program holds) and "
                "RTPDefaultAddr in its registry key (an address of this machine)");
    return DWORD(-1);
  }
  // The channel id is the TAPI phone id: a device TAPI has not numbered yet
  // would register an id that belongs to nobody.
  if (!HasTapiDeviceID()) {
    scope.Error("Device has no TAPI phone device id yet: no media channel");
    return DWORD(-1);
  }
  std::lock_guard<std::mutex> guard(m_MediaLock);
  DeviceMedia& held = Media();
  // A channel id left from an earlier reservation is freed before Init() and the new allocation;
  // otherwise the old endpoint would lose its only holder here.
  if (held.channel.GetMediaChannelId() != INVALID_MEDIA_CHANNEL_ID) {
    scope.Error("Integrity check failed: media channel still held; given back first");
    held.channel.FreeMediaEndPoint();
  }
  held.channel.Init(manager);
  const int result = held.channel.AllocateMediaEndPoint(GetTapiDeviceID(), addrMode);
  if (result != 0) {
    scope.Error("Unable to allocate media endpoint for device [0x%08X] - Error : [%u]", GetPermDeviceID(),
                unsigned(result));
    // Only the in-use code keeps its identity, because callers treat it apart; the library's other
    // error numbers collapse to -1.
    return result == int(kResultMediaIdInUse) ? kResultMediaIdInUse : DWORD(-1);
  }
  // The capabilities are read once, at reservation, and kept with the channel. ProviderOpenMedia()
  // later hands out this stored list without asking the library again.
  held.capCount = held.channel.GetMediaCaps(held.caps, kMaxMediaCaps);
  return 0;
}

// May be called when nothing is reserved: without a media record it returns after the wave path's
// own release, and a channel without an id is not freed again.
void CQuenfelTSPDevice::UnReserveMediaChannel() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::UnReserveMediaChannel() [%s]", m_DeviceName);
  UnReserveWaveChannel();
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (!m_Media) return;
  DeviceMedia& held = *m_Media;
  if (held.channel.GetMediaChannelId() != INVALID_MEDIA_CHANNEL_ID) held.channel.FreeMediaEndPoint();
  // The stored addresses go with the channel. ProviderOpenMedia() refreshes only the address
  // family its mode covers but reports both ports, so an IPv4-only open after an IPv6 one would
  // otherwise carry the old IPv6 port.
  held.userIP = 0;
  held.userRecvPort = 0;
  std::memset(held.userIpv6IP, 0, sizeof held.userIpv6IP);
  held.userIpv6RecvPort = 0;
}

// Takes m_MediaLock, which is not recursive: code that already holds the lock must ask
// MediaChannelHeld() instead.
bool CQuenfelTSPDevice::IsMediaChannelAssociated() const {
  if (OnWavePath()) return WaveChannelAssociated();
  std::lock_guard<std::mutex> guard(m_MediaLock);
  return MediaChannelHeld();
}

// The wave path knows two answers only, IPv4 while its channel is associated and none otherwise;
// the library path reports the mode of the channel itself.
DWORD CQuenfelTSPDevice::GetMediaChannelAddressingMode() const {
  if (OnWavePath()) return DWORD(WaveChannelAssociated() ? kMediaAddrIPv4 : kMediaAddrNone);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (!MediaChannelHeld()) return DWORD(kMediaAddrNone);
  return DWORD(m_Media->channel.GetAddressingMode());
}

// The direction matters on the wave path only: the library channel has one id for both directions.
// On the library path a false result leaves *id unwritten.
bool CQuenfelTSPDevice::GetMediaChannelSystemId(DWORD direction, DWORD* id) const {
  if (OnWavePath()) return id && WaveSystemId(direction, id);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (!MediaChannelHeld() || !id) return false;
  *id = m_Media->channel.GetMediaChannelId();
  return true;
}

// Fills the registration data of an open from the held channel, and returns false with media
// untouched when there is none. The caps and IPv6 pointers lead into the device's own record and
// are read after the lock is released, so the record must stay in place until the open request has
// been sent.
bool CQuenfelTSPDevice::ProviderOpenMedia(DeviceOpenMedia* media) {
  if (OnWavePath()) return WaveOpenMedia(media);
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ProviderOpenMedia() [%s]", m_DeviceName);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (!MediaChannelHeld()) return false;
  DeviceMedia& held = *m_Media;
  const int32_t mode = held.channel.GetAddressingMode();
  // The configured mode is only the fallback. A valid mode reported by the channel replaces it;
  // with an invalid one no address is refreshed and the stored values go out as they are.
  DWORD openMode = m_IPAddressingMode.load();
  if (mode < kMediaAddrIPv4 || mode > kMediaAddrBoth) {
    scope.Trace(kLevelDetailed, "Invalid media channel addressing mode - %u.", unsigned(mode));
  } else {
    openMode = DWORD(mode);
    if (mode == kMediaAddrIPv6 || mode == kMediaAddrBoth) {
      MediaAddrPortV6 v6;
      held.channel.GetRecvAddrPort(&v6);
      std::memcpy(held.userIpv6IP, v6.address, sizeof held.userIpv6IP);
      held.userIpv6RecvPort = v6.port;
    }
    if (mode == kMediaAddrIPv4 || mode == kMediaAddrBoth) {
      // The library fills the pair as address first, port second.
      uint32_t v4[2] = {};
      held.channel.GetRecvAddrPort(v4);
      held.userIP = v4[0];
      held.userRecvPort = v4[1];
      scope.Trace(kLevelDetailed, "rtpDestination - {0x%08X, 0x%08X}", held.userIP, held.userRecvPort);
    }
  }
  scope.Trace(kLevelDetailed, "addressing mode; [%u]", unsigned(openMode));
  media->ipAddress = held.userIP;
  media->recvPort = held.userRecvPort;
  media->capCount = held.capCount;
  media->caps = held.caps;
  media->addressingMode = openMode;
  // The pointer depends on the mode being non-zero, not on IPv6 being in use, so an IPv4 open
  // carries it too. SendOpenRequest() uses the same test to choose the OpenDevice() call that
  // takes an IPv6 address.
  media->ipv6Address = openMode != 0 ? held.userIpv6IP : nullptr;
  media->ipv6RecvPort = held.userIpv6RecvPort;
  return true;
}

// Hands the key record of one direction to the channel. It takes m_MediaLock itself, so callers
// must have released it. On the library path, any direction other than kCtiTransmission counts as
// receive.
int32_t CQuenfelTSPDevice::MediaStartEvent(DWORD direction, const sRTPInfo2& srtp) {
  if (OnWavePath()) return WaveMediaStart(direction, srtp);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  const int32_t dir = direction == kCtiTransmission ? kMediaDirTransmit : kMediaDirReceive;
  return Media().channel.UpdateMediaEndPointSRTPData(dir, &srtp);
}

// Takes the key by value so that it can wipe its own copy and the record built from it, whatever
// the start returned. The caller's copy is still the caller's to wipe, as CallKeyEvent() does.
int32_t CQuenfelTSPDevice::MediaStartWithKey(DWORD direction, SRTPKeyInfo key) {
  sRTPInfo2 record{};
  FillMediaSrtpRecord(key, &record);
  const int32_t result = MediaStartEvent(direction, record);
  halvo::SecureWipe(&key, sizeof key);
  halvo::SecureWipe(&record, sizeof record);
  return result;
}

// Without a held channel the answer is LINEERR_OPERATIONUNAVAIL; a channel that refuses gives
// LINEERR_OPERATIONFAILED.
LONG CQuenfelTSPDevice::MediaSilenceOn(uintptr_t call, int32_t durationMs) {
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (!MediaChannelHeld()) return LINEERR_OPERATIONUNAVAIL;
  // The library's own error numbers mean nothing to TAPI.
  return m_Media->channel.SilenceDetectionOn(call, durationMs, 0) == 0 ? 0 : LINEERR_OPERATIONFAILED;
}

// Maps its results in the same way as MediaSilenceOn().
LONG CQuenfelTSPDevice::MediaSilenceOff() {
  std::lock_guard<std::mutex> guard(m_MediaLock);
  if (!MediaChannelHeld()) return LINEERR_OPERATIONUNAVAIL;
  return m_Media->channel.SilenceDetectionOff() == 0 ? 0 : LINEERR_OPERATIONFAILED;
}

// Clears one direction and leaves the other running; the channel itself stays reserved until
// UnReserveMediaChannel().
int32_t CQuenfelTSPDevice::MediaStopEvent(DWORD direction) {
  if (OnWavePath()) return WaveChannel().Stop(direction);
  std::lock_guard<std::mutex> guard(m_MediaLock);
  return Media().channel.ClearMediaEndPointData(direction == kCtiTransmission ? kMediaDirTransmit : kMediaDirReceive);
}

// What one media event tells the device's lines and calls.
struct CQuenfelTSPDevice::MediaNotice {
  // Selects the call's bookkeeping and the direction. For a start it differs from word, which adds
  // the packed stream fields; for a stop the two are equal.
  DWORD kind = 0;                              // kNotice... of the event
  DWORD word = 0, p2 = 0, p3 = 0;              // the notification's parameters
  // Null marks a stop. It points into the caller's event, so a notice must not outlive the
  // handling of that event.
  const CtiMediaStreamData* stream = nullptr;  // a start: what starts
  DWORD precedence = 0;                        // a transmission start: the call's DSCP
};

namespace {

bool IsTransmission(DWORD kind) { return kind == kCallDevSpecificStartTransmission || kind == kCallDevSpecificStopTransmission; }

// The media bookkeeping of the first call the walk finds.
void MarkCallMedia(CQuenfelTSPCall& call, DWORD kind) {
  static const uint8_t kNone[16] = {};
  switch (kind) {
    case kCallDevSpecificStartTransmission: call.SetStartTransmissionEvtFlag(true); break;
    case kCallDevSpecificStartReception: call.SetStartReceptionEvtFlag(true); break;
    // A stop drops the key flag along with the start flag. If the key flag stayed set, the next
    // start would be completed at once with the key of the stream that just ended.
    case kCallDevSpecificStopTransmission:
      call.SetStartTransmissionEvtFlag(false);
      call.SetCallTransmissionKeyEvtFlag(false);
      call.SetTransmissionIPv6Address(kNone);
      break;
    case kCallDevSpecificStopReception:
      call.SetStartReceptionEvtFlag(false);
      call.SetCallReceptionKeyEvtFlag(false);
      call.SetReceptionIPv6Address(kNone);
      break;
    default: break;
  }
}

}  // namespace

// Tells every open line about one start or stop and returns the first call found, or null. It does
// not end at that call: later lines have applications of their own to notify.
std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPDevice::MediaEventWalk(const CtiCallHandle& handle, const MediaNotice& n) {
  std::shared_ptr<CQuenfelTSPCall> found;
  const bool start = n.stream != nullptr;
  const bool transmission = IsTransmission(n.kind);
  for (const auto& [id, line] : CopyLines()) {
    (void)id;
    if (!line || !line->IsOpen()) continue;
    // A media event names the server's call: another server's call with the
    // same leg id is not it.
    std::shared_ptr<CQuenfelTSPCall> call = line->FindCallOfServer(handle);
    // Only the first call gets the start and key flags. CallKeyEvent() also takes the first call
    // it finds as the one whose flags decide whether a direction is complete.
    if (!found && call) {
      found = call;
      MarkCallMedia(*call, n.kind);
    }
    const DWORD version = line->GetExtVersion() & kExtVersionMask;
    if (line->IsMediaStreamEventEnabled()) {
      // From 4.0 a line hears the event only with its call. Below that it is a line-level message
      // sent even when the line has no such call, with the bare kind below 2.0 and the packed word
      // from 2.0 on. A 9.0 line with the call gets two messages for a start, the IPv6 one first.
      if (version >= kExtVersion4_0) {
        if (start && version >= kExtVersion9_0 && call) {
          // The address is stored in the call before the message is fired, as the message carries
          // only the address mode.
          if (transmission) {
            call->SetTransmissionIPv6Address(n.stream->ipv6Address);
          } else {
            call->SetReceptionIPv6Address(n.stream->ipv6Address);
          }
          line->FireCallDevSpecific(*call, transmission ? kCallDevSpecificStartTransmissionV6 : kCallDevSpecificStartReceptionV6,
                                    n.stream->dwIPv6AddressMode, 0);
        }
        if (call) line->FireCallDevSpecific(*call, n.word, n.p2, n.p3);
      } else {
        line->FireDevSpecific(version < kExtVersion2_0 ? n.kind : n.word, n.p2, n.p3);
      }
    }
    // A changed DSCP is told through the line that holds the call, with its
    // own call, once: never again through the device's other lines.
    if (start && transmission && call && version >= kExtVersion7_0) {
      // The call takes the new value even when nothing is fired. The message needs a changed bit
      // and a presentable call, but not the line's media stream events.
      const DWORD bits = call->SetDSCPInfo(n.precedence);
      if (bits != 0 && call->IsCallPresentable()) {
        line->FireLineEvent(call->GetHtCall(), LINE_CALLDEVSPECIFIC, kCallDevSpecificInfoChanged, bits, 0);
      }
    }
  }
  return found;
}

// Common path of both start events: write the far end into the channel, notify the lines, then
// start the direction if it can be. With the key already here it starts with that key; where no
// key is needed it starts with an empty record; otherwise the parameters wait in the call and
// CallKeyEvent() starts the direction when the key arrives.
int32_t CQuenfelTSPDevice::StartMediaEvent(const CtiMediaStreamData& e, bool transmission, DWORD word,
                                           DWORD precedence) {
  // Asked before the guard below, since the question takes m_MediaLock too. That guard in turn
  // ends with its block, because the start further down locks again.
  const bool associated = IsMediaChannelAssociated();
  if (associated && OnWavePath()) {
    WaveChannel().Prepare(transmission ? kCtiTransmission : kCtiReception, e.ipAddr, e.rtpPortNumber,
                          e.dwMillisecondPacketSize, precedence, e.dwCompressionType);
  } else if (associated) {
    // One write for the device, whatever number of its lines are open.
    std::lock_guard<std::mutex> guard(m_MediaLock);
    Media().channel.UpdateMediaEndPointInfo(transmission ? kMediaDirTransmit : kMediaDirReceive, e.ipAddr,
                                           e.ipv6Address, uint16_t(e.rtpPortNumber), e.dwIPv6AddressMode,
                                           e.dwCompressionType, e.dwMillisecondPacketSize, precedence);
  }
  MediaNotice notice;
  notice.kind = transmission ? kCallDevSpecificStartTransmission : kCallDevSpecificStartReception;
  notice.word = word;
  notice.p2 = e.ipAddr;
  // Port in the high half, packet size in the low half: port 24576 (0x6000) with 20 ms packets
  // gives 0x60000014.
  notice.p3 = (e.rtpPortNumber << 16) | (e.dwMillisecondPacketSize & 0xFFFF);
  notice.stream = &e;
  notice.precedence = precedence;
  const std::shared_ptr<CQuenfelTSPCall> call = MediaEventWalk(e.CallHandle, notice);
  // Without a call there are no key flags to consult and nowhere to keep the parameters, so
  // nothing is started, although the channel may already hold the new address.
  if (!associated || !call) return 0;
  // The key came first: it completes the direction now.
  if (transmission ? call->GetCallTransmissionKeyEvtFlag() : call->GetCallReceptionKeyEvtFlag()) {
    // Two numberings meet here: the CTI direction is 1 for transmission and 0 for reception, while
    // the key's type is 1 and 2, as CallKeyEvent() sets it.
    return MediaStartWithKey(transmission ? kCtiTransmission : kCtiReception, call->GetSRTPinfo(transmission ? 1 : 2));
  }
  if (WaveStartsWithoutKey()) return MediaStartEvent(transmission ? kCtiTransmission : kCtiReception, sRTPInfo2{});
  if (transmission) {
    call->SetPendingTransmissionParams(e.ipAddr, e.rtpPortNumber, e.dwMillisecondPacketSize, precedence);
  } else {
    call->SetPendingReceptionParams(e.ipAddr, e.rtpPortNumber, e.dwMillisecondPacketSize);
  }
  return 0;
}

int32_t CQuenfelTSPDevice::StartTransmissionEvent(const CtiStartTransmissionData& e) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::StartTransmissionEvent() device id=0x%08X",
                 e.deviceHandle.deviceId);
  scope.Trace(kLevelDetailed, "IpAddr=0x%08X RtpPortNumber=0x%08X MillisecondPacketSize=0x%08X", e.ipAddr,
              e.rtpPortNumber, e.dwMillisecondPacketSize);
  // The packed word keeps only the low six bits of the precedence; the channel and the call's DSCP
  // get the value whole.
  return StartMediaEvent(e, true, TransmissionWord(e), e.dwPrecedenceValue);
}

int32_t CQuenfelTSPDevice::StartReceptionEvent(const CtiStartReceptionData& e) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::StartReceptionEvent() device id=0x%08X",
                 e.deviceHandle.deviceId);
  scope.Trace(kLevelDetailed, "IpAddr=0x%08X RtpPortNumber=0x%08X MillisecondPacketSize=0x%08X", e.ipAddr,
              e.rtpPortNumber, e.dwMillisecondPacketSize);
  // Reception has no precedence: the channel is given 0, and the walk reads the field for
  // transmission starts only.
  return StartMediaEvent(e, false, ReceptionWord(e), 0);
}

// The lines hear of the stop before the channel's direction is cleared. The clearing depends on
// the channel alone, so it also happens when no open line has the call. The notice's stream stays
// null, which is what makes it a stop.
int32_t CQuenfelTSPDevice::StopMediaEvent(const CtiStopMediaData& e, bool transmission) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::%s() device id=0x%08X",
                 transmission ? "StopTransmissionEvent" : "StopReceptionEvent", e.deviceHandle.deviceId);
  MediaNotice notice;
  notice.kind = notice.word = transmission ? kCallDevSpecificStopTransmission : kCallDevSpecificStopReception;
  MediaEventWalk(e.CallHandle, notice);
  return IsMediaChannelAssociated() ? MediaStopEvent(transmission ? kCtiTransmission : kCtiReception) : 0;
}

// Only notifies; the device's own channel is not touched. Which values travel where depends on the
// line's version: below 9.0 the compression type is a parameter, from 9.0 it moves into the word
// and the address mode takes its place.
int32_t CQuenfelTSPDevice::OpenLogicalChannelEvent(const CtiOpenLogicalChannelData& e) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::OpenLogicalChannelEvent() device id=0x%08X",
                 e.deviceHandle.deviceId);
  const DWORD channelWord = kCallDevSpecificLogicalChannel | (e.dwCompressionType & 0xFF) << 8;
  for (const auto& [id, line] : CopyLines()) {
    (void)id;
    // Only lines whose application gives each call's RTP address hear it.
    if (!line || !line->IsOpen() || !line->IsPerCallPortRegistration()) continue;
    const std::shared_ptr<CQuenfelTSPCall> call = line->FindCallOfServer(e.CallHandle);
    if (!call) continue;
    const DWORD version = line->GetExtVersion() & kExtVersionMask;
    if (version < kExtVersion9_0) {
      line->FireCallDevSpecific(*call, kCallDevSpecificLogicalChannel, e.dwCompressionType, e.dwMillisecondPacketSize);
    } else if (version < kExtVersionB_0) {
      line->FireCallDevSpecific(*call, channelWord, e.MediaIPAddrMode, e.dwMillisecondPacketSize);
    } else {
      // The mode is cut to its low byte so that it cannot collide with the flag at 0x100: mode 1
      // with bSetRTP 1 gives 0x101.
      const DWORD mode = (e.MediaIPAddrMode & 0xFF) | (e.bSetRTP == 1 ? kSetRtpNow : 0);
      line->FireCallDevSpecific(*call, channelWord, mode, e.dwMillisecondPacketSize);
    }
  }
  return 0;
}

// Prepares the receive side once for the device, then notifies each open line that has the call.
// Whether the application is told to send its address follows from the termination type the device
// was registered with, not from the event.
int32_t CQuenfelTSPDevice::DeviceOpenMediaPortEvent(const CtiOpenMediaPortData& e) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DeviceOpenMediaPortEvent() device id=0x%08X",
                 e.deviceHandle.deviceId);
  const DWORD termination = m_MediaTerminationType.load();
  const DWORD byApplication = MediaByApplication(termination) ? kSetRtpNow : 0;
  bool written = false;
  for (const auto& [id, line] : CopyLines()) {
    (void)id;
    if (!line || !line->IsOpen()) continue;
    const std::shared_ptr<CQuenfelTSPCall> call = line->FindCallOfServer(e.CallHandle);
    if (!call) continue;
    if (!written) {
      // The receive side is ready for the offered call: one write for the
      // device, whatever number of its lines hold the call.
      written = true;
      // The lock covers the channel write only and is released before the line is notified.
      std::lock_guard<std::mutex> guard(m_MediaLock);
      uint32_t receive[2] = {};
      if (MediaChannelHeld() && m_Media->channel.GetRecvAddrPort(receive) == 0) {
        // The channel's own receive address is written back with the offered address mode. Codec,
        // packet size and precedence are passed as 0 at this point; StartReceptionEvent() writes
        // the stream's values when reception starts.
        m_Media->channel.UpdateMediaEndPointInfo(kMediaDirReceive, receive[0], nullptr, uint16_t(receive[1]),
                                                 e.MediaIPAddrMode, 0, 0, 0);
      }
    }
    const DWORD version = line->GetExtVersion() & kExtVersionMask;
    // Needs both the application's flag and version B.0 or later. The channel write above depends
    // on neither.
    if (line->IsDevSpecificMsgsFlagOn(kNotifyOpenMediaPort) && version >= kExtVersionB_0) {
      line->FireCallDevSpecific(*call, kCallDevSpecificOpenMediaPort, (e.MediaIPAddrMode & 0xFF) | byApplication, 0);
    } else {
      scope.Error("Filter is not Enabled[%d] or the Extension Version[0x%08X] is less than - 0x%08X",
                  int(line->IsDevSpecificMsgsFlagOn(kNotifyOpenMediaPort)), version, unsigned(kExtVersionB_0));
    }
  }
  return 0;
}

// Counterpart of StartMediaEvent(): key and start may come in either order, and whichever comes
// second starts the direction. The key is stored in the call in both cases, so a key that comes
// first is there when the start asks for it.
int32_t CQuenfelTSPDevice::CallKeyEvent(const CtiCallKeyEventData& e, bool transmission) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::%s() device id=0x%08X",
                 transmission ? "CallTransmissionKeyEvent" : "CallReceptionKeyEvent", e.deviceHandle.deviceId);
  // A working copy, because the event is const and the type must be set. Both ways out of the
  // function wipe it.
  SRTPKeyInfo key = e.keyInfo;
  key.rtpType = transmission ? 1 : 2;
  std::shared_ptr<CQuenfelTSPCall> found;
  for (const auto& [id, line] : CopyLines()) {
    (void)id;
    if (!line || !line->IsOpen()) continue;
    const std::shared_ptr<CQuenfelTSPCall> call = line->FindCallOfServer(e.CallHandle);
    if (!call) continue;
    // The first line's call keeps the key for the media start whatever its
    // line's version; later versions also hear that a key came.
    const bool first = !found;
    if (first) found = call;
    // Below 7.0 only the first call found stores the key and no message is sent. From 7.0 each
    // line's call stores it, and the line is told if its media stream events are on.
    if ((line->GetExtVersion() & kExtVersionMask) < kExtVersion7_0) {
      if (first) call->SetSRTPinfo(key);
      continue;
    }
    const DWORD stored = call->SetSRTPinfo(key);
    if (line->IsMediaStreamEventEnabled()) line->FireCallDevSpecific(*call, kCallDevSpecificInfoChanged, 1, stored);
  }
  // With no call to hold it the key is dropped, not kept for later, and the event still counts as
  // handled.
  if (!found) {
    scope.Trace(kLevelDetailed, "call not found on the device's open lines");
    halvo::SecureWipe(&key, sizeof key);
    return 0;
  }
  bool started = false;
  if (transmission) {
    // The flag stays set until the matching stop event, so a start that comes later finds it and
    // begins at once.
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

// Opens the device at the server with provider-terminated media and then lets the line finish its
// own open. m_OpenCount is left alone here. Results are 0, a TAPI error, kResultMediaIdInUse or
// one of the CTI errors listed below.
DWORD CQuenfelTSPDevice::DelayedOpen(CQuenfelTSPLine* line) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DelayedOpen() [%s]", m_DeviceName);
  if (IsCtiDeviceHandleValid()) {
    // A line open at the server already stays as it is: opening it again
    // would close its server session and every call event with it.
    if (line && !line->IsCtiLineHandleValid()) line->OpenPostDeviceOpen();
    return 0;
  }
  scope.Trace(kLevelDetailed, "Do device open now");
  // An application that controls its own RTP brings its own addresses, so the request is turned
  // away before any channel is reserved.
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
  // The reservation must come before the request, because the open registers the channel's receive
  // address and capabilities with the server.
  const DWORD reserved = ReserveMediaChannel(m_IPAddressingMode.load());
  if (reserved != 0) {
    scope.Error("Unable to reserve media channel for device.");
    return reserved == kResultMediaIdInUse ? reserved : DWORD(LINEERR_RESOURCEUNAVAIL);
  }
  DeviceOpenMedia media;
  ProviderOpenMedia(&media);
  BYTE filter[31];
  // False leaves entry 11 of the filter at 0; entries 0 to 9 and 20 to 30 are 1 and the others 0.
  BuildDeviceEventFilter(filter, false);
  // CloseDevice() and DeviceCloseEvent() free the media channel only in first-party mode, so the
  // mode has to be on record for the channel to be given back.
  m_CtiOpenMode = kOpenModeFirstParty;
  halvo::calls::LineInputsChanged();
  const DWORD result = SendOpenRequest(kOpenModeFirstParty, filter, mediaTermination, media);
  m_MediaTerminationType = mediaTermination;
  if (result != 0) {
    // A refused open must not keep the channel's ports.
    UnReserveMediaChannel();
    scope.Error("m_DeviceList->OpenDevice() failed with error 0x%08X", result);
    switch (result) {
      // These codes go back unchanged so that the caller can tell media and registration
      // mismatches apart; every other error becomes LINEERR_OPERATIONFAILED.
      case CTIERR_INCORRECT_MEDIA_CAPABILITY: case CTIERR_MEDIA_ALREADY_TERMINATED_NONE: case CTIERR_MEDIA_ALREADY_TERMINATED_STATIC: case CTIERR_MEDIA_ALREADY_TERMINATED_DYNAMIC: case CTIERR_CRYPTO_CAPABILITY_MISMATCH: case CTIERR_DEVICE_REGISTRATION_FAILED_NOT_SUPPORTED_MEDIATYPE:
      case kCtiErrorPortSupportMismatch1: case kCtiErrorPortSupportMismatch2:
        return result;
      default: return DWORD(LINEERR_OPERATIONFAILED);
    }
  }
  SendInService();
  scope.Trace(kLevelDetailed, "After OpenDevice() device id is 0x%08X", GetCtiDeviceHandle().deviceId);
  if (line) line->OpenPostDeviceOpen();
  return 0;
}

// Sets the algorithms that the next first-party open offers to the server. While the device is
// open the list cannot change: repeating the same ids in the same order succeeds, a different list
// fails. A count of 0 on a closed device empties the list, and ids may then be null.
LONG CQuenfelTSPDevice::SetSRTPAlgorithmIDs(DWORD count, const DWORD* ids) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SetSRTPAlgorithmIDs() [%s]", m_DeviceName);
  constexpr DWORD kMaxIds = 64;
  if (count != 0 && !ids) return LINEERR_OPERATIONFAILED;
  std::lock_guard<std::mutex> guard(m_DataLock);
  // The handle is read under the same lock (IsCtiDeviceHandleValid would take it again).
  if (m_CtiDeviceHandle.vormelId != 0 && m_CtiDeviceHandle.deviceId != 0) {
    scope.Trace(kLevelDetailed, "Device is already open");
    const bool same = count == m_SrtpAlgorithmIds.size() && std::equal(ids, ids + count, m_SrtpAlgorithmIds.begin());
    return same ? 0 : LINEERR_OPERATIONFAILED;
  }
  scope.Trace(kLevelDetailed, "Device is not open");
  // Entries past the limit are dropped without an error: 70 ids on a closed device keep the first
  // 64 and return 0.
  const DWORD n = count < kMaxIds ? count : kMaxIds;
  m_SrtpAlgorithmIds.assign(ids, ids + n);
  for (DWORD i = 0; i < n; ++i) scope.Trace(kLevelDetailed, "i=%d algorithmid=%d", int(i), int(ids[i]));
  return 0;
}
