#pragma once
// The driver: reads its service key, creates the control device and, for
// every card configured under Parameters, the two wave units with their two
// network devices; takes them down at unload, workers stopped and joined.
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/DeviceHost.h"
#include "wavedrv/devices/ControlDevice.h"
#include "wavedrv/devices/TdiDevice.h"
#include "wavedrv/devices/WaveDevice.h"
#include "wavedrv/media/DriverContext.h"
#include "wavedrv/media/KestravUnit.h"

namespace halvo::wavedrv {

inline constexpr const char* kDefaultServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Kestrav";

struct DriverSettings {
  uint32_t usePeriodicTimer = 0;
  uint32_t traceLevel = 3;
};

class KestravDriver {
 public:
  // Builds the driver from HKEY_LOCAL_MACHINE\<serviceKey> and registers its
  // devices with the host (not yet started). STATUS_DEVICE_CONFIGURATION_ERROR
  // without any card; any failure leaves nothing behind.
  static NTSTATUS DriverEntry(const std::string& serviceKey, kernel::DeviceHost& host, UdpPorts& ports,
                              std::unique_ptr<KestravDriver>* driver);
  ~KestravDriver();
  KestravDriver(const KestravDriver&) = delete;
  KestravDriver& operator=(const KestravDriver&) = delete;

  // Stops the network workers and the units' clocks; the host must be stopped first.
  void Unload();

  DriverContext& Context() { return context_; }
  size_t Cards() const { return units_.size() / 2; }
  KestravUnit& Unit(unsigned card, unsigned index) { return *units_[card * 2 + index]; }
  const DriverSettings& Settings() const { return settings_; }

 private:
  explicit KestravDriver(UdpPorts& ports) : context_(ports) {}

  DriverContext context_;
  DriverSettings settings_;
  std::shared_ptr<ControlDevice> control_;
  std::vector<std::unique_ptr<KestravUnit>> units_;
  std::vector<std::shared_ptr<TdiDevice>> networkDevices_;
  std::vector<std::shared_ptr<WaveDevice>> waveDevices_;
};

}  // namespace halvo::wavedrv
