#include "updater/watcher/Watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process/Process.h"
#include "platform/timers/TestClock.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "updater/watcher/ProviderKey.h"

namespace {

using halvo::updater::UpdateDecision;
using namespace std::chrono_literals;

constexpr const char* kProviderKey = "HKU\\S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP";

class RecordingRunner : public halvo::updater::UpdateRunner {
 public:
  void RunUpdate(const std::string& suffix, UpdateDecision decision) override {
    std::lock_guard lock(mutex_);
    runs.emplace_back(suffix, decision);
  }
  std::vector<std::pair<std::string, UpdateDecision>> Runs() {
    std::lock_guard lock(mutex_);
    return runs;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, UpdateDecision>> runs;
};

// The watcher on a thread of this process; the key is changed by a second
// process (the registry tool), each change once the watcher listens.
class WatcherTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    setenv("HALVO_OS_VERSION", "6.1", 1);
  }
  void TearDown() override {
    if (watcher_.joinable()) {
      SetDword("TerminateAutoInstall", 1);
      watcher_.join();
    }
    unsetenv("HALVO_OS_VERSION");
    FreshRootTest::TearDown();
  }
  void Start(const std::string& commandLine) {
    options_.commandLine = commandLine;
    options_.runner = &runner_;
    options_.onWatching = [this] { CountArmed(); };
    watcher_ = std::thread([this] { end_ = halvo::updater::RunWatcher(options_); });
    ASSERT_TRUE(AwaitArmed(1));
  }
  void CountArmed() {
    std::lock_guard lock(mutex_);
    ++armed_;
    armedChanged_.notify_all();
  }
  bool AwaitArmed(int count) {
    std::unique_lock lock(mutex_);
    return armedChanged_.wait_for(lock, 30s, [&] { return armed_ >= count; });
  }
  // Writes the value from another process and waits until the watcher has
  // handled the change and listens again.
  void SetDword(const char* name, DWORD value) {
    int before;
    {
      std::lock_guard lock(mutex_);
      before = armed_;
    }
    std::string out;
    ASSERT_EQ(halvo::RunProgram(HALVO_REG_TOOL, {"add", kProviderKey, "/v", name, "/t", "REG_DWORD", "/d",
                                                 std::to_string(value), "/f"},
                                &out),
              0);
    if (std::string(name) != "TerminateAutoInstall") {
      ASSERT_TRUE(AwaitArmed(before + 1));
    }
  }

  RecordingRunner runner_;
  halvo::updater::WatcherOptions options_;
  std::thread watcher_;
  halvo::updater::WatcherEnd end_ = halvo::updater::WatcherEnd::MutexFailed;
  std::mutex mutex_;
  std::condition_variable armedChanged_;
  int armed_ = 0;
};

TEST_F(WatcherTest, UpdatesFollowThePolicyAsTheProviderChangesTheFlags) {
  Start("007 more words");
  using Run = std::pair<std::string, UpdateDecision>;
  std::vector<Run> expected;

  SetDword("AutoUpdateSettings", 0x00000001);
  SetDword("UpdateAvailable", 1);
  expected.emplace_back("007", UpdateDecision::Update);
  EXPECT_EQ(runner_.Runs(), expected);

  SetDword("UpdateAvailable", 0);
  SetDword("AutoUpdateSettings", 0x80000001);
  SetDword("UpdateAvailable", 1);
  expected.emplace_back("007", UpdateDecision::UpdateAfterAsking);
  EXPECT_EQ(runner_.Runs(), expected);

  SetDword("UpdateAvailable", 0);
  SetDword("AutoUpdateSettings", 0x00000002);
  SetDword("UpdateAvailable", 1);
  EXPECT_EQ(runner_.Runs(), expected);  // no mismatch: no update
  SetDword("JYRProtocolVersionMismatchDetected", 1);
  expected.emplace_back("007", UpdateDecision::Update);
  EXPECT_EQ(runner_.Runs(), expected);

  for (DWORD never : {0x00000000u, 0x00000003u, 0x80000000u}) {
    SetDword("UpdateAvailable", 0);
    SetDword("AutoUpdateSettings", never);
    SetDword("UpdateAvailable", 1);
    EXPECT_EQ(runner_.Runs(), expected) << never;
  }
  SetDword("AutoUpdateSettings", 0x00000003);

  // The policy stays what the administrator set.
  const auto paths = halvo::updater::KeyPaths("007");
  EXPECT_EQ(halvo::updater::ReadDword(paths.root, paths.providerKey, "AutoUpdateSettings"), 3u);

  SetDword("TerminateAutoInstall", 1);
  watcher_.join();
  EXPECT_EQ(end_, halvo::updater::WatcherEnd::Terminated);
  EXPECT_EQ(runner_.Runs(), expected);
}

