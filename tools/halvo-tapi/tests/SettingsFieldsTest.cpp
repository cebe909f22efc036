// Settings fields read from a type-1 record and written into a type-2 record,
// checked at hand-computed offsets of the two records.
#include "tools/halvo-tapi/SettingsFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "credseal/KYVEncryption.h"
#include "tools/halvo-tapi/tests/SettingsRecordSizes.h"

namespace {

using namespace halvo::tapitool;

using halvo_tapi_test::kGetSize;
using halvo_tapi_test::kSetSize;

// Reads a little-endian 32-bit word: bytes DC 0E 00 00 give 0xDC + 0x0E00 = 3804. The top byte is
// cast before its shift because a byte promotes to signed int, where a value of 0x80 or more
// shifted by 24 would not fit. The index is unchecked, so off + 3 must lie inside r.
uint32_t U32(const std::vector<uint8_t>& r, size_t off) {
  return r[off] | r[off + 1] << 8 | r[off + 2] << 16 | static_cast<uint32_t>(r[off + 3]) << 24;
}

// The lambda holds its own copy of the map, so the reader stays valid after this call returns. An
// unknown path fills error and yields false through the comma operator, leaving secret untouched.
SecretReader Secrets(std::map<std::string, std::string> files) {
  return [files](const std::string& path, std::string* secret, std::string* error) {
    auto it = files.find(path);
    if (it == files.end()) return *error = "cannot read " + path, false;
    *secret = it->second;
    return true;
  };
}

TEST(SettingsFieldsTest, ReadShowsValuesAndHidesSecrets) {
  std::vector<uint8_t> get(kGetSize, 0);
  get[8] = 1;
  // The high byte of each UTF-16 unit and the closing zero come from the zero fill, as do the ends
  // of the unterminated strings copied below.
  get[56] = 'j';  // user name, UTF-16LE
  get[58] = 'o';
  std::memcpy(&get[516], "10.1.2.3", 8);  // primary server
  get[1736] = 0xDC;                        // TOLV port 3804
  get[1737] = 0x0E;
  std::memcpy(&get[314], "pw", 2);         // password (never shown)
  std::memcpy(&get[1352], "auth", 4);      // authorisation string (never shown)
  get[1332] = 9;                           // language word
  std::map<std::string, std::string> values;
  for (auto& [name, value] : ReadSettings(get.data(), get.size())) values[name] = value;
  EXPECT_EQ(values["UserName"], "jo");
  EXPECT_EQ(values["PrimaryParlowAddress"], "10.1.2.3");
  EXPECT_EQ(values["TOLVPort"], "3804");
  EXPECT_EQ(values["HalvoTSPConfigLang"], "9");
  EXPECT_EQ(values["Password"], kHidden);
  EXPECT_EQ(values["AuthString"], kHidden);
  // A short record shows only the fields that lie inside it: the nine numbers
  // at offsets 16 to 52, not the user name at 56.
  const auto shortRecord = ReadSettings(get.data(), 60);
  // A length of 60 ends four bytes into the user name, so this also shows that a field cut by the
  // end is left out whole.
  EXPECT_EQ(shortRecord.size(), 9u);
  for (auto& [name, value] : shortRecord) EXPECT_NE(name, "UserName");
}

TEST(SettingsFieldsTest, CopyThenApplyWritesTheType2Offsets) {
  // The 0xEE fill makes untouched bytes visible: a zero found later in set must have been written
  // by the calls under test.
  std::vector<uint8_t> get(kGetSize, 0), set(kSetSize, 0xEE);
  get[8] = 1;
  get[1736] = 0xDC;
  get[1737] = 0x0E;
  std::memcpy(&get[1352], "auth", 4);
  ASSERT_TRUE(CopySettings(get.data(), get.size(), set.data(), set.size()));
  EXPECT_EQ(U32(set, 8), 2u);
  // The port moves from 1736 to 1716, 20 bytes earlier; the authorisation string (1352 to 1332)
  // and the user name (56 to 36) shift by the same amount.
  EXPECT_EQ(U32(set, 1716), 3804u);
  // The string is read up to its first zero, so this also fails if the copy leaves 0xEE right
  // behind the text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&set[1332])), "auth");
  EXPECT_EQ(set[294], 0);  // no password change

  const auto secrets = Secrets({{"/pw", "s3cret"}, {"/auth", "code"}});
  std::string changed, error;
  ASSERT_TRUE(ApplySetting("UserName=Ann", set.data(), set.size(), secrets, &changed, &error)) << error;
  EXPECT_EQ(changed, "UserName");
  EXPECT_EQ(set[36], 'A');
  EXPECT_EQ(set[38], 'n');
  // Three letters of two bytes each fill 36 to 41, which puts the terminator at 42.
  EXPECT_EQ(set[42], 0);
  ASSERT_TRUE(ApplySetting("TOLVPort=0x1000", set.data(), set.size(), secrets, &changed, &error)) << error;
  EXPECT_EQ(U32(set, 1716), 0x1000u);
  ASSERT_TRUE(ApplySetting("HalvoTSPConfigLang=65535", set.data(), set.size(), secrets, &changed, &error));
  EXPECT_EQ(set[1312], 0xFF);
  // The File form gives a path, whose content comes from the reader; changed then names the
  // setting itself, without the suffix.
  ASSERT_TRUE(ApplySetting("PasswordFile=/pw", set.data(), set.size(), secrets, &changed, &error)) << error;
  EXPECT_EQ(changed, "Password");
  EXPECT_EQ(set[294], 1);
  // Stored encrypted: IV and one block, which the cipher reads back.
  ASSERT_EQ(U32(set, 488), 32u);
  unsigned char* plain = nullptr;
  ASSERT_TRUE(KYVEncryption().DecryptText(&set[295], 32, &plain));
  // A mismatch here does not end the test, as an ASSERT would, so the buffer DecryptText handed
  // out still reaches FreeBuffer.
  EXPECT_STREQ(reinterpret_cast<char*>(plain), "s3cret");
  KYVEncryption::FreeBuffer(plain);
  ASSERT_TRUE(ApplySetting("AuthStringFile=/auth", set.data(), set.size(), secrets, &changed, &error)) << error;
  // Unlike the password, the authorisation string is stored as plain text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&set[1332])), "code");
}

TEST(SettingsFieldsTest, RefusedAssignmentsLeaveTheRecord) {
  std::vector<uint8_t> set(kSetSize, 0);
  const auto secrets = Secrets({{"/long", std::string(97, 'x')}});
  const char* refused[] = {
      "UserName",                          // no value
      "=1",                                // no name
      "Nothing=1",                         // no such setting
      "Password=plain",                    // a secret on the command
      "AuthString=plain",                  // likewise
      "PasswordFile=/missing",             // unreadable file
      "PasswordFile=/long",                // longer than the field
      "UserNameFile=/pw",                  // not a secret
      "TOLVPort=-1",                       // not a number
      "TOLVPort=99999999999",              // too large
      "HalvoTSPConfigLang=65536",          // too large for a word
      "InstanceNumber=3",                  // reported, not set
      "PrimaryParlowAddress=a\x01",        // control character
  };
  for (const char* a : refused) {
    // Fresh strings in each pass, so an error left by an earlier refusal cannot satisfy the check.
    std::string changed, error;
    EXPECT_FALSE(ApplySetting(a, set.data(), set.size(), secrets, &changed, &error)) << a;
    EXPECT_FALSE(error.empty()) << a;
  }
  std::string changed, error;
  EXPECT_FALSE(ApplySetting("PrimaryParlowAddress=" + std::string(128, 'a'), set.data(), set.size(), secrets,
                            &changed, &error));
  // The refused assignments all shared this one record, so a single comparison with zeros covers
  // every one of them.
  EXPECT_EQ(std::vector<uint8_t>(kSetSize, 0), set);
}

TEST(SettingsFieldsTest, HalvoConfigsSpellingsAreTheSettingsOwnInTheirUnits) {
  // Seconds become milliseconds where the setting counts in those, so 15 turns into 15000, while
  // the heartbeat stays 45 because its setting is in seconds too.
  const struct {
    const char* given;
    const char* setting;
  } cases[] = {
      {"SynchronousMsgTimeoutSeconds=15", "SynchronousMsgTimeout=15000"},
      {"HeartBeatIntervalSeconds=45", "HeartBeatInterval=45"},
      {"ConnectRetryIntervalSeconds=30", "ConnectRetryInterval=30000"},
      {"ProviderOpenCompletedTimeoutSeconds=50", "ProviderOpenCompletedEventTimeout=50000"},
      {"PrimaryParlowIPv4=10.1.2.3", "PrimaryParlowAddress=10.1.2.3"},
      {"PrimaryParlowHostName=cti.example", "PrimaryParlowAddress=cti.example"},
      {"PrimaryParlowIPv6=fd00::1", "PrimaryParlowAddress_IPv6=fd00::1"},
      {"BackupParlowIPv4=10.1.2.4", "BackupParlowAddress=10.1.2.4"},
      {"BackupParlowHostName=cti2.example", "BackupParlowAddress=cti2.example"},
      {"BackupParlowIPv6=fd00::2", "BackupParlowAddress_IPv6=fd00::2"},
      {"PrimaryParlowAddressType=none", "PrimaryParlowAddressType=0"},
      {"PrimaryParlowAddressType=ipv4", "PrimaryParlowAddressType=2"},
      {"PrimaryParlowAddressType=hostname", "PrimaryParlowAddressType=3"},
      {"BackupParlowAddressType=ipv6", "BackupParlowAddressType=4"},
      {"PreferredIPAddressingmode=ipv6", "PreferredIPAddressingmode=1"},
      // The setting's own names and values stay as they are.
      {"SynchronousMsgTimeout=15000", "SynchronousMsgTimeout=15000"},
      {"PrimaryParlowAddressType=2", "PrimaryParlowAddressType=2"},
      {"TOLVPort=4000", "TOLVPort=4000"},
      {"SynchronousMsgTimeoutSeconds=x", "SynchronousMsgTimeout=x"},  // refused later as not a number
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalAssignment(c.given), c.setting) << c.given;
    std::vector<uint8_t> byAlias(kSetSize, 0), byName(kSetSize, 0);
    std::string changedA, changedB, error;
    // No case uses a File form, so no secret reader is needed and null is passed.
    const bool a = ApplySetting(CanonicalAssignment(c.given), byAlias.data(), kSetSize, nullptr, &changedA, &error);
    const bool b = ApplySetting(c.setting, byName.data(), kSetSize, nullptr, &changedB, &error);
    // Compares the two results instead of expecting success, because the last case must be refused
    // under both spellings.
    EXPECT_EQ(a, b) << c.given;
    EXPECT_EQ(byAlias, byName) << c.given;
    EXPECT_EQ(changedA, changedB) << c.given;
  }
}

}  // namespace
