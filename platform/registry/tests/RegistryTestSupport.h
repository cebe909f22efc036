#pragma once
// A fresh $HALVO_ROOT for every test, and small helpers around fork.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/Paths.h"

namespace halvo::testing {

class FreshRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("HALVO_TEST_TMP");
    std::string base = tmp ? tmp : "/tmp";
    ASSERT_TRUE(MakeDirectories(base));
    std::string pattern = base + "/halvo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    chmod(root_.c_str(), 0755);
    setenv("HALVO_ROOT", root_.c_str(), 1);
    unsetenv("HALVO_REGISTRY_READONLY");
  }
  void TearDown() override {
    unsetenv("HALVO_ROOT");
    unsetenv("HALVO_REGISTRY_READONLY");
    if (!otherUidRoot_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(otherUidRoot_, ignored);
    }
  }

  // Moves $HALVO_ROOT to a fresh folder under the system temporary folder, for
  // checks run as another uid: the clone's own folders may sit below a folder
  // that only its owner may enter (a 0700 home), which that uid cannot cross.
  void UseRootReachableByOtherUids() {
    std::string pattern = "/tmp/halvo-otheruid-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    otherUidRoot_ = pattern;
    ASSERT_EQ(chmod(otherUidRoot_.c_str(), 0755), 0);
    root_ = otherUidRoot_;
    setenv("HALVO_ROOT", root_.c_str(), 1);
  }

  std::string root_;

 private:
  std::string otherUidRoot_;
};

// Runs body in a child process; returns its exit status (body's result).
template <typename Body>
int RunInChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace halvo::testing
