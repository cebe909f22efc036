#include "rovido/base/locks/Mutex.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
unsigned long CurrentThreadId() {
  // Asked of the kernel once per thread, not at every acquisition.
  thread_local unsigned long id = static_cast<unsigned long>(syscall(SYS_gettid));
  return id;
}
// The Windows current-thread pseudo handle.
void* const kCurrentThreadPseudoHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-2));
}  // namespace

clMutex::clMutex(const char* name) { mutex_.Open(name ? name : ""); }

clMutex::~clMutex() = default;

int clMutex::Acquired(halvo::shm::LockResult result) {
  using halvo::shm::LockResult;
  if (result != LockResult::Acquired && result != LockResult::Abandoned) return 0;
  bool abandoned = result == LockResult::Abandoned;
  abandoned_.store(abandoned, std::memory_order_relaxed);
  // A dead holder's depth means nothing: the mutex is held once now.
  int depth = abandoned ? 1 : depth_.load(std::memory_order_relaxed) + 1;
  depth_.store(depth, std::memory_order_relaxed);
  ownerId_.store(CurrentThreadId(), std::memory_order_relaxed);
  ownerHandle_ = kCurrentThreadPseudoHandle;
  return depth;
}

int clMutex::Lock() {
  if (!IsValid()) return 0;
  return Acquired(mutex_.Lock());
}

int clMutex::TryToLock(unsigned ms) {
  if (!IsValid()) return 0;
  // 0xFFFFFFFF is the endless wait of Lock; a bounded wait stays bounded.
  return Acquired(mutex_.Lock(ms == 0xFFFFFFFFu ? 0xFFFFFFFEu : ms));
}

int clMutex::Unlock() {
  if (!IsValid()) return 0;
  int depth = depth_.load(std::memory_order_relaxed);
  if (depth <= 0) return 0;
  // Lower the depth only while still holding the mutex, then release it.
  depth_.store(depth - 1, std::memory_order_relaxed);
  if (!mutex_.Unlock()) {
    depth_.store(depth, std::memory_order_relaxed);
    return 0;
  }
  return depth - 1;
}
