/*
 * Builds the set of units and devices from the registry and takes it down again. DriverEntry works
 * on a local driver object and hands it out only when every step has succeeded, so an early return
 * destroys what was built. Devices hold plain references to their units, which sets the order of
 * teardown: workers, streams, devices, then units.
 */
#include "wavedrv/driver/KestravDriver.h"

#include <cstdio>

#include "platform/registry/Registry.h"

namespace halvo::wavedrv {

namespace {

class KeyHandle {
 public:
  ~KeyHandle() {
    if (key != nullptr) RegCloseKey(key);
  }
  HKEY key = nullptr;
};

// Leaves the caller's default alone when the value is missing, not a REG_DWORD or of the wrong
// size; without a TraceLevel value the trace level stays 3.
void ReadDword(HKEY key, const char* name, uint32_t* value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof data)
    *value = data;
}

// The card subkeys of Parameters in enumeration order.
std::vector<std::string> CardKeys(HKEY parameters, LSTATUS* status) {
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    char name[REG_MAX_KEY_NAME + 1];
    // Reset on each pass, because RegEnumKeyExA overwrites it with the length of the name it
    // returned.
    DWORD length = sizeof name;
    const LSTATUS result = RegEnumKeyExA(parameters, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) {
      *status = result;
      return {};
    }
    names.emplace_back(name, length);
  }
  *status = ERROR_SUCCESS;
  return names;
}

}  // namespace

NTSTATUS KestravDriver::DriverEntry(const std::string& serviceKey, kernel::DeviceHost& host, UdpPorts& ports,
                                    std::unique_ptr<KestravDriver>* out) {
  std::unique_ptr<KestravDriver> driver(new KestravDriver(ports));
  KeyHandle parameters;
  const std::string parametersPath = serviceKey + "\\Parameters";
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parametersPath.c_str(), 0, KEY_READ, &parameters.key) != ERROR_SUCCESS)
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  ReadDword(parameters.key, "UsePeriodicTimer", &driver->settings_.usePeriodicTimer);
  ReadDword(parameters.key, "TraceLevel", &driver->settings_.traceLevel);

  if (driver->context_.statusQueue.PoolStatus() != STATUS_SUCCESS) return STATUS_INSUFFICIENT_RESOURCES;
  driver->control_ = std::make_shared<ControlDevice>(driver->context_);

  LSTATUS enumeration = ERROR_SUCCESS;
  const std::vector<std::string> cards = CardKeys(parameters.key, &enumeration);
  // Tells a failed enumeration from a key without cards, since both give an empty list.
  if (enumeration != ERROR_SUCCESS) return STATUS_UNSUCCESSFUL;
  if (cards.empty()) return STATUS_DEVICE_CONFIGURATION_ERROR;

  struct Named {
    std::string name;
    std::shared_ptr<kernel::Device> device;
  };
  // The control device plus four per card: two cards make nine devices.
  std::vector<Named> devices{{kControlDeviceName, driver->control_}};
  // A card's number is its place in the enumeration, not the name of its subkey.
  for (unsigned card = 0; card < cards.size(); ++card) {
    for (unsigned index = 0; index < 2; ++index) {
      auto unit = std::make_unique<KestravUnit>(driver->context_, card, index);
      const std::string waveName = index == 0 ? WaveInName(card) : WaveOutName(card);
      const std::string networkName = index == 0 ? TdiInName(card) : TdiOutName(card);
      // Where the system's wave stack finds the unit: its kind (1 input, 2 output).
      KeyHandle devicesKey;
      const std::string devicesPath = parametersPath + "\\" + cards[card] + "\\Devices";
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, devicesPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &devicesKey.key, nullptr) == ERROR_SUCCESS) {
        const DWORD kind = index == 0 ? 1 : 2;
        RegSetValueExA(devicesKey.key, waveName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kind),
                       sizeof kind);
      }
      auto wave = std::make_shared<WaveDevice>(*unit);
      auto network = std::make_shared<TdiDevice>(*unit);
      devices.push_back({waveName, wave});
      devices.push_back({networkName, network});
      driver->waveDevices_.push_back(std::move(wave));
      driver->networkDevices_.push_back(std::move(network));
      // Input is pushed before output, as Unit() counts on: card 1's output unit is at 1 * 2 + 1 =
      // 3.
      driver->units_.push_back(std::move(unit));
    }
  }
  for (const auto& d : devices) {
    if (!host.AddDevice(d.name, d.device)) {
      std::fprintf(stderr, "halvo-kestrav: cannot create the device %s (%m)\n", d.name.c_str());
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  *out = std::move(driver);
  return STATUS_SUCCESS;
}

void KestravDriver::Unload() {
  // Workers end before the streams are stopped; a start still in the queue could otherwise open a
  // stream on a unit already stopped.
  for (auto& network : networkDevices_) network->StopWorker();
  for (auto& unit : units_) unit->StopStream();
}

KestravDriver::~KestravDriver() {
  // Runs a second time when the owner has already called Unload; StopWorker then finds no thread
  // left to join.
  Unload();
  networkDevices_.clear();
  waveDevices_.clear();
  units_.clear();
}

}  // namespace halvo::wavedrv
