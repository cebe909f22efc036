// A small shared object for the module tests: an entry function that reports
// attach and detach to the test program, an export to resolve, and a thread
// that keeps the object loaded while it runs.
#include <pthread.h>

#include <atomic>

#include "platform/module/Module.h"

// Defined by the test program (exported from it).
extern "C" void halvo_test_record_entry(HMODULE module, DWORD reason, const char* path);

namespace {

BOOL TestModuleEntry(HMODULE module, DWORD reason, void*) {
  char path[4096];
  if (GetModuleFileNameA(module, path, sizeof path) == 0) path[0] = '\0';
  halvo_test_record_entry(module, reason, path);
  return TRUE;
}

struct PinnedThread {
  HMODULE pin;
  std::atomic<int>* go;
};

void* PinnedThreadMain(void* arg) {
  auto* thread = static_cast<PinnedThread*>(arg);
  while (thread->go->load() == 0) {
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  HMODULE pin = thread->pin;
  delete thread;
  halvo::FreeLibraryAtThreadExit(pin);
  return nullptr;
}

}  // namespace

HALVO_MODULE_ENTRY(TestModuleEntry)

extern "C" __attribute__((visibility("default"))) int TestAdd(int a, int b) { return a + b; }

// Starts a detached thread that holds its own load of this object until *go becomes non-zero.
extern "C" __attribute__((visibility("default"))) int StartPinnedThread(std::atomic<int>* go) {
  HMODULE pin = halvo::PinModuleOf(reinterpret_cast<const void*>(&StartPinnedThread));
  if (pin == nullptr) return 0;
  auto* thread = new PinnedThread{pin, go};
  pthread_t id;
  if (pthread_create(&id, nullptr, &PinnedThreadMain, thread) != 0) {
    FreeLibrary(pin);
    delete thread;
    return 0;
  }
  pthread_detach(id);
  return 1;
}
