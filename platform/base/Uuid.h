#pragma once
// Random (version 4) UUIDs and their text form.
#include <array>
#include <cstdint>
#include <string>

namespace halvo {
using Uuid = std::array<uint8_t, 16>;
// Fills from the kernel's random source; returns false only when that fails.
bool CreateUuid(Uuid& out);
// Lower-case "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in byte order.
std::string UuidToString(const Uuid& id);
}  // namespace halvo
