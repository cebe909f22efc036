#pragma once
// Reaching the fake provider module that a host has loaded, from a test.
#include <dlfcn.h>

#include <chrono>
#include <string>

namespace fake_access {

// How long a test waits for the host and the fake to get somewhere; only bounds a failing test.
inline constexpr std::chrono::milliseconds kWait{10000};

// A symbol of a module the host has loaded, without keeping a load of our own.
template <class F>
F Symbol(const std::string& path, const char* name) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return nullptr;
  auto symbol = reinterpret_cast<F>(dlsym(module, name));
  dlclose(module);
  return symbol;
}

}  // namespace fake_access
