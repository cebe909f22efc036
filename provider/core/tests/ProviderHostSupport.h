#pragma once
// What the tests that drive the provider library through the host share: a
// root of their own, a loopback address of their own for the simulator on
// the fixed Parlow port, and the instance configured through the settings
// message as the configuration pages do.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Paths.h"
#include "platform/tapi/host/Host.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "tools/halvo-tapi/SettingsFields.h"
#include "tools/parlow-sim/ParlowSimServer.h"

namespace provider_host_test {

constexpr uint16_t kParlowPort = 2748;

inline parlowsim::Scenario Credentials() {
  parlowsim::Scenario s;
  s.checkCredentials = true;
  s.expectedUser = u"alice";
  s.expectedPassword = "secret";
  return s;
}

// A loopback address no other test of this run is likely to use, so that
// the simulator can listen on the fixed Parlow port.
inline std::string FreshLoopbackAddress() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(random)) + "." + std::to_string(part(random)) + "." +
         std::to_string(part(random));
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A fresh $HALVO_ROOT below $HALVO_TEST_TMP (or /tmp); empty on failure.
inline std::string UseFreshRoot(const char* name) {
  const char* tmp = std::getenv("HALVO_TEST_TMP");
  const std::string base = tmp ? tmp : "/tmp";
  if (!halvo::MakeDirectories(base)) return {};
  std::string pattern = base + "/" + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  chmod(pattern.c_str(), 0755);
  setenv("HALVO_ROOT", pattern.c_str(), 1);
  return pattern;
}

inline std::vector<uint8_t> ReadSettings(halvo::tapi::Host& host, LONG* result = nullptr) {
  using G = CQuenfelTSPUIMsgGetInfo;
  std::vector<uint8_t> record(G::kSize, 0);
  record[G::kTypeOffset] = G::kTypeGetInfo;
  const LONG r = host.GenericDialogData(record.data(), static_cast<DWORD>(record.size()));
  if (result) *result = r;
  return record;
}

// Applies the assignments through the settings message, as the
// configuration pages do; -1 (with the reason as a failure) when one of them
// does not apply.
inline LONG ApplySettings(halvo::tapi::Host& host, const std::vector<std::string>& assignments) {
  using S = CQuenfelTSPUIMsgSetInfo;
  std::vector<uint8_t> get = ReadSettings(host);
  std::vector<uint8_t> set(S::kSize, 0);
  halvo::tapitool::CopySettings(get.data(), get.size(), set.data(), set.size());
  auto secret = [](const std::string&, std::string* text, std::string*) {
    *text = "secret";
    return true;
  };
  for (const std::string& a : assignments) {
    std::string changed, error;
    if (!halvo::tapitool::ApplySetting(a, set.data(), set.size(), secret, &changed, &error)) {
      ADD_FAILURE() << a << ": " << error;
      return -1;
    }
  }
  return host.GenericDialogData(set.data(), static_cast<DWORD>(set.size()));
}

// Configures the instance: server, user and password, and every line (not
// only the automated-voice ones, the provider's default).
inline LONG Configure(halvo::tapi::Host& host, const std::string& server, const char* user = "alice") {
  return ApplySettings(host, {"PrimaryParlowAddressType=2", "PrimaryParlowAddress=" + server,
                              std::string("UserName=") + user, "PasswordFile=/unused", "EnumAutomatedVoiceOnly=0"});
}

}  // namespace provider_host_test
