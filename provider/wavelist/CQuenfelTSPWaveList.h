#pragma once
// The provider's side of the legacy wave path: the wave server's client (it
// creates the server's control object, asks how many wave devices this
// provider instance has and starts, stops and configures their streams), the
// server's event sink (a silence report becomes the provider's wave status
// event) and the owner of one wave channel per wave device.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/InterfaceTable.h"
#include "provider/wavelist/CQuenfelTSPWave.h"

inline constexpr int WAVELIST_NOT_ASSIGNED = -1;

// The WAVE format tag a call's CTI media payload streams as on the wave path.
LONG WaveFormatForPayload(uint32_t payload);
// The provider instance number as the wave server counts instances: "002"
// is 2; 0 for text that is not a decimal number from 1 to 999.
LONG TspIdFromInstanceNumber(const char* instanceNumber);

class OVQScope;

class CQuenfelTSPWaveList final : public IQuenfelWaveEvent {
 public:
  // Creates the wave server's control object; by default through its class registration.
  using ControlFactory = std::function<HRESULT(IQuenfelNTWaveCtl** control)>;
  // tspID: the provider instance number ("002" is 2); localIP: the address of
  // the interface that reaches the CTI server (LocalAddressToward).
  CQuenfelTSPWaveList(LONG tspID, uint32_t localIP, ControlFactory createControl = nullptr);
  CQuenfelTSPWaveList(const CQuenfelTSPWaveList&) = delete;
  CQuenfelTSPWaveList& operator=(const CQuenfelTSPWaveList&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override { return m_Refs.Add(); }
  ULONG Release() override;
  // Called by the wave server's status thread.
  HRESULT Status(LONG deviceID, QuenfelNTWaveInOut inOutDevice, QuenfelNTWaveStatus status) override;

  // Binds the list to the wave server; the server object's creation failure,
  // or the result of registering its interface in table.
  HRESULT Init(WaveListHost* host, halvo::com::InterfaceTable* table, bool silenceSuppression, LONG energyLevel);
  void Uninit();

  int GetAvailWave(WaveDeviceToken device);
  HRESULT Start(int index, int direction, uint32_t localIP, uint32_t localPort, uint32_t remoteIP, uint32_t remotePort,
                uint32_t packetMs, uint32_t precedence, const sRTPInfo& srtp, uint32_t payload);
  HRESULT Stop(int index, int direction);
  HRESULT GetSystemHandle(int index, int direction, LONG* handle);
  HRESULT SilenceDetectionOn(int index, int durationMs);
  HRESULT SilenceDetectionOff(int index);
  void SetSilenceDetectionParameters(bool silenceSuppression, LONG energyLevel);
  // The provider's wave status worker, for the event's device id; a device id
  // that names no channel is ignored.
  int WaveStatusEventWorker(DWORD deviceId, int32_t status, WaveCallKey call, DWORD tickCount);

  // Null for an index that names no channel.
  CQuenfelTSPWave* GetWave(int index);
  int GetNumWaves() const { return m_NumWaves; }
  uint32_t GetLocalIP() const { return m_LocalIP; }
  LONG GetTspID() const { return m_TspID; }
  WaveListHost* Host() const { return m_pProvider; }

 private:
  ~CQuenfelTSPWaveList();
  // The control interface from the table, or null (with the failure in *hr,
  // traced in scope when there is one).
  halvo::com::ComPtr<IQuenfelNTWaveCtl> Control(HRESULT* hr, OVQScope* scope);

  halvo::com::RefCount m_Refs;
  std::atomic<LONG> m_EnergyThreshold{0};
  std::atomic<LONG> m_SilenceType{QWS_SILENCE_DETECT_ENERGY};
  DWORD m_dwAdviseCookie = 0;
  bool m_SinkMapped = false;
  int m_NumWaves = 0;
  std::vector<std::unique_ptr<CQuenfelTSPWave>> m_Waves;
  std::atomic<WaveListHost*> m_pProvider{nullptr};
  uint32_t m_LocalIP;
  halvo::com::InterfaceTable* m_Table = nullptr;
  DWORD m_WaveCtlGIT = 0;
  std::mutex m_Lock;  // the choice of a free wave channel
  std::mutex m_HostLock;  // held while a status report is handed to the host
  LONG m_TspID;
  ControlFactory m_CreateControl;
};
