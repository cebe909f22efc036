/*
 * Starts real programs and checks how arguments, working folder, output, exit status and signal
 * mask come through. SpawnDetached tells its caller only whether the start worked, so those tests
 * have the program write into a fresh TempDir and poll with WaitForFile until the text is
 * complete. RunProgram and RunProgramWithErrors are judged directly by exit status and captured
 * text.
 */
#include "platform/process/Process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// An existing base folder is fine, as the result of mkdir is ignored; mkdtemp then fills in the
// X's within pattern itself. An empty result means failure, which callers must check.
std::string TempDir() {
  const char* tmp = std::getenv("HALVO_TEST_TMP");
  std::string base = tmp ? tmp : "/tmp";
  mkdir(base.c_str(), 0755);
  std::string pattern = base + "/process-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Waits (bounded) for a file the spawned program writes.
halvo::SpawnOptions InDirectory(const std::string& directory) {
  halvo::SpawnOptions options;
  options.workingDirectory = directory;
  return options;
}

std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    // Text without a final newline may be half written and is read again; after 500 tries, about
    // five seconds, the empty result fails the caller's comparison.
    if (!s.str().empty() && s.str().back() == '\n') return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(SpawnDetached, PassesArgumentsByteForByteWithoutAShell) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string out = dir + "/argv.txt";
  // /usr/bin/env runs printf with the arguments as given: a shell would
  // expand the $ and split at the blank.
  ASSERT_TRUE(halvo::SpawnDetached("/usr/bin/env", {"sh", "-c", "printf '%s|' \"$@\" > \"$0\"; echo >> \"$0\"", out,
                                                   " 001", "$HOME; x"}));
  // sh takes out as $0 and the other two as $@; printf repeats its format for each of them, and
  // the newline comes last to mark the file complete.
  EXPECT_EQ(WaitForFile(out), " 001|$HOME; x|\n");
}

TEST(SpawnDetached, MissingOrRelativeProgramFails) {
  EXPECT_FALSE(halvo::SpawnDetached("/nonexistent/program", {}));
  EXPECT_FALSE(halvo::SpawnDetached("relative/program", {}));
}

TEST(SpawnDetached, StartsInTheGivenFolderAndLeavesTheCallersOwn) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_TRUE(halvo::SpawnDetached("/bin/sh", {"-c", "pwd -P > started-here.txt"}, InDirectory(dir)));
  // pwd -P prints the path with links resolved, so the expected path must be resolved too.
  char* real = realpath(dir.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(WaitForFile(dir + "/started-here.txt"), std::string(real) + "\n");
  std::free(real);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  EXPECT_FALSE(halvo::SpawnDetached("/bin/sh", {"-c", "true"}, InDirectory(dir + "/missing")));
  EXPECT_FALSE(halvo::SpawnDetached("/bin/sh", {"-c", "true"}, InDirectory("relative")));
}

TEST(RunProgramWithErrors, TakesStandardErrorWithStandardOutputInTheirOrder) {
  std::string out;
  EXPECT_EQ(halvo::RunProgramWithErrors("/bin/sh", {"-c", "echo one; echo two >&2; echo three; exit 3"}, &out), 3);
  EXPECT_EQ(out, "one\ntwo\nthree\n");
  // out still holds three lines here, so this also shows that a call replaces the old text.
  EXPECT_EQ(halvo::RunProgram("/bin/sh", {"-c", "echo one; echo two >&2"}, &out), 0);
  EXPECT_EQ(out, "one\n") << "RunProgram leaves standard error alone";
}

// A caller that takes its stop signals on a thread of its own blocks them;
// the programs it starts still get them.
TEST(StartedPrograms, BeginWithNoSignalBlocked) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  std::thread([&dir] {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::string out;
    EXPECT_EQ(halvo::RunProgram("/bin/grep", {"^SigBlk:", "/proc/self/status"}, &out), 0);
    // A signal mask is inherited through fork and exec: passed on unchanged, SIGINT (2) and
    // SIGTERM (15) would show as 0000000000004002.
    EXPECT_EQ(out, "SigBlk:\t0000000000000000\n");
    ASSERT_TRUE(halvo::SpawnDetached("/bin/sh", {"-c", "grep ^SigBlk: /proc/self/status > blocked.txt"},
                                     InDirectory(dir)));
  }).join();
  EXPECT_EQ(WaitForFile(dir + "/blocked.txt"), "SigBlk:\t0000000000000000\n");
}

}  // namespace
