// The media library loaded, opened, closed and unloaded again and again, as
// a host does with a provider that uses it: each unload must leave nothing
// of the library on the heap (nothing can reach it once the object is
// unmapped; under the leak checker the program fails at exit).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "rovido/records/RtpAddrInfo.h"

namespace {

using TraceSink = void (*)(int, const char*);
using InitFn = bool (*)(TraceSink, unsigned short, unsigned short, int, const sRTPAddrInfo*);
using CloseFn = bool (*)();
using AddrFn = sRTPAddrInfo* (*)(const char*, sRTPAddrInfo*);

void Discard(int, const char*) {}

class LibraryUnloadTest : public halvo::testing::FreshRootTest {
 protected:
  // One load, open on loopback, close and unload; false with the step that failed.
  ::testing::AssertionResult Cycle() {
    void* module = dlopen(HALVO_ROVIDO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!module) return ::testing::AssertionFailure() << "load: " << dlerror();
    auto init = reinterpret_cast<InitFn>(dlsym(module, "_TspApiInit"));
    auto close = reinterpret_cast<CloseFn>(dlsym(module, "_TspApiClose"));
    auto addr = reinterpret_cast<AddrFn>(dlsym(module, "_StringToRtpAddr"));
    sRTPAddrInfo loopback{};
    const unsigned short first = halvo::testing::FreePortBlock(16);
    const bool opened = init && close && addr && addr("127.0.0.1", &loopback) && init(&Discard, first, 8, 0, &loopback);
    const bool closed = opened && close();
    dlclose(module);
    if (!opened || !closed) return ::testing::AssertionFailure() << (opened ? "close" : "open");
    if (dlopen(HALVO_ROVIDO_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
      return ::testing::AssertionFailure() << "still mapped after the unload";
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(LibraryUnloadTest, TenCyclesUnmapTheLibraryEachTime) {
  // What a cycle leaves on the heap, the leak checker of the sanitizer
  // build reports at exit (the system libraries' own caches, which stay
  // loaded and reachable, are not the library's).
  constexpr int kCycles = 10;
  for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(Cycle()) << "cycle " << i;
}

}  // namespace
