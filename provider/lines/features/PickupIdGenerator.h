#pragma once
// Permanent line ids of pickup-group lines: counted down from the top of
// their range and wrapped at the bottom, skipping the ids of lines that still
// exist; 0 when every id of the range is in use. An id comes back only after
// a full turn or after its line was removed.
//
// Not locked: its owner calls it under the lock of the map it asks about.
#include <cstdint>
#include <functional>

#include "platform/base/Types.h"

namespace halvo::features {

class PickupIdGenerator {
 public:
  static constexpr DWORD kLowest = 0xFF000000;
  static constexpr DWORD kHighest = 0xFFFFFFFF;

  // The range is [lowest, highest]; tests give small ones.
  explicit PickupIdGenerator(DWORD lowest = kLowest, DWORD highest = kHighest);

  // The next id that inUse does not claim; 0 when there is none.
  DWORD Next(const std::function<bool(DWORD)>& inUse);

 private:
  DWORD Below(DWORD id) const { return id == m_Lowest ? m_Highest : id - 1; }

  const DWORD m_Lowest;
  const DWORD m_Highest;
  DWORD m_Last;  // the id issued last; the range's bottom before the first
  bool m_Issued = false;
};

}  // namespace halvo::features
