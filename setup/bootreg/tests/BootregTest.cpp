#include "setup/bootreg/Bootreg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/process/Process.h"
#include "platform/process/Reboot.h"
#include "platform/process/tests/TestProcesses.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/providers/ProviderList.h"
#include "platform/timers/TestClock.h"

namespace {

namespace fs = std::filesystem;
using halvo::ServiceState;
using halvo::setup::RunBootreg;

// A telephony service that stops after a given number of stop requests
// (never, with 0), recording what it was asked.
class RecordingService : public halvo::setup::TelephonyServiceControl {
 public:
  explicit RecordingService(int stopsNeeded) : stopsNeeded_(stopsNeeded) {}
  bool Stop() override {
    ++stops;
    if (stopsNeeded_ != 0 && stops >= stopsNeeded_) running_ = false;
    return true;
  }
  ServiceState Query() override { return running_ ? ServiceState::Running : ServiceState::Stopped; }
  bool Start() override {
    ++starts;
    running_ = true;
    return true;
  }
  std::atomic<int> stops{0};
  std::atomic<int> starts{0};

 private:
  int stopsNeeded_;
  std::atomic<bool> running_{true};
};

class BootregTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    providerDir_ = root_ + "/usr/lib/halvo";
    binDir_ = root_ + "/usr/bin";
    fs::create_directories(providerDir_);
    fs::create_directories(binDir_);
    for (const char* name : {"HalvoTSP001.tsp", "HalvoTSP002.tsp"}) {
      fs::copy_file(HALVO_FAKE_TSP_PATH, providerDir_ + "/" + name);
    }
    setenv("HALVO_PROVIDER_DIR", providerDir_.c_str(), 1);
    context_.out = &out_;
    context_.err = &err_;
    context_.notifierProgram = binDir_ + "/HalvoTSPNotifier";
    halvo::SetRebootHook([this](const std::string& why) { reboots_.push_back(why); });
  }
  void TearDown() override {
    halvo::SetRebootHook({});
    unsetenv("HALVO_PROVIDER_DIR");
    FreshRootTest::TearDown();
  }
  std::vector<halvo::tapi::ProviderEntry> List() {
    std::vector<halvo::tapi::ProviderEntry> list;
    EXPECT_EQ(halvo::tapi::ReadProviderList(&list), 0);
    return list;
  }
  int Run(const std::string& commandLine) { return RunBootreg(commandLine, context_); }

  std::string providerDir_, binDir_;
  std::ostringstream out_, err_;
  halvo::setup::BootregContext context_;
  std::vector<std::string> reboots_;
};

// A command line that is not a request is refused (exit 2) with the usage's
// first line and what is wrong, and changes nothing.
TEST_F(BootregTest, CommandLinesThatAreNotRequestsAreRefusedAndChangeNothing) {
  ASSERT_EQ(Run("-i HalvoTSP002"), 0);
  struct Case {
    const char* commandLine;
    const char* said;
  } cases[] = {
      {"", "give -i or -r and the provider's name"},
      {"-x HalvoTSP001", "unknown option -x"},
      {"--bogus", "unknown option --bogus"},
      {"i HalvoTSP001", "unknown option i"},
      {"-I HalvoTSP001", "unknown option -I"},  // the letters are lower case
      {"-id HalvoTSP001", "unknown option -id"},
      {"-i", "the provider's name (its file name without .tsp) is missing"},  // no name
      {"-r", "the provider's name (its file name without .tsp) is missing"},
      {"-i -d", "the provider's name (its file name without .tsp) is missing"},
      {"-i  -d HalvoTSP002", "-d must follow -i after one blank"},  // two blanks: not a removal
      {"-i HalvoTSP001 extra", "give one provider name, not 'HalvoTSP001' and more"},
      {"-i -d HalvoTSP002 extra", "give one provider name, not 'HalvoTSP002' and more"},
      {"-i -x", "unknown option -x"},
      {"-i HalvoTSP002 --bogus", "unknown option --bogus"},  // named before the count of names
      {"-r -d HalvoTSP002 -x", "unknown option -x"},
  };
  for (const Case& c : cases) {
    out_.str("");
    err_.str("");
    EXPECT_EQ(Run(c.commandLine), halvo::setup::kBootregBadCommandLine) << c.commandLine;
    EXPECT_EQ(err_.str().rfind("usage: Bootreg -i|-r [-d] TspName\nBootreg: ", 0), 0u) << err_.str();
    EXPECT_NE(err_.str().find(c.said), std::string::npos) << c.commandLine << ": " << err_.str();
    ASSERT_EQ(List().size(), 1u) << c.commandLine;
    EXPECT_EQ(List()[0].fileName, "HalvoTSP002.tsp");
  }
}

