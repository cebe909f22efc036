#include "provider/lines/features/PickupIdGenerator.h"

namespace halvo::features {

PickupIdGenerator::PickupIdGenerator(DWORD lowest, DWORD highest)
    : m_Lowest(lowest), m_Highest(highest < lowest ? lowest : highest), m_Last(lowest) {}

DWORD PickupIdGenerator::Next(const std::function<bool(DWORD)>& inUse) {
  // The first id ever issued is the top of the range. Every id of the range
  // is tried once, the last one issued included, so that a free id is never
  // missed (the range's bottom too, on the first turn).
  DWORD candidate = m_Issued ? Below(m_Last) : m_Highest;
  const uint64_t span = uint64_t{m_Highest} - m_Lowest + 1;
  for (uint64_t tried = 0; tried < span; ++tried, candidate = Below(candidate)) {
    if (!inUse(candidate)) {
      m_Last = candidate;
      m_Issued = true;
      return candidate;
    }
  }
  return 0;
}

}  // namespace halvo::features
