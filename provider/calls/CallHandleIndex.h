#pragma once
// Which line a live call handle belongs to, in one compact open-addressed
// table, so the handle check of a request touches a few cache lines however
// many lines and calls the provider has. Kept beside the registry of live
// calls: a handle is in both exactly while its call holds a slot of its list.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "provider/foundation/LiveObjectRegistry.h"

namespace halvo::calls {

class CallHandleIndex {
 public:
  CallHandleIndex();
  void Insert(LiveHandle handle, const void* owner);
  void Erase(LiveHandle handle);
  // The owner of a live handle, or null.
  const void* Owner(LiveHandle handle) const;
  size_t Size() const;

 private:
  struct Entry {
    LiveHandle key = 0;  // 0: empty (never a live handle)
    const void* owner = nullptr;
  };
  size_t Home(LiveHandle handle) const;
  void Grow();

  mutable std::mutex m_Lock;
  std::vector<Entry> m_Table;
  size_t m_Mask;
  size_t m_Count = 0;
};

// The process's index of live call handles to their lines.
CallHandleIndex& LiveCallOwners();

}  // namespace halvo::calls
