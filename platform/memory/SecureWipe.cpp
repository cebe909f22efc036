#include "platform/memory/SecureWipe.h"

#include <string.h>

#include <atomic>

namespace halvo {

namespace {
std::atomic<WipeObserver> g_observer{nullptr};
}  // namespace

void SecureWipe(void* data, size_t size) {
  if (data == nullptr || size == 0) return;
  if (WipeObserver observer = g_observer.load(std::memory_order_acquire)) observer(data, size);
  explicit_bzero(data, size);
}

void SetWipeObserverForTest(WipeObserver observer) { g_observer.store(observer, std::memory_order_release); }

}  // namespace halvo
