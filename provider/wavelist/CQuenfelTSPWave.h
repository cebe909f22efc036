#pragma once
// One wave channel of the legacy wave path: a wave device of the wave server
// (its index is the server's device id within this provider instance), the
// two local ports the device registers, the device that holds it and the
// call that last asked for silence detection.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/com/Hresult.h"
#include "provider/wavelist/WaveListHost.h"
#include "wavesrv/interfaces/WaveServerInterfaces.h"

class CQuenfelTSPWaveList;

class CQuenfelTSPWave {
 public:
  CQuenfelTSPWave();
  ~CQuenfelTSPWave();
  CQuenfelTSPWave(const CQuenfelTSPWave&) = delete;
  CQuenfelTSPWave& operator=(const CQuenfelTSPWave&) = delete;

  // Stores the list and index and learns two free local ports; returns 0.
  int Init(CQuenfelTSPWaveList* list, int index);
  // False (the channel is held) or true (now held by device).
  bool AssociateDevice(WaveDeviceToken device);
  void UnassociateDevice();

  // Starts one direction toward the remote; payload is the call's CTI media payload.
  HRESULT Start(int direction, uint32_t remoteIP, uint32_t remotePort, uint32_t packetMs, uint32_t precedence,
                const sRTPInfo& srtp, uint32_t payload);
  HRESULT Stop(int direction);
  HRESULT GetSystemHandle(int direction, LONG* handle);
  HRESULT SilenceDetectionOn(WaveCallKey call, int durationMs);
  HRESULT SilenceDetectionOff();
  // The wave status worker's part: a silence report reaches the event's call when it still exists.
  int WaveStatusEventWorker(int32_t status, WaveCallKey call, DWORD tickCount);

  // Low 32 bits the local address, high 32 bits the send or receive port as the socket address holds it.
  uint64_t GetAddrPort(bool sendPort) const;
  uint32_t GetLocalIP() const;
  uint32_t GetPort(int direction) const { return direction != 0 ? m_XmitPort : m_RecvPort; }
  uint32_t GetXmitPort() const { return m_XmitPort; }
  uint32_t GetRecvPort() const { return m_RecvPort; }
  WaveDeviceToken GetDevice() const;
  WaveCallKey GetSilenceCall() const { return m_pSilenceCall.load(); }
  int GetIndex() const { return m_Index; }

 private:
  std::atomic<int> m_SilenceDuration{0};
  std::atomic<WaveCallKey> m_pSilenceCall{0};
  CQuenfelTSPWaveList* m_pWaveList = nullptr;
  mutable std::mutex m_DeviceLock;
  WaveDeviceToken m_Device = nullptr;
  int m_Index = -1;
  uint32_t m_XmitPort = 0;
  uint32_t m_RecvPort = 0;
};
