/*
 * Keeps the slots behind GetOVQInstance and builds the root on demand. The inline lookup reads the
 * atomics without a lock; only a miss comes here, where the registry lock lets one thread at a
 * time create the root. The holders own the objects and delete them when the static objects go,
 * while the slots merely publish them to readers.
 */
#include "provider/trace/OVQInstances.h"

#include <atomic>
#include <mutex>
#include <new>

#include "provider/trace/OVQBase.h"

namespace halvo::trace::detail {
std::atomic<OVQ*> g_instanceSlots[kInstanceSlots];
std::atomic<int> g_instanceDestroyed[kInstanceSlots];
}  // namespace halvo::trace::detail

namespace {

constexpr int kSlots = int(halvo::trace::detail::kInstanceSlots);
std::atomic<OVQ*> (&g_slots)[kSlots] = halvo::trace::detail::g_instanceSlots;
std::atomic<int> (&g_destroyed)[kSlots] = halvo::trace::detail::g_instanceDestroyed;
std::mutex g_registryLock;

// Deletes the slot's object when the library's static objects are destroyed.
struct OVQInstanceHolder {
  OVQ* object;
  std::atomic<int>* destroyedFlag;
  std::atomic<OVQ*>* slot;

  ~OVQInstanceHolder() { Destroy(); }

  void Destroy() {
    OVQ* doomed = object;
    object = nullptr;
    // The slot is marked destroyed and emptied before the delete, so a lookup that starts later
    // misses instead of returning an object that is going away.
    destroyedFlag->store(1, std::memory_order_release);
    slot->store(nullptr, std::memory_order_release);
    delete doomed;
  }
};

OVQInstanceHolder g_holders[kSlots] = {
    {nullptr, &g_destroyed[0], &g_slots[0]}, {nullptr, &g_destroyed[1], &g_slots[1]},
    {nullptr, &g_destroyed[2], &g_slots[2]}, {nullptr, &g_destroyed[3], &g_slots[3]},
    {nullptr, &g_destroyed[4], &g_slots[4]}};

using halvo::trace::detail::LiveInstance;

}  // namespace

namespace halvo::trace::detail {
OVQ* GetOVQInstanceSlow(int index) {
  // The caller found the slot empty or destroyed: it is looked at again under the lock.
  const unsigned slot = static_cast<unsigned>(index);
  std::lock_guard<std::mutex> guard(g_registryLock);
  if (LiveInstance(0) == nullptr) {
    OVQBase* root = new (std::nothrow) OVQBase(nullptr, 0);
    if (root == nullptr) return nullptr;
    g_holders[0].object = root;
    // The flag is cleared before the release store of the pointer, so a reader that acquires the
    // new root also sees the flag at 0 and takes it as live.
    g_destroyed[0].store(0, std::memory_order_relaxed);
    g_slots[0].store(root, std::memory_order_release);
  }
  // An index of -1 turns into 4294967295 and, like an empty slot, ends at the root.
  if (slot >= 1 && slot < kSlots) {
    if (OVQ* object = LiveInstance(slot)) return object;
  }
  return g_slots[0].load(std::memory_order_acquire);
}
}  // namespace halvo::trace::detail

OVQBase* GetOVQRootInstance() {
  // Slot 0 only ever holds an OVQBase.
  return static_cast<OVQBase*>(GetOVQInstance(0));
}

OVQBase* FindOVQRootInstance() { return static_cast<OVQBase*>(LiveInstance(0)); }

namespace halvo::trace {
void DestroyOVQInstanceForTest(int index) {
  if (index < 0 || index >= kSlots) return;
  std::lock_guard<std::mutex> guard(g_registryLock);
  g_holders[index].Destroy();
}
}  // namespace halvo::trace
