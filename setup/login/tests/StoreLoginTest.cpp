/*
 * Runs the built halvo-store-login on files written below root_ and then looks at the registry,
 * the output and whether the file is still there. Most cases use a fake password library that
 * records the user name and the password's length; two use the real one, to check where the login
 * ends up and what is refused. The environment set in SetUp is inherited by the program and
 * decides the reported version and the library directory.
 */
#include "setup/login/StoreLogin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>
#include <fstream>

#include "credseal/KYVEncryption.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

namespace fs = std::filesystem;

class StoreLoginTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // Version 6.1 puts the instance key under HKEY_USERS, the only root that the fake library
    // writes to and that Value reads.
    setenv("HALVO_OS_VERSION", "6.1", 1);
    setenv("HALVO_PROVIDER_DIR", halvo::DirectoryOf(HALVO_FAKE_CREDSEAL).c_str(), 1);
    file_ = root_ + "/install-login";
  }
  void TearDown() override {
    unsetenv("HALVO_OS_VERSION");
    unsetenv("HALVO_PROVIDER_DIR");
    FreshRootTest::TearDown();
  }
  // The mode is set explicitly after writing, so the umask has no influence on it. Writing again
  // replaces the earlier text.
  void WriteFile(const std::string& text, mode_t mode) {
    std::ofstream(file_) << text;
    chmod(file_.c_str(), mode);
  }
  // Returns marker texts in place of an error, so a test can tell a key that was not created from
  // one that lacks the value.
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
  // "secret1" has seven characters; the fake library records only that length.
  EXPECT_EQ(Value("003", "FakePasswordLength"), "7");
  EXPECT_FALSE(fs::exists(file_));
  // The password must not turn up in what the program prints.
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
      // Three characters, not three digits: the instance names a registry key.
      {"Instance=0a1\nUserName=alice\nPassword=secret1\n", 0600},
      {"Instance=..\\\nUserName=alice\nPassword=secret1\n", 0600},
      {"UserName=alice\nPassword=secret1\nOther=1\n", 0600},
  };
  // The modes 0644 and 0640 fail the permission check, the remaining texts fail in the parser. In
  // each case the file has to survive, so that it can be corrected.
  for (const Case& c : cases) {
    WriteFile(c.text, c.mode);
    EXPECT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 1) << c.text;
    EXPECT_TRUE(fs::exists(file_)) << c.text;
  }
  // StoreLogin creates the instance key before calling the library, so its absence shows that no
  // case using the default instance got that far.
  EXPECT_EQ(Value("001", "FakeUserName"), "<no key>");
  // Not a regular file.
  fs::remove(file_);
  // A symbolic link is refused by the open itself, before any check on the file's owner or mode.
  fs::create_symlink(root_ + "/elsewhere", file_);
  EXPECT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 1);
}

// Raw bytes of a value, or nothing when the key or value is missing.
std::optional<std::string> RawValue(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != 0) return std::nullopt;
  std::string data(512, '\0');
  DWORD size = static_cast<DWORD>(data.size());
  const LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  if (r != 0) return std::nullopt;
  // Cut to the size reported by the query and not at a null, because the UTF-16 name holds null
  // bytes in the middle.
  data.resize(size);
  return data;
}

