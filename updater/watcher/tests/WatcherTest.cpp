#include "updater/watcher/Watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process/Process.h"
#include "platform/shm/ShmName.h"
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

// An instance is installed when its number is within NumTSPs (10 without
// it) or when it has a key of its own.
TEST_F(LanguageTest, AnInstanceIsInstalledWithinTheCountOrWithItsOwnKey) {
  setenv("HALVO_OS_VERSION", "10.0", 1);
  const auto set = [](const std::string& path, const char* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    const DWORD two = 2;
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), 0);
    RegCloseKey(key);
  };
  const auto installed = [](const char* suffix, DWORD expectedCount) -> std::optional<bool> {
    DWORD count = 0;
    const auto r = halvo::updater::InstanceInstalled(halvo::updater::KeyPaths(suffix), suffix, &count);
    EXPECT_EQ(count, expectedCount) << suffix;
    return r;
  };
  // No provider key at all: the update's ten.
  EXPECT_EQ(installed("001", 10), true);
  EXPECT_EQ(installed("010", 10), true);
  EXPECT_EQ(installed("011", 10), false);
  const std::string provider = halvo::updater::KeyPaths("001").providerKey;
  set(provider, "NumTSPs");
  EXPECT_EQ(installed("002", 2), true);
  EXPECT_EQ(installed("003", 2), false);
  set(halvo::updater::KeyPaths("007").instanceKey, "HeartBeatInterval");
  EXPECT_EQ(installed("007", 2), true);
  EXPECT_EQ(installed("008", 2), false);
  unsetenv("HALVO_OS_VERSION");
}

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

