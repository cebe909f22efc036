#pragma once
// One device's media channel: its per-channel record in the media library,
// registered under the device's TAPI phone id with a receive and a send port
// of the shared pool. The call's media events write into it what an audio
// consumer (another process) needs to run the streams: far end, codecs,
// packet size, DSCP, silence settings and SRTP keys. The channel holds no
// lock: the library serialises its shared records.
#include <cstdint>

#include "platform/wave/WaveFormat.h"
#include "provider/cti/wire/SharedStructures.h"
#include "rovido/records/MediaParams.h"

class CHalvoTSP_MediaMgr;
struct sRTPAddrInfo;

inline constexpr uint32_t INVALID_MEDIA_CHANNEL_ID = 0xFFFFFFFF;

// Addressing modes of a channel.
inline constexpr int32_t kMediaAddrIPv4 = 0;
inline constexpr int32_t kMediaAddrIPv6 = 1;
inline constexpr int32_t kMediaAddrBoth = 2;
inline constexpr int32_t kMediaAddrNone = 3;

// The channel's directions: 1 the receiving side, 2 the sending side.
inline constexpr int kMediaDirReceive = 1;
inline constexpr int kMediaDirTransmit = 2;

// A 16-byte IPv6 address and a port, as the open request carries them.
struct MediaAddrPortV6 {
  uint8_t address[16] = {};
  uint32_t port = 0;
};

class CHalvoTSP_MediaChnl {
 public:
  CHalvoTSP_MediaChnl() = default;
  ~CHalvoTSP_MediaChnl();
  CHalvoTSP_MediaChnl(const CHalvoTSP_MediaChnl&) = delete;
  CHalvoTSP_MediaChnl& operator=(const CHalvoTSP_MediaChnl&) = delete;

  int Init(CHalvoTSP_MediaMgr* manager);
  // 0; 18101 when the id is registered already (nothing changes); -1 on any
  // other failure, after which the channel holds nothing in the library.
  int AllocateMediaEndPoint(uint32_t channelId, uint32_t addrMode);
  void FreeMediaEndPoint();
  // One direction of a call: 1 the receive side, 2 the send side (to the far
  // end). 0, or -1 without an end point or when the remote record is unreadable.
  int UpdateMediaEndPointInfo(int direction, uint32_t ipv4Address, const uint8_t* ipv6Address, uint16_t port,
                              uint32_t ipAddrMode, uint32_t payload, uint32_t packetMs, uint32_t precedence);
  // Direction 1 the receive block, any other the send block.
  int UpdateMediaEndPointSRTPData(int direction, const sRTPInfo2* srtp);
  // The direction's media stopped: its SRTP keys are cleared, and for the
  // send side the far end too. The ports stay the channel's until it is freed.
  int ClearMediaEndPointData(int direction);
  // call: the live handle of the call that asked (0 none); only recorded.
  int SilenceDetectionOn(uintptr_t call, int32_t durationMs, int32_t threshold);
  int SilenceDetectionOff();

  int GetRecvAddrPort(uint32_t addrPort[2]) const;
  int GetRecvAddrPort(MediaAddrPortV6* out) const;
  int GetXmitAddrPort(uint32_t addrPort[2]) const;
  int GetXmitAddrPort(MediaAddrPortV6* out) const;
  int32_t GetAddressingMode() const { return m_AddrMode; }
  uint32_t GetMediaChannelId() const { return m_MediaChannelId; }
  uint32_t GetMediaCaps(CtiMediaCapabilityStructure* caps, uint32_t capacity) const;
  int ChangeMediaChannelId(uint32_t id) {
    m_MediaChannelId = id;
    return 0;
  }
  void rtpChannelTrace(const char* label) const;
  int Status() const { return 0; }

  int32_t GetSilenceDuration() const { return m_SilenceDuration; }
  uintptr_t GetSilenceCall() const { return m_SilenceCall; }

 private:
  void setDefaults();
  void clearAll();
  bool resetToFamily(int family, sRTPAddrInfo* rec);
  bool getNwkAddrV4(uint32_t* address);
  bool getNwkAddrV6(uint8_t address[16]);

  CHalvoTSP_MediaMgr* m_pMediaMgr = nullptr;
  uint32_t m_MediaChannelId = INVALID_MEDIA_CHANNEL_ID;
  int32_t m_SilenceDuration = 0;
  uintptr_t m_SilenceCall = 0;
  int32_t m_AddrMode = kMediaAddrNone;
  uint32_t m_IPv4Addr = 0;
  uint8_t m_IPv6Addr[16] = {};
  uint32_t m_XmitPort = 0;
  uint32_t m_RecvPort = 0;
};
