#include "provider/media/tests/ModuleWipes.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace mediatest {

namespace {

std::atomic<bool> g_recording{false};

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::vector<ModuleWipe>& Records() {
  static std::vector<ModuleWipe> r;
  return r;
}

void Record(const void* caller, const void* data, size_t size) {
  if (!g_recording.load(std::memory_order_acquire) || data == nullptr || size == 0) return;
  Dl_info info{};
  const char* module = dladdr(caller, &info) != 0 && info.dli_fname ? info.dli_fname : "";
  ModuleWipe w{module, std::string(static_cast<const char*>(data), size)};
  std::lock_guard<std::mutex> guard(Lock());
  Records().push_back(std::move(w));
}

// The clearing itself: byte stores through a volatile pointer, which the
// compiler may not drop.
void Clear(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

void StartRecordingWipes() {
  {
    std::lock_guard<std::mutex> guard(Lock());
    Records().clear();
  }
  g_recording.store(true, std::memory_order_release);
}

void StopRecordingWipes() { g_recording.store(false, std::memory_order_release); }

std::vector<ModuleWipe> RecordedWipes() {
  std::lock_guard<std::mutex> guard(Lock());
  return Records();
}

bool ModuleWipedSecret(std::string_view moduleName, std::string_view secret) {
  for (const ModuleWipe& w : RecordedWipes()) {
    if (w.module.find(moduleName) != std::string::npos && w.before.find(secret) != std::string::npos) return true;
  }
  return false;
}

}  // namespace mediatest

// The C library's wipe, defined by the program so that it comes first for
// every module of the process. The compiler takes the range of a wipe for
// write-only, so reading it first looks to it like a read of unset memory.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" void explicit_bzero(void* data, size_t size) noexcept {
  mediatest::Record(__builtin_return_address(0), data, size);
  mediatest::Clear(data, size);
}

extern "C" void __explicit_bzero_chk(void* data, size_t size, size_t) noexcept {
  mediatest::Record(__builtin_return_address(0), data, size);
  mediatest::Clear(data, size);
}
