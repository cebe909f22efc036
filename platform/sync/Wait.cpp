#include "platform/sync/Wait.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/sync/Waitable.h"

namespace halvo::sync {

std::mutex& WaitLock() {
  // Never destroyed: objects may be signalled from static destructors at exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void Waitable::RemoveWaiterLocked(Waiter* waiter) {
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

void Waitable::WakeWaitersLocked() {
  for (Waiter* waiter : waiters_) waiter->wake.notify_one();
}

}  // namespace halvo::sync

using halvo::sync::Waitable;

namespace {

// Index of the satisfied object (all objects: 0), or -1 when the wait must go on.
int TrySatisfyLocked(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll) {
  if (waitAll) {
    for (const auto& object : objects)
      if (!object->IsSignaledLocked()) return -1;
    for (const auto& object : objects) object->ConsumeLocked();
    return 0;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignaledLocked()) {
      objects[i]->ConsumeLocked();
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = halvo::sync::LookupHandleAs<Waitable>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(halvo::sync::WaitLock());
  int index = TrySatisfyLocked(objects, waitAll != FALSE);
  if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
  if (milliseconds == 0) return WAIT_TIMEOUT;

  halvo::sync::Waiter waiter;
  for (const auto& object : objects) object->AddWaiterLocked(&waiter);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (milliseconds == INFINITE) {
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      index = TrySatisfyLocked(objects, waitAll != FALSE);
      if (index >= 0) result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
      break;
    }
    index = TrySatisfyLocked(objects, waitAll != FALSE);
    if (index >= 0) {
      result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
      break;
    }
  }
  for (const auto& object : objects) object->RemoveWaiterLocked(&waiter);
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
