// The defaults the documentation gives for the provider's settings, against
// what config-get reads from a fresh root: every "(default)" of the settings
// table, in whichever README the table sits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/SettingRules.h"
#include "tools/halvo-tapi/SettingsFields.h"
#include "tools/halvo-tapi/tests/ToolRun.h"

namespace {

using namespace halvo_tapi_test;

std::string Trim(std::string text) {
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The default a value's description gives in its last parentheses ("0 or 1 (0; set back ...)" gives 0), or
// nothing when it gives none; "none" is the empty text.
bool DefaultOf(const std::string& description, std::string* value) {
  const size_t open = description.rfind('('), close = description.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  *value = Trim(Split(description.substr(open + 1, close - open - 1), ';')[0]);
  if (*value == "none") value->clear();
  return true;
}

// Setting name -> documented default, from the rows of every settings table
// ("| setting | meaning | values (default) |") of the source tree's READMEs.
std::map<std::string, std::string> DocumentedDefaults(std::vector<std::string>* readmes) {
  std::map<std::string, std::string> defaults;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(HALVO_SOURCE_DIR); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && (it->path().filename() == "build" || it->path().filename().string()[0] == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().filename() != "README.md") continue;
    std::ifstream in(it->path());
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("| setting | meaning | values (default) |", 0) == 0) {
        inTable = true;
        readmes->push_back(it->path().string());
        continue;
      }
      if (!inTable || line.rfind("|---", 0) == 0) continue;
      if (line.rfind("| `", 0) != 0) {
        inTable = false;
        continue;
      }
      const std::vector<std::string> cells = Split(line, '|');
      if (cells.size() < 5) continue;
      std::vector<std::string> names;
      for (const std::string& quoted : Split(cells[1], ',')) {
        const std::string name = Trim(quoted);
        if (name.size() > 2 && name.front() == '`' && name.back() == '`') names.push_back(name.substr(1, name.size() - 2));
      }
      // One description a name, in order; the last one also stands for the names after it.
      const std::vector<std::string> parts = Split(cells[3], ';');
      for (size_t i = 0; i < names.size(); ++i) {
        std::string value;
        if (DefaultOf(parts[std::min(i, parts.size() - 1)], &value)) defaults[names[i]] = value;
      }
    }
  }
  return defaults;
}

bool SameValue(const std::string& held, const std::string& documented) {
  if (held == documented) return true;
  char* end = nullptr;
  const unsigned long long a = std::strtoull(documented.c_str(), &end, 0);
  if (documented.empty() || *end != '\0') return false;
  const unsigned long long b = std::strtoull(held.c_str(), &end, 0);
  return !held.empty() && *end == '\0' && a == b;
}

TEST(SettingsDefaultsTest, TheDocumentedDefaultsAreWhatAFreshRootReads) {
  std::vector<std::string> readmes;
  const std::map<std::string, std::string> documented = DocumentedDefaults(&readmes);
  ASSERT_FALSE(readmes.empty()) << "no README holds the settings table";
  ASSERT_GE(documented.size(), 15u) << "the table's defaults were not found";
  const std::string dir = TempDir();
  const std::string script = Write(dir, "script", "config-get\nquit\n");
  const ToolRun run = RunToolWith({"--provider", HALVO_TSP_PATH, "--script", script}, {});
  const auto got = Select(run, "result", "config-get");
  ASSERT_EQ(got.size(), 1u) << run.text;
  const nlohmann::json& settings = got[0]["settings"];
  for (const auto& [name, value] : documented) {
    ASSERT_TRUE(settings.contains(name)) << name << " is documented but config-get has no such setting";
    EXPECT_TRUE(SameValue(settings[name].get<std::string>(), value))
        << name << ": documented default " << value << ", a fresh root reads " << settings[name] << " ("
        << readmes[0] << ")";
  }
}

