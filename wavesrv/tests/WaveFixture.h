#pragma once
// The provider's settings the wave server reads, written into a test's own
// registry, and a sink that records the status calls it gets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "wavesrv/interfaces/WaveServerInterfaces.h"

namespace halvo::wavesrv::testing {

// Under the network service's user key: the reported system is NT 6.1 by default.
inline constexpr const char* kInstancesBase = "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP";

inline void SetDword(HKEY root, const std::string& path, const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// NumTSPs and, per instance, "Num Wave Devices" (nullopt: the value is missing).
inline void WriteInstances(const std::vector<std::optional<DWORD>>& waveDevices) {
  SetDword(HKEY_USERS, kInstancesBase, "NumTSPs", static_cast<DWORD>(waveDevices.size()));
  for (size_t i = 0; i < waveDevices.size(); ++i) {
    char key[300];
    std::snprintf(key, sizeof key, "%s\\Halvo TSP%03zu", kInstancesBase, i + 1);
    if (waveDevices[i])
      SetDword(HKEY_USERS, key, "Num Wave Devices", *waveDevices[i]);
  }
}

struct StatusCall {
  LONG deviceID;
  LONG inOut;
  LONG status;
  friend bool operator==(const StatusCall&, const StatusCall&) = default;
};

class RecordingSink final : public IQuenfelWaveEvent {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IQuenfelWaveEvent) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IQuenfelWaveEvent*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override {
    std::lock_guard guard(lock_);
    return ++refs_;
  }
  ULONG Release() override {
    std::lock_guard guard(lock_);
    return --refs_;
  }
  HRESULT Status(LONG deviceID, QuenfelNTWaveInOut inOut, QuenfelNTWaveStatus status) override {
    std::lock_guard guard(lock_);
    calls_.push_back({deviceID, inOut, status});
    changed_.notify_all();
    return S_OK;
  }
  bool WaitForCalls(size_t count, int timeoutMs = 10000) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return calls_.size() >= count; });
  }
  std::vector<StatusCall> Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // References held by others than its owner (which holds the first).
  ULONG Refs() {
    std::lock_guard guard(lock_);
    return refs_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  ULONG refs_ = 1;
  std::vector<StatusCall> calls_;
};

}  // namespace halvo::wavesrv::testing
