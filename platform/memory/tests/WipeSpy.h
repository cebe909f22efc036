#pragma once
// Records every range wiped through halvo::SecureWipe while it lives: where it
// lay, how long it was and what it held just before the wipe. A test learns
// from it that a secret went through the wipe the optimiser cannot drop
// (the wipe itself is checked by the memory tests); it says nothing about
// copies of the secret that were never wiped.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory/SecureWipe.h"

namespace halvo::test {

class WipeSpy {
 public:
  struct Wipe {
    uintptr_t data;
    size_t size;
    std::string before;
  };

  WipeSpy() {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Records().clear();
    }
    SetWipeObserverForTest(&Observe);
  }
  ~WipeSpy() { SetWipeObserverForTest(nullptr); }
  WipeSpy(const WipeSpy&) = delete;
  WipeSpy& operator=(const WipeSpy&) = delete;

  std::vector<Wipe> Wipes() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Records();
  }
  // Some wiped range held these bytes.
  bool WipedRangeHeld(std::string_view secret) const {
    for (const Wipe& w : Wipes())
      if (w.before.find(secret) != std::string::npos) return true;
    return false;
  }
  // Some wipe covered the whole of [data, data + size).
  bool Covered(const void* data, size_t size) const {
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    for (const Wipe& w : Wipes())
      if (w.data <= start && start - w.data <= w.size && size <= w.size - (start - w.data)) return true;
    return false;
  }

 private:
  static void Observe(const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(Mutex());
    Records().push_back({reinterpret_cast<uintptr_t>(data), size, std::string(static_cast<const char*>(data), size)});
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Wipe>& Records() {
    static std::vector<Wipe> r;
    return r;
  }
};

}  // namespace halvo::test
