#pragma once
// Which call list a live call handle belongs to, in one compact
// open-addressed table of 8-byte entries, so the handle check of a request
// touches one or two cache lines however many lines and calls the provider
// has. Kept beside the registry of live calls: a handle is in both exactly
// while its call holds a slot of its list.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "provider/foundation/LiveObjectRegistry.h"

namespace halvo::calls {

class CallHandleIndex {
 public:
  // Every list gets its own id, never 0 and never given out twice.
  static uint32_t NewOwnerId();

  CallHandleIndex();
  void Insert(LiveHandle handle, uint32_t owner);
  void Erase(LiveHandle handle);
  // The owner id of a live handle, or 0.
  uint32_t Owner(LiveHandle handle) const;
  size_t Size() const;

 private:
  struct Entry {
    uint32_t key = 0;    // handle >> 1; 0: empty (never a live handle)
    uint32_t owner = 0;
  };
  // Handles are odd and count up from a small start; those past 2^33 (after
  // four billion objects) live in the overflow map instead.
  static bool Compact(LiveHandle handle) { return handle != 0 && (handle >> 33) == 0; }
  size_t Home(uint32_t key) const;
  void Grow();

  mutable std::mutex m_Lock;
  std::vector<Entry> m_Table;
  size_t m_Mask;
  size_t m_Count = 0;
  std::unordered_map<LiveHandle, uint32_t> m_Overflow;
};

// The process's index of live call handles to their lists.
CallHandleIndex& LiveCallOwners();

}  // namespace halvo::calls
