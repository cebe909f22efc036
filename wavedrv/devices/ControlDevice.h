#pragma once
// The control device (TapiCtrl0): status records for the listeners and the
// two gain tables.
#include "platform/kernel/Device.h"
#include "wavedrv/media/DriverContext.h"

namespace halvo::wavedrv {

class ControlDevice : public kernel::Device {
 public:
  explicit ControlDevice(DriverContext& context) : context_(context) {}
  NTSTATUS DeviceControl(const kernel::IrpPtr& irp) override;

 private:
  DriverContext& context_;
};

}  // namespace halvo::wavedrv
