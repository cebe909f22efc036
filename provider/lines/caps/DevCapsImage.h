#pragma once
// A line's LINEDEVCAPS prepared once and kept with the stamps of what it was
// built from: the line's own values, its device's, the provider's encoding
// setting and the provider's texts. A request whose stamps all match is
// answered from the image; any other builds a new one.
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/lines/caps/LineCapsWriters.h"

namespace halvo::caps {

struct DevCapsImageKey {
  uint64_t line = 0;
  const void* device = nullptr;  // the device the line had (none for park and pickup lines)
  uint64_t deviceGeneration = 0;
  DWORD blockDynamicDevCapsData = 0;
  uint64_t texts = 0;
  bool operator==(const DevCapsImageKey&) const = default;
  // Every part is counted (0 means a part whose changes nobody counts).
  bool Trackable() const { return line != 0 && texts != 0 && (device == nullptr || deviceGeneration != 0); }
};

struct DevCapsImage {
  DevCapsImageKey key;
  PreparedDevCaps caps;
};

struct AddressCapsImage {
  DevCapsImageKey key;
  PreparedAddressCaps caps;
};

}  // namespace halvo::caps
