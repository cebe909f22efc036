#pragma once
// Nothing in this system ever restarts the machine. Where a program would
// restart it, it asks through RequestReboot, which records the request (a
// line in $HALVO_ROOT/run/halvo/reboot-requested and a warning in the event
// log) for the administrator, or hands it to a hook a test installed.
#include <functional>
#include <string>

namespace halvo {

using RebootHook = std::function<void(const std::string& reason)>;

void RequestReboot(const std::string& reason);
// Installs the hook (empty restores the record); returns the previous one.
RebootHook SetRebootHook(RebootHook hook);
// The file RequestReboot appends to when no hook is installed.
std::string RebootRecordPath();

}  // namespace halvo