// The real password library stores the login where the provider reads it on
// every reported version: the network service's hive on 6.x, else
// HKEY_LOCAL_MACHINE; the name as UTF-16, the password sealed so that it
// decrypts to what was written.
// The program finds the library as installed: in lib/halvo beside its bin/,
// which the build tree has too.
TEST_F(StoreLoginTest, TheRealPasswordLibraryStoresWhereTheProviderReadsOnEveryVersion) {
  // Without this variable the program has to find the library by its own default directory.
  unsetenv("HALVO_PROVIDER_DIR");
  const struct {
    const char* version;
    HKEY root;
    const char* prefix;
  } cases[] = {
      {"6.1", HKEY_USERS, "S-1-5-20\\"},
      {"6.3", HKEY_USERS, "S-1-5-20\\"},
      {"10.0", HKEY_LOCAL_MACHINE, ""},
      {"5.1", HKEY_LOCAL_MACHINE, ""},
  };
  // Counted up before use, so the cases get the instances 011 to 014. Each has its own key, which
  // keeps the two 6.x cases from seeing each other's values in the hive they share.
  int instance = 10;
  for (const auto& c : cases) {
    setenv("HALVO_OS_VERSION", c.version, 1);
    const std::string number = "0" + std::to_string(++instance);
    WriteFile("Instance=" + number + "\nUserName=bob\nPassword=pass-" + number + "\n", 0600);
    ASSERT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 0) << c.version << ": " << out_;
    const std::string key = std::string(c.prefix) + "Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP" + number;
    // Three letters and the terminator at two bytes each make 8 bytes. The length is given
    // explicitly, as the literal would otherwise end at its first null.
    EXPECT_EQ(RawValue(c.root, key, "UserName"), std::string("b\0o\0b\0\0\0", 8)) << c.version;
    const auto sealed = RawValue(c.root, key, "Password");
    ASSERT_TRUE(sealed.has_value()) << c.version;
    KYVEncryption cipher;
    unsigned char* plain = nullptr;
    // The sealed bytes are not compared with a fixed value; decrypting them must give back the
    // password of this case. The buffer returned here is released with FreeBuffer below.
    ASSERT_TRUE(cipher.DecryptText(sealed->data(), sealed->size(), &plain)) << c.version;
    EXPECT_STREQ(reinterpret_cast<char*>(plain), ("pass-" + number).c_str()) << c.version;
    KYVEncryption::FreeBuffer(plain);
    EXPECT_FALSE(fs::exists(file_)) << c.version;
  }
}

// What the library refuses is reported, and the file is kept for another try.
TEST_F(StoreLoginTest, APasswordTheLibraryRefusesIsReportedAndTheFileKept) {
  // Replaces the fake library, which accepts any password, with the real one.
  setenv("HALVO_PROVIDER_DIR", halvo::DirectoryOf(HALVO_CREDSEAL).c_str(), 1);
  // 96 bytes is one more than the 95 that StoreLogin names as the limit. The parser sets no upper
  // limit on a password, so the refusal comes from the library.
  WriteFile("UserName=bob\nPassword=" + std::string(96, 'p') + "\n", 0600);
  EXPECT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 1);
  EXPECT_EQ(out_.find("Stored"), std::string::npos) << out_;
  EXPECT_FALSE(RawValue(HKEY_USERS, "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP001", "Password"));
  EXPECT_TRUE(fs::exists(file_));
}

TEST_F(StoreLoginTest, TheCommandLineIsCheckedAndHelpShown) {
  WriteFile("UserName=alice\nPassword=secret1\n", 0600);
  const struct {
    std::vector<std::string> args;
    int code;
    const char* said;
  } cases[] = {
      {{"--help"}, 0, "usage: halvo-store-login FILE\nStores"},
      {{"-h"}, 0, "usage: halvo-store-login FILE\nStores"},
      {{}, 2, "usage: halvo-store-login FILE\nhalvo-store-login: FILE is missing"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{file_, file_}, 2, "give one FILE"},
      {{""}, 2, "FILE is empty"},
  };
  for (const auto& c : cases) {
    // "$@" passes the arguments on unchanged: an empty list gives the program no argument, while
    // the list holding "" gives it one empty argument. These are the cases reported as missing and
    // as empty.
    std::vector<std::string> args = {"-c", "\"$0\" \"$@\" 2>&1", HALVO_STORE_LOGIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(halvo::RunProgram("/bin/sh", args, &out_), c.code) << out_;
    EXPECT_NE(out_.find(c.said), std::string::npos) << out_;
  }
  // One case names the real file twice, so this also shows that a refused command line leaves an
  // existing file alone.
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_EQ(Value("001", "FakeUserName"), "<no key>");
}

TEST_F(StoreLoginTest, WithoutThePasswordLibraryNothingIsStoredAndTheFileStays) {
  // The directory is not created, so the fallback library name is returned and loading it fails
  // before any key is made or the file is removed.
  setenv("HALVO_PROVIDER_DIR", (root_ + "/empty").c_str(), 1);
  WriteFile("UserName=alice\nPassword=secret1\n", 0600);
  EXPECT_EQ(halvo::RunProgram(HALVO_STORE_LOGIN, {file_}, &out_), 1);
  EXPECT_TRUE(fs::exists(file_));
}

}  // namespace
