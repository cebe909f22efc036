#pragma once
// The provider's end of the legacy wave path: the wave list it creates and
// binds on its event thread, the host the list reports to (a silence report
// becomes the wave status event on the event queue, and reaches a call only
// while the call lives) and the wave status worker.
#include <mutex>

#include "platform/com/InterfaceTable.h"
#include "provider/wavelist/CQuenfelTSPWaveList.h"

class CTapiApiQueue;
class CTapiApiWaveStatusEvent;

class ProviderWaveHost final : public WaveListHost {
 public:
  explicit ProviderWaveHost(CTapiApiQueue& events) : m_Events(events) {}
  void QueueWaveStatusEvent(DWORD deviceId, int32_t direction, int32_t status, WaveCallKey call,
                            DWORD tickCount) override;
  bool SilenceDetectEvent(WaveCallKey call, DWORD tickCount) override;

 private:
  CTapiApiQueue& m_Events;
};

class ProviderWavePath {
 public:
  explicit ProviderWavePath(CTapiApiQueue& events) : m_Host(events) {}
  // Lets the list go when the event thread did not.
  ~ProviderWavePath() { Release(); }
  ProviderWavePath(const ProviderWavePath&) = delete;
  ProviderWavePath& operator=(const ProviderWavePath&) = delete;

  // The COM set-up's part: creates the list of instance tspID with the
  // local address toward the CTI server and binds it to the wave server
  // (createControl: by the server's class registration when empty). The
  // list stays, with no wave channels, when the binding fails; the result
  // is the binding's.
  HRESULT Create(LONG tspID, uint32_t localIP, bool silenceSuppression, LONG energyLevel,
                 CQuenfelTSPWaveList::ControlFactory createControl = nullptr);
  // The COM tear-down's part: unbinds the list and lets it go (a user on
  // another thread keeps it alive until it is done).
  void Release();
  // The list with a reference of the caller's own, or null.
  halvo::com::ComPtr<CQuenfelTSPWaveList> List() const;
  // The wave status worker on the wave path: the event's device index
  // names the wave channel that hands the report to its call.
  int WaveStatusEventWorker(const CTapiApiWaveStatusEvent& event) const;

 private:
  ProviderWaveHost m_Host;
  halvo::com::InterfaceTable m_Table;
  mutable std::mutex m_Lock;
  halvo::com::ComPtr<CQuenfelTSPWaveList> m_List;
};
