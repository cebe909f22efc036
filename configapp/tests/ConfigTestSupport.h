/*
 * Seeds the registry that the configuration program's tests work on and reads back what those
 * tests left there. A test calls Install to write the provider key and one subkey for each
 * instance, runs the code it is about, and then looks at the result through Dword, Binary and
 * String. The helpers open a CRegistry on HKEY_USERS for each call, so they share nothing but the
 * stored registry itself. A value that cannot be read comes back as a marker rather than a
 * failure, which lets a test assert that something was not written.
 */
#pragma once
// A fresh $HALVO_ROOT with a provider key of a few instances, for the
// configuration program's tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configui/strings/LocalizedStrings.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/ui/MessageBox.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"

namespace halvo::testing {

inline const char* const kProviderKey = "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP";
inline std::string InstanceKey(int n) {
  char suffix[8];
  // Pads to three digits, so 1 names the key "Halvo TSP001" and 12 names "Halvo TSP012".
  std::snprintf(suffix, sizeof suffix, "%03d", n);
  return std::string(kProviderKey) + "\\Halvo TSP" + suffix;
}

class ConfigTest : public FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    halvo::testing::ResetOSVersionClass();
    InitRegistryPaths();
    // The result is dropped on purpose: boxes left by an earlier test would otherwise turn up in
    // this test's Boxes().
    ui::TakeMessageBoxes();
    ResetLocalizedStrings();
  }
  void SetDword(const std::string& key, const char* name, DWORD value) {
    CRegistry reg(HKEY_USERS);
    // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_EQ(reg.OpenSubkey(key.c_str()), 0);
    ASSERT_EQ(reg.SetDWORD(value, name), 0);
  }
  void SetString(const std::string& key, const char* name, const std::string& value) {
    CRegistry reg(HKEY_USERS);
    ASSERT_EQ(reg.OpenSubkey(key.c_str()), 0);
    ASSERT_EQ(reg.SetString(value.c_str(), name, false), 0);
  }
  // Installed instances 1..count, each with its line count.
  void Install(const std::vector<DWORD>& lines) {
    SetDword(kProviderKey, "NumTSPs", static_cast<DWORD>(lines.size()));
    // Install({4, 6}) writes 4 and 6 to the instances and their sum, 10, to the provider key.
    DWORD total = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      SetDword(InstanceKey(static_cast<int>(i + 1)), "Num Wave Devices", lines[i]);
      SetDword(InstanceKey(static_cast<int>(i + 1)), "HeartBeatInterval", 30);
      total += lines[i];
    }
    SetDword(kProviderKey, "Num Wave Devices", total);
  }
  // A DWORD of a key, or -1 when missing.
  long long Dword(const std::string& key, const char* name) {
    // The wider return type keeps -1 apart from every DWORD, 4294967295 included.
    CRegistry reg(HKEY_USERS);
    DWORD v = 0;
    if (reg.GetDWORD(&v, name, key.c_str()) != 0) return -1;
    return v;
  }
  std::vector<uint8_t> Binary(const std::string& key, const char* name) {
    CRegistry reg(HKEY_USERS);
    std::vector<uint8_t> data(1024);
    // Goes in as the room in the buffer and comes back as the stored length, to which the vector
    // is then cut.
    unsigned len = static_cast<unsigned>(data.size());
    if (reg.GetBinaryOrString(data.data(), name, key.c_str(), &len) != 0) return {};
    data.resize(len);
    return data;
  }
  std::string String(const std::string& key, const char* name) {
    CRegistry reg(HKEY_USERS);
    char text[1024] = {};
    if (reg.GetString(text, sizeof text, name, key.c_str()) != 0) return "<missing>";
    return text;
  }
  static std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (auto& b : ui::TakeMessageBoxes()) out.push_back(b.text);
    return out;
  }
};

}  // namespace halvo::testing
