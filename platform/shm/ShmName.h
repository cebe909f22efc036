#pragma once
// Names of objects shared between processes. A Windows-style name such as
// "Global\PortsPool" becomes a POSIX shared-memory name "/halvo.<root>.<name>":
// the "Global\" or "Local\" prefix goes, every character outside
// [A-Za-z0-9._-] becomes '_', so no name from outside can form a path, and a
// hash of $HALVO_ROOT keeps the objects of different roots (tests running in
// parallel) apart. The plain root "/" adds no hash.
#include <string>

namespace halvo::shm {
// The POSIX name for name under the current $HALVO_ROOT; always begins with
// "/halvo." and is at most 250 characters long.
std::string PosixName(const std::string& name);
}  // namespace halvo::shm