namespace {

// The program as a person or the provider starts it.
class ProvsetupProgramTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    setenv("HALVO_OS_VERSION", "6.1", 1);
  }
  void TearDown() override {
    unsetenv("HALVO_OS_VERSION");
    FreshRootTest::TearDown();
  }
  // Exit code, with standard output and error together in *out.
  int Run(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> shellArgs = {"-c", "\"$0\" \"$@\" 2>&1", HALVO_PROVSETUP};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return halvo::RunProgram("/bin/sh", shellArgs, out);
  }
  static bool MutexNameExists() {
    return access(("/dev/shm" + halvo::shm::PosixName("Global\\HalvoProvsetupMutexObject")).c_str(), F_OK) == 0;
  }
  // The program on a test clock (see ProvsetupOnTestClock.cpp): exit code,
  // with standard output and error together in *out and the time the clock
  // moved in *movedMs.
  int RunOnTestClock(const std::vector<std::string>& args, std::string* out, uint64_t* movedMs) {
    const std::string moved = root_ + "/on-test-clock.moved";
    std::vector<std::string> shellArgs = {"-c", "\"$0\" \"$@\" 2>&1", HALVO_PROVSETUP_ON_TEST_CLOCK, moved};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    const int code = halvo::RunProgram("/bin/sh", shellArgs, out);
    std::ifstream(moved) >> *movedMs;
    return code;
  }
  void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Starts the program for an instance without systemd, its output in log,
  // and waits (at most until deadline) for it to say which instance it waits
  // for. inTestsGroup: in the test's process group, as a service's child is.
  static pid_t StartWaiting(const std::string& instance, const std::string& log, bool inTestsGroup,
                            std::chrono::steady_clock::time_point deadline) {
    const pid_t child = fork();
    if (child == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      if (inTestsGroup) setpgid(0, getppid());
      execl(HALVO_PROVSETUP, HALVO_PROVSETUP, instance.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    while (child > 0 && ReadAll(log).find("waiting") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return child;
  }
};

TEST_F(ProvsetupProgramTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  const struct {
    std::vector<std::string> args;
    int code;
    const char* said;
  } cases[] = {
      {{"--help"}, 0, "usage: Provsetup [--yes|--no] [INSTANCE]\nWatches"},
      {{"-h"}, 0, "usage: Provsetup [--yes|--no] [INSTANCE]\nWatches"},
      {{"--bogus"}, 2, "usage: Provsetup [--yes|--no] [INSTANCE]\nProvsetup: unknown option --bogus"},
      {{"abc"}, 2, "three digits (001 to 999), not 'abc'"},
      {{"1234"}, 2, "three digits (001 to 999), not '1234'"},
      {{"7"}, 2, "three digits (001 to 999), not '7'"},
      {{"000"}, 2, "three digits (001 to 999), not '000'"},
      {{"001", "002"}, 2, "give one INSTANCE, not '001' and '002'"},
      {{"--yes", "--no"}, 2, "give either --yes or --no, not both"},
      // Without NumTSPs the update counts 10 instances.
      {{"999"}, 1,
       "Provsetup: there is no provider instance 999: it is above the instance count (10, NumTSPs of "
       "HKEY_USERS\\S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP) and has no key of its own (Halvo TSP999)"},
      {{"--yes", "011"}, 1, "there is no provider instance 011"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Run(c.args, &out), c.code) << c.args[0];
    EXPECT_NE(out.find(c.said), std::string::npos) << c.args[0] << ": " << out;
    EXPECT_EQ(out.find("Provsetup_oldinstance"), std::string::npos) << c.args[0] << ": nothing ran";
  }
  EXPECT_FALSE(halvo::updater::ReadDword(HKEY_USERS, "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP",
                                         "UpdateAvailable"))
      << "no refused command line touched the registry";
}

// Where systemd runs the system, the program starts itself again as a
// transient unit of its own (out of the telephony service's control group,
// which the installed package restarts), with the HALVO_ settings passed on.
TEST_F(ProvsetupProgramTest, UnderSystemdItRunsOnAsItsOwnUnit) {
  ASSERT_TRUE(halvo::MakeDirectories(root_ + "/run/systemd/system"));
  ASSERT_TRUE(halvo::MakeDirectories(root_ + "/usr/bin"));
  WriteScript(root_ + "/usr/bin/systemctl", "exit 0");
  WriteScript(root_ + "/usr/bin/systemd-run", "printf '%s\\n' \"$@\" >\"$HALVO_ROOT/systemd-run.args\"");
  std::string out;
  ASSERT_EQ(Run({"--yes", "002"}, &out), 0) << out;
  EXPECT_NE(out.find("runs on as the unit halvo-provsetup.service"), std::string::npos) << out;
  std::ifstream in(root_ + "/systemd-run.args");
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  const auto has = [&got](const std::string& a) { return std::find(got.begin(), got.end(), a) != got.end(); };
  EXPECT_TRUE(has("--unit=halvo-provsetup.service"));
  EXPECT_TRUE(has("--setenv=HALVO_ROOT=" + root_));
  EXPECT_TRUE(has("--setenv=HALVO_OS_VERSION=6.1"));
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()),
            (std::vector<std::string>{HALVO_PROVSETUP, "--yes", "002"}));
  // A unit that cannot be started (one runs already) is said, with where to look.
  WriteScript(root_ + "/usr/bin/systemd-run", "exit 1");
  EXPECT_EQ(Run({"002"}, &out), 1);
  EXPECT_NE(out.find("systemctl status halvo-provsetup.service"), std::string::npos) << out;
}

