/*
 * Forwards each call to the KestravUnit and keeps no state of its own. Reads and writes share
 * QueueBuffer, so the unit tells recording from playback itself. Only a reference is held, so the
 * unit must outlive this device.
 */
#pragma once
// A wave unit as a device of the driver host (KvWaveIn<n>, KvWaveOut<n>).
#include <memory>

#include "platform/kernel/Device.h"
#include "wavedrv/media/KestravUnit.h"

namespace halvo::wavedrv {

class WaveDevice : public kernel::Device {
 public:
  explicit WaveDevice(KestravUnit& unit) : unit_(unit) {}
  NTSTATUS Create(kernel::FileObject& file) override { return unit_.Create(file); }
  NTSTATUS Read(const kernel::IrpPtr& irp) override { return unit_.QueueBuffer(irp); }
  NTSTATUS Write(const kernel::IrpPtr& irp) override { return unit_.QueueBuffer(irp); }
  NTSTATUS DeviceControl(const kernel::IrpPtr& irp) override { return unit_.DeviceControl(irp); }
  void CleanUp(kernel::FileObject& file) override { unit_.CleanUp(file); }

 private:
  KestravUnit& unit_;
};

}  // namespace halvo::wavedrv
