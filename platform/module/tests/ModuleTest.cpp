#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/Tick.h"
#include "platform/base/WinError.h"
#include "platform/module/Module.h"

#ifndef HALVO_TEST_MODULE_PATH
#error "HALVO_TEST_MODULE_PATH must name the test shared object"
#endif

namespace {

struct EntryCall {
  HMODULE module;
  DWORD reason;
  std::string path;
};
std::mutex g_callsLock;
std::vector<EntryCall> g_calls;

std::vector<EntryCall> Calls() {
  std::lock_guard<std::mutex> guard(g_callsLock);
  return g_calls;
}

bool IsLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

const char* const kPath = HALVO_TEST_MODULE_PATH;

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void halvo_test_record_entry(HMODULE module, DWORD reason,
                                                                                const char* path) {
  std::lock_guard<std::mutex> guard(g_callsLock);
  g_calls.push_back({module, reason, path});
}

TEST(Module, LoadResolveNameAndEntryHooks) {
  { std::lock_guard<std::mutex> guard(g_callsLock); g_calls.clear(); }
  ASSERT_FALSE(IsLoaded(kPath));
  HMODULE module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr) << dlerror();
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].reason, DLL_PROCESS_ATTACH);
  EXPECT_EQ(calls[0].module, module) << "the entry must get the module's own handle";
  EXPECT_EQ(BaseName(calls[0].path), BaseName(kPath));
  EXPECT_EQ(calls[0].path[0], '/');

  auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(module, "TestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(halvo::ModuleFromAddress(reinterpret_cast<const void*>(add)), module);
  EXPECT_EQ(halvo::ModulePathFromAddress(reinterpret_cast<const void*>(add)), calls[0].path);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // A second load is counted: one free leaves it loaded, the entry runs once.
  HMODULE again = LoadLibraryA(kPath);
  EXPECT_EQ(again, module);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(IsLoaded(kPath));
  EXPECT_EQ(Calls().size(), 1u);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(IsLoaded(kPath));
  calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].reason, DLL_PROCESS_DETACH);
}

TEST(Module, FileNamesOfProgramAndCuts) {
  char path[4096];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(path), n);
  EXPECT_EQ(BaseName(path), "platform_module_tests");
  EXPECT_EQ(halvo::ModulePathFromAddress(reinterpret_cast<const void*>(&BaseName)), path);

  char small[8];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  EXPECT_EQ(std::string(small), std::string(path, sizeof small - 1));

  EXPECT_EQ(LoadLibraryA("/nonexistent/libnothing.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(halvo::ModuleFromAddress(nullptr), nullptr);
}

TEST(Module, PinByHandleCountsOneMoreLoadOfThatModule) {
  HMODULE module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr);
  HMODULE pin = halvo::PinModule(module);
  EXPECT_EQ(pin, module);
  // The pin alone keeps it loaded once the first load is freed.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(IsLoaded(kPath));
  EXPECT_TRUE(FreeLibrary(pin));
  EXPECT_FALSE(IsLoaded(kPath));

  SetLastError(0);
  EXPECT_EQ(halvo::PinModule(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, ThreadKeepsItsModuleLoadedUntilItHasLeftIt) {
  { std::lock_guard<std::mutex> guard(g_callsLock); g_calls.clear(); }
  HMODULE module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr);
  auto start = reinterpret_cast<int (*)(std::atomic<int>*)>(GetProcAddress(module, "StartPinnedThread"));
  ASSERT_NE(start, nullptr);
  static std::atomic<int> go{0};
  ASSERT_EQ(start(&go), 1);
  // The host lets go; the thread's own load keeps the object (and its code) mapped.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(IsLoaded(kPath));
  EXPECT_EQ(Calls().size(), 1u);

  go = 1;  // the thread releases its load on its way out
  for (int i = 0; i < 5000 && IsLoaded(kPath); ++i) Sleep(2);
  EXPECT_FALSE(IsLoaded(kPath));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].reason, DLL_PROCESS_DETACH);
}
