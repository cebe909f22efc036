#include "setup/login/StoreLogin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

namespace fs = std::filesystem;

class StoreLoginTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    setenv("HALVO_OS_VERSION", "6.1", 1);
    setenv("HALVO_PROVIDER_DIR", halvo::DirectoryOf(HALVO_FAKE_CREDSEAL).c_str(), 1);
    file_ = root_ + "/install-login";
  }
  void TearDown() override {
    unsetenv("HALVO_OS_VERSION");
    unsetenv("HALVO_PROVIDER_DIR");
    FreshRootTest::TearDown();
  }
  void WriteFile(const std::string& text, mode_t mode) {
    std::ofstream(file_) << text;
    chmod(file_.c_str(), mode);
  }
  static std::string Value(const std::string& instance, const char* name) {
    HKEY key = nullptr;
    const std::string path = "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP" + instance;
    if (RegOpenKeyExA(HKEY_USERS, path.c_str(), 0, KEY_READ, &key) != 0) return "<no key>";
    char buffer[128] = {};
    DWORD size = sizeof buffer - 1;
    const LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return r == 0 ? buffer : "<no value>";
  }
  std::string file_;
  std::string out_;
};

TEST_F(StoreLoginTest, TheLoginIsStoredThroughThePasswordLibraryAndTheFileRemoved) {
  WriteFile("# left for the installation\nInstance=003\nUserName=alice\nPassword=secret1\n", 0600);
  ASSERT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 0);
  EXPECT_EQ(Value("003", "FakeUserName"), "alice");
  EXPECT_EQ(Value("003", "FakePasswordLength"), "7");
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(out_.find("secret1"), std::string::npos);
}

TEST_F(StoreLoginTest, FilesOthersMayReadOrThatAreMalformedAreRefusedAndKept) {
  struct Case {
    const char* text;
    mode_t mode;
  } cases[] = {
      {"UserName=alice\nPassword=secret1\n", 0644},
      {"UserName=alice\nPassword=secret1\n", 0640},
      {"UserName=alice\n", 0600},
      {"Password=secret1\n", 0600},
      {"Instance=7\nUserName=alice\nPassword=secret1\n", 0600},
      {"UserName=alice\nPassword=secret1\nOther=1\n", 0600},
  };
  for (const Case& c : cases) {
    WriteFile(c.text, c.mode);
    EXPECT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 1) << c.text;
    EXPECT_TRUE(fs::exists(file_)) << c.text;
  }
  EXPECT_EQ(Value("001", "FakeUserName"), "<no key>");
  // Not a regular file.
  fs::remove(file_);
  fs::create_symlink(root_ + "/elsewhere", file_);
  EXPECT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 1);
}

TEST_F(StoreLoginTest, WithoutThePasswordLibraryNothingIsStoredAndTheFileStays) {
  setenv("HALVO_PROVIDER_DIR", (root_ + "/empty").c_str(), 1);
  WriteFile("UserName=alice\nPassword=secret1\n", 0600);
  EXPECT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 1);
  EXPECT_TRUE(fs::exists(file_));
}

}  // namespace
