#include "provider/calls/CallHandleIndex.h"

namespace halvo::calls {

namespace {
constexpr size_t kInitialCapacity = 64;  // a power of two
}

CallHandleIndex::CallHandleIndex() : m_Table(kInitialCapacity), m_Mask(kInitialCapacity - 1) {}

size_t CallHandleIndex::Home(LiveHandle handle) const {
  // Handles step by 2: drop the constant bit, then spread with a
  // multiplicative hash so neighbouring handles land apart.
  return size_t((uint64_t(handle >> 1) * 0x9E3779B97F4A7C15ull) >> 20) & m_Mask;
}

void CallHandleIndex::Grow() {
  std::vector<Entry> old = std::move(m_Table);
  m_Table.assign(old.size() * 2, Entry{});
  m_Mask = m_Table.size() - 1;
  for (const Entry& e : old) {
    if (e.key == 0) continue;
    size_t i = Home(e.key);
    while (m_Table[i].key != 0) i = (i + 1) & m_Mask;
    m_Table[i] = e;
  }
}

void CallHandleIndex::Insert(LiveHandle handle, const void* owner) {
  if (handle == 0) return;
  std::lock_guard<std::mutex> guard(m_Lock);
  if ((m_Count + 1) * 2 > m_Table.size()) Grow();
  size_t i = Home(handle);
  while (m_Table[i].key != 0 && m_Table[i].key != handle) i = (i + 1) & m_Mask;
  if (m_Table[i].key == 0) ++m_Count;
  m_Table[i] = {handle, owner};
}

void CallHandleIndex::Erase(LiveHandle handle) {
  if (handle == 0) return;
  std::lock_guard<std::mutex> guard(m_Lock);
  size_t i = Home(handle);
  while (m_Table[i].key != handle) {
    if (m_Table[i].key == 0) return;
    i = (i + 1) & m_Mask;
  }
  // Backward-shift deletion keeps every probe run unbroken without tombstones.
  size_t hole = i;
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

const void* CallHandleIndex::Owner(LiveHandle handle) const {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> guard(m_Lock);
  for (size_t i = Home(handle);; i = (i + 1) & m_Mask) {
    if (m_Table[i].key == handle) return m_Table[i].owner;
    if (m_Table[i].key == 0) return nullptr;
  }
}

size_t CallHandleIndex::Size() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Count;
}

CallHandleIndex& LiveCallOwners() {
  static CallHandleIndex index;
  return index;
}

}  // namespace halvo::calls
