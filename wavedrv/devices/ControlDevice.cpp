/*
 * Answers the control device's requests at once, within the call. The rule table first decides
 * whether a code belongs to this device and brings enough input; the switch then hands it to the
 * status queue or the gain tables, both reached through the shared DriverContext.
 */
#include "wavedrv/devices/ControlDevice.h"

namespace halvo::wavedrv {

NTSTATUS ControlDevice::DeviceControl(const kernel::IrpPtr& irp) {
  const ControlCodeRule* rule = FindControlCode(irp->Code());
  if (rule == nullptr || rule->device != DeviceKind::Control) return STATUS_INVALID_PARAMETER;
  // The gain rules ask for 256 bytes, so SetRecord and SetPlayback get a pointer to a whole table;
  // 255 bytes are refused here.
  if (irp->Input().size() < rule->minimumInput) return STATUS_INVALID_PARAMETER;
  switch (irp->Code()) {
    case IOCTL_KV_CTRL_GET_WAVE_STATUS:
      // Always a success: 16 bytes when the event exists and they fit, else none.
      if (irp->Output().size() >= kWaveStatusRecordSize && context_.statusQueue.ReadStatus(irp->Output().data()))
        irp->information = kWaveStatusRecordSize;
      return STATUS_SUCCESS;
    case IOCTL_KV_CTRL_ADD_LISTENER: context_.statusQueue.AddListener(); return STATUS_SUCCESS;
    case IOCTL_KV_CTRL_REMOVE_LISTENER: context_.statusQueue.RemoveListener(); return STATUS_SUCCESS;
    case IOCTL_KV_CTRL_SET_RECORD_GAIN: context_.gains.SetRecord(irp->Input().data()); return STATUS_SUCCESS;
    case IOCTL_KV_CTRL_SET_PLAYBACK_GAIN: context_.gains.SetPlayback(irp->Input().data()); return STATUS_SUCCESS;
    case IOCTL_KV_CTRL_RESET_RECORD_GAIN: context_.gains.ResetRecord(); return STATUS_SUCCESS;
    case IOCTL_KV_CTRL_RESET_PLAYBACK_GAIN: context_.gains.ResetPlayback(); return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

}  // namespace halvo::wavedrv
