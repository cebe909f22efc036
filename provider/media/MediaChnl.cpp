/*
 * Keeps one channel's record in the media library up to date, from claiming the id and ports to
 * giving them back. AllocateMediaEndPoint sets m_MediaChannelId, the key that the later library
 * calls pass on; UpdateMediaEndPointInfo and UpdateMediaEndPointSRTPData then fill in a direction
 * when its media starts, and ClearMediaEndPointData empties it when the media stops.
 * FreeMediaEndPoint releases everything, and the destructor runs it if an id is still held. Local
 * addresses and ports are cached in members at allocation, so the address getters need no library
 * call.
 */
#include "provider/media/MediaChnl.h"

#include <cstdio>
#include <cstring>

#include "provider/foundation/MediaResults.h"
#include "provider/media/MediaMgr.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"
#include "rovido/base/RtpError.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/tsp/TspApi.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// A mask of the two directions: receive 1 and send 2 together give 3.
constexpr int kBothBlocks = 3;
// The library's records keep these family numbers.
constexpr int kFamilyV4 = 2;
// These are the Windows values of AF_INET and AF_INET6. Other systems number IPv6 differently, so
// the system's own constant cannot simply replace this one.
constexpr int kFamilyV6 = 23;
// Every reception start asks for silence detection with these.
constexpr int32_t kStartSilenceMs = 100;
constexpr int32_t kStartSilenceThreshold = 112;

// Returns the caller's buffer so that the call can stand directly among the arguments of a trace
// line; the buffer must outlive that line.
const char* AddrText(const sRTPAddrInfo& a, char* text, size_t size) {
  if (!_RtpAddrToString(&a, true, text, size)) std::snprintf(text, size, "<none>");
  return text;
}

}  // namespace

// Freeing reports to the manager, so the manager must outlive a channel that still holds an id.
CHalvoTSP_MediaChnl::~CHalvoTSP_MediaChnl() {
  if (m_MediaChannelId != INVALID_MEDIA_CHANNEL_ID) FreeMediaEndPoint();
}

// Resets the cached values only. The id and the manager pointer are left alone because
// FreeMediaEndPoint still needs both after clearAll has run this.
void CHalvoTSP_MediaChnl::setDefaults() {
  m_SilenceDuration = 0;
  m_SilenceCall = 0;
  m_AddrMode = kMediaAddrNone;
  m_IPv4Addr = 0;
  std::memset(m_IPv6Addr, 0, sizeof m_IPv6Addr);
  m_XmitPort = 0;
  m_RecvPort = 0;
}

// Meant for a channel without an end point: the id is overwritten here, not released in the
// library.
int CHalvoTSP_MediaChnl::Init(CHalvoTSP_MediaMgr* manager) {
  setDefaults();
  m_MediaChannelId = INVALID_MEDIA_CHANNEL_ID;
  m_pMediaMgr = manager;
  return 0;
}

// Moves both blocks to the library's first local address of the family
// (ports kept) and reads the receive block back.
bool CHalvoTSP_MediaChnl::resetToFamily(int family, sRTPAddrInfo* rec) {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::resetToFamily() [%d]", family);
  // This changes the shared record, so the two address readers built on it are not plain getters:
  // each leaves both blocks on the family it asked for.
  if (_TspIdLocalAddrResetByFamily(m_MediaChannelId, family, kBothBlocks) != 0) {
    scope.Error("_TspIdLocalAddrResetByFamily() failed with error %u", unsigned(_RtpGetLastError()));
    return false;
  }
  if (_TspIdLocalAddrPortRcvGet(m_MediaChannelId, rec) != 0) {
    scope.Error("_TspIdLocalAddrPortRcvGet() failed with error %u", unsigned(_RtpGetLastError()));
    return false;
  }
  return true;
}

bool CHalvoTSP_MediaChnl::getNwkAddrV4(uint32_t* address) {
  sRTPAddrInfo rec{};
  if (!resetToFamily(kFamilyV4, &rec)) return false;
  // In an IPv4 socket address the address follows 2 bytes of family and 2 of port, hence offset 4.
  // The bytes are copied as they lie, so the integer holds network byte order.
  std::memcpy(address, rec.addr + 4, 4);
  return true;
}

