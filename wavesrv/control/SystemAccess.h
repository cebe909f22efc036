#pragma once
// What the wave server needs of the system: control codes on the driver's
// devices, the list of the system's wave devices, and the driver's status event.
#include <memory>
#include <string>

#include "platform/base/Types.h"
#include "platform/base/WinError.h"

namespace halvo::wavesrv {

inline constexpr int kDirectionIn = 0;
inline constexpr int kDirectionOut = 1;

class StatusEvent {
 public:
  virtual ~StatusEvent() = default;
  // True when the event is signalled within ms.
  virtual bool Wait(DWORD ms) = 0;
};

// A standing connection to the driver's host: tells when the driver it
// reached has gone (ended or restarted), which takes the listeners it had
// with it.
class DriverLink {
 public:
  virtual ~DriverLink() = default;
  virtual bool Lost() = 0;
};

class SystemAccess {
 public:
  struct ControlResult {
    bool opened = false;           // false: the device could not be opened
    DWORD error = ERROR_SUCCESS;   // the request's Win32 result
    DWORD returned = 0;            // bytes written to the output
  };
  virtual ~SystemAccess() = default;
  // Opens device ("\\.\Name") for reading and writing, sends one control code and closes it.
  virtual ControlResult Control(const std::string& device, DWORD code, const void* input, DWORD inputLength,
                                void* output, DWORD outputLength) = 0;
  // Number of system wave devices of a direction (kDirectionIn, kDirectionOut).
  virtual UINT WaveDeviceCount(int direction) = 0;
  // Manufacturer and product id of a system wave device; false when the query fails.
  virtual bool WaveDeviceIds(int direction, UINT id, WORD* manufacturer, WORD* product) = 0;
  // The driver's status event, or null when it cannot be opened.
  virtual std::unique_ptr<StatusEvent> OpenStatusEvent() = 0;
  // A link to the driver behind device, or null when no driver offers it.
  // A system that cannot tell a restart gives one that is never lost.
  virtual std::unique_ptr<DriverLink> LinkDriver(const std::string& device) {
    (void)device;
    struct Steady final : DriverLink {
      bool Lost() override { return false; }
    };
    return std::make_unique<Steady>();
  }
};

// The driver host's devices, the wave units it offers and its named status event.
std::shared_ptr<SystemAccess> MakeDriverSystemAccess();

}  // namespace halvo::wavesrv
