#include "wavesrv/control/WaveServerState.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "platform/module/Module.h"
#include "platform/registry/OsVersion.h"
#include "platform/timers/MmTimer.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavesrv/control/GainTable.h"
#include "wavesrv/control/StartBlock.h"
#include "wavesrv/registry/CRegistry.h"

namespace halvo::wavesrv {
namespace {

using namespace halvo::wavedrv;  // control codes and device names

constexpr const char* kProviderKey = "Software\\Halvo Systems, Inc.\\Halvo TSP";
constexpr const char* kServiceUsersPrefix = "S-1-5-20\\";
constexpr const char* kGainKey = "SOFTWARE\\Halvo Systems, Inc.\\Halvo TSP";
constexpr DWORD kRequestInputSize = 100;
constexpr DWORD kRequestOutputSize = 64;
constexpr UINT kTimerPeriodMs = 5;
// How long one wait on the status event lasts before the stop request is looked at again.
constexpr DWORD kStatusWaitSliceMs = 50;

std::string DevicePath(const std::string& name) { return "\\\\.\\" + name; }
const std::string& ControlDevicePath() {
  static const std::string path = DevicePath(kControlDeviceName);
  return path;
}

// 2 when the reported system is NT 6.x (the settings then live under the
// network service's user key), else 0.
int OsVersionClass() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 0;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6 ? 2 : 0;
}

// "\\.\KvTdiIn<card>" or "\\.\KvTdiOut<card>"; empty for another direction or no card.
std::string TdiDevice(int card, LONG inOut) {
  if (card < 0) return {};
  if (inOut == kDirectionIn) return DevicePath(TdiInName(static_cast<unsigned>(card)));
  if (inOut == kDirectionOut) return DevicePath(TdiOutName(static_cast<unsigned>(card)));
  return {};
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The module this code belongs to, kept loaded while the status thread runs.
void ModuleAnchor() {}

}  // namespace

WaveServerState::WaveServerState(std::shared_ptr<SystemAccess> system)
    : system_(std::move(system)), devices_{DirectionDevices(*system_, kDirectionIn),
                                           DirectionDevices(*system_, kDirectionOut)} {}

std::shared_ptr<WaveServerState> WaveServerState::Build(std::shared_ptr<SystemAccess> system) {
  std::shared_ptr<WaveServerState> state(new WaveServerState(std::move(system)));
  timeBeginPeriod(kTimerPeriodMs);
  state->ReadInstances();
  state->LoadGainTables();
  return state;
}

WaveServerState::~WaveServerState() { Shutdown(); }

void WaveServerState::ReadInstances() {
  const bool serviceUser = OsVersionClass() == 2;
  const std::string base = serviceUser ? std::string(kServiceUsersPrefix) + kProviderKey : kProviderKey;
  CRegistry registry(serviceUser ? HKEY_USERS : HKEY_LOCAL_MACHINE);
  DWORD instanceCount = 0;
  if (registry.OpenSubkey(base.c_str()) == ERROR_SUCCESS) {
    if (registry.GetDWORD(&instanceCount, "NumTSPs") != ERROR_SUCCESS) instanceCount = 0;
    registry.CloseSubkey();
  }
  // A count beyond any real installation is a damaged value, not a table to allocate.
  constexpr DWORD kMostInstances = 999;
  if (instanceCount > kMostInstances) instanceCount = 0;
  instances_.resize(instanceCount);
  sinks_.resize(instanceCount);
  for (DWORD i = 0; i < instanceCount; ++i) {
    char key[300];
    std::snprintf(key, sizeof key, "%s\\Halvo TSP%03u", base.c_str(), static_cast<unsigned>(i + 1));
    if (registry.OpenSubkey(key) != ERROR_SUCCESS) continue;
    Instance& instance = instances_[i];
    DWORD wanted = 0;
    if (registry.GetDWORD(&wanted, "Num Wave Devices") == ERROR_SUCCESS) {
      const int n = wanted > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(wanted);
      for (int direction : {kDirectionIn, kDirectionOut})
        instance.maps[direction] = devices_[direction].Assign(static_cast<int>(i), n, &instance.counts[direction]);
      instance.valid = true;
    }
    DWORD dscp = 0;
    if (registry.GetDWORD(&dscp, "DSCPForMedia") == ERROR_SUCCESS) instance.dscp = dscp;
    registry.CloseSubkey();
  }
}

void WaveServerState::LoadGainTables() {
  struct Gain {
    const char* value;
    DWORD setCode;
    DWORD resetCode;
  };
  static constexpr Gain kGains[] = {
      {"WaveDBGainRecord", IOCTL_KV_CTRL_SET_RECORD_GAIN, IOCTL_KV_CTRL_RESET_RECORD_GAIN},
      {"WaveDBGainPlayback", IOCTL_KV_CTRL_SET_PLAYBACK_GAIN, IOCTL_KV_CTRL_RESET_PLAYBACK_GAIN},
  };
  CRegistry registry(HKEY_LOCAL_MACHINE);
  for (const auto& gain : kGains) {
    DWORD stored = 0;
    if (registry.GetDWORD(&stored, gain.value, kGainKey) != ERROR_SUCCESS) stored = 0;
    const auto decibels = static_cast<int32_t>(stored);
    if (decibels != 0) {
      const auto table = MakeGainTable(decibels);
      system_->Control(ControlDevicePath(), gain.setCode, table.data(), static_cast<DWORD>(table.size()), nullptr, 0);
    } else {
      system_->Control(ControlDevicePath(), gain.resetCode, nullptr, 0, nullptr, 0);
    }
  }
}

const WaveServerState::Instance* WaveServerState::Valid(LONG tspID) const {
  if (tspID < 1 || tspID > InstanceCount()) return nullptr;
  const Instance& instance = instances_[static_cast<size_t>(tspID - 1)];
  return instance.valid ? &instance : nullptr;
}

int WaveServerState::LookupCard(LONG tspID, LONG deviceID, LONG inOut) const {
  const Instance* instance = Valid(tspID);
  if (instance == nullptr) return -1;
  const auto& map = instance->maps[inOut == kDirectionIn ? kDirectionIn : kDirectionOut];
  if (deviceID < 0 || static_cast<size_t>(deviceID) >= map.size()) return -1;
  return map[static_cast<size_t>(deviceID)].card;
}

DWORD WaveServerState::InstanceDscp(LONG tspID) const {
  if (tspID < 1 || tspID > InstanceCount()) return 0;
  return instances_[static_cast<size_t>(tspID - 1)].dscp;
}

HRESULT WaveServerState::SendStartBlock(const std::string& device, LONG localIP, LONG localPort, LONG remoteIP,
                                        LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscp,
                                        LONG* chosenPort, const sRTPInfo& srtp) {
  uint8_t block[kStartBlockSize];
  BuildStartBlock(static_cast<uint32_t>(localIP), static_cast<uint32_t>(localPort), static_cast<uint32_t>(remoteIP),
                  static_cast<uint32_t>(remotePort), static_cast<uint32_t>(packetSize),
                  static_cast<uint16_t>(waveFormat), dscp, srtp, block);
  uint8_t output[kRequestOutputSize] = {};
  const auto result = system_->Control(device, IOCTL_KV_TDI_START, block, sizeof block, output, sizeof output);
  const auto port = static_cast<LONG>(ReadLe32(output));
  SecureWipe(block, sizeof block);
  SecureWipe(output, sizeof output);  // the driver returns the block, keys included
  if (!result.opened) return E_FAIL;
  // A refused start is a failure, whatever the driver's error number.
  if (result.error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result.error);
  if (chosenPort != nullptr) *chosenPort = port;
  return S_OK;
}

HRESULT WaveServerState::StartStream(LONG tspID, LONG deviceID, LONG inOut, LONG localIP, LONG localPort,
                                     LONG* chosenPort, LONG remoteIP, LONG remotePort, LONG packetSize, LONG waveFormat,
                                     DWORD dscp, const sRTPInfo& srtp) {
  // An unmapped device started nothing: a failure, also for StartEx.
  const int card = LookupCard(tspID, deviceID, inOut);
  if (card < 0) return E_FAIL;
  const HRESULT listener = StartStatusListener();
  if (FAILED(listener)) return listener;
  const std::string device = TdiDevice(card, inOut);
  if (device.empty()) return E_INVALIDARG;
  const HRESULT started = SendStartBlock(device, localIP, localPort, remoteIP, remotePort, packetSize, waveFormat,
                                         dscp, chosenPort, srtp);
  // A driver that restarted between the look above and the start got the
  // stream without the listener: it gets it now, not a status wait later.
  if (SUCCEEDED(started)) StartStatusListener();
  return started;
}

HRESULT WaveServerState::Start(LONG tspID, LONG deviceID, LONG inOut, LONG localIP, LONG localPort, LONG remoteIP,
                               LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscp, const sRTPInfo& srtp) {
  return StartStream(tspID, deviceID, inOut, localIP, localPort, nullptr, remoteIP, remotePort, packetSize, waveFormat,
                     dscp, srtp);
}

HRESULT WaveServerState::StartEx(LONG tspID, LONG deviceID, LONG inOut, LONG localIP, LONG* localPort, LONG remoteIP,
                                 LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscp, const sRTPInfo& srtp) {
  if (localPort == nullptr) return E_POINTER;
  // Port 0: the driver chooses one and returns it.
  return StartStream(tspID, deviceID, inOut, localIP, 0, localPort, remoteIP, remotePort, packetSize, waveFormat, dscp,
                     srtp);
}

HRESULT WaveServerState::SimpleControl(const std::string& device, DWORD code, const void* input, DWORD inputLength) {
  const auto result = system_->Control(device, code, input, inputLength, nullptr, 0);
  return result.opened && result.error == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT WaveServerState::Stop(LONG tspID, LONG deviceID, LONG inOut) {
  const int card = LookupCard(tspID, deviceID, inOut);
  if (card < 0) return S_OK;
  const std::string device = TdiDevice(card, inOut);
  if (device.empty()) return E_INVALIDARG;
  uint8_t input[kRequestInputSize] = {};
  uint8_t output[kRequestOutputSize] = {};
  const auto result = system_->Control(device, IOCTL_KV_TDI_STOP, input, sizeof input, output, sizeof output);
  return result.opened && result.error == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT WaveServerState::GetNumDevice(LONG inOut, LONG tspID, LONG* num) const {
  if (num == nullptr) return E_INVALIDARG;
  const Instance* instance = Valid(tspID);
  if (instance == nullptr) return S_FALSE;
  *num = instance->counts[inOut == kDirectionIn ? kDirectionIn : kDirectionOut];
  return S_OK;
}

HRESULT WaveServerState::GetSystemHandle(LONG tspID, LONG deviceID, LONG inOut, LONG* systemID) const {
  if (systemID == nullptr) return E_INVALIDARG;
  const Instance* instance = Valid(tspID);
  if (instance == nullptr) return S_FALSE;
  if (inOut != kDirectionIn && inOut != kDirectionOut) return S_OK;
  const auto& map = instance->maps[inOut];
  if (deviceID < 0 || static_cast<size_t>(deviceID) >= map.size()) return S_OK;
  *systemID = map[static_cast<size_t>(deviceID)].systemId;
  return S_OK;
}

HRESULT WaveServerState::DetectSilence(LONG tspID, LONG deviceID, LONG silenceType, LONG msecDuration,
                                       LONG energyThreshold) {
  const int card = LookupCard(tspID, deviceID, kDirectionIn);
  if (card < 0) return E_FAIL;
  const HRESULT listener = StartStatusListener();
  if (FAILED(listener)) return listener;
  uint8_t request[kSilenceRequestSize];
  PutLe32(request, static_cast<uint32_t>(silenceType));
  PutLe32(request + 4, static_cast<uint32_t>(msecDuration));
  PutLe32(request + 8, static_cast<uint32_t>(energyThreshold));
  return SimpleControl(TdiDevice(card, kDirectionIn), IOCTL_KV_TDI_SILENCE_DETECT, request, sizeof request);
}

HRESULT WaveServerState::SetUdpPortUnreachableEvent(LONG tspID, LONG deviceID, bool arm, LONG startDelay) {
  const int card = LookupCard(tspID, deviceID, kDirectionOut);
  if (card < 0) return S_OK;
  const HRESULT listener = StartStatusListener();
  if (FAILED(listener)) return listener;
  uint8_t request[kIcmpRequestSize] = {};
  PutLe32(request, arm ? 1u : 0u);
  PutLe32(request + 4, startDelay > 0 ? static_cast<uint32_t>(startDelay) : 1u);
  return SimpleControl(TdiDevice(card, kDirectionOut), IOCTL_KV_TDI_ICMP_DETECT, request, sizeof request);
}

HRESULT WaveServerState::AddSink(LONG tspID, IUnknown* sink) {
  if (Valid(tspID) == nullptr) return S_FALSE;
  com::ComPtr<IUnknown> held(sink);
  com::ComPtr<IUnknown> replaced;
  {
    std::lock_guard guard(sinksLock_);
    replaced = std::exchange(sinks_[static_cast<size_t>(tspID - 1)], std::move(held));
  }
  return S_OK;  // a replaced sink is released here, outside the lock
}

HRESULT WaveServerState::RemoveSink(LONG tspID) {
  if (Valid(tspID) == nullptr) return S_FALSE;
  com::ComPtr<IUnknown> removed;
  {
    std::lock_guard guard(sinksLock_);
    removed = std::move(sinks_[static_cast<size_t>(tspID - 1)]);
  }
  return S_OK;
}

HRESULT WaveServerState::StartStatusListener() {
  std::lock_guard guard(listenerLock_);
  {
    std::lock_guard stop(stopLock_);
    if (stopRequested_) return E_FAIL;  // taken down meanwhile
  }
  // A stream's reports can only reach a listener the driver has when the
  // stream starts: a driver that restarted since the last look gets the
  // listener here, before the start goes out, not when the status thread
  // looks next (it drops what the stream reports before that).
  if (statusThread_.joinable()) return ListeningLocked() ? S_OK : E_FAIL;
  // A failed start is tried again by the next caller: the driver may come later.
  if (!ListeningLocked()) return E_FAIL;
  if (!statusEvent_ || statusEventStale_) statusEvent_ = system_->OpenStatusEvent();
  if (!statusEvent_) return E_FAIL;
  statusEventStale_ = false;
  try {
    statusThread_ = std::thread([self = shared_from_this()] { self->StatusLoop(); });
  } catch (const std::system_error&) {
    return E_FAIL;
  }
  return S_OK;
}

bool WaveServerState::AddListenerLocked() {
  // The link first: a driver that restarts right after the listener was
  // added is then seen going.
  std::unique_ptr<DriverLink> link = system_->LinkDriver(ControlDevicePath());
  if (!link) return false;
  uint8_t input[kRequestInputSize] = {};
  uint8_t output[kRequestOutputSize] = {};
  const auto result =
      system_->Control(ControlDevicePath(), IOCTL_KV_CTRL_ADD_LISTENER, input, sizeof input, output, sizeof output);
  if (!result.opened || result.error != ERROR_SUCCESS) return false;
  listenerAdded_ = true;
  driverLink_ = std::move(link);
  return true;
}

bool WaveServerState::ListeningLocked() {
  if (listenerAdded_ && driverLink_ && !driverLink_->Lost()) return true;
  // The driver's host ended or restarted: its listeners went with it.
  listenerAdded_ = false;
  driverLink_.reset();
  if (!AddListenerLocked()) return false;
  // The driver that came back made its status event anew; the status
  // thread, which alone waits on it, opens it again.
  statusEventStale_ = true;
  return true;
}

bool WaveServerState::DriverStillListening() {
  std::unique_lock guard(listenerLock_, std::try_to_lock);
  // Held by a shutdown (or a start): asked again next time.
  if (!guard) return true;
  {
    // A shutdown takes the listener lock first: once it is held here and
    // no stop was asked, none has begun, and no listener is added behind it.
    std::lock_guard stop(stopLock_);
    if (stopRequested_) return true;
  }
  if (!ListeningLocked()) return false;
  if (statusEventStale_) {
    // Kept stale until it opens: the old event serves meanwhile.
    if (auto event = system_->OpenStatusEvent()) {
      statusEvent_ = std::move(event);
      statusEventStale_ = false;
    }
  }
  return true;
}

void WaveServerState::StatusLoop() {
  // Keeps this module mapped should the thread outlive a bounded shutdown.
  HMODULE pin = PinModuleOf(reinterpret_cast<const void*>(&ModuleAnchor));
  auto stopping = [this] {
    std::lock_guard guard(stopLock_);
    return stopRequested_;
  };
  while (!stopping()) {
    if (!DriverStillListening()) {
      // No driver to listen to yet: wait before looking again.
      std::unique_lock guard(stopLock_);
      stopChanged_.wait_for(guard, std::chrono::milliseconds(kStatusWaitSliceMs), [this] { return stopRequested_; });
      continue;
    }
    if (!statusEvent_->Wait(kStatusWaitSliceMs)) continue;
    uint8_t input[kRequestInputSize] = {};
    uint8_t record[kRequestOutputSize] = {};
    const auto result = system_->Control(ControlDevicePath(), IOCTL_KV_CTRL_GET_WAVE_STATUS, input, sizeof input,
                                         record, sizeof record);
    if (!result.opened || result.error != ERROR_SUCCESS) {
      // The event stays set while the device is gone: wait before asking again.
      std::unique_lock guard(stopLock_);
      stopChanged_.wait_for(guard, std::chrono::milliseconds(kStatusWaitSliceMs), [this] { return stopRequested_; });
      continue;
    }
    if (result.returned == kWaveStatusRecordSize && !stopping()) DeliverStatus(record);
  }
  {
    std::lock_guard guard(stopLock_);
    threadEnded_ = true;
  }
  stopChanged_.notify_all();
  if (pin != nullptr) FreeLibraryAtThreadExit(pin);
}

void WaveServerState::DeliverStatus(const uint8_t* record) {
  const auto route = RouteStatusRecord(devices_[kDirectionIn], devices_[kDirectionOut], record, kWaveStatusRecordSize);
  if (!route || Valid(route->row + 1) == nullptr) return;
  com::ComPtr<IUnknown> sink;
  {
    std::lock_guard guard(sinksLock_);
    sink = sinks_[static_cast<size_t>(route->row)];
  }
  // The reference taken under the lock keeps the sink alive across the call,
  // whatever RemoveTSPSinkFromMap does meanwhile.
  auto events = com::QueryAs<IQuenfelWaveEvent>(sink.Get(), IID_IQuenfelWaveEvent);
  if (events)
    events->Status(route->deviceIndex, static_cast<QuenfelNTWaveInOut>(route->direction),
                   static_cast<QuenfelNTWaveStatus>(route->status));
}

bool WaveServerState::StatusThreadRunning() const {
  std::lock_guard guard(stopLock_);
  return statusThread_.joinable() && !threadEnded_;
}

void WaveServerState::Shutdown(DWORD stopWaitMs) {
  std::lock_guard listener(listenerLock_);
  {
    std::lock_guard guard(stopLock_);
    if (stopRequested_) return;
    stopRequested_ = true;
  }
  stopChanged_.notify_all();
  timeEndPeriod(kTimerPeriodMs);
  if (listenerAdded_) {
    uint8_t input[kRequestInputSize] = {};
    uint8_t output[kRequestOutputSize] = {};
    system_->Control(ControlDevicePath(), IOCTL_KV_CTRL_REMOVE_LISTENER, input, sizeof input, output, sizeof output);
    listenerAdded_ = false;
    driverLink_.reset();
  }
  if (statusThread_.joinable()) {
    bool ended = false;
    {
      std::unique_lock guard(stopLock_);
      ended = stopChanged_.wait_for(guard, std::chrono::milliseconds(stopWaitMs), [this] { return threadEnded_; });
    }
    if (ended || statusThread_.get_id() == std::this_thread::get_id()) {
      if (statusThread_.get_id() == std::this_thread::get_id())
        statusThread_.detach();  // taken down from its own sink call: it ends right after
      else
        statusThread_.join();
    } else {
      // The thread holds its own reference on this state and a load of the module.
      statusThread_.detach();
    }
  }
  std::vector<com::ComPtr<IUnknown>> sinks;
  {
    std::lock_guard guard(sinksLock_);
    sinks.swap(sinks_);
    sinks_.resize(sinks.size());
  }
}

WaveServerStates::~WaveServerStates() {
  std::shared_ptr<WaveServerState> state;
  {
    std::lock_guard guard(lock_);
    state = std::move(state_);
  }
  if (state) state->Shutdown();
}

std::shared_ptr<WaveServerState> WaveServerStates::Acquire() {
  std::lock_guard guard(lock_);
  if (objects_++ == 0 || !state_) state_ = WaveServerState::Build(makeSystem_());
  return state_;
}

void WaveServerStates::Release() {
  std::shared_ptr<WaveServerState> last;
  {
    std::lock_guard guard(lock_);
    if (objects_ == 0) return;
    if (--objects_ == 0) last = std::move(state_);
  }
  if (last) last->Shutdown();
}

int WaveServerStates::Objects() const {
  std::lock_guard guard(lock_);
  return objects_;
}

}  // namespace halvo::wavesrv