bool CHalvoTSP_MediaChnl::getNwkAddrV6(uint8_t address[16]) {
  sRTPAddrInfo rec{};
  if (!resetToFamily(kFamilyV6, &rec)) return false;
  // In an IPv6 socket address 4 bytes of flow information stand between the port and the address,
  // hence offset 8.
  std::memcpy(address, rec.addr + 8, 16);
  return true;
}

// Works in steps: register the id, reserve the ports, read them back, then find the local address
// for the mode asked for. Each failure exit undoes the steps done so far, so the id member is
// valid afterwards only if the whole allocation succeeded.
int CHalvoTSP_MediaChnl::AllocateMediaEndPoint(uint32_t channelId, uint32_t addrMode) {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::AllocateMediaEndPoint(): [0x%08X] addrMode [%u]", channelId,
                 addrMode);
  if (m_MediaChannelId != INVALID_MEDIA_CHANNEL_ID) {
    scope.Error("Integrity check failed: m_MediaChannelId != INVALID_MEDIA_CHANNEL_ID");
  }
  int result = 0;
  // Success is the id itself coming back; any other value is the error code, which is why the
  // trace prints it directly.
  const uint32_t registered = _TspIdRegister(channelId);
  if (registered != channelId) {
    scope.Error("_TspIdRegister() failed with error %u", registered);
    // An id already in use keeps its own code so that the caller can tell it from other failures.
    // There is nothing to undo, as this call registered nothing.
    result = registered == kResultMediaIdInUse ? int(kResultMediaIdInUse) : -1;
    if (m_pMediaMgr) m_pMediaMgr->MediaResourceStats(channelId, true);
    return result;
  }
  // Must be set before the address steps below: resetToFamily and clearAll take the id from the
  // member, not from the parameter.
  m_MediaChannelId = channelId;
  if (_TspIdLocalAddrPortReserve(channelId, kBothBlocks) != 0) {
    scope.Error("_TspIdLocalAddrPortReserve() failed with error %u", unsigned(_RtpGetLastError()));
    // Nothing of the channel may stay behind in the shared records.
    _TspIdLocalAddrPortFree(channelId, kBothBlocks);
    if (_TspIdUnregister(channelId) != 0) {
      scope.Error("_TspIdUnregister() failed with error %u", unsigned(_RtpGetLastError()));
    }
    m_MediaChannelId = INVALID_MEDIA_CHANNEL_ID;
    if (m_pMediaMgr) m_pMediaMgr->MediaResourceStats(channelId, true);
    return -1;
  }
  sRTPAddrInfo rec{};
  // A failed read counts as port 0, so the one test below covers both an unreadable block and a
  // block without a port.
  const uint32_t recvPort = _TspIdLocalAddrPortRcvGet(channelId, &rec) == 0 ? _RtpAddrGetPort(&rec) : 0;
  rec = sRTPAddrInfo{};
  const uint32_t sendPort = _TspIdLocalAddrPortSendGet(channelId, &rec) == 0 ? _RtpAddrGetPort(&rec) : 0;
  if (recvPort == 0 || sendPort == 0) {
    scope.Error("Unable to reserve ports. sendPort=%u, recvPort=%u", sendPort, recvPort);
    result = -1;
  } else {
    // Each successful case stores the mode the channel really got, which may be narrower than the
    // one asked for.
    switch (addrMode) {
      case 0:
        if (getNwkAddrV4(&m_IPv4Addr)) {
          m_AddrMode = kMediaAddrIPv4;
        } else {
          scope.Error("Unable to get IPv4 network address");
          result = -1;
        }
        break;
      case 1:
        if (getNwkAddrV6(m_IPv6Addr)) {
          m_AddrMode = kMediaAddrIPv6;
        } else {
          scope.Error("Unable to get IPv6 network address");
          result = -1;
        }
        break;
      // Either family is enough here. With IPv4 found and IPv6 missing, for example, a request for
      // mode 2 ends as mode 0 and still succeeds.
      case 2: {
        const bool v4 = getNwkAddrV4(&m_IPv4Addr);
        if (!v4) scope.Trace(kLevelDetailed, "IPv4 network address is not available");
        // Probed second, so when both families exist the blocks are left on IPv6 until
        // UpdateMediaEndPointInfo moves them to the family of the call.
        const bool v6 = getNwkAddrV6(m_IPv6Addr);
        if (!v6) scope.Trace(kLevelDetailed, "IPv6 network address is not available");
        if (v4 && v6) {
          m_AddrMode = kMediaAddrBoth;
        } else if (v4) {
          m_AddrMode = kMediaAddrIPv4;
          // The blocks stay on the family the channel has.
          getNwkAddrV4(&m_IPv4Addr);
        } else if (v6) {
          m_AddrMode = kMediaAddrIPv6;
        } else {
          scope.Error("Neither IPv4 nor IPv6 network addresses are available");
          result = -1;
        }
        break;
      }
      default:
        scope.Error("Invalid addressing mode - %u", addrMode);
        result = -1;
        break;
    }
    // The ports are cached only for a complete channel, so the getters do not report ports that
    // are about to be given back.
    if (result == 0) {
      m_RecvPort = recvPort;
      m_XmitPort = sendPort;
    }
  }
  scope.Trace(kLevelDetailed, "addrMode [%d] IPv4 [0x%08X] recvPort [%u] xmitPort [%u]", int(m_AddrMode), m_IPv4Addr,
              m_RecvPort, m_XmitPort);
  if (result != 0) {
    // A half-made channel gives everything back: ports, record and id.
    clearAll();
    // Unregistering comes after clearAll because the calls in there still address the record by
    // this id.
    if (_TspIdUnregister(channelId) != 0) {
      scope.Error("_TspIdUnregister() failed with error %u", unsigned(_RtpGetLastError()));
    }
    // With the id invalid again, the destructor does not free the same channel a second time.
    m_MediaChannelId = INVALID_MEDIA_CHANNEL_ID;
  }
  if (m_pMediaMgr) m_pMediaMgr->MediaResourceStats(channelId, true);
  return result;
}

