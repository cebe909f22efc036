/*
 * Implements SystemAccess over the driver's device files, the system wave API and a named event.
 * The class holds no state of its own: each Control call opens a handle and drops it on return.
 * LinkDriver instead hands its open handle to the returned link, which watches it to tell whether
 * the driver has gone.
 */
#include <poll.h>

#include "platform/base/LastError.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/shm/NamedEvent.h"
#include "platform/wave/WaveDevices.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavesrv/control/SystemAccess.h"

namespace halvo::wavesrv {
namespace {

class NamedStatusEvent final : public StatusEvent {
 public:
  // Being manual-reset, the event stays signalled after a successful Wait until something resets
  // it, so waiting does not consume the signal.
  bool Open() { return event_.Open(wavedrv::kStatusEventName, /*manualReset=*/true, /*initiallySet=*/false); }
  bool Wait(DWORD ms) override { return event_.Wait(ms) == shm::LockResult::Acquired; }

 private:
  shm::NamedEvent event_;
};

// An open handle on the control device: the host sends nothing on it unasked,
// so anything to read (its end, when the host goes) means the driver is gone.
class OpenDeviceLink final : public DriverLink {
 public:
  explicit OpenDeviceLink(std::unique_ptr<kernel::DeviceFile> file) : file_(std::move(file)) {}
  bool Lost() override {
    pollfd p{file_->PollFd(), POLLIN, 0};
    // The zero timeout makes this a check that never blocks. Only a result of 0 means the link
    // stands: a hangup or error is reported without being asked for, and a failing poll returns
    // -1, so these count as lost too.
    return poll(&p, 1, 0) != 0;
  }

 private:
  std::unique_ptr<kernel::DeviceFile> file_;
};

class DriverSystemAccess final : public SystemAccess {
 public:
  ControlResult Control(const std::string& device, DWORD code, const void* input, DWORD inputLength, void* output,
                        DWORD outputLength) override {
    ControlResult result;
    auto file = kernel::DeviceFile::Open(device, kernel::GENERIC_READ | kernel::GENERIC_WRITE, kernel::FILE_SHARE_READ);
    // Here error is still ERROR_SUCCESS, so callers must look at opened before they trust error.
    if (!file) return result;
    result.opened = true;
    if (!file->DeviceIoControl(code, input, inputLength, output, outputLength, &result.returned)) {
      // Read straight after the failed request, before another call can replace the thread's last
      // error.
      result.error = GetLastError();
      if (result.error == ERROR_SUCCESS) result.error = ERROR_INVALID_FUNCTION;  // a failure always carries a reason
    }
    return result;
  }
  UINT WaveDeviceCount(int direction) override {
    // Any direction other than kDirectionIn is treated as output, here and in WaveDeviceIds.
    return direction == kDirectionIn ? waveInGetNumDevs() : waveOutGetNumDevs();
  }
  bool WaveDeviceIds(int direction, UINT id, WORD* manufacturer, WORD* product) override {
    if (direction == kDirectionIn) {
      WAVEINCAPSW caps{};
      // On failure the caller's ids stay untouched; they are written only after a successful
      // query.
      if (waveInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
      *manufacturer = caps.wMid;
      *product = caps.wPid;
      return true;
    }
    WAVEOUTCAPSW caps{};
    if (waveOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
    *manufacturer = caps.wMid;
    *product = caps.wPid;
    return true;
  }
  std::unique_ptr<DriverLink> LinkDriver(const std::string& device) override {
    // Held open for as long as the listener: it shares the device with every caller.
    auto file =
        kernel::DeviceFile::Open(device, kernel::GENERIC_READ, kernel::FILE_SHARE_READ | kernel::FILE_SHARE_WRITE);
    if (!file) return nullptr;
    return std::make_unique<OpenDeviceLink>(std::move(file));
  }
  std::unique_ptr<StatusEvent> OpenStatusEvent() override {
    auto event = std::make_unique<NamedStatusEvent>();
    if (!event->Open()) return nullptr;
    return event;
  }
};

}  // namespace

std::shared_ptr<SystemAccess> MakeDriverSystemAccess() { return std::make_shared<DriverSystemAccess>(); }

}  // namespace halvo::wavesrv
