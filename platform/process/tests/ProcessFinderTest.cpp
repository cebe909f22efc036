/*
 * Checks process finding and killing against real processes, and the results of RunProgram beside
 * them. The fixture runs copies of sleep from a scratch folder of its own, so each case controls
 * the path, the file and the name a process has. A case starts its copies, waits until each has
 * been exec'd, and only then searches.
 */
#include "platform/process/ProcessFinder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process/Process.h"
#include "platform/process/tests/TestProcesses.h"

namespace {

namespace fs = std::filesystem;

// Every pid in started_ is ended in TearDown, before the folder with the programs is removed.
class ProcessFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("HALVO_TEST_TMP");
    std::string base = tmp ? tmp : "/tmp";
    fs::create_directories(base);
    std::string pattern = base + "/finder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ + "/bin");
    fs::create_directories(dir_ + "/elsewhere");
  }
  void TearDown() override {
    for (pid_t pid : started_) halvo::testproc::EndProcess(pid);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A copy of sleep under the given path, started.
  pid_t StartCopy(const std::string& path) {
    // A copy has its own path and inode, so a sleep running elsewhere on the machine can't match.
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
    const pid_t pid = halvo::testproc::Spawn({path, "600"});
    started_.push_back(pid);
    return pid;
  }
  // Waits for the program to be exec'd (its exe link names it) and reports whether it was killed.
  static bool EndedBySigkill(pid_t pid) {
    int status = 0;
    // Blocks until the child ends and reaps it, so it can succeed only once for a pid.
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // With WNOHANG, waitpid gives 0 for a child that has not ended. For one that has, it reaps it
  // and gives its pid.
  static bool StillRuns(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
  }
  // Until the exec, the exe link names the program the child was started from, and a search would
  // miss it. Looks up to 2000 times, a millisecond apart, so a start that fails is reported after
  // about two seconds.
  static void AwaitExec(pid_t pid, const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
      char target[4096];
      const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return;
      usleep(1000);
    }
    FAIL() << "process " << pid << " did not start " << path;
  }

  std::string dir_;
  std::vector<pid_t> started_;
};

// Three copies of the same bytes run at once: the installed one, one with its name in another
// folder, and one whose name differs only in case. Only the first may be found and killed.
TEST_F(ProcessFinderTest, OnlyTheInstalledProgramOfItsOwnerIsEnded) {
  const std::string installed = dir_ + "/bin/HalvoTSPNotifier";
  const std::string otherPath = dir_ + "/elsewhere/HalvoTSPNotifier";
  const std::string otherCase = dir_ + "/bin/halvotspnotifier";
  const pid_t notifier = StartCopy(installed);
  const pid_t samename = StartCopy(otherPath);
  const pid_t casevariant = StartCopy(otherCase);
  AwaitExec(notifier, installed);
  AwaitExec(samename, otherPath);
  AwaitExec(casevariant, otherCase);

  // Another owner: nothing is touched.
  EXPECT_TRUE(halvo::FindProcessesOfProgram(installed, getuid() + 1).empty());
  // The path and the file match here, so the user id alone keeps the process alive.
  EXPECT_EQ(halvo::EndProcessesOfProgram(installed, getuid() + 1), 0);

  const auto found = halvo::FindProcessesOfProgram(installed, getuid());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], notifier);
  EXPECT_EQ(halvo::EndProcessesOfProgram(installed, getuid()), 1);
  EXPECT_TRUE(EndedBySigkill(notifier));
  // Already reaped by EndedBySigkill, so its number may be given to another process and must not
  // reach TearDown.
  std::erase(started_, notifier);
  EXPECT_TRUE(StillRuns(samename));
  EXPECT_TRUE(StillRuns(casevariant));
}

// Also covers the paths that are refused before /proc is read: a relative one and one with no
// file.
TEST_F(ProcessFinderTest, AProgramReplacedOnDiskIsNotTakenForTheRunningOne) {
  const std::string installed = dir_ + "/bin/HalvoTSPNotifier";
  const pid_t old = StartCopy(installed);
  AwaitExec(old, installed);
  // A new file under the same name: the running process still runs the old
  // file, whose link now reads "... (deleted)".
  fs::remove(installed);
  fs::copy_file("/bin/sleep", installed);
  EXPECT_TRUE(halvo::FindProcessesOfProgram(installed, std::nullopt).empty());
  EXPECT_TRUE(StillRuns(old));
  EXPECT_TRUE(halvo::FindProcessesOfProgram("relative/HalvoTSPNotifier", std::nullopt).empty());
  EXPECT_TRUE(halvo::FindProcessesOfProgram(dir_ + "/bin/missing", std::nullopt).empty());
}

TEST(RunProgramTest, ExitCodesAndOutputComeBackAndRelativeProgramsAreRefused) {
  std::string out;
  EXPECT_EQ(halvo::RunProgram("/bin/sh", {"-c", "echo hello; exit 3"}, &out), 3);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(halvo::RunProgram("/bin/true", {}), 0);
  EXPECT_EQ(halvo::RunProgram("sh", {"-c", "exit 0"}), -1);
  EXPECT_EQ(halvo::RunProgram("/nonexistent/program", {}), -1);
  // The shell kills itself, so there is no exit status to return and the result is the same -1 as
  // for a failed start.
  EXPECT_EQ(halvo::RunProgram("/bin/sh", {"-c", "kill -9 $$"}), -1);
  EXPECT_EQ(halvo::DirectoryOf("/a/b/c"), "/a/b");
  // A file directly under the root gives "/", not an empty string.
  EXPECT_EQ(halvo::DirectoryOf("/c"), "/");
  EXPECT_EQ(halvo::OwnExecutablePath().substr(0, 1), "/");
}

}  // namespace
