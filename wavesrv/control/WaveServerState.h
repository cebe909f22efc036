#pragma once
// The wave server's process-wide state: the instances' device maps, their
// event sinks, and the status listener with its thread. The first object of
// the class builds it and the last one takes it down (WaveServerStates).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Unknown.h"
#include "wavesrv/control/DeviceMap.h"
#include "wavesrv/control/SystemAccess.h"
#include "wavesrv/interfaces/WaveServerInterfaces.h"

namespace halvo::wavesrv {

inline constexpr DWORD kDefaultMediaDscp = 46;

class WaveServerState : public std::enable_shared_from_this<WaveServerState> {
 public:
  // Reads the instances from the registry, maps their wave devices and loads the gain tables.
  static std::shared_ptr<WaveServerState> Build(std::shared_ptr<SystemAccess> system);
  ~WaveServerState();
  WaveServerState(const WaveServerState&) = delete;
  WaveServerState& operator=(const WaveServerState&) = delete;

  // Removes the listener, stops the status thread and joins it (a thread that
  // does not answer within stopWaitMs is left to end on its own, keeping what
  // it uses alive), and releases the sinks.
  void Shutdown(DWORD stopWaitMs = 2000);

  HRESULT Start(LONG tspID, LONG deviceID, LONG inOut, LONG localIP, LONG localPort, LONG remoteIP, LONG remotePort,
                LONG packetSize, LONG waveFormat, DWORD dscp, const sRTPInfo& srtp);
  HRESULT StartEx(LONG tspID, LONG deviceID, LONG inOut, LONG localIP, LONG* localPort, LONG remoteIP,
                  LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscp, const sRTPInfo& srtp);
  HRESULT Stop(LONG tspID, LONG deviceID, LONG inOut);
  HRESULT GetNumDevice(LONG inOut, LONG tspID, LONG* num) const;
  HRESULT GetSystemHandle(LONG tspID, LONG deviceID, LONG inOut, LONG* systemID) const;
  HRESULT DetectSilence(LONG tspID, LONG deviceID, LONG silenceType, LONG msecDuration, LONG energyThreshold);
  HRESULT SetUdpPortUnreachableEvent(LONG tspID, LONG deviceID, bool arm, LONG startDelay);
  HRESULT AddSink(LONG tspID, IUnknown* sink);
  HRESULT RemoveSink(LONG tspID);

  int InstanceCount() const { return static_cast<int>(instances_.size()); }
  DWORD InstanceDscp(LONG tspID) const;
  bool StatusThreadRunning() const;

 private:
  struct Instance {
    std::vector<DeviceMapEntry> maps[2];
    int counts[2] = {0, 0};
    bool valid = false;
    DWORD dscp = kDefaultMediaDscp;
  };

  explicit WaveServerState(std::shared_ptr<SystemAccess> system);
  void ReadInstances();
  void LoadGainTables();
  const Instance* Valid(LONG tspID) const;
  int LookupCard(LONG tspID, LONG deviceID, LONG inOut) const;
  HRESULT StartStatusListener();
  HRESULT StartStream(LONG tspID, LONG deviceID, LONG inOut, LONG localIP, LONG localPort, LONG* chosenPort,
                      LONG remoteIP, LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscp,
                      const sRTPInfo& srtp);
  HRESULT SendStartBlock(const std::string& device, LONG localIP, LONG localPort, LONG remoteIP, LONG remotePort,
                         LONG packetSize, LONG waveFormat, DWORD dscp, LONG* chosenPort, const sRTPInfo& srtp);
  HRESULT SimpleControl(const std::string& device, DWORD code, const void* input, DWORD inputLength);
  void StatusLoop();
  // The status thread's check that the driver which has the listener is
  // still there; when it went, the listener is added again to the driver
  // that came back. False while there is none to add it to.
  bool DriverStillListening();
  // Links to the driver and adds the listener (listenerLock_ held); false when that failed.
  bool AddListenerLocked();
  // True when the driver that has the listener is still there, else after
  // the listener was added to the one there now (listenerLock_ held).
  bool ListeningLocked();
  void DeliverStatus(const uint8_t* record);

  const std::shared_ptr<SystemAccess> system_;
  std::vector<Instance> instances_;
  DirectionDevices devices_[2];

  mutable std::mutex sinksLock_;
  std::vector<com::ComPtr<IUnknown>> sinks_;  // per instance row

  std::mutex listenerLock_;
  bool listenerAdded_ = false;
  std::unique_ptr<DriverLink> driverLink_;  // to the driver that has the listener
  std::unique_ptr<StatusEvent> statusEvent_;  // waited on by the status thread alone once it runs
  bool statusEventStale_ = false;             // the listener went to a new driver: its event to open
  std::thread statusThread_;

  mutable std::mutex stopLock_;
  std::condition_variable stopChanged_;
  bool stopRequested_ = false;
  bool threadEnded_ = false;
};

// The state shared by every object of the class in a process.
class WaveServerStates {
 public:
  using SystemFactory = std::function<std::shared_ptr<SystemAccess>()>;
  explicit WaveServerStates(SystemFactory makeSystem) : makeSystem_(std::move(makeSystem)) {}
  ~WaveServerStates();

  // The state; the first acquire builds it (and reads the system again).
  std::shared_ptr<WaveServerState> Acquire();
  // The last release takes the state down.
  void Release();
  int Objects() const;

 private:
  SystemFactory makeSystem_;
  mutable std::mutex lock_;
  int objects_ = 0;
  std::shared_ptr<WaveServerState> state_;
};

}  // namespace halvo::wavesrv
