/*
 * Drives the telephony service as a separate process and checks it from outside: through the
 * service manager, the status file, the --status output and the exit codes. SetUp prepares a root
 * and the environment before it builds the manager, the tests poll until a state is reached, and
 * TearDown ends the service before the root is given up. The last test starts no process; it sends
 * a record through ToJson and FromJson and then feeds FromJson text it must refuse.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process/PidFile.h"
#include "platform/process/Process.h"
#include "platform/process/ServiceManager.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/providers/ProviderList.h"
#include "tools/halvo-tapisrv/ServiceStatus.h"

namespace {

using halvo::ServiceState;
using halvo::tapisrv::ServiceStatus;

class TapisrvTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // Both variables are set before the manager is built and removed in TearDown, so they do not
    // leak into later tests of this process.
    setenv("HALVO_PROVIDER_DIR", halvo::DirectoryOf(HALVO_FAKE_TSP_PATH).c_str(), 1);
    setenv("HALVO_SERVICE_MANAGER", "pidfile", 1);
    manager_.emplace(Manager());  // its pid file lies under this test's root
  }
  void TearDown() override {
    // The service writes under the test's root, so its end is awaited before the base class tears
    // down; this also cleans up after a test that stopped at a failed ASSERT.
    manager_->Stop();
    AwaitState(ServiceState::Stopped);
    unsetenv("HALVO_PROVIDER_DIR");
    unsetenv("HALVO_SERVICE_MANAGER");
    FreshRootTest::TearDown();
  }
  static halvo::ServiceManager Manager() {
    halvo::ServiceConfig c;
    c.unit = "halvo-tapisrv.service";
    c.program = HALVO_TAPISRV;
    c.pidFile = halvo::tapisrv::PidFilePath();
    return halvo::ServiceManager(c);
  }
  // The service is a process of its own: its effects are awaited in real
  // time, with a generous guard.
  bool AwaitState(ServiceState state) {
    // 3000 looks 10 ms apart give the service at least 30 seconds.
    for (int i = 0; i < 3000; ++i) {
      if (manager_->Query() == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for the word in the status file, which main sets to "running" only after Start has
  // succeeded, so the providers' results are in the status returned. A file that is missing or
  // does not parse counts as not there yet.
  std::optional<ServiceStatus> AwaitStatus(const std::string& state) {
    for (int i = 0; i < 3000; ++i) {
      auto s = halvo::tapisrv::ReadStatus();
      if (s && s->state == state) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  std::optional<halvo::ServiceManager> manager_;
};

TEST_F(TapisrvTest, TheServiceLoadsEveryListedProviderAndReportsThoseItCannot) {
  DWORD id = 0;
  ASSERT_EQ(halvo::tapi::AddProvider("FakeTSP001.tsp", &id), 0);
  // Listed, but its file went away before the service started.
  const std::string gone = root_ + "/Gone.tsp";
  // The file exists while it is listed and is gone before the start, so the service meets a list
  // entry it cannot load.
  std::filesystem::copy_file(HALVO_FAKE_TSP_PATH, gone);
  DWORD goneId = 0;
  ASSERT_EQ(halvo::tapi::AddProvider(gone, &goneId), 0);
  std::filesystem::remove(gone);

  EXPECT_EQ(manager_->Query(), ServiceState::Stopped);
  ASSERT_TRUE(manager_->Start());
  ASSERT_TRUE(AwaitState(ServiceState::Running));
  const auto status = AwaitStatus("running");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pid, manager_->RunningPid());
  ASSERT_EQ(status->providers.size(), 2u);
  EXPECT_EQ(status->providers[0].permanentId, id);
  EXPECT_TRUE(status->providers[0].loaded);
  EXPECT_GT(status->providers[0].numLines, 0u);
  EXPECT_EQ(status->providers[0].breaches, 0u);
  EXPECT_FALSE(status->providers[1].loaded);
  EXPECT_NE(status->providers[1].problem.find("cannot be loaded"), std::string::npos);

  std::string out;
  // Exit code 0 needs both a manager that says Running and a status file that parses.
  EXPECT_EQ(halvo::RunProgram(HALVO_TAPISRV, {"--status"}, &out), 0);
  EXPECT_NE(out.find("FakeTSP001.tsp"), std::string::npos);
  // One JSON line of type "status", as programs read it.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  // rfind from position 0 can match only at the start, so this checks the prefix: "type" has to
  // come first.
  EXPECT_EQ(out.rfind("{\"type\":\"status\",", 0), 0u) << out;
  // The provider that did not start is a failure told with error and check.
  const auto shown = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(shown.is_object()) << out;
  ASSERT_EQ(shown["providers"].size(), 2u) << out;
  // Only a provider with "loaded" false is given the error and check keys.
  EXPECT_FALSE(shown["providers"][0].contains("error")) << out;
  EXPECT_NE(shown["providers"][1].value("error", "").find("cannot be loaded"), std::string::npos) << out;
  EXPECT_FALSE(shown["providers"][1].value("check", "").empty()) << out;
  // A second service is refused while the first runs.
  EXPECT_EQ(halvo::RunProgram(HALVO_TAPISRV, {}), 1);

  ASSERT_TRUE(manager_->Stop());
  ASSERT_TRUE(AwaitState(ServiceState::Stopped));
  // The file outlives the process: main writes "stopped" after Stop() and leaves it there, and by
  // then no provider is listed.
  const auto stopped = AwaitStatus("stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->providers.size(), 0u);
  // ShowStatus asks the manager as well as the file, so the status file left behind does not pass
  // for a running service.
  EXPECT_EQ(halvo::RunProgram(HALVO_TAPISRV, {"--status"}, &out), 3);
  EXPECT_NE(out.find("stopped"), std::string::npos);
  EXPECT_NE(out.find("\"error\":\"the telephony service does not run\""), std::string::npos) << out;
}

TEST_F(TapisrvTest, AStalePidFileIsNotAServiceAndItsNumberIsNeverSignalled) {
  // A pid file naming this very test process, as a crashed service could leave.
  ASSERT_TRUE(halvo::MakeDirectories(halvo::DirectoryOf(halvo::tapisrv::PidFilePath())));
  { std::ofstream(halvo::tapisrv::PidFilePath()) << getpid() << "\n"; }
  // The number names a live process, so a mere look at whether that pid exists would be misled.
  EXPECT_EQ(manager_->Query(), ServiceState::Stopped);
  EXPECT_EQ(manager_->RunningPid(), 0);
  // A signal sent to the number in the file would hit this test itself.
  EXPECT_TRUE(manager_->Stop());  // nothing runs: nothing to stop, nothing signalled
  // The leftover file must not keep a real service from starting.
  ASSERT_TRUE(manager_->Start());
  EXPECT_TRUE(AwaitState(ServiceState::Running));
  EXPECT_TRUE(AwaitStatus("running"));
}

// A second service on the same root is refused and names the process that
// holds the pid file (here this test, holding it as a running service does).
TEST_F(TapisrvTest, ASecondServiceNamesTheProcessThatRunsAlready) {
  // The claim's descriptor stays open until the child has run; closing it earlier would give up
  // the lock the child has to run into.
  const halvo::PidFileClaim held = halvo::TakePidFile(halvo::tapisrv::PidFilePath());
  ASSERT_GE(held.fd, 0) << held.error;
  std::string out;
  // The argument after the script becomes $0, here the service's path; 2>&1 brings the refusal,
  // which goes to stderr, into the captured output.
  EXPECT_EQ(halvo::RunProgram("/bin/sh", {"-c", "\"$0\" 2>&1", HALVO_TAPISRV}, &out), 1);
  EXPECT_NE(out.find("halvo-tapisrv: the service runs already (process " + std::to_string(getpid()) + " holds " +
                     halvo::tapisrv::PidFilePath() + " locked); stop that one first"),
            std::string::npos)
      << out;
  close(held.fd);
}

TEST(ServiceStatusTest, TheStatusRecordReadsBackAndOddTextIsRejected) {
  ServiceStatus s;
  s.pid = 42;
  s.state = "running";
  halvo::tapisrv::ProviderStatus p;
  p.permanentId = 7;
  p.fileName = "HalvoTSP001.tsp";
  p.loaded = true;
  p.numLines = 3;
  p.journalEntries = 99;
  s.providers.push_back(p);
  const auto back = halvo::tapisrv::FromJson(halvo::tapisrv::ToJson(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, 42);
  ASSERT_EQ(back->providers.size(), 1u);
  EXPECT_EQ(back->providers[0].permanentId, 7u);
  EXPECT_EQ(back->providers[0].numLines, 3u);
  EXPECT_EQ(back->providers[0].journalEntries, 99u);
  // The empty text and "{" do not parse, "[]" is no object, the third lacks keys, the fourth has a
  // string for a pid, and the last three hold floats, which Whole refuses.
  for (const char* bad : {"", "[]", "{\"pid\":1}", "{\"pid\":\"x\",\"state\":\"running\",\"providers\":[]}", "{",
                          "{\"pid\":1.2e25,\"state\":\"running\",\"providers\":[]}",
                          "{\"pid\":1.5,\"state\":\"running\",\"providers\":[]}",
                          "{\"pid\":-1e30,\"state\":\"running\",\"providers\":[]}"}) {
    EXPECT_FALSE(halvo::tapisrv::FromJson(bad)) << bad;
  }
}

}  // namespace
