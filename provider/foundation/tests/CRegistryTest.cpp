/*
 * Checks the registry wrapper CRegistry, the choice of registry root by reported OS version, and
 * the media setting accessors. Most registry cases open kKey first, which creates it, and then
 * compare exact return codes along with the output buffers. The table-driven cases plant raw bytes
 * with StoreRaw and read them back through the wrapper, singly and in a batch, expecting the same
 * outcome. The version cases work on process-wide state, the HALVO_OS_VERSION variable and the
 * remembered version class, and put it back at their end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/foundation/RegistryPaths.h"

namespace {

using halvo::testing::FreshRootTest;
using halvo::testing::RunInChild;

constexpr const char* kKey = "Software\\Halvo Systems, Inc.\\Halvo TSP";

// A wrapper holds one open subkey at a time. A second open, read-only or not, is refused with
// ERROR_CANTOPEN and leaves the first usable, while CreateSubkey answers the same situation with
// ERROR_BADKEY.
TEST_F(FreshRootTest, OpenTwiceGivesCantOpenAndKeepsTheFirst) {
  CRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reg.OpenSubkey(kKey), 0);  // created when missing
  EXPECT_EQ(reg.OpenSubkey(kKey), ERROR_CANTOPEN);
  EXPECT_EQ(reg.OpenSubkeyReadOnly(kKey), ERROR_CANTOPEN);
  EXPECT_EQ(reg.CreateSubkey(kKey), ERROR_BADKEY);
  EXPECT_EQ(reg.SetDWORD(5, "Value"), 0);  // the first subkey is still open
  // Given a path, the call opens that key for itself, which counts as a second open here. The same
  // form succeeds further down, once the subkey is closed.
  EXPECT_EQ(reg.SetDWORD(5, "Value", kKey), ERROR_CANTOPEN);
  EXPECT_EQ(reg.CloseSubkey(), 0);
  DWORD v = 0;
  // Without a path and without an open subkey there is nothing to work on, so reads, writes and
  // deletes all fail alike.
  EXPECT_EQ(reg.GetDWORD(&v, "Value"), ERROR_CANTOPEN);
  EXPECT_EQ(reg.SetString("x", "S", false), ERROR_CANTOPEN);
  EXPECT_EQ(reg.SetBinary("B", "x", 1), ERROR_CANTOPEN);
  EXPECT_EQ(reg.DeleteValue("Value"), ERROR_CANTOPEN);
  EXPECT_EQ(reg.GetDWORD(&v, "Value", kKey), 0);  // opened just for this read
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(reg.SubkeyExists(kKey), 1);
  EXPECT_EQ(reg.SubkeyExists("Software\\Nothing"), 0);
}

// A value as stored, whatever its type says of its bytes.
struct RawValue {
  const char* name;
  DWORD type;
  std::string bytes;
};

// Stores bytes under name in kKey as they are, with the given type.
void StoreRaw(const char* name, DWORD type, const std::string& bytes) {
  // Goes straight to the registry API, so that a length at odds with the type, such as a two-byte
  // REG_DWORD, can be stored. The key must exist already, since RegOpenKeyExA does not create it.
  // A failed ASSERT leaves only this helper, not the calling test.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A DWORD read against values of every shape a person or another program
// may have stored under the name.
TEST_F(FreshRootTest, DwordReadByTheStoredValuesTypeAndLength) {
  CRegistry reg(HKEY_LOCAL_MACHINE);
  // Also creates the key that StoreRaw opens.
  ASSERT_EQ(reg.OpenSubkey(kKey), 0);
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
    int result;
    DWORD value;  // when the read succeeds
  };
  // Bytes are little-endian and a short value is filled up with zeros: 07 01 reads as 0x0107. More
  // than four bytes give ERROR_MORE_DATA. The type is judged before the length, so the 301-byte
  // text reports the wrong type rather than its size, and four bytes of REG_BINARY are refused
  // although they would fit.
  const Case cases[] = {
      {"Exact", REG_DWORD, std::string("\x44\x33\x22\x11", 4), 0, 0x11223344u},
      {"Short", REG_DWORD, std::string("\x07\x01", 2), 0, 0x0107u},
      {"Five", REG_DWORD, std::string("\x01\x02\x03\x04\x05", 5), ERROR_MORE_DATA, 0},
      {"Long", REG_DWORD, std::string(64, '\x01'), ERROR_MORE_DATA, 0},
      {"Text", REG_SZ, std::string("1234", 5), kRegistryWrongType, 0},
      {"LongText", REG_SZ, std::string(300, 'a') + std::string(1, '\0'), kRegistryWrongType, 0},
      {"FourBytes", REG_BINARY, std::string("\x01\x00\x00\x00", 4), kRegistryWrongType, 0},
  };
  for (const Case& c : cases) StoreRaw(c.name, c.type, c.bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects 0xFEED, so finding it afterwards proves that the failed read left the
    // variable alone.
    DWORD v = 0xFEEDu;
    EXPECT_EQ(reg.GetDWORD(&v, c.name), c.result);
    EXPECT_EQ(v, c.result == 0 ? c.value : 0xFEEDu);  // untouched unless read
    v = 0xFEEDu;
    // A second wrapper is needed because reg has a subkey open and would refuse a read by path.
    CRegistry byPath(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(byPath.GetDWORD(&v, c.name, kKey), c.result);
    EXPECT_EQ(v, c.result == 0 ? c.value : 0xFEEDu);
  }
  // All in one read, with a missing value and a name too long, five times
  // over (more than one run of the read's): each as read alone.
  const std::string tooLong(kRegistryMaxName + 1, 'n');
  // Both lists grow in step, nine entries a round and 45 in all. The preset result 12345 matches
  // no expected code, so an entry that the batch skipped would show.
  std::vector<CRegistry::DwordRead> reads;
  std::vector<std::pair<int, DWORD>> expected;
  for (int round = 0; round < 5; ++round) {
    for (const Case& c : cases) {
      reads.push_back({c.name, 0xFEEDu, 12345});
      expected.emplace_back(c.result, c.result == 0 ? c.value : 0xFEEDu);
    }
    reads.push_back({"Missing", 0xFEEDu, 12345});
    expected.emplace_back(ERROR_FILE_NOT_FOUND, 0xFEEDu);
    // The entry keeps only the pointer, so tooLong has to outlive the batch read. Its length is
    // one over kRegistryMaxName, which gives ERROR_INVALID_PARAMETER.
    reads.push_back({tooLong.c_str(), 0xFEEDu, 12345});
    expected.emplace_back(ERROR_INVALID_PARAMETER, 0xFEEDu);
  }
  // Each entry gets its own result; a failed one in the middle does not stop those after it.
  reg.GetDWORDs(reads.data(), reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reads[i].result, expected[i].first);
    EXPECT_EQ(reads[i].value, expected[i].second);
  }
  // A wrapper with no open subkey reads nothing.
  CRegistry closed(HKEY_LOCAL_MACHINE);
  // The first entry held 0 from the read above, so ERROR_CANTOPEN can only come from this call.
  closed.GetDWORDs(reads.data(), 2);
  EXPECT_EQ(reads[0].result, ERROR_CANTOPEN);
  EXPECT_EQ(reads[1].result, ERROR_CANTOPEN);
}

// Texts read together against values of every shape, into buffers of
// several sizes: each result and every byte of each buffer as the text read
// alone leaves them, over more than one run of the read's.
TEST_F(FreshRootTest, TextsReadTogetherAsEachAlone) {
  CRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reg.OpenSubkey(kKey), 0);
  // The shapes differ in where the NUL stands: Address has it as its 15th byte, Unterminated and
  // TooLong have none, and Inner has one in the middle as well as at the end. Full takes exactly
  // 1024 bytes with its NUL. Number and Blob are not text at all.
  const RawValue stored[] = {
      {"Address", REG_SZ, std::string("192.168.10.200", 15)},
      {"Empty", REG_SZ, std::string()},
      {"JustNul", REG_SZ, std::string(1, '\0')},
      {"Unterminated", REG_SZ, std::string("abcdef")},
      {"Inner", REG_SZ, std::string("ab\0cd\0", 6)},
      {"Full", REG_SZ, std::string(1023, 'f') + std::string(1, '\0')},
      {"TooLong", REG_SZ, std::string(1030, 't')},
      {"Number", REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
      {"Blob", REG_BINARY, std::string("xy\0", 3)},
  };
  for (const RawValue& v : stored) StoreRaw(v.name, v.type, v.bytes);
  const std::string tooLongName(kRegistryMaxName + 1, 'n');
  std::vector<const char*> names;
  for (const RawValue& v : stored) names.push_back(v.name);
  names.push_back("Missing");
  names.push_back(tooLongName.c_str());
  // Chosen around the stored lengths: 15 just holds Address with its NUL while 4 and 1 do not,
  // 1024 just holds Full, and 1100 exceeds even the 1030 bytes of TooLong.
  const unsigned sizes[] = {1, 4, 15, 16, 1024, 1100};
  constexpr char kGuard = '#';
  std::vector<std::vector<char>> alone, together;
  std::vector<CRegistry::StringRead> reads;
  std::vector<int> expected;
  for (const unsigned size : sizes) {
    for (const char* name : names) {
      // One byte larger than the size passed on, so the comparison of whole buffers also covers
      // the byte just past the end.
      alone.emplace_back(size + 1, kGuard);
      expected.push_back(reg.GetString(alone.back().data(), size, name, false));
      together.emplace_back(size + 1, kGuard);
    }
  }
  // k follows the order in which the buffers were made, size by size and name by name. With 11
  // names, the buffers for sizes[1] start at k = 11.
  for (size_t i = 0, k = 0; i < std::size(sizes); ++i) {
    for (const char* name : names) {
      reads.push_back({name, together[k].data(), sizes[i], 12345});
      ++k;
    }
  }
  // A read without a buffer is refused before the registry, as alone.
  char spare[4] = {};
  reads.push_back({"Address", nullptr, 8, 12345});
  expected.push_back(reg.GetString(nullptr, 8, "Address", false));
  reads.push_back({"Address", spare, 0, 12345});
  expected.push_back(reg.GetString(spare, 0, "Address", false));
  reg.GetStrings(reads.data(), reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(std::string(reads[i].name).substr(0, 20) + " into " + std::to_string(reads[i].dstSize));
    EXPECT_EQ(reads[i].result, expected[i]);
    // The last two reads have no buffer in together: there are 66 buffers for 68 reads, so only
    // their results are compared.
    if (i < together.size()) {
      EXPECT_EQ(together[i], alone[i]);
    }
  }
  EXPECT_EQ(expected[0], 0);  // the table holds successes and failures of each kind
  // Index 4 * 11 + 0 = 44 is the first name, Address, read into the 1024-byte buffer. It guards
  // against both ways of reading agreeing on a wrong text.
  EXPECT_EQ(std::string(alone[4 * names.size() + 0].data()), "192.168.10.200");
  // A wrapper with no open subkey reads nothing.
  CRegistry closed(HKEY_LOCAL_MACHINE);
  closed.GetStrings(reads.data(), 2);
  EXPECT_EQ(reads[0].result, ERROR_CANTOPEN);
  EXPECT_EQ(reads[1].result, ERROR_CANTOPEN);
}

TEST_F(FreshRootTest, ReadsByTypeAndSize) {
  CRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reg.OpenSubkey(kKey), 0);
  ASSERT_EQ(reg.SetString("12345678", "Eight", false), 0);
  ASSERT_EQ(reg.SetString("abc", "Three", false), 0);
  ASSERT_EQ(reg.SetDWORD(0x11223344, "Number"), 0);
  // Zeros at the start and the end, so a read that treated the value as text would lose bytes.
  const unsigned char blob[5] = {0, 1, 0xFF, 2, 0};
  ASSERT_EQ(reg.SetBinary("Blob", blob, sizeof(blob)), 0);

  DWORD v = 0;
  EXPECT_EQ(reg.GetDWORD(&v, "Eight"), kRegistryWrongType);
  EXPECT_EQ(reg.GetDWORD(&v, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.GetDWORD(&v, "Number"), 0);
  EXPECT_EQ(v, 0x11223344u);

  char text[16];
  EXPECT_EQ(reg.GetString(text, sizeof(text), "Number", false), kRegistryWrongType);
  // A string longer than the caller's field is cut and keeps its NUL.
  std::memset(text, 'x', sizeof(text));
  // A size of 5 leaves room for four characters and the NUL. The x that follows shows that nothing
  // was written past the given size.
  EXPECT_EQ(reg.GetString(text, 5, "Eight", false), 0);
  EXPECT_STREQ(text, "1234");
  EXPECT_EQ(text[5], 'x');

  // QueryString does not cut as GetString does: the eight characters need 9 bytes with the NUL, so
  // 8 fails. On success the length includes the NUL.
  unsigned len = 8;
  EXPECT_EQ(reg.QueryString(nullptr, "Eight", text, &len, false), ERROR_MORE_DATA);
  len = 9;
  EXPECT_EQ(reg.QueryString(nullptr, "Eight", text, &len, false), 0);
  EXPECT_EQ(len, 9u);
  EXPECT_STREQ(text, "12345678");

  len = sizeof(text);
  // For a string the length here leaves out the NUL, 3 for abc, yet the NUL is stored: the buffer
  // still held 12345678, so its fourth byte had to be overwritten.
  EXPECT_EQ(reg.GetBinaryOrString(text, "Three", nullptr, &len), 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::string(text, 4), std::string("abc\0", 4));
  len = sizeof(text);
  EXPECT_EQ(reg.GetBinaryOrString(text, "Blob", nullptr, &len), 0);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(std::memcmp(text, blob, 5), 0);
  len = 4;  // the caller's buffer is never overrun
  EXPECT_EQ(reg.GetBinaryOrString(text, "Blob", nullptr, &len), ERROR_MORE_DATA);
  // A failure sets the length to 0, not to the size needed, so it must be set again before another
  // call.
  EXPECT_EQ(len, 0u);

  // SetBinary writes 1 to 1024 bytes only.
  std::string big(1025, 'b');
  // The call returns 0 for the refused length too; the read that follows is what shows that
  // nothing was stored.
  EXPECT_EQ(reg.SetBinary("Big", big.data(), 1025), 0);
  len = sizeof(text);
  EXPECT_EQ(reg.GetBinaryOrString(text, "Big", nullptr, &len), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.SetBinary("Big", big.data(), 1024), 0);
  EXPECT_EQ(reg.DeleteValue("Big"), 0);
  EXPECT_EQ(reg.DeleteValue("Big"), ERROR_FILE_NOT_FOUND);
}

TEST_F(FreshRootTest, WideTextIsStoredAsItsUtf16Bytes) {
  CRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reg.OpenSubkey(kKey), 0);
  const char16_t name[] = u"J\u00F6rg";
  // The last argument says that the char pointer really leads to UTF-16, hence the cast.
  ASSERT_EQ(reg.SetString(reinterpret_cast<const char*>(name), "UserName", true), 0);
  char16_t back[129] = {};
  // Lengths are in bytes for wide text too: 258 is 129 units of two bytes, and the four letters
  // with their NUL come back as 10.
  unsigned len = 258;
  ASSERT_EQ(reg.QueryString(nullptr, "UserName", back, &len, true), 0);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(std::u16string(back), name);
}

TEST_F(FreshRootTest, FailedOpenMeansNoWriteAccess) {
  {
    // Creates the key and closes it again, so that the child has an existing key to open
    // read-only.
    CRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.OpenSubkey(kKey), 0);
  }
  // Each missed expectation adds one, so a result of 0 means that all held. The lambda sets the
  // variable without unsetting it, so it has to stay out of the test's own process.
  EXPECT_EQ(RunInChild([] {
              setenv("HALVO_REGISTRY_READONLY", "1", 1);
              CRegistry reg(HKEY_LOCAL_MACHINE);
              int failures = reg.OpenSubkey(kKey) != ERROR_ACCESS_DENIED;
              failures += reg.IsOpen();
              failures += reg.SetDWORD(1, "x", kKey) != ERROR_ACCESS_DENIED;
              // The same wrapper can still open for reading, so the denied open has left nothing
              // behind in it.
              failures += reg.OpenSubkeyReadOnly(kKey) != 0;
              return failures;
            }),
            0);
}

TEST_F(FreshRootTest, RegistryRootFollowsReportedVersion) {
  struct Case {
    const char* version;
    HKEY root;
    const char* rootKey;
  } cases[] = {
      {"6.1", HKEY_USERS, "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP"},
      {"6.3", HKEY_USERS, "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP"},
      {"5.1", HKEY_LOCAL_MACHINE, "Software\\Halvo Systems, Inc.\\Halvo TSP"},
      {"10.0", HKEY_LOCAL_MACHINE, "Software\\Halvo Systems, Inc.\\Halvo TSP"},
  };
  for (const Case& c : cases) {
    // The reset must come first, as a remembered class can outlast a change of the variable. The
    // paths are set after it, and the instance key is expected to extend the root key just chosen.
    halvo::testing::ResetOSVersionClass();
    setenv("HALVO_OS_VERSION", c.version, 1);
    InitRegistryPaths();
    InitTspInstanceKey("001");
    EXPECT_EQ(HalvoTSP_HKEY, c.root) << c.version;
    EXPECT_STREQ(TspRootKey, c.rootKey) << c.version;
    // The 9 is the length of the last key name, so the expected key is a sibling of the root key:
    // Software\Halvo Systems, Inc.\RovIdo for version 10.0.
    EXPECT_EQ(std::string(RovIdoKey), std::string(c.rootKey).replace(std::string(c.rootKey).rfind("Halvo TSP"), 9, "RovIdo"));
    EXPECT_EQ(std::string(TspInstanceKey), std::string(c.rootKey) + "\\Halvo TSP001");
  }
  // A class of 2 is kept even when the reported version changes later.
  halvo::testing::ResetOSVersionClass();
  setenv("HALVO_OS_VERSION", "6.0", 1);
  EXPECT_EQ(GetOSVersionClass(), 2);
  setenv("HALVO_OS_VERSION", "10.0", 1);
  EXPECT_EQ(GetOSVersionClass(), 2);
  halvo::testing::ResetOSVersionClass();
  // The variable still says 10.0, so the change from 2 to 0 is due to the reset alone.
  EXPECT_EQ(GetOSVersionClass(), 0);
  unsetenv("HALVO_OS_VERSION");
  halvo::testing::ResetOSVersionClass();
}

TEST_F(FreshRootTest, ProviderKeysAreReadFromTheRootOfTheVersion) {
  // The same value in both places; the version decides which is read.
  DWORD usersValue = 0;
  for (const char* version : {"6.1", "10.0"}) {
    halvo::testing::ResetOSVersionClass();
    setenv("HALVO_OS_VERSION", version, 1);
    InitRegistryPaths();
    // Built inside the loop, after InitRegistryPaths, because HalvoTSP_HKEY and TspRootKey change
    // with the version.
    CRegistry reg(HalvoTSP_HKEY);
    ASSERT_EQ(reg.OpenSubkey(TspRootKey), 0);
    ASSERT_EQ(reg.SetDWORD(std::strcmp(version, "6.1") == 0 ? 61 : 100, "EMOptions"), 0);
  }
  // Reads by fixed root and path instead of the globals, so finding 61 here and 100 below proves
  // that each write went to its own place.
  CRegistry users(HKEY_USERS);
  EXPECT_EQ(users.GetDWORD(&usersValue, "EMOptions", "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP"), 0);
  EXPECT_EQ(usersValue, 61u);
  CRegistry machine(HKEY_LOCAL_MACHINE);
  DWORD machineValue = 0;
  EXPECT_EQ(machine.GetDWORD(&machineValue, "EMOptions", "Software\\Halvo Systems, Inc.\\Halvo TSP"), 0);
  EXPECT_EQ(machineValue, 100u);
  unsetenv("HALVO_OS_VERSION");
  halvo::testing::ResetOSVersionClass();
}

// A wave driver type of 2 reads back as 0 while 1 is kept, 7 counts as on for the pass-through,
// and EM options of 2 leave the memory optimization off where 1 turns it on.
TEST(MediaSettings, RulesOfTheStoredValues) {
  SetWaveDriverType(2);
  EXPECT_EQ(GetWaveDriverType(), 0u);
  SetWaveDriverType(1);
  EXPECT_EQ(GetWaveDriverType(), 1u);
  SetG729PassThrough(7);
  EXPECT_TRUE(IsG729PassThrough());
  SetEMOptions(2);
  EXPECT_FALSE(IsEMMemoryOptimizationOn());
  SetEMOptions(1);
  EXPECT_TRUE(IsEMMemoryOptimizationOn());
  // The settings outlive the test, so they are put back to 0 for whatever runs next in the
  // process.
  SetWaveDriverType(0);
  SetG729PassThrough(0);
  SetEMOptions(0);
}

}  // namespace
