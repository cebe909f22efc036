#pragma once
// The process-wide registry of trace instances 0 to 4; instance 0 is the root.
#include <atomic>

class OVQ;
class OVQBase;

namespace halvo::trace::detail {
inline constexpr unsigned kInstanceSlots = 5;
extern std::atomic<OVQ*> g_instanceSlots[kInstanceSlots];
extern std::atomic<int> g_instanceDestroyed[kInstanceSlots];
// The object in slot when it is there and not destroyed, else null.
inline OVQ* LiveInstance(unsigned slot) {
  OVQ* object = g_instanceSlots[slot].load(std::memory_order_acquire);
  return object != nullptr && g_instanceDestroyed[slot].load(std::memory_order_relaxed) == 0 ? object : nullptr;
}
// GetOVQInstance when the slot asked for holds no live object.
OVQ* GetOVQInstanceSlow(int index);
}  // namespace halvo::trace::detail

// The trace object of instance index (0 to 4); the root for any other index
// or an empty slot. Creates the root when it is missing or was destroyed.
// Null only when the root cannot be allocated. Every trace scope asks on
// entry: a live slot is answered here, without a call.
inline OVQ* GetOVQInstance(int index) {
  using namespace halvo::trace::detail;
  const unsigned slot = static_cast<unsigned>(index);
  if (slot < kInstanceSlots) {
    if (OVQ* object = LiveInstance(slot)) return object;
  }
  return GetOVQInstanceSlow(index);
}
// The root (instance 0), created when missing.
OVQBase* GetOVQRootInstance();
// The root when it is alive, else null: for code that runs while the
// library's static objects go and must not bring a root back.
OVQBase* FindOVQRootInstance();

namespace halvo::trace {
// Runs what the library unload does to a slot's holder: deletes its object
// and marks the slot destroyed. For tests of the unload path.
void DestroyOVQInstanceForTest(int index);
}  // namespace halvo::trace