// Empties the record but keeps the id registered and the member set; the caller has to unregister
// the id and reset the member. A failing step is logged and the next one still runs, so one error
// does not keep the remaining resources reserved. Without an id only the cached values are reset.
void CHalvoTSP_MediaChnl::clearAll() {
  OVQScope scope("CHalvoTSP_MediaChnl::clearAll()", kCategoryGeneral);
  if (m_MediaChannelId != INVALID_MEDIA_CHANNEL_ID) {
    if (_TspIdLocalAddrSrtpSet(m_MediaChannelId, kBothBlocks, nullptr) != 0) {
      scope.Error("_TspIdLocalAddrSrtpSet() failed with error %u", unsigned(_RtpGetLastError()));
    }
    if (_TspIdLocalAddrPortFree(m_MediaChannelId, kBothBlocks) != 0) {
      scope.Error("_TspIdLocalAddrPortFree() failed with error %u", unsigned(_RtpGetLastError()));
    }
    if (_TspIdRemoteAddrPortFree(m_MediaChannelId) != 0) {
      scope.Error("_TspIdRemoteAddrPortFree() failed with error %u", unsigned(_RtpGetLastError()));
    }
  }
  setDefaults();
}

// May be called again or without an end point: with an invalid id the record calls are skipped and
// only the cached values are reset and the pool's use traced.
void CHalvoTSP_MediaChnl::FreeMediaEndPoint() {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::FreeMediaEndPoint(): [0x%08X]", m_MediaChannelId);
  const uint32_t id = m_MediaChannelId;
  clearAll();
  if (id != INVALID_MEDIA_CHANNEL_ID && _TspIdUnregister(id) != 0) {
    scope.Error("_TspIdUnregister() failed with error %u", unsigned(_RtpGetLastError()));
  }
  if (m_pMediaMgr) m_pMediaMgr->MediaResourceStats(id, false);
  m_MediaChannelId = INVALID_MEDIA_CHANNEL_ID;
}