// halvo-config's names for the settings of the pages, and the settings of
// config-set they are: the same name shows the same value in the same unit.
// The page's own controls that make up one setting (the bits of the trace
// mask and of the update policy) have names of their own.
TEST(SettingsDefaultsTest, BothToolsNameAndMeasureEverySettingTheSameWay) {
  const std::string root = TempDir();
  const std::string script = Write(root, "script",
                                   "config-set UserName=ann TOLVPort=4000 PrimaryParlowAddressType=2 "
                                   "PrimaryParlowAddress=10.1.2.3 SynchronousMsgTimeout=20000 ConnectRetryInterval=45000 "
                                   "PreferredIPAddressingmode=1\nconfig-get\nquit\n");
  const ToolRun run = RunToolWith({"--provider", HALVO_TSP_PATH, "--script", script}, {"HALVO_ROOT=" + root});
  const auto got = Select(run, "result", "config-get");
  ASSERT_EQ(got.size(), 1u) << run.text;
  const nlohmann::json& settings = got[0]["settings"];
  // halvo-config reads the same root (the instance is found by its key).
  const std::string command = "HALVO_ROOT='" + root + "' '" HALVO_CONFIG_PROGRAM "' --instance 1 get 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;
  const std::vector<std::string> pageOnly = {"UpdatePolicy", "AskBeforeUpdate", "TspTrace",
                                             "TspTraceLevel", "CtiTrace",        "TspiTrace"};
  size_t same = 0;
  for (const std::string& line : Split(output, '\n')) {
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (std::find(pageOnly.begin(), pageOnly.end(), name) != pageOnly.end()) continue;
    if (settings.contains(name)) {
      EXPECT_EQ(value, settings[name].get<std::string>()) << name << " shows another value or unit in halvo-config";
      ++same;
      continue;
    }
    // The page's two edits of one address (the IPv4 and the host-name
    // field): config-set takes their names as aliases of it.
    const std::vector<std::string> addressEdits = {"PrimaryParlowIPv4", "PrimaryParlowHostName", "BackupParlowIPv4",
                                                   "BackupParlowHostName"};
    const std::string canonical = halvo::tapitool::CanonicalAssignment(name + "=" + value);
    const std::string setting = canonical.substr(0, canonical.find('='));
    EXPECT_TRUE(std::find(addressEdits.begin(), addressEdits.end(), name) != addressEdits.end() &&
                settings.contains(setting))
        << name << " is a name of halvo-config only";
  }
  EXPECT_GE(same, 30u) << output;
}

// halvo-config (HALVO_CONFIG_PROGRAM) on root: its status, and its output as NAME=VALUE by name.
int RunConfig(const std::string& root, const std::vector<std::string>& args, std::map<std::string, std::string>* shown,
              std::string* output) {
  std::string command = "HALVO_ROOT='" + root + "' '" HALVO_CONFIG_PROGRAM "' --instance 1";
  for (const std::string& a : args) command += " '" + a + "'";
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
  const int status = pclose(pipe);
  for (const std::string& line : Split(*output, '\n')) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && shown) (*shown)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return status;
}

// config-get through halvo-tapi on root: every setting as it shows it.
nlohmann::json ConfigGet(const std::string& root, const std::string& before = "") {
  const std::string script = Write(root, "get-script", before + "config-get\nquit\n");
  const ToolRun run = RunToolWith({"--provider", HALVO_TSP_PATH, "--script", script}, {"HALVO_ROOT=" + root});
  const auto got = Select(run, "result", "config-get");
  EXPECT_EQ(got.size(), 1u) << run.text;
  EXPECT_TRUE(Select(run, "error").empty()) << run.text;
  return got.empty() ? nlohmann::json::object() : got[0]["settings"];
}

// Every value of instance 1's key, as stored (type and bytes), read in this process.
std::map<std::string, std::string> StoredValues(const std::string& root) {
  setenv("HALVO_ROOT", root.c_str(), 1);
  InitRegistryPaths();
  std::map<std::string, std::string> values;
  HKEY key = nullptr;
  const std::string path = std::string(TspInstanceKeyBase) + "001";
  EXPECT_EQ(RegOpenKeyExA(HalvoTSP_HKEY, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << path;
  for (DWORD i = 0; key != nullptr; ++i) {
    char name[256];
    DWORD nameLength = sizeof name, type = 0, size = 0;
    if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::string bytes(size, '\0');
    nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size),
              ERROR_SUCCESS);
    bytes.resize(size);
    values[std::string(name, nameLength)] = std::to_string(type) + ":" + bytes;
  }
  if (key != nullptr) RegCloseKey(key);
  unsetenv("HALVO_ROOT");
  return values;
}

