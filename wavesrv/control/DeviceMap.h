#pragma once
// How provider instances take the driver's wave units among the system's wave
// devices: instances one after the other in system order, and within an
// instance the first device found gets the highest index.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "wavesrv/control/SystemAccess.h"

namespace halvo::wavesrv {

inline constexpr WORD kDriverManufacturerId = 234;

// One wave device of an instance.
struct DeviceMapEntry {
  int card = -1;
  int systemId = -1;
};

// One card of a direction, as the status records name it.
struct CardEntry {
  int firstSystemId = -1;
  int deviceIndex = -1;
  int row = -1;  // instance number - 1
};

// The devices of one direction over all instances.
class DirectionDevices {
 public:
  DirectionDevices(SystemAccess& system, int direction);

  // Takes up to wanted devices for instance row; the instance's map (every
  // entry not found stays -1) and, in *taken, how many it got.
  std::vector<DeviceMapEntry> Assign(int row, int wanted, int* taken);
  // The card's entry, or null for a card outside the table.
  const CardEntry* Card(long card) const;
  int Matching() const { return matching_; }

 private:
  SystemAccess& system_;
  const int direction_;
  const UINT systemCount_;
  int matching_ = 0;
  int assigned_ = 0;
  UINT cursor_ = 0;
  std::vector<CardEntry> cards_;
};

// Where a status record of the driver goes: the instance row, the device
// index within it, the direction and the status.
struct StatusRoute {
  int row;
  int deviceIndex;
  int direction;
  int32_t status;
};
// Empty for a record shorter than 16 bytes, an empty one (count 0), or a card
// no instance took.
std::optional<StatusRoute> RouteStatusRecord(const DirectionDevices& input, const DirectionDevices& output,
                                             const uint8_t* record, size_t length);

}  // namespace halvo::wavesrv
