// Control codes with arbitrary inputs on every kind of device of the driver
// (control device, network devices, wave units): never a crash, an over-read
// or a hang; data returned never exceeds the caller's buffer.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/timers/TestClock.h"
#include "wavedrv/devices/ControlDevice.h"
#include "wavedrv/devices/TdiDevice.h"
#include "wavedrv/fuzz/FuzzPorts.h"
#include "wavedrv/media/KestravUnit.h"

namespace {

using namespace halvo;
using namespace halvo::wavedrv;

// The driver's own codes stand beside those of the wave units, so each device is also sent codes
// meant for another.
constexpr uint32_t kCodes[] = {
    IOCTL_KV_CTRL_GET_WAVE_STATUS, IOCTL_KV_CTRL_ADD_LISTENER, IOCTL_KV_CTRL_REMOVE_LISTENER,
    IOCTL_KV_TDI_START, IOCTL_KV_TDI_STOP, IOCTL_KV_TDI_SILENCE_DETECT, IOCTL_KV_TDI_ICMP_DETECT,
    IOCTL_KV_CTRL_SET_RECORD_GAIN, IOCTL_KV_CTRL_SET_PLAYBACK_GAIN, IOCTL_KV_CTRL_RESET_RECORD_GAIN,
    IOCTL_KV_CTRL_RESET_PLAYBACK_GAIN, IOCTL_WAVE_QUERY_FORMAT, IOCTL_WAVE_SET_FORMAT, IOCTL_WAVE_GET_CAPABILITIES,
    IOCTL_WAVE_SET_STATE, IOCTL_WAVE_GET_STATE, IOCTL_WAVE_GET_POSITION, IOCTL_WAVE_SET_VOLUME,
    IOCTL_WAVE_GET_VOLUME, IOCTL_WAVE_SET_PITCH, IOCTL_WAVE_GET_PITCH, IOCTL_WAVE_SET_PLAYBACK_RATE,
    IOCTL_WAVE_GET_PLAYBACK_RATE};

// Member order matters: the context refers to the ports, and the units and control device to the
// context. Each unit is opened once by its own file object, with serial 1 for receive and 2 for
// send.
struct Driver {
  timers::TestClock clock;
  fuzz::NullPorts ports;
  DriverContext context{ports};
  KestravUnit receive{context, 0, 0};
  KestravUnit send{context, 0, 1};
  ControlDevice control{context};
  std::shared_ptr<kernel::FileObject> owner[2];
  Driver() {
    for (int i = 0; i < 2; ++i) {
      owner[i] = std::make_shared<kernel::FileObject>();
      owner[i]->access = kernel::FILE_READ_DATA | kernel::FILE_WRITE_DATA;
      owner[i]->serial = static_cast<uint64_t>(i + 1);
    }
    receive.Create(*owner[0]);
    send.Create(*owner[1]);
  }
};

}  // namespace

// The first three bytes choose the device, the code and the output length; the rest is the
// request's input. State carries over from one input to the next, because the driver is built only
// once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Driver* driver = new Driver;  // lives for the whole run
  if (size < 3) return 0;
  // 0 and 1 are the receive and send wave units, 2 and 3 their network requests, 4 the control
  // device.
  const uint8_t device = data[0] % 5;
  // A second byte of 26 gives 26 % 23 = 3, IOCTL_KV_TDI_START. From 0xF0 up it gives 0x2200F0 to
  // 0x2200FF, below the driver's own codes, which begin at 0x222000.
  const uint32_t code = data[1] < 0xF0 ? kCodes[data[1] % std::size(kCodes)] : 0x220000u | data[1];
  const uint32_t outputLength = data[2];
  std::vector<uint8_t> input(data + 3, data + size);
  auto irp = std::make_shared<kernel::Irp>(driver->owner[device % 2], kernel::RequestKind::DeviceControl, code,
                                           std::move(input), outputLength, nullptr, 1);
  NTSTATUS status;
  KestravUnit& unit = device % 2 == 0 ? driver->receive : driver->send;
  switch (device) {
    case 0:
    case 1: status = unit.DeviceControl(irp); break;
    case 2:
    case 3: {
      // The network device's requests, run where its worker would run them.
      if (code == IOCTL_KV_TDI_START) {
        const auto block = DecodeStartBlock(irp->Input().data(), irp->Input().size());
        // No rule table has checked the length on this path, so a short block shows up as an empty
        // optional and must be tested before use.
        status = block ? unit.StartStream(*block, nullptr) : STATUS_INVALID_PARAMETER;
      } else if (code == IOCTL_KV_TDI_STOP) {
        status = unit.StopStream();
      } else if (code == IOCTL_KV_TDI_SILENCE_DETECT) {
        const auto request = DecodeSilenceRequest(irp->Input().data(), irp->Input().size());
        if (request) unit.SetSilenceDetect(*request);
        status = STATUS_SUCCESS;
      } else if (code == IOCTL_KV_TDI_ICMP_DETECT) {
        const auto request = DecodeIcmpRequest(irp->Input().data(), irp->Input().size());
        if (request) unit.SetIcmpDetect(*request);
        status = STATUS_SUCCESS;
      } else {
        status = STATUS_INVALID_PARAMETER;
      }
      break;
    }
    default: status = driver->control.DeviceControl(irp); break;
  }
  if (status != STATUS_PENDING) {
    // Only codes of device type 0x22 are held to this limit. A status read with room for 10 bytes
    // must leave information at 0; with room for 16 it may report 16.
    if (irp->information > irp->Output().size() && (code >> 16) == 0x22 && irp->information != 0) std::abort();
    irp->Complete(status);
  }
  // A period of the engine with whatever the request left behind.
  driver->clock.Advance(4);
  return 0;
}
