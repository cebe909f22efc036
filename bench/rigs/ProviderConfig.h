#pragma once
// The provider instance configured through the settings message, as the
// configuration pages do (server, user alice, password secret): what the
// benchmarks that drive the provider library through the host share.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tapi/host/Host.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "tools/halvo-tapi/SettingsFields.h"

namespace halvo::bench {

// The provider library a bench loads: this build's, or the copy that
// HALVO_BENCH_TSP names (old and new builds compared on one machine).
inline const char* ProviderLibraryPath() {
  const char* other = std::getenv("HALVO_BENCH_TSP");
  return other && *other ? other : HALVO_TSP_PATH;
}

inline bool ConfigureProvider(halvo::tapi::Host& host, const std::string& address) {
  std::vector<uint8_t> get(CQuenfelTSPUIMsgGetInfo::kSize, 0);
  get[CQuenfelTSPUIMsgGetInfo::kTypeOffset] = CQuenfelTSPUIMsgGetInfo::kTypeGetInfo;
  if (host.GenericDialogData(get.data(), DWORD(get.size())) != 0) return false;
  std::vector<uint8_t> set(CQuenfelTSPUIMsgSetInfo::kSize, 0);
  halvo::tapitool::CopySettings(get.data(), get.size(), set.data(), set.size());
  auto secret = [](const std::string&, std::string* text, std::string*) {
    *text = "secret";
    return true;
  };
  for (const std::string& a : {std::string("PrimaryParlowAddressType=2"), std::string("PrimaryParlowAddress=") + address,
                               std::string("UserName=alice"), std::string("PasswordFile=/unused")}) {
    std::string changed, error;
    if (!halvo::tapitool::ApplySetting(a, set.data(), set.size(), secret, &changed, &error)) return false;
  }
  return host.GenericDialogData(set.data(), DWORD(set.size())) == 0;
}

}  // namespace halvo::bench