// Every value in before that an unrelated store (of changed) left alone is stored byte for byte as it was.
void ExpectKept(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                const std::string& changed, const std::string& what) {
  for (const auto& [name, bytes] : before) {
    if (name == changed) continue;
    const auto now = after.find(name);
    ASSERT_NE(now, after.end()) << what << ": " << name << " is gone";
    EXPECT_EQ(now->second, bytes) << what << ": " << name << " was rewritten";
  }
  for (const auto& [name, bytes] : after) {
    EXPECT_TRUE(before.count(name) || name == changed) << what << ": " << name << " was written though nobody set it";
  }
}

// A value the provider takes, other than its default, for every setting that
// both tools set, by the name both give it; in an order the pages take them
// (the type of a server before its address, silence suppression off before
// the energy level, the trace files before tracing is turned off).
struct AcrossRow {
  const char* name;
  const char* value;
};
const AcrossRow kAcrossRows[] = {
    {"UserName", "\xE7\x94\xA8\xE6\x88\xB7" "a"},
    {"PrimaryParlowAddressType", "3"},
    {"PrimaryParlowAddress", "localhost"},
    {"BackupParlowAddressType", "4"},
    {"BackupParlowAddress_IPv6", "fd00::9"},
    {"PreferredIPAddressingmode", "0"},
    {"SynchronousMsgTimeout", "20500"},
    {"ProviderOpenCompletedEventTimeout", "61234"},
    {"HeartBeatInterval", "45"},
    {"ConnectRetryInterval", "15001"},
    {"EnableSecureConnection", "1"},
    {"InstanceID", "instance-7"},
    {"TOLVIPAddress", "10.0.0.3"},
    {"TOLVPort", "4000"},
    {"NumRetriesForCertFetch", "2"},
    {"RetryIntervalForCertFetch", "20"},
    {"TFTPIPAddress", "10.0.0.4"},
    {"NumWaveDevices", "3"},
    {"EnumAutomatedVoiceOnly", "0"},
    {"AllDevicesDoSilenceSuppression", "0"},
    {"PCMEnergyLevel", "1234"},
    {"TraceFileSize", "5"},
    {"TraceNumFiles", "7"},
    {"TraceFilePath", "/tmp/halvo-trace-folder"},
    {"TraceOn", "0"},
    {"TFTPServerIP", "10.0.0.5"},
};

TEST(SettingsAcrossToolsTest, WhatConfigSetStoresHalvoConfigShowsAndKeepsThroughAStoreOfItsOwn) {
  const std::string root = TempDir();
  const std::string secret = Write(root, "secret", "s3cret-one\n", 0600);
  std::string assignments;
  for (const AcrossRow& row : kAcrossRows) assignments += std::string(" ") + row.name + "=" + row.value;
  const std::string script = Write(root, "script", "config-set" + assignments + " PasswordFile=" + secret +
                                                        " AuthStringFile=" + secret + " TraceMask=0x00A10003\nquit\n");
  const ToolRun run = RunToolWith({"--provider", HALVO_TSP_PATH, "--script", script}, {"HALVO_ROOT=" + root});
  const auto set = Select(run, "result", "config-set");
  ASSERT_EQ(set.size(), 1u) << run.text;
  ASSERT_EQ(set[0]["result"], 0) << run.text;
  std::vector<std::string> names;
  for (const AcrossRow& row : kAcrossRows) names.push_back(row.name);
  std::map<std::string, std::string> shown;
  std::string output;
  ASSERT_EQ(RunConfig(root, [&] {
              std::vector<std::string> args = {"get"};
              args.insert(args.end(), names.begin(), names.end());
              return args;
            }(), &shown, &output), 0)
      << output;
  for (const AcrossRow& row : kAcrossRows) EXPECT_EQ(shown[row.name], row.value) << row.name << "\n" << output;
  // halvo-config stores a change of its own: everything else stays as config-set stored it.
  const auto before = StoredValues(root);
  output.clear();
  ASSERT_EQ(RunConfig(root, {"set", "HeartBeatIntervalSeconds=46"}, nullptr, &output), 0) << output;
  ExpectKept(before, StoredValues(root), "HeartBeatInterval", "halvo-config set HeartBeatIntervalSeconds=46");
}

