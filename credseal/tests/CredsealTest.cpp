// The password library's exports against the registry: what they store, and
// that nothing is stored (and failure is reported) where they cannot.
#include "credseal/Credseal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "credseal/KYVEncryption.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/foundation/RegistryPaths.h"

namespace {

const char* const kInstance = "Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP001";

class CredsealTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    setenv("HALVO_OS_VERSION", "10.0", 1);  // HKEY_LOCAL_MACHINE
    halvo::testing::ResetOSVersionClass();
  }
  void TearDown() override {
    unsetenv("HALVO_OS_VERSION");
    halvo::testing::ResetOSVersionClass();
    FreshRootTest::TearDown();
  }
  void CreateInstanceKey() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstance, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The value's type and bytes; type REG_NONE when it is missing.
  std::vector<BYTE> Value(const char* name, DWORD* type) {
    HKEY key = nullptr;
    *type = REG_NONE;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstance, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegQueryValueExA(key, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS) {
      *type = REG_NONE;
      size = 0;
    }
    RegCloseKey(key);
    data.resize(size);
    return data;
  }
};

TEST_F(CredsealTest, StoresTheUserNameAsUtf16WithItsTerminator) {
  CreateInstanceKey();
  EXPECT_EQ(AddUserNameToReg("admin", kInstance), 1);
  DWORD type = 0;
  std::vector<BYTE> v = Value("UserName", &type);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(v, (std::vector<BYTE>{'a', 0, 'd', 0, 'm', 0, 'i', 0, 'n', 0, 0, 0}));
}

TEST_F(CredsealTest, RefusesTooLongOrMalformedUserNames) {
  CreateInstanceKey();
  ASSERT_EQ(AddUserNameToReg("kept", kInstance), 1);
  const std::string longest(511, 'u');
  EXPECT_EQ(AddUserNameToReg(std::string(512, 'u').c_str(), kInstance), 0);
  EXPECT_EQ(AddUserNameToReg("bad\xff", kInstance), 0);
  EXPECT_EQ(AddUserNameToReg(nullptr, kInstance), 0);
  DWORD type = 0;
  EXPECT_EQ(Value("UserName", &type).size(), 10u);
  EXPECT_EQ(AddUserNameToReg(longest.c_str(), kInstance), 1);
  EXPECT_EQ(Value("UserName", &type).size(), 1024u);
}

TEST_F(CredsealTest, StoresTheEncryptedPasswordAndItsMarker) {
  CreateInstanceKey();
  const struct {
    size_t length, stored;
  } cases[] = {{15, 32}, {16, 48}, {95, 112}};
  for (const auto& c : cases) {
    std::string password(c.length, 'k');
    EXPECT_EQ(PasswordEncrypt(password.c_str(), kInstance), 1);
    DWORD type = 0;
    std::vector<BYTE> stored = Value("Password", &type);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(stored.size(), c.stored);
    std::vector<BYTE> flag = Value("UsingBinaryPassword", &type);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(flag, (std::vector<BYTE>{1, 0, 0, 0}));
    unsigned char* plain = nullptr;
    ASSERT_TRUE(KYVEncryption().DecryptText(stored.data(), stored.size(), &plain));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain)), password);
    KYVEncryption::FreeBuffer(plain);
  }
}

TEST_F(CredsealTest, RefusesPasswordsBeyondTheLimitAndLeavesTheStoredOne) {
  CreateInstanceKey();
  ASSERT_EQ(PasswordEncrypt("first", kInstance), 1);
  DWORD type = 0;
  const std::vector<BYTE> before = Value("Password", &type);
  EXPECT_EQ(PasswordEncrypt(std::string(96, 'x').c_str(), kInstance), 0);
  EXPECT_EQ(PasswordEncrypt("", kInstance), 0);
  EXPECT_EQ(PasswordEncrypt(nullptr, kInstance), 0);
  EXPECT_EQ(Value("Password", &type), before);
}

TEST_F(CredsealTest, AReaderInAnotherProcessNeverFindsThePasswordMissingWhileItIsReplaced) {
  CreateInstanceKey();
  ASSERT_EQ(PasswordEncrypt("first", kInstance), 1);
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(done[1]);
    for (int reads = 0;; ++reads) {
      pollfd p{done[0], POLLIN, 0};
      if (poll(&p, 1, 0) == 1 && reads > 20) _exit(0);
      DWORD type = 0;
      if (Value("Password", &type).empty() || type != REG_BINARY) _exit(1);
    }
  }
  ASSERT_GT(reader, 0);
  close(done[0]);
  for (int i = 0; i < 150; ++i) ASSERT_EQ(PasswordEncrypt(i % 2 ? "first" : "second", kInstance), 1);
  close(done[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the password was missing while it was replaced";
}

TEST_F(CredsealTest, AMissingInstanceKeyIsNeitherCreatedNorWritten) {
  EXPECT_EQ(AddUserNameToReg("admin", kInstance), 0);
  EXPECT_EQ(PasswordEncrypt("secret", kInstance), 0);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstance, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

}  // namespace
