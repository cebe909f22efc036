#pragma once
// A device's hold on one wave channel of the provider's wave list: a CTI
// port whose audio runs through the wave driver's units. The channel is
// taken and given back with the device's media reservation; the call's media
// events start and stop its two streams; silence detection is asked for a
// call by its live key.
//
// The receive unit takes RTP only from the call's far end, and a reception
// start carries the port's own receive address, not the far end's: the far
// end is the transmission's remote (a phone sends from where it receives).
// A reception that starts before its transmission waits for it.
#include <mutex>

#include "platform/com/Unknown.h"
#include "provider/wavelist/CQuenfelTSPWaveList.h"

class DeviceWaveChannel {
 public:
  // CTI media directions.
  static constexpr DWORD kReception = 0;
  static constexpr DWORD kTransmission = 1;

  DeviceWaveChannel() = default;
  ~DeviceWaveChannel() { UnReserve(); }
  DeviceWaveChannel(const DeviceWaveChannel&) = delete;
  DeviceWaveChannel& operator=(const DeviceWaveChannel&) = delete;

  // Takes the lowest free channel of list for device (one held already is
  // given back first): 0, or -1 without a list or a free channel.
  int Reserve(halvo::com::ComPtr<CQuenfelTSPWaveList> list, WaveDeviceToken device);
  // Stops what still streams and gives the channel back.
  void UnReserve();
  bool IsAssociated() const;
  int Index() const;
  // The address and port (host order) the device registers for its
  // reception: the list's local address and the channel's receive port.
  bool GetRecvAddrPort(uint32_t* address, uint32_t* port) const;
  // The system id of a direction's unit; false without a channel.
  bool GetSystemId(DWORD direction, DWORD* id) const;

  // A direction's media start: remote address (network order) and port as
  // the event carries them, packet size, precedence, the SRTP record
  // (keylen 0: none) and the call's CTI payload. 0 also when a reception
  // waits for its far end; the server's failure otherwise; -1 without a channel.
  int32_t Start(DWORD direction, uint32_t remoteIP, uint32_t remotePort, uint32_t packetMs, uint32_t precedence,
                const sRTPInfo& srtp, uint32_t payload);
  // The same in two steps, for a start that waits for its SRTP key: the
  // start event's values kept, then the start with the key that completes
  // it (-1 when no start event came since the last stop).
  void Prepare(DWORD direction, uint32_t remoteIP, uint32_t remotePort, uint32_t packetMs, uint32_t precedence,
               uint32_t payload);
  int32_t StartPrepared(DWORD direction, const sRTPInfo& srtp);
  int32_t Stop(DWORD direction);
  bool IsStreaming(DWORD direction) const;

  int32_t SilenceDetectionOn(WaveCallKey call, int durationMs);
  int32_t SilenceDetectionOff();

 private:
  struct Stream {
    bool prepared = false;   // its start event came
    bool wanted = false;     // started by its media event
    bool streaming = false;  // started at the server
    uint32_t remoteIP = 0, remotePort = 0, packetMs = 0, precedence = 0, payload = 0;
    sRTPInfo srtp{};
  };
  // Starts the reception toward the transmission's remote (lock held).
  int32_t StartReception();
  // Starts a direction at the server and wipes its key (lock held).
  int32_t StartAtServer(DWORD direction, uint32_t remoteIP, uint32_t remotePort);
  int32_t StopStream(DWORD direction);
  static void Clear(Stream* stream);

  mutable std::mutex m_Lock;
  halvo::com::ComPtr<CQuenfelTSPWaveList> m_List;
  int m_Index = WAVELIST_NOT_ASSIGNED;
  Stream m_Streams[2];
};
