/*
 * Shares out the system wave devices bearing the driver's manufacturer id among instances, and
 * later turns a driver status record back into an instance row and device index. The constructor
 * counts the matching devices; Assign calls then continue from one shared cursor that never moves
 * back, so their order decides which instance gets which device. Assign also fills the card table
 * that RouteStatusRecord reads through Card.
 */
#include "wavesrv/control/DeviceMap.h"

#include <algorithm>

namespace halvo::wavesrv {

DirectionDevices::DirectionDevices(SystemAccess& system, int direction)
    : system_(system), direction_(direction), systemCount_(system.WaveDeviceCount(direction)),
      cards_(systemCount_) {
  for (UINT id = 0; id < systemCount_; ++id) {
    WORD manufacturer = 0, product = 0;
    if (system_.WaveDeviceIds(direction_, id, &manufacturer, &product) && manufacturer == kDriverManufacturerId)
      ++matching_;
  }
}

std::vector<DeviceMapEntry> DirectionDevices::Assign(int row, int wanted, int* taken) {
  *taken = 0;
  const int available = matching_ - assigned_;
  if (available <= 0 || wanted <= 0) return {};
  const int count = std::min(wanted, available);
  std::vector<DeviceMapEntry> map(static_cast<size_t>(count));
  // Bounding the steps as well as the cursor ends the loop when one id keeps failing its query.
  for (UINT step = 0; step < systemCount_ && *taken < count; ++step) {
    if (cursor_ >= systemCount_) break;
    WORD manufacturer = 0, product = 0;
    // A failed query spends the step and leaves the cursor where it is.
    if (!system_.WaveDeviceIds(direction_, cursor_, &manufacturer, &product)) continue;
    // The card number is the product id without its last decimal digit: 27 gives card 2.
    const UINT card = product / 10u;
    if (manufacturer == kDriverManufacturerId && card < systemCount_) {
      // Filled from the back: with count 3, the first device found gets index 2, the last index 0.
      const int index = count - 1 - *taken;
      map[static_cast<size_t>(index)] = {static_cast<int>(card), static_cast<int>(cursor_)};
      CardEntry& entry = cards_[card];
      // The first device seen for a card keeps the entry, so status records for that card route to
      // it even if another maps the same card.
      if (entry.firstSystemId == -1) entry = {static_cast<int>(cursor_), index, row};
      ++*taken;
      ++assigned_;
    }
    ++cursor_;
  }
  // Fewer found than asked for: the found ones take the lowest indexes, so
  // that every index below the instance's count names a device.
  const int missing = count - *taken;
  // With count 3 and one device found at index 2, two front entries go and its card entry drops to
  // index 0.
  if (missing > 0) {
    map.erase(map.begin(), map.begin() + missing);
    for (auto& entry : cards_)
      if (entry.row == row) entry.deviceIndex -= missing;
  }
  return map;
}

const CardEntry* DirectionDevices::Card(long card) const {
  if (card < 0 || static_cast<unsigned long>(card) >= cards_.size()) return nullptr;
  return &cards_[static_cast<size_t>(card)];
}

std::optional<StatusRoute> RouteStatusRecord(const DirectionDevices& input, const DirectionDevices& output,
                                             const uint8_t* record, size_t length) {
  constexpr size_t kRecordSize = 16;
  if (record == nullptr || length < kRecordSize) return std::nullopt;
  auto le32 = [record](size_t at) {
    return uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 | uint32_t(record[at + 2]) << 16 |
           uint32_t(record[at + 3]) << 24;
  };
  if (le32(12) == 0) return std::nullopt;  // the queue was empty
  const uint32_t card = le32(0);
  const int direction = le32(4) == 1 ? kDirectionOut : kDirectionIn;
  // A larger value would turn negative where long has 32 bits.
  if (card > 0x7FFFFFFFu) return std::nullopt;
  const CardEntry* entry = (direction == kDirectionOut ? output : input).Card(static_cast<long>(card));
  if (entry == nullptr || entry->row < 0 || entry->deviceIndex < 0) return std::nullopt;
  return StatusRoute{entry->row, entry->deviceIndex, direction, static_cast<int32_t>(le32(8))};
}

}  // namespace halvo::wavesrv
