// The service manager on a system run by systemd, through a stand-in
// systemctl installed in this test's root that records its arguments and
// answers as systemctl does, and its pid-file form on a system without systemd.
#include "platform/process/ServiceManager.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// A systemctl that appends its arguments to calls, prints the unit's state
// from state for is-active (exit 0 only when active, 3 otherwise, as
// systemctl does) and ends start and stop with the code in exit-code.
std::string FakeSystemctl(const std::string& dir) {
  return "#!/bin/sh\n"
         "echo \"$*\" >> " + dir + "/calls\n"
         "if [ \"$1\" = is-active ]; then\n"
         "  state=$(cat " + dir + "/state 2>/dev/null || echo inactive)\n"
         "  echo \"$state\"\n"
         "  [ \"$state\" = active ] && exit 0\n"
         "  exit 3\n"
         "fi\n"
         "exit $(cat " + dir + "/exit-code 2>/dev/null || echo 0)\n";
}

class ServiceManagerTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    unsetenv("HALVO_SERVICE_MANAGER");
    fake_ = root_ + "/fake";
    ASSERT_TRUE(halvo::MakeDirectories(fake_));
    ASSERT_TRUE(halvo::MakeDirectories(root_ + "/usr/bin"));
    WriteFile(root_ + "/usr/bin/systemctl", FakeSystemctl(fake_), 0755);
    // One first on the search path too: it must never be the one run.
    ASSERT_TRUE(halvo::MakeDirectories(root_ + "/path-first"));
    WriteFile(root_ + "/path-first/systemctl", "#!/bin/sh\necho \"$*\" >> " + fake_ + "/path-calls\nexit 0\n", 0755);
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root_ + "/path-first:" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("HALVO_SERVICE_MANAGER");
    FreshRootTest::TearDown();
  }
  void SystemdRuns() { ASSERT_TRUE(halvo::MakeDirectories(root_ + "/run/systemd/system")); }
  halvo::ServiceManager Manager() {
    halvo::ServiceConfig c;
    c.unit = "halvo-tapisrv.service";
    c.program = root_ + "/usr/bin/halvo-tapisrv";
    c.pidFile = root_ + "/run/halvo/tapisrv.pid";
    return halvo::ServiceManager(c);
  }
  std::string Calls() { return ReadFile(fake_ + "/calls"); }

  std::string fake_, savedPath_;
};

struct StateCase {
  const char* answer;
  halvo::ServiceState state;
};

TEST_F(ServiceManagerTest, TheUnitsStateComesFromIsActive) {
  SystemdRuns();
  const StateCase cases[] = {
      {"active", halvo::ServiceState::Running},           {"reloading", halvo::ServiceState::Running},
      {"activating", halvo::ServiceState::StartPending},  {"deactivating", halvo::ServiceState::StopPending},
      {"inactive", halvo::ServiceState::Stopped},         {"failed", halvo::ServiceState::Stopped},
      {"unknown", halvo::ServiceState::Stopped},          {"", halvo::ServiceState::Stopped},
  };
  halvo::ServiceManager manager = Manager();
  ASSERT_TRUE(manager.UsesSystemd());
  for (const StateCase& c : cases) {
    WriteFile(fake_ + "/state", std::string(c.answer) + "\n");
    EXPECT_EQ(manager.Query(), c.state) << c.answer;
    EXPECT_EQ(manager.RunningPid(), 0) << c.answer;
  }
  std::string expected;
  for (size_t i = 0; i < std::size(cases); ++i) expected += "is-active halvo-tapisrv.service\n";
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(ReadFile(fake_ + "/path-calls"), "");
}

struct CommandCase {
  const char* name;
  int exitCode;
  bool expected;
};

TEST_F(ServiceManagerTest, StartAndStopGoToSystemctlAndItsRefusalIsReported) {
  SystemdRuns();
  const CommandCase cases[] = {{"done", 0, true}, {"refused", 1, false}, {"no such unit", 5, false}};
  halvo::ServiceManager manager = Manager();
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((fake_ + "/calls").c_str());
    WriteFile(fake_ + "/exit-code", std::to_string(c.exitCode) + "\n");
    EXPECT_EQ(manager.Start(), c.expected);
    EXPECT_EQ(manager.Stop(), c.expected);
    EXPECT_EQ(Calls(), "start --no-block halvo-tapisrv.service\nstop --no-block halvo-tapisrv.service\n");
  }
  EXPECT_EQ(ReadFile(fake_ + "/path-calls"), "");
}

// Without systemd at the root (or when told to use its pid file), the
// service is what holds its pid file locked, and systemctl is never asked.
TEST_F(ServiceManagerTest, WithoutSystemdThePidFileDecides) {
  for (const bool systemdButPidFileAsked : {false, true}) {
    SCOPED_TRACE(systemdButPidFileAsked ? "HALVO_SERVICE_MANAGER=pidfile" : "no systemd");
    if (systemdButPidFileAsked) {
      SystemdRuns();
      setenv("HALVO_SERVICE_MANAGER", "pidfile", 1);
    }
    halvo::ServiceManager manager = Manager();
    EXPECT_FALSE(manager.UsesSystemd());
    WriteFile(fake_ + "/state", "active\n");
    EXPECT_EQ(manager.Query(), halvo::ServiceState::Stopped);
    EXPECT_EQ(manager.RunningPid(), 0);

    // A pid file nobody holds (left by a crash) does not count as running.
    ASSERT_TRUE(halvo::MakeDirectories(root_ + "/run/halvo"));
    WriteFile(manager.Config().pidFile, std::to_string(getpid()) + "\n");
    EXPECT_EQ(manager.Query(), halvo::ServiceState::Stopped);

    const int fd = open(manager.Config().pidFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(manager.Query(), halvo::ServiceState::Running);
    EXPECT_EQ(manager.RunningPid(), getpid());
    // The holder is not the service's program: it is not signalled.
    EXPECT_FALSE(manager.Stop());
    // Running already: nothing is started.
    EXPECT_TRUE(manager.Start());
    close(fd);
    unlink(manager.Config().pidFile.c_str());
  }
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(ReadFile(fake_ + "/path-calls"), "");
}

// Started without systemd, the service runs in /, not in its caller's folder.
TEST_F(ServiceManagerTest, WithoutSystemdTheServiceStartsInTheRootFolder) {
  WriteFile(root_ + "/usr/bin/halvo-tapisrv", "#!/bin/sh\npwd > " + fake_ + "/cwd.part && mv " + fake_ +
                                                   "/cwd.part " + fake_ + "/cwd\n",
            0755);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(fake_.c_str()), 0);
  const bool started = Manager().Start();
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_TRUE(started);
  for (int i = 0; i < 6000 && access((fake_ + "/cwd").c_str(), F_OK) != 0; ++i) usleep(10000);
  EXPECT_EQ(ReadFile(fake_ + "/cwd"), "/\n");
}

}  // namespace
