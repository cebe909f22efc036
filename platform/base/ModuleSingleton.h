#pragma once
// A process-wide object of a library: made on first use, kept while the
// library is loaded (pool threads and late static destructors may still use
// it), freed by the library's unload. An object that an unloaded library
// left on the heap can no longer be reached by anything: a leak.
#include <atomic>

template <class T>
class ModuleSingleton {
 public:
  T& Get() {
    T* object = object_.load(std::memory_order_acquire);
    if (object != nullptr) return *object;
    auto* made = new T();
    if (object_.compare_exchange_strong(object, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *object;
  }
  // Only once nothing of the library runs any more.
  void Release() { delete object_.exchange(nullptr, std::memory_order_acq_rel); }

 private:
  std::atomic<T*> object_{nullptr};
};