// Writes as much as it can: apart from the two cases that return -1, a failing library call is
// logged and the rest is still set, so 0 does not mean that every setting was taken.
int CHalvoTSP_MediaChnl::UpdateMediaEndPointInfo(int direction, uint32_t ipv4Address, const uint8_t* ipv6Address,
                                                 uint16_t port, uint32_t ipAddrMode, uint32_t payload,
                                                 uint32_t packetMs, uint32_t precedence) {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::UpdateMediaEndPointInfo(): [0x%08X] direction [%d]",
                 m_MediaChannelId, direction);
  const uint32_t id = m_MediaChannelId;
  if (id == INVALID_MEDIA_CHANNEL_ID) {
    scope.Error("Invalid MediaChannelId");
    return -1;
  }
  // Only mode 1 selects IPv6; any other value, 2 included, is handled as IPv4.
  const int family = ipAddrMode == 1 ? kFamilyV6 : kFamilyV4;
  // DSCP is the upper six bits of the old type-of-service byte, so the low two bits are dropped:
  // 0xB8 (184) becomes 46.
  const uint32_t dscp = (precedence & 0xFF) >> 2;
  // Reads the library's last error when it is called, so call it right after the failing function,
  // before another library call can replace the code.
  auto failed = [&](const char* what) {
    scope.Error("%s() failed with error %u", what, unsigned(_RtpGetLastError()));
  };
  if (direction == kMediaDirReceive) {
    if (_TspIdLocalAddrResetByFamily(id, family, kBothBlocks) != 0) failed("_TspIdLocalAddrResetByFamily");
    WAVEFORMATEX format{};
    // Without a manager, or before the manager has opened the library, the format stays all zero
    // and is written that way.
    if (m_pMediaMgr) m_pMediaMgr->MapVrxPayloadTypeToCodec(payload, &format);
    if (_TspIdLocalCodecSet(id, &format) == 0) {
      scope.Trace(kLevelDetailed, "Local Rtp CODEC set: FormatTag [0x%08X] AvgBytesPerSec [0x%08X] BitsPerSample [0x%08X]",
                  unsigned(format.wFormatTag), unsigned(format.nAvgBytesPerSec), unsigned(format.wBitsPerSample));
    } else {
      failed("_TspIdLocalCodecSet");
    }
    if (_TspIdLocalAddrParamsSet(id, kMediaDirReceive, nullptr, dscp, nullptr, packetMs) != 0) {
      failed("_TspIdLocalAddrParamsSet");
    }
    // The start's own silence settings, unless an application asked for
    // silence detection on this call: its request stays in force.
    if (m_SilenceCall == 0) SilenceDetectionOn(0, kStartSilenceMs, kStartSilenceThreshold);
    return 0;
  }
  // An unknown direction is ignored and counts as success.
  if (direction != kMediaDirTransmit) return 0;
  sRTPAddrInfo remote{};
  // The existing record is read, changed and written back, so whatever the address and port
  // setters leave alone is kept. This is why an unreadable record ends the update.
  if (_TspIdRemoteAddrPortGet(id, &remote) != 0) {
    failed("_TspIdRemoteAddrPortGet");
    return -1;
  }
  // Stands in for a null IPv6 pointer: sixteen zero bytes, the unspecified address.
  static const uint8_t kNoAddress[16] = {};
  if (family == kFamilyV6) {
    _RtpAddrSetBy(&remote, ipv6Address ? ipv6Address : kNoAddress, 16, 0);
  } else {
    // The four bytes are handed over as they lie in memory; no byte order is changed here.
    _RtpAddrSetBy(&remote, &ipv4Address, 4, 0);
  }
  _RtpAddrSetPort(&remote, port);
  // The local side must have the far end's family to send to it. Both blocks move, the receive one
  // too, so the direction started last decides the family for both.
  if (_TspIdLocalAddrResetByFamily(id, family, kBothBlocks) != 0) failed("_TspIdLocalAddrResetByFamily");
  if (_TspIdRemoteAddrPortSet(id, &remote) == 0) {
    char text[128];
    scope.Trace(kLevelDetailed, "Remote RTP set: %s", AddrText(remote, text, sizeof text));
  } else {
    failed("_TspIdRemoteAddrPortSet");
  }
  WAVEFORMATEX format{};
  if (m_pMediaMgr) m_pMediaMgr->MapVrxPayloadTypeToCodec(payload, &format);
  // The codec we send with goes into the remote record and the one we receive with into the local
  // record, so the two directions of a call may differ.
  if (_TspIdRemoteCodecSet(id, &format) == 0) {
    scope.Trace(kLevelDetailed, "Remote Rtp CODEC set: FormatTag [0x%08X] AvgBytesPerSec [0x%08X] BitsPerSample [0x%08X]",
                unsigned(format.wFormatTag), unsigned(format.nAvgBytesPerSec), unsigned(format.wBitsPerSample));
  } else {
    failed("_TspIdRemoteCodecSet");
  }
  if (_TspIdLocalAddrParamsSet(id, kMediaDirTransmit, nullptr, dscp, nullptr, packetMs) != 0) {
    failed("_TspIdLocalAddrParamsSet");
  }
  return 0;
}

