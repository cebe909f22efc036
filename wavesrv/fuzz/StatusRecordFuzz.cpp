// Status records as the driver returns them, routed to an instance's device
// over a device map of two instances.
#include <cstddef>
#include <cstdint>

#include "wavesrv/control/DeviceMap.h"

namespace {

class FourUnits final : public halvo::wavesrv::SystemAccess {
 public:
  ControlResult Control(const std::string&, DWORD, const void*, DWORD, void*, DWORD) override { return {}; }
  UINT WaveDeviceCount(int) override { return 4; }
  bool WaveDeviceIds(int direction, UINT id, WORD* manufacturer, WORD* product) override {
    *manufacturer = 234;
    *product = static_cast<WORD>(id * 10 + static_cast<UINT>(direction));
    return id != 3 || direction == 0;  // one unit that does not answer
  }
  std::unique_ptr<halvo::wavesrv::StatusEvent> OpenStatusEvent() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FourUnits system;
  static halvo::wavesrv::DirectionDevices input(system, 0), output(system, 1);
  static bool assigned = [] {
    int taken = 0;
    for (int row = 0; row < 2; ++row) {
      input.Assign(row, 2, &taken);
      output.Assign(row, 2, &taken);
    }
    return true;
  }();
  (void)assigned;
  if (auto route = halvo::wavesrv::RouteStatusRecord(input, output, data, size)) {
    if (route->row < 0 || route->row > 1 || route->deviceIndex < 0 || route->deviceIndex > 1) __builtin_trap();
  }
  return 0;
}
