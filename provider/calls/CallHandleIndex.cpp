/*
 * Maps live call handles to the id of the list that owns them. Handles below 2^33 are halved into
 * 32-bit keys and kept in a linearly probed table; larger ones go to a hash map. Insert, Erase,
 * Owner and Size take the same mutex, while Home and Grow rely on their caller holding it.
 */
#include "provider/calls/CallHandleIndex.h"

#include <atomic>

namespace halvo::calls {

namespace {
constexpr size_t kInitialCapacity = 64;  // a power of two
}

uint32_t CallHandleIndex::NewOwnerId() {
  static std::atomic<uint32_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

CallHandleIndex::CallHandleIndex() : m_Table(kInitialCapacity), m_Mask(kInitialCapacity - 1) {}

// The slot depends on m_Mask as well as on the key, so a result is void once the table has grown.
size_t CallHandleIndex::Home(uint32_t key) const {
  // A multiplicative hash spreads neighbouring handles apart.
  return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 20) & m_Mask;
}

void CallHandleIndex::Grow() {
  std::vector<Entry> old = std::move(m_Table);
  m_Table.assign(old.size() * 2, Entry{});
  m_Mask = m_Table.size() - 1;
  // Copying slots straight across would lose entries, as their homes change with the mask. The old
  // keys are distinct, so finding an empty slot is enough.
  for (const Entry& e : old) {
    if (e.key == 0) continue;
    size_t i = Home(e.key);
    while (m_Table[i].key != 0) i = (i + 1) & m_Mask;
    m_Table[i] = e;
  }
}

void CallHandleIndex::Insert(LiveHandle handle, uint32_t owner) {
  if (handle == 0 || (handle & 1) == 0 || owner == 0) return;  // live handles are odd
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!Compact(handle)) {
    m_Overflow[handle] = owner;
    return;
  }
  // Keeps at least half the slots empty, which is what ends the probe loops. With 64 slots, the
  // 33rd key gives (32 + 1) * 2 = 66 and doubles the table.
  if ((m_Count + 1) * 2 > m_Table.size()) Grow();
  const uint32_t key = uint32_t(handle >> 1);
  size_t i = Home(key);
  while (m_Table[i].key != 0 && m_Table[i].key != key) i = (i + 1) & m_Mask;
  // A handle inserted again keeps its slot and the count, and just takes the new owner.
  if (m_Table[i].key == 0) ++m_Count;
  m_Table[i] = {key, owner};
}

void CallHandleIndex::Erase(LiveHandle handle) {
  if (handle == 0) return;
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!Compact(handle)) {
    m_Overflow.erase(handle);
    return;
  }
  const uint32_t key = uint32_t(handle >> 1);
  size_t i = Home(key);
  while (m_Table[i].key != key) {
    if (m_Table[i].key == 0) return;
    i = (i + 1) & m_Mask;
  }
  // Backward-shift deletion keeps every probe run unbroken without tombstones.
  size_t hole = i;
  // With 64 slots, hole 62 and j 1, an entry whose home is 63 stays, as its probe never crosses
  // the hole. One whose home is 62 moves, or the empty slot would cut off its search.
  for (size_t j = (i + 1) & m_Mask; m_Table[j].key != 0; j = (j + 1) & m_Mask) {
    const size_t home = Home(m_Table[j].key);
    // Move j into the hole unless its home lies cyclically in (hole, j].
    const bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeBetween) {
      m_Table[hole] = m_Table[j];
      hole = j;
    }
  }
  m_Table[hole] = Entry{};
  --m_Count;
}

uint32_t CallHandleIndex::Owner(LiveHandle handle) const {
  if (handle == 0) return 0;
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!Compact(handle)) {
    const auto it = m_Overflow.find(handle);
    return it == m_Overflow.end() ? 0 : it->second;
  }
  // An even handle is never issued; it cannot match the odd one sharing its key.
  if ((handle & 1) == 0) return 0;
  const uint32_t key = uint32_t(handle >> 1);
  for (size_t i = Home(key);; i = (i + 1) & m_Mask) {
    if (m_Table[i].key == key) return m_Table[i].owner;
    if (m_Table[i].key == 0) return 0;
  }
}

size_t CallHandleIndex::Size() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Count + m_Overflow.size();
}

CallHandleIndex& LiveCallOwners() {
  static CallHandleIndex index;
  return index;
}

}  // namespace halvo::calls