// A null srtp clears the keys of the block. Unlike most settings in UpdateMediaEndPointInfo, a
// failure is returned, so the caller can learn that the keys are not in place.
int CHalvoTSP_MediaChnl::UpdateMediaEndPointSRTPData(int direction, const sRTPInfo2* srtp) {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::UpdateMediaEndPointSRTPData(): [0x%08X] direction [%d]",
                 m_MediaChannelId, direction);
  const int block = direction == kMediaDirReceive ? kMediaDirReceive : kMediaDirTransmit;
  if (_TspIdLocalAddrSrtpSet(m_MediaChannelId, block, srtp) != 0) {
    scope.Error("_TspIdLocalAddrSrtpSet() failed with error %u", unsigned(_RtpGetLastError()));
    return -1;
  }
  return 0;
}

int CHalvoTSP_MediaChnl::ClearMediaEndPointData(int direction) {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::ClearMediaEndPointData(): [0x%08X] direction [%d]",
                 m_MediaChannelId, direction);
  // Only 1 and 2 pass. A 3 would otherwise reach the library as the mask for both blocks and wipe
  // the keys of the direction still running.
  if (direction != kMediaDirReceive && direction != kMediaDirTransmit) return 0;
  // The keys of the stopped direction go; the ports stay reserved for the
  // channel (they are what the device registered), so no other call can
  // take them before the channel is freed.
  if (_TspIdLocalAddrSrtpSet(m_MediaChannelId, direction, nullptr) != 0) {
    scope.Error("_TspIdLocalAddrSrtpSet() failed with error %u", unsigned(_RtpGetLastError()));
  }
  // Only the send side has a far end to forget. Codecs and silence settings stay in the record
  // until they are overwritten or the channel goes.
  if (direction == kMediaDirTransmit && _TspIdRemoteAddrPortFree(m_MediaChannelId) != 0) {
    scope.Error("_TspIdRemoteAddrPortFree() failed with error %u", unsigned(_RtpGetLastError()));
  }
  return 0;
}

// Writes the silence settings to both blocks and returns the library's error code, 0 on success.
int CHalvoTSP_MediaChnl::SilenceDetectionOn(uintptr_t call, int32_t durationMs, int32_t threshold) {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::SilenceDetectionOn(): [0x%08X]", m_MediaChannelId);
  // A call other than 0 stops later receive starts from putting their own settings over these. The
  // values are recorded before the library is asked, so they stay recorded even if it refuses.
  m_SilenceCall = call;
  m_SilenceDuration = durationMs;
  const RTPSIL sil{2, durationMs, threshold, 0, 0};
  const uint32_t result = _TspIdLocalAddrSilenceSet(m_MediaChannelId, kBothBlocks, &sil);
  if (result != 0) scope.Error("_TspIdLocalAddrSilenceSet() failed with error %u", result);
  return int(result);
}

