#pragma once
// A device of the driver host. Each handler returns the request's status;
// STATUS_PENDING leaves the request with the device, which completes it
// later. Handlers of one device may run on several threads at once (one per
// open handle); the device serialises what needs it.
#include "platform/kernel/Irp.h"

namespace halvo::kernel {

class Device {
 public:
  virtual ~Device() = default;

  // Opening a handle; a failure refuses the handle.
  virtual NTSTATUS Create(FileObject& /*file*/) { return STATUS_SUCCESS; }
  virtual NTSTATUS Read(const IrpPtr& /*irp*/) { return STATUS_SUCCESS; }
  virtual NTSTATUS Write(const IrpPtr& /*irp*/) { return STATUS_SUCCESS; }
  virtual NTSTATUS FlushBuffers(const IrpPtr& /*irp*/) { return STATUS_SUCCESS; }
  virtual NTSTATUS DeviceControl(const IrpPtr& /*irp*/) { return STATUS_INVALID_DEVICE_REQUEST; }
  // The last user of a handle let go of it (before Close).
  virtual void CleanUp(FileObject& /*file*/) {}
  virtual void Close(FileObject& /*file*/) {}
};

// Runs one request through a device's handler and completes it unless it pends.
void Dispatch(Device& device, const IrpPtr& irp);

}  // namespace halvo::kernel
