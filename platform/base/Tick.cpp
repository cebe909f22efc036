#include "platform/base/Tick.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<const halvo::TickSource*> g_tickSource{nullptr};
}  // namespace

void halvo::SetTickSource(const TickSource* source) { g_tickSource.store(source, std::memory_order_release); }

ULONGLONG GetTickCount64() {
  if (const halvo::TickSource* source = g_tickSource.load(std::memory_order_acquire)) return source->now();
  using namespace std::chrono;
  return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds) {
  if (const halvo::TickSource* source = g_tickSource.load(std::memory_order_acquire)) {
    return source->sleep(milliseconds);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