// Also forgets the asking call, so the next receive start applies its own settings again (100 ms,
// threshold 112).
int CHalvoTSP_MediaChnl::SilenceDetectionOff() {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::SilenceDetectionOff(): [0x%08X]", m_MediaChannelId);
  m_SilenceCall = 0;
  m_SilenceDuration = 0;
  const RTPSIL sil{0, 0, 0, 0, 0};
  const uint32_t result = _TspIdLocalAddrSilenceSet(m_MediaChannelId, kBothBlocks, &sil);
  if (result != 0) scope.Error("_TspIdLocalAddrSilenceSet() failed with error %u", result);
  return int(result);
}

// Fills two slots, address then port, from the values cached at allocation. The address is 0 on a
// channel that has only IPv6, and both are 0 before allocation and after freeing.
int CHalvoTSP_MediaChnl::GetRecvAddrPort(uint32_t addrPort[2]) const {
  addrPort[0] = m_IPv4Addr;
  addrPort[1] = m_RecvPort;
  return 0;
}

// The IPv6 form of the same answer; the address is all zero when the channel has none. out must
// not be null.
int CHalvoTSP_MediaChnl::GetRecvAddrPort(MediaAddrPortV6* out) const {
  std::memcpy(out->address, m_IPv6Addr, sizeof out->address);
  out->port = m_RecvPort;
  return 0;
}

// The local address is the same as on the receive side, since both blocks are moved together; only
// the port differs.
int CHalvoTSP_MediaChnl::GetXmitAddrPort(uint32_t addrPort[2]) const {
  addrPort[0] = m_IPv4Addr;
  addrPort[1] = m_XmitPort;
  return 0;
}

int CHalvoTSP_MediaChnl::GetXmitAddrPort(MediaAddrPortV6* out) const {
  std::memcpy(out->address, m_IPv6Addr, sizeof out->address);
  out->port = m_XmitPort;
  return 0;
}

// Codecs belong to the manager, not to the channel, so channels under one manager give the same
// list. Without a manager the result is 0 entries.
uint32_t CHalvoTSP_MediaChnl::GetMediaCaps(CtiMediaCapabilityStructure* caps, uint32_t capacity) const {
  return m_pMediaMgr ? m_pMediaMgr->GetMediaCapsArray(caps, capacity) : 0;
}

// Reads the record back from the library rather than from the members, so it shows what is really
// stored. A part that cannot be read is left out without an error line.
void CHalvoTSP_MediaChnl::rtpChannelTrace(const char* label) const {
  OVQScope scope(kCategoryGeneral, "CHalvoTSP_MediaChnl::rtpChannelTrace(): [0x%08X]", m_MediaChannelId);
  char text[128];
  sRTPAddrInfo rec{};
  if (_TspIdLocalAddrPortGet(m_MediaChannelId, &rec, 1) == 0) {
    scope.Trace(kLevelDetailed, "%s: Local Recv: %s", label, AddrText(rec, text, sizeof text));
  }
  rec = sRTPAddrInfo{};
  // The last argument picks the block, 1 for receive and 2 for send, matching the direction
  // numbers.
  if (_TspIdLocalAddrPortGet(m_MediaChannelId, &rec, 2) == 0) {
    scope.Trace(kLevelDetailed, "%s: Local Xmit: %s", label, AddrText(rec, text, sizeof text));
  }
  WAVEFORMATEX f{};
  if (_TspIdLocalCodecGet(m_MediaChannelId, &f) == 0) {
    scope.Trace(kLevelDetailed, "%s: Local CODEC: FormatTag [0x%08X]", label, unsigned(f.wFormatTag));
  }
  rec = sRTPAddrInfo{};
  if (_TspIdRemoteAddrPortGet(m_MediaChannelId, &rec) == 0) {
    scope.Trace(kLevelDetailed, "%s: Remote RTP: %s", label, AddrText(rec, text, sizeof text));
  }
  f = WAVEFORMATEX{};
  if (_TspIdRemoteCodecGet(m_MediaChannelId, &f) == 0) {
    scope.Trace(kLevelDetailed, "%s: Remote CODEC: FormatTag [0x%08X]", label, unsigned(f.wFormatTag));
  }
}
