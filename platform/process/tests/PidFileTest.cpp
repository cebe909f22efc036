#include "platform/process/PidFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/Paths.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Scratch() {
  const char* tmp = std::getenv("HALVO_TEST_TMP");
  std::string pattern = std::string(tmp ? tmp : "/tmp") + "/pidfile-XXXXXX";
  halvo::MakeDirectories(halvo::DirectoryOf(pattern));
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The lock belongs to an open file: a second opening, in this process as in
// another, is refused and told the number the holder wrote.
TEST(PidFile, TheHolderIsNamedToASecondTaker) {
  const std::string dir = Scratch();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/run/halvo/service.pid";
  const halvo::PidFileClaim first = halvo::TakePidFile(path);
  ASSERT_GE(first.fd, 0) << first.error;
  EXPECT_EQ(ReadAll(path), std::to_string(getpid()) + "\n");
  const halvo::PidFileClaim second = halvo::TakePidFile(path);
  EXPECT_EQ(second.fd, -1);
  EXPECT_TRUE(second.heldByAnother);
  EXPECT_EQ(second.holder, std::to_string(getpid()));
  close(first.fd);
  // Let go, the file is taken again: a number left in it is no holder.
  { std::ofstream(path) << "999999\n"; }
  const halvo::PidFileClaim again = halvo::TakePidFile(path);
  ASSERT_GE(again.fd, 0) << again.error;
  EXPECT_EQ(ReadAll(path), std::to_string(getpid()) + "\n");
  // A holder that has not written its number yet is "?".
  ASSERT_EQ(ftruncate(again.fd, 0), 0);
  const halvo::PidFileClaim early = halvo::TakePidFile(path);
  EXPECT_TRUE(early.heldByAnother);
  EXPECT_EQ(early.holder, "?");
  close(again.fd);
}

TEST(PidFile, AFolderThatCannotBeMadeIsSaid) {
  const std::string dir = Scratch();
  ASSERT_FALSE(dir.empty());
  { std::ofstream(dir + "/run") << "a file, not a folder\n"; }
  const halvo::PidFileClaim claim = halvo::TakePidFile(dir + "/run/halvo/service.pid");
  EXPECT_EQ(claim.fd, -1);
  EXPECT_FALSE(claim.heldByAnother);
  EXPECT_NE(claim.error.find("cannot create " + dir + "/run/halvo: "), std::string::npos) << claim.error;
}

}  // namespace