TEST(SettingsAcrossToolsTest, WhatHalvoConfigStoresConfigGetShowsAndConfigSetKeeps) {
  const std::string root = TempDir();
  // The instance's key, made by a store of a default.
  ConfigGet(root, "config-set TOLVPort=3804\n");
  std::vector<std::string> args = {"set"};
  for (const AcrossRow& row : kAcrossRows) args.push_back(std::string(row.name) + "=" + row.value);
  std::string output;
  ASSERT_EQ(RunConfig(root, args, nullptr, &output), 0) << output;
  const nlohmann::json settings = ConfigGet(root);
  for (const AcrossRow& row : kAcrossRows) {
    ASSERT_TRUE(settings.contains(row.name)) << row.name;
    EXPECT_EQ(settings[row.name].get<std::string>(), row.value) << row.name;
  }
  const auto before = StoredValues(root);
  const nlohmann::json after = ConfigGet(root, "config-set ConnectRetryInterval=15002\n");
  EXPECT_EQ(after["ConnectRetryInterval"], "15002");
  ExpectKept(before, StoredValues(root), "ConnectRetryInterval", "config-set ConnectRetryInterval=15002");
}

TEST(SettingsAcrossToolsTest, ThePagesShowWhatTheProviderUsesWhereNothingIsStored) {
  const std::string root = TempDir();
  setenv("HALVO_ROOT", root.c_str(), 1);
  InitRegistryPaths();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HalvoTSP_HKEY, (std::string(TspInstanceKeyBase) + "001").c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  unsetenv("HALVO_ROOT");
  std::map<std::string, std::string> shown;
  std::string output;
  ASSERT_EQ(RunConfig(root, {"get"}, &shown, &output), 0) << output;
  const nlohmann::json settings = ConfigGet(root);
  size_t ruled = 0;
  for (const halvo::settings::SettingRule& rule : halvo::settings::SettingRules()) {
    const std::string name = halvo::settings::ToolName(rule);
    const std::string provider = std::to_string(rule.missing);
    ASSERT_TRUE(settings.contains(name)) << name;
    EXPECT_TRUE(SameValue(settings[name].get<std::string>(), provider)) << name << ": config-get " << settings[name];
    if (!shown.count(name)) continue;  // not on the pages
    EXPECT_EQ(shown[name], provider) << name << ": the pages show another default than the provider uses";
    ++ruled;
  }
  EXPECT_GE(ruled, 15u) << output;
}

TEST(SettingsDefaultsTest, ARegistryThatCannotBeReadIsAFailureNotDefaults) {
  const std::string root = TempDir();
  std::filesystem::create_directories(root + "/var/lib/halvo");
  std::ofstream(root + "/var/lib/halvo/registry.db") << std::string(8192, 'x');  // no database
  const std::string script = Write(root, "script", "config-get\nquit\n");
  const ToolRun run = RunToolWith({"--provider", HALVO_TSP_PATH, "--script", script}, {"HALVO_ROOT=" + root});
  const auto got = Select(run, "result", "config-get");
  ASSERT_EQ(got.size(), 1u) << run.text;
  EXPECT_NE(got[0]["result"], 0) << run.text;
  EXPECT_FALSE(got[0].contains("settings")) << "no defaults given for settings that were not read";
  EXPECT_NE(got[0].value("check", "").find("registry.db"), std::string::npos) << run.text;
}

}  // namespace