// As the program: --help shows the usage on standard output and exits 0; the
// provider's name is looked up in the provider folder; a removal finds the
// entry also when the name is given with its folder.
TEST_F(BootregTest, TheProgramTakesHelpAndTheProviderByNameOrPath) {
  std::string out;
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"--help"}, &out), 0);
  EXPECT_EQ(out.rfind("usage: Bootreg -i|-r [-d] TspName\nCommand line Paramaters:", 0), 0u) << out;
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"-h"}, &out), 0);
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"-i", "HalvoTSP001"}, &out), 0) << out;
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"-i", "-d", providerDir_ + "/HalvoTSP001"}, &out), 0) << out;
  EXPECT_NE(out.find("Removed provider"), std::string::npos) << out;
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"-x", "HalvoTSP001"}, &out), 2);
  EXPECT_TRUE(List().empty());
}

// From the build tree as installed: the programs in bin/ find the providers
// in lib/halvo beside it, by their name alone.
TEST_F(BootregTest, TheBuiltProgramFindsTheBuiltProvidersByName) {
  unsetenv("HALVO_PROVIDER_DIR");
  std::string out;
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"-i", "HalvoTSP001"}, &out), 0) << out;
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"-i", "HalvoTSP002"}, &out), 0) << out;
  ASSERT_EQ(List().size(), 2u);
  EXPECT_EQ(List()[1].fileName, "HalvoTSP002.tsp");
}

// A provider that could not be added leaves the list as it was, and the
// telephony service is not restarted for it.
TEST_F(BootregTest, AFailedChangeIsNotFollowedByARestart) {
  RecordingService service(1);
  context_.service = &service;
  EXPECT_EQ(Run("-r Missing"), halvo::setup::kBootregProviderFailed);
  EXPECT_EQ(service.stops, 0);
  EXPECT_EQ(service.starts, 0);
  EXPECT_TRUE(List().empty());
}

TEST_F(BootregTest, AddsByNameAndRemovesByPathOrCaseVariant) {
  EXPECT_EQ(Run("-i HalvoTSP001"), 0);
  EXPECT_EQ(Run("/i HalvoTSP001"), 0);  // on the list already: not a second entry
  DWORD id = 0;
  ASSERT_EQ(halvo::tapi::AddProvider(providerDir_ + "/HalvoTSP002.tsp", &id), 0);
  ASSERT_EQ(List().size(), 2u);

  EXPECT_EQ(Run("-i -d halvotsp002"), 0);  // listed by its path, named in another case
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(List()[0].fileName, "HalvoTSP001.tsp");
  EXPECT_EQ(Run("-i /d HALVOTSP001"), 0);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(Run("-i -d HalvoTSP001"), 0);  // not listed: nothing to do
  EXPECT_NE(out_.str().find("not on the provider list"), std::string::npos);
  EXPECT_TRUE(reboots_.empty());
}

TEST_F(BootregTest, AProviderThatCannotBeAddedIsReportedAndFails) {
  EXPECT_EQ(Run("-i Missing"), halvo::setup::kBootregProviderFailed);
  EXPECT_NE(err_.str().find("Missing.tsp could not be added"), std::string::npos);
  EXPECT_EQ(Run("-i ../HalvoTSP001"), halvo::setup::kBootregProviderFailed);
  EXPECT_TRUE(List().empty());
}

TEST_F(BootregTest, RemovalEndsTheInstalledNotifierAndNoProgramThatMerelySharesItsName) {
  ASSERT_EQ(Run("-i HalvoTSP001"), 0);
  fs::create_directories(root_ + "/elsewhere");
  const std::string lookalike = root_ + "/elsewhere/HalvoTSPNotifier";
  for (const std::string& path : {context_.notifierProgram, lookalike}) {
    fs::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
  }
  const pid_t notifier = halvo::testproc::Spawn({context_.notifierProgram, "600"});
  const pid_t other = halvo::testproc::Spawn({lookalike, "600"});
  // posix_spawn returns once the child runs its program.
  ASSERT_EQ(Run("-i -d HalvoTSP001"), 0);
  int status = 0;
  ASSERT_EQ(waitpid(notifier, &status, 0), notifier);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);  // still runs
  halvo::testproc::EndProcess(other);
}