TEST_F(WatcherTest, StartResetsTheFlagAndASecondCopyEndsAtOnce) {
  // A flag left from before the start is cleared.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(key, "UpdateAvailable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  RegCloseKey(key);
  Start("");
  const auto paths = halvo::updater::KeyPaths("001");
  EXPECT_EQ(halvo::updater::ReadDword(paths.root, paths.providerKey, "UpdateAvailable"), 0u);
  EXPECT_EQ(paths.instanceKey, "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP001");

  std::string err;
  halvo::RunProgram("/bin/sh", {"-c", std::string("\"$0\" 2>&1 >/dev/null"), HALVO_PROVSETUP}, &err);
  size_t count = 0;
  for (size_t at = err.find("Provsetup.exe already running"); at != std::string::npos;
       at = err.find("Provsetup.exe already running", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << err;
}

TEST_F(WatcherTest, AKeyThatCannotBeOpenedIsTriedAgainUntilItCanBeWatched) {
  // This process may only read the registry, so the watcher cannot make the
  // provider key; another process makes it later.
  setenv("HALVO_REGISTRY_READONLY", "1", 1);
  halvo::timers::TestClock clock;
  options_.retryMs = 30000;
  std::ostringstream err;
  options_.err = &err;
  options_.commandLine = "";
  options_.runner = &runner_;
  options_.onWatching = [this] { CountArmed(); };
  watcher_ = std::thread([this] { end_ = halvo::updater::RunWatcher(options_); });
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 30000));
  std::string out;
  ASSERT_EQ(halvo::RunProgram("/usr/bin/env", {"-u", "HALVO_REGISTRY_READONLY", HALVO_REG_TOOL, "add", kProviderKey,
                                               "/v", "AutoUpdateSettings", "/t", "REG_DWORD", "/d", "1", "/f"},
                              &out),
            0);
  clock.Advance(30000);
  ASSERT_TRUE(AwaitArmed(1));
  ASSERT_EQ(halvo::RunProgram("/usr/bin/env", {"-u", "HALVO_REGISTRY_READONLY", HALVO_REG_TOOL, "add", kProviderKey,
                                               "/v", "TerminateAutoInstall", "/t", "REG_DWORD", "/d", "1", "/f"},
                              &out),
            0);
  watcher_.join();
  EXPECT_EQ(end_, halvo::updater::WatcherEnd::Terminated);
  EXPECT_NE(err.str().find("cannot be watched"), std::string::npos) << err.str();
  EXPECT_TRUE(runner_.Runs().empty());
  unsetenv("HALVO_REGISTRY_READONLY");
}

TEST(ProviderKeyTest, SuffixLanguageAndRoot) {
  EXPECT_EQ(halvo::updater::InstanceSuffix(""), "001");
  EXPECT_EQ(halvo::updater::InstanceSuffix("  007"), "007");
  EXPECT_EQ(halvo::updater::InstanceSuffix("12345 x"), "123");
  setenv("HALVO_OS_VERSION", "10.0", 1);
  EXPECT_EQ(halvo::updater::KeyPaths("002").root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(halvo::updater::KeyPaths("002").instanceKey, "Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP002");
  unsetenv("HALVO_OS_VERSION");
}

class LanguageTest : public halvo::testing::FreshRootTest {};

// The update program finds its tools below the install directory; one given
// relative would name the folder it was started from, so it counts as none.
TEST_F(LanguageTest, TheInstallDirectoryIsTakenOnlyWhenAbsolute) {
  const struct {
    const char* path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/usr", "/usr"}, {"/opt/halvo//", "/opt/halvo"}, {"usr", std::nullopt}, {"./usr", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HalvoTSP.TSP",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    ASSERT_EQ(RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.path),
                             static_cast<DWORD>(std::strlen(c.path) + 1)),
              0);
    RegCloseKey(key);
    EXPECT_EQ(halvo::updater::InstallDirectory(), c.expected) << c.path;
  }
}

TEST_F(LanguageTest, TheLanguageIsReadFromTheInstanceKeyOfTheSuffix) {
  setenv("HALVO_OS_VERSION", "6.1", 1);
  const auto paths = halvo::updater::KeyPaths(halvo::updater::InstanceSuffix("007"));
  EXPECT_EQ(halvo::updater::InstanceLanguage(paths), 0x0409u);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(paths.root, paths.instanceKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            0);
  const DWORD german = 0x0407;
  ASSERT_EQ(RegSetValueExA(key, "HalvoTSPConfigLang", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&german), 4), 0);
  RegCloseKey(key);
  EXPECT_EQ(halvo::updater::InstanceLanguage(paths), 0x0407u);
  EXPECT_NE(paths.instanceKey.find("\\Halvo TSP007"), std::string::npos);
  unsetenv("HALVO_OS_VERSION");
}

}  // namespace