// Without systemd it runs in a session of its own and says which instance it
// waits for, until TerminateAutoInstall is set.
TEST_F(ProvsetupProgramTest, ElsewhereItRunsInItsOwnSessionAndSaysWhatItWaitsFor) {
  // Instance 999 is installed under its own key, above the count.
  std::string made;
  ASSERT_EQ(halvo::RunProgram(HALVO_REG_TOOL, {"add", std::string(kProviderKey) + "\\Halvo TSP999", "/v",
                                               "HeartBeatInterval", "/t", "REG_DWORD", "/d", "30", "/f"},
                              &made),
            0)
      << made;
  const std::string log = root_ + "/provsetup.log";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const pid_t child = StartWaiting("999", log, true, deadline);
  ASSERT_GT(child, 0);
  const auto readLog = [&log] { return ReadAll(log); };
  EXPECT_NE(readLog().find("waiting for an update offer to provider instance 999"), std::string::npos) << readLog();
  EXPECT_EQ(getsid(child), child) << "a session of its own";
  // Each write is a change the watcher sees once it listens.
  int status = 0;
  for (DWORD n = 1; waitpid(child, &status, WNOHANG) == 0; ++n) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "Provsetup did not end on TerminateAutoInstall: " << readLog();
    }
    std::string out;
    halvo::RunProgram(HALVO_REG_TOOL, {"add", kProviderKey, "/v", "TerminateAutoInstall", "/t", "REG_DWORD", "/d",
                                       std::to_string(n), "/f"},
                      &out);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(MutexNameExists()) << "ended, it leaves no mutex behind";
}

// Ended by SIGTERM or SIGINT (as a service manager or a person at a terminal
// ends it), it ends by that signal and leaves no named mutex behind.
TEST_F(ProvsetupProgramTest, AStopSignalEndsItWithoutLeavingItsMutex) {
  for (const int sig : {SIGTERM, SIGINT}) {
    const std::string log = root_ + "/provsetup-" + std::to_string(sig) + ".log";
    const pid_t child = StartWaiting("002", log, false, std::chrono::steady_clock::now() + 60s);
    ASSERT_GT(child, 0);
    const auto readLog = [&log] { return ReadAll(log); };
    EXPECT_NE(readLog().find("waiting for an update offer to provider instance 002"), std::string::npos) << readLog();
    EXPECT_TRUE(MutexNameExists()) << "it holds its mutex while it runs";
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    const auto ended = std::chrono::steady_clock::now() + 30s;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "signal " << sig << " did not end it: " << readLog();
      }
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    EXPECT_FALSE(MutexNameExists()) << sig;
  }
}

// A registry it cannot write leaves the provider key unmade: it tries a
// bounded number of times, 30 s apart on the process clock, then ends with
// exit 1 and what to check. The program runs on a test clock that moves on
// to each timed wait's end as the wait begins.
TEST_F(ProvsetupProgramTest, ARegistryItCannotWriteEndsItAfterItsTries) {
  const struct {
    const char* what;
    bool readOnly;             // the registry refuses this process's writes
    bool storeIsADirectory;    // the registry's file cannot be opened at all
  } cases[] = {
      {"refused writes", true, false},
      {"no registry file", false, true},
  };
  for (const auto& c : cases) {
    SetUp();  // a fresh root for each case
    if (c.storeIsADirectory) {
      ASSERT_TRUE(halvo::MakeDirectories(root_ + "/var/lib/halvo/registry.db"));
    }
    if (c.readOnly) setenv("HALVO_REGISTRY_READONLY", "1", 1);
    std::string out;
    uint64_t movedMs = 0;
    EXPECT_EQ(RunOnTestClock({"001"}, &out, &movedMs), 1) << c.what << ": " << out;
    unsetenv("HALVO_REGISTRY_READONLY");
    EXPECT_NE(out.find("trying again every 30 s, 10 tries in all"), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find("HKEY_USERS\\S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP could not be made or "
                       "watched in 10 tries"),
              std::string::npos)
        << c.what << ": " << out;
    EXPECT_NE(out.find("so the program ends: check that " + root_ + "/var/lib/halvo/registry.db exists and that "
                       "this user may write it"),
              std::string::npos)
        << c.what << ": " << out;
    EXPECT_EQ(movedMs, 9u * 30000u) << c.what << ": nine waits of 30 s between the ten tries";
    EXPECT_FALSE(MutexNameExists()) << c.what;
  }
}

}  // namespace