// Runs Bootreg -r on a thread while the test moves the clock through the
// second-long waits between stop requests.
int RunWithRestart(const std::string& commandLine, const halvo::setup::BootregContext& context,
                   halvo::timers::TestClock& clock, RecordingService& service) {
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
  std::thread runner([&] {
    result = RunBootreg(commandLine, context);
    done = true;
  });
  // Each time the tool sleeps, the clock moves to the end of its sleep.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < guard) {
    const auto deadlines = clock.WaitDeadlines();
    if (deadlines.empty()) {
      std::this_thread::yield();
      continue;
    }
    clock.AdvanceTo(deadlines.front());
  }
  runner.join();
  (void)service;
  return result;
}

TEST_F(BootregTest, RestartStopsTheServiceAndStartsItAgain) {
  halvo::timers::TestClock clock;
  RecordingService service(3);  // stops at the third request
  context_.service = &service;
  EXPECT_EQ(RunWithRestart("-r HalvoTSP001", context_, clock, service), 0);
  EXPECT_EQ(service.stops, 3);
  EXPECT_EQ(service.starts, 1);
  EXPECT_TRUE(reboots_.empty());
  ASSERT_EQ(List().size(), 1u);
}

TEST_F(BootregTest, AServiceThatDoesNotStopInTenTriesAsksForARestartAndIsStartedAnyway) {
  halvo::timers::TestClock clock;
  RecordingService service(0);
  context_.service = &service;
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(RunWithRestart("-r -d HalvoTSP001", context_, clock, service),
            halvo::setup::kBootregServiceDidNotStop);
  EXPECT_EQ(service.stops, 10);
  EXPECT_EQ(service.starts, 1);
  EXPECT_EQ(clock.NowMs() - start, 10000u);
  ASSERT_EQ(reboots_.size(), 1u);
  EXPECT_NE(err_.str().find("did not stop"), std::string::npos);
}

// The program against the real service: -r adds the provider and restarts
// the service, which then runs it; -r -d takes it out again.
TEST_F(BootregTest, TheProgramRestartsTheServiceWhichThenRunsTheNewProvider) {
  setenv("HALVO_SERVICE_MANAGER", "pidfile", 1);
  const std::string tapisrv = halvo::DirectoryOf(HALVO_BOOTREG) + "/halvo-tapisrv";
  std::string out;
  const auto status = [&] {
    halvo::RunProgram(tapisrv, {"--status"}, &out);
    return out;
  };
  // The service starts by itself; its status shows what it loaded.
  const auto awaitStatus = [&](const std::string& needle, bool present) {
    for (int i = 0; i < 3000; ++i) {
      const std::string s = status();
      if (s.find("\"running\"") != std::string::npos && (s.find(needle) != std::string::npos) == present) return true;
      usleep(10000);
    }
    return false;
  };
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"-r", "HalvoTSP001"}, &out), 0) << out;
  EXPECT_TRUE(awaitStatus("HalvoTSP001.tsp", true)) << out;
  EXPECT_NE(out.find("\"loaded\":true"), std::string::npos) << out;
  EXPECT_EQ(halvo::RunProgram(HALVO_BOOTREG, {"-r", "-d", "HalvoTSP001"}, &out), 0) << out;
  EXPECT_TRUE(awaitStatus("HalvoTSP001.tsp", false)) << out;
  EXPECT_TRUE(List().empty());
  halvo::ServiceConfig config;
  config.program = tapisrv;
  config.pidFile = halvo::RootPath("run/halvo/tapisrv.pid");
  halvo::ServiceManager manager(config);
  manager.Stop();
  for (int i = 0; i < 3000 && manager.Query() != ServiceState::Stopped; ++i) usleep(10000);
  EXPECT_EQ(manager.Query(), ServiceState::Stopped);
  unsetenv("HALVO_SERVICE_MANAGER");
}

}  // namespace
