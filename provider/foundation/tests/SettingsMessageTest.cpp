// Settings records checked at offsets written out by hand from the record
// tables, not taken from the code under test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Paths.h"
#include "platform/memory/tests/WipeSpy.h"
#include "platform/registry/RegistryReadBatch.h"
#include "platform/registry/RegistryTestSeam.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/foundation/SettingsRecord.h"
#include "platform/tapi/LineErr.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/TimerSettings.h"

namespace {

using halvo::testing::FreshRootTest;
using halvo::testing::RunInChild;

// Root key, relative to HKEY_USERS. Values stored here are shared by the instances; each instance
// has a subkey below it whose name ends in its number as three digits, so instance 2 is Halvo
// TSP002.
const char* const kRoot = "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP";
const char* const kInstance1 = "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP001";
const char* const kInstance2 = "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP002";

// Reads byte by byte, so the result does not depend on the host's byte order: 11 22 33 44 gives
// 0x44332211. The top byte is cast before its shift because 0x80 or more shifted by 24 would
// overflow an int.
uint32_t U32(const std::vector<uint8_t>& r, size_t off) {
  return r[off] | r[off + 1] << 8 | r[off + 2] << 16 | static_cast<uint32_t>(r[off + 3]) << 24;
}
// Lowest byte first, the inverse of U32: 0x410001 is laid down as 01 00 41 00.
void PutU32(uint8_t* r, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Without a NUL in the field, find returns npos and the whole field comes back, so a text that
// lost its terminator fails the comparison instead of reading on into the next field.
std::string Text(const std::vector<uint8_t>& r, size_t off, size_t size) {
  std::string s(reinterpret_cast<const char*>(r.data() + off), size);
  return s.substr(0, s.find('\0'));
}
// Copies the NUL as well but checks no field size; a text must be at least one byte shorter than
// its field or it spills into the next one.
void PutText(uint8_t* r, size_t off, const std::string& s) { std::memcpy(r + off, s.c_str(), s.size() + 1); }
void PutWide(uint8_t* r, size_t off, const std::u16string& s) {
  for (size_t i = 0; i <= s.size(); ++i) {
    // The loop runs one step past the text to write the terminating zero unit, so n characters
    // take 2 * (n + 1) bytes.
    char16_t c = i < s.size() ? s[i] : 0;
    r[off + 2 * i] = static_cast<uint8_t>(c);
    r[off + 2 * i + 1] = static_cast<uint8_t>(c >> 8);
  }
}
// Stops at the first pair of zero bytes and has no other bound, so the field read must be
// terminated inside the buffer.
std::u16string Wide(const std::vector<uint8_t>& r, size_t off) {
  std::u16string s;
  for (size_t i = off; r[i] | r[i + 1]; i += 2) s += static_cast<char16_t>(r[i] | r[i + 1] << 8);
  return s;
}

// Expected fields of a received record: little-endian numbers and texts cut to their field.
struct U32At {
  size_t offset;
  uint32_t value;
};
// The size counts the NUL: a field of 128 carries at most 127 characters.
struct TextAt {
  size_t offset;
  size_t size;
  std::string text;
};
// Uses EXPECT, not ASSERT, so one run reports each wrong field with its offset, which helps when a
// shifted layout breaks several at once.
void ExpectU32s(const std::vector<uint8_t>& r, std::initializer_list<U32At> fields) {
  for (const U32At& f : fields) EXPECT_EQ(U32(r, f.offset), f.value) << "offset " << f.offset;
}
void ExpectTexts(const std::vector<uint8_t>& r, std::initializer_list<TextAt> fields) {
  for (const TextAt& f : fields) EXPECT_EQ(Text(r, f.offset, f.size), f.text) << "offset " << f.offset;
}

// Fixture for tests on the stored settings. Its helpers write values straight into the registry or
// the ini file's folder, so a test can prepare a state without going through the message classes
// it checks.
class SettingsTest : public FreshRootTest {
 protected:
  // The override is cleared before the version class is reset, and the registry paths are set up
  // last; in another order the paths could still follow a version picked earlier, and the fixed
  // keys above would not match.
  void SetUp() override {
    FreshRootTest::SetUp();
    unsetenv("HALVO_OS_VERSION");  // 6.1: keys under HKEY_USERS\S-1-5-20
    halvo::testing::ResetOSVersionClass();
    InitRegistryPaths();
  }
  // The type-1 record as the pages receive it, in a buffer whose first 8 bytes are the sender's.
  std::vector<uint8_t> Fill(int instance) {
    CQuenfelTSPUIMsgGetInfo msg;
    EXPECT_EQ(msg.FillFromRegistry(instance), 0);
    // 2336 is the end of the last field, 2332 + 4. The 0xEE filling makes bytes that CopyTo leaves
    // alone recognisable, and a field it forgot would show as 0xEEEEEEEE instead of a plausible
    // zero.
    std::vector<uint8_t> buffer(2336, 0xEE);
    msg.CopyTo(buffer.data());
    return buffer;
  }
  // Opening a subkey for writing creates it when it does not exist, as the tests start with an
  // empty root. A failed ASSERT leaves only this helper; the test is marked as failed but runs on.
  void SetDword(const char* key, const char* name, DWORD v) {
    CRegistry reg(HKEY_USERS);
    ASSERT_EQ(reg.OpenSubkey(key), 0);
    ASSERT_EQ(reg.SetDWORD(v, name), 0);
  }
  // The last argument of SetString selects narrow text here; wide text is passed with true and a
  // cast pointer, as for the user name.
  void SetText(const char* key, const char* name, const std::string& v, HKEY root = HKEY_USERS) {
    CRegistry reg(root);
    ASSERT_EQ(reg.OpenSubkey(key), 0);
    ASSERT_EQ(reg.SetString(v.c_str(), name, false), 0);
  }
  // Takes the instance as its three digits: "001" gives HalvoTSP001.ini below the test's own root.
  static std::string IniPath(const char* instance) {
    return halvo::RootPath(std::string("var/lib/halvo/HalvoTSP/HalvoTSP") + instance + ".ini");
  }
  // A file that cannot be opened reads as an empty string, so comparing with the expected content
  // also fails when the file was not written.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// Stores values under the instance, the root and HKEY_LOCAL_MACHINE, then checks where each lands
// in the record. The numbers are chosen to be distinct where possible, so that swapped fields
// show.
TEST_F(SettingsTest, GetInfoForInstance2AtItsOffsets) {
  SetDword(kInstance2, "PCMEnergyLevel", 300);
  SetDword(kInstance2, "AllDevicesDoSilenceSuppression", 0);
  SetDword(kInstance2, "EnumAutomatedVoiceOnly", 1);
  SetDword(kInstance2, "Num Wave Devices", 7);
  SetDword(kInstance2, "HeartBeatInterval", 10);       // out of range: 30
  SetDword(kInstance2, "ConnectRetryInterval", 20000); // kept
  SetDword(kInstance2, "ProviderOpenCompletedEventTimeout", 6000);
  SetDword(kInstance2, "PrimaryParlowAddressType", 1);
  SetText(kInstance2, "PrimaryParlowAddress", "10.0.0.1");
  // 200 characters for a field of 128: the record must hold 127 of them and a NUL, which is
  // checked below both as text and as the last byte of the field.
  SetText(kInstance2, "BackupParlowAddress", std::string(200, 'b'));  // longer than its field
  // Four different bytes, so a wrong byte order or an offset off by one cannot give the expected
  // number by chance.
  SetDword(kInstance2, "BackupParlowAddressType", 0x44332211);
  SetText(kInstance2, "PrimaryParlowAddress_IPv6", "fd00::1");
  SetDword(kInstance2, "PreferredIPAddressingmode", 2);
  SetDword(kInstance2, "TraceMask", 0x410001);
  SetText(kInstance2, "TraceFilePath", "/var/log/halvo");
  // The record keeps the language in 16 bits, so 0x10007 arrives as 7: the upper half is dropped.
  SetDword(kInstance2, "HalvoTSPConfigLang", 0x10007);
  SetDword(kInstance2, "EnableSecureConnection", 5);  // non-zero reads as 1
  SetText(kInstance2, "AuthString", "auth");
  SetText(kInstance2, "TFTPIPAddress", "10.0.0.9");
  SetDword(kInstance2, "TOLVPort", 4000);
  SetDword(kInstance2, "CertificateStatus", 3);
  SetDword(kRoot, "AutoUpdateSettings", 2);
  SetText(kRoot, "TSPVersion", "9.1.2.3");
  SetText(kRoot, "CheckSumValue", "abc123");
  SetText(kRoot, "TFTPServerIP", "10.0.0.8");
  SetText(kRoot, "LocaleVersion", "1.0");
  SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HalvoTSP.TSP", "Path", "/opt/halvo",
          HKEY_LOCAL_MACHINE);
  {
    CRegistry reg(HKEY_USERS);
    ASSERT_EQ(reg.OpenSubkey(kInstance2), 0);
    // Wide text goes through the same char pointer as narrow text; the final true tells SetString
    // to take it as UTF-16.
    const char16_t user[] = u"J\u00F6rg";
    ASSERT_EQ(reg.SetString(reinterpret_cast<const char*>(user), "UserName", true), 0);
    ASSERT_EQ(reg.SetBinary("Password", "secret", 6), 0);
  }

  std::vector<uint8_t> r = Fill(2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i], 0xEE) << "sender's bytes are left alone";
  // Values not stored above appear here as their replacements, such as 15000 at 40. The heartbeat
  // of 10 becomes 30 at 48, while 20000 at 52 is in range and kept. Offset 1340 is 2 for this
  // instance and 1 for instance 1 in the next test.
  ExpectU32s(r, {{8, 1},
                 {16, 300},
                 {20, 0},
                 {24, 0},
                 {28, 1},
                 {32, 7},
                 {36, 7},      // no root value: the instance's
                 {40, 15000},  // missing: replaced
                 {44, 6000},
                 {48, 30},
                 {52, 20000},
                 {512, 1},
                 {644, 0x44332211},
                 {776, 1},  // missing TraceOn: on
                 {780, 0x410001},
                 {784, 1},
                 {788, 10},
                 {1336, 2},
                 {1340, 2},
                 {1344, 24},
                 {1348, 46},
                 {1736, 4000},
                 {1868, 1},
                 {1872, 0},
                 {1880, 0},
                 {1884, 3},
                 {2332, 2}});
  EXPECT_EQ(Wide(r, 56), u"J\u00F6rg");
  // 192 bytes, two password fields of 96. A password was stored above, yet the record handed to
  // the pages must carry none of it.
  for (size_t i = 314; i < 506; ++i) ASSERT_EQ(r[i], 0) << "password byte " << i;
  ExpectTexts(r, {{516, 128, "10.0.0.1"},
                  {648, 128, std::string(127, 'b')},
                  {792, 260, "/var/log/halvo"},
                  {1052, 20, "9.1.2.3"},
                  {1072, 260, "/opt/halvo"},
                  {1352, 128, "auth"},
                  {1480, 128, ""},
                  {1608, 128, ""},
                  {1740, 128, "10.0.0.9"},
                  {1888, 40, "abc123"},
                  {1928, 20, "1.0"},
                  {1948, 128, "10.0.0.8"},
                  {2076, 128, "fd00::1"},
                  {2204, 128, ""}});
  EXPECT_EQ(r[648 + 127], 0);
  EXPECT_EQ(r[1332] | r[1333] << 8, 7);
}

// Nothing is stored before the fill, so each number here is the replacement for an absent value.
// An empty registry is no error: Fill expects 0 from FillFromRegistry.
TEST_F(SettingsTest, GetInfoDefaultsWithoutRegistryValues) {
  std::vector<uint8_t> r = Fill(1);
  ExpectU32s(r, {{16, 200}, {20, 1},     {32, 0},  {40, 15000}, {44, 50000}, {48, 30},   {52, 30000},
                 {776, 1},  {784, 1},    {788, 10}, {1336, 0},  {1340, 1},   {1344, 24}, {1348, 46},
                 {1736, 3804}, {1868, 0}, {28, 1}, {2332, 2}});
  EXPECT_EQ(r[1332] | r[1333] << 8, 9);
  EXPECT_EQ(Wide(r, 56), u"");
}

// Probes each limit from both sides. The accepted ranges are 30 to 300, 5000 to 900000 and 5000 to
// 60000; the connect retry has a lower limit of 15000 and is kept even at 0xFFFFFFFF. A value out
// of range becomes a fixed default, not the nearest limit: a heartbeat of 301 turns into 30, not
// 300.
TEST(TimerSettings, RangesAndReplacements) {
  struct Case {
    unsigned in[4];   // heartbeat, provider open, synchronous, connect retry
    unsigned out[4];
  } cases[] = {
      {{29, 4999, 4999, 14999}, {30, 50000, 15000, 30000}},
      {{30, 5000, 5000, 15000}, {30, 5000, 5000, 15000}},
      {{300, 900000, 60000, 0xFFFFFFFF}, {300, 900000, 60000, 0xFFFFFFFF}},
      {{301, 900001, 60001, 0}, {30, 50000, 15000, 30000}},
      {{0xFFFFFFFF, 0, 0, 20000}, {30, 50000, 15000, 20000}},
  };
  for (const Case& c : cases) {
    unsigned v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    // The four values are corrected in place through the pointers, so the case's input is copied
    // first and stays available for the failure text.
    ValidateTimerSettings(&v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.out[i]) << "timer " << i << " from " << c.in[i];
  }
}

// A type-2 record as the pages build it.
struct SetRecord {
  // The last text starts at 1924 and takes 128 bytes, so the fields end at 2052 and the remaining
  // four bytes are padding. Zero filling leaves each field that is not set as an empty text, a
  // zero or no password.
  uint8_t r[2056] = {};
  // Builds a record that passes validation, so a test can spoil a single field and know that this
  // field caused the refusal. The layout differs from the type-1 record: the trace mask is at 1036
  // here and at 780 there.
  SetRecord() {
    // The bytes are meaningless as an address here, so the receiver must not use them as one.
    std::memset(r, 0xCC, 8);  // the sender's table pointer
    PutU32(r, 8, 2);
    PutU32(r, 16, 1);            // EnumAutomatedVoiceOnly
    PutU32(r, 20, 4);            // Num Wave Devices
    // Deliberately different from the count before it: 4 is kept for the instance and 9 under the
    // root key, and the type-1 record returns them at 32 and 36.
    PutU32(r, 24, 9);            // Num Wave Devices (all)
    PutU32(r, 28, 250);          // PCMEnergyLevel
    PutU32(r, 32, 0);            // AllDevicesDoSilenceSuppression
    // The field runs from 36 to the password flag at 294: 258 bytes, for 128 UTF-16 units and the
    // terminating zero.
    PutWide(r, 36, u"\u00C5sa Nilsson");
    PutU32(r, 492, 1);
    PutText(r, 496, "cti1.example");
    PutText(r, 624, "fd00::10");
    PutU32(r, 752, 0);
    PutText(r, 756, "cti2.example");
    PutText(r, 884, "fd00::11");
    PutU32(r, 1012, 1);
    PutU32(r, 1016, 20000);
    PutU32(r, 1020, 60000);
    PutU32(r, 1024, 45);
    PutU32(r, 1028, 40000);
    PutU32(r, 1032, 1);
    PutU32(r, 1036, 0x410001);
    PutU32(r, 1040, 2);
    PutU32(r, 1044, 5);
    PutText(r, 1048, "/var/log/halvo");
    // The language is a 16-bit field, written low byte first by hand because PutU32 would also set
    // the two bytes after it.
    r[1312] = 0x07;
    r[1313] = 0x04;  // language 0x0407
    PutU32(r, 1316, 1);
    PutText(r, 1332, "authstring");
    PutText(r, 1460, "instance-a");
    PutText(r, 1588, "10.1.1.1");
    PutU32(r, 1716, 3805);
    PutText(r, 1720, "10.1.1.2");
    PutU32(r, 1848, 1);
    PutU32(r, 1852, 3);
    PutU32(r, 1856, 60);
    PutU32(r, 1860, 1);
    PutText(r, 1864, "checksum");
    PutText(r, 1904, "2.0");
    PutText(r, 1924, "10.1.1.3");
  }
  // Sets the flag at 294, the bytes from 295 and the length at 488. The password is counted, not
  // terminated, so it may contain zero bytes. Two fields of 96 give room for 192; this helper does
  // not check that, and a longer text would run on towards the length.
  void SetPassword(const std::string& bytes) {
    r[294] = 1;
    std::memcpy(r + 295, bytes.data(), bytes.size());
    PutU32(r, 488, static_cast<uint32_t>(bytes.size()));
  }
  // Sends the record through Load and ApplyToRegistry as a received message would go. -2 means
  // that Load refused it, which keeps that case apart from a refusal by the store itself. A
  // non-null iniPassword counts as found even when it is empty.
  int Apply(int instance, const std::string* iniPassword = nullptr) {
    CQuenfelTSPUIMsgSetInfo msg;
    if (!msg.Load(r, sizeof(r))) return -2;
    return msg.ApplyToRegistry(instance, iniPassword ? iniPassword->data() : nullptr,
                               iniPassword ? static_cast<unsigned>(iniPassword->size()) : 0, iniPassword != nullptr);
  }
};

// Round trip: a type-2 record is stored, the values are looked up under their keys, and a type-1
// record is then filled from them. Looking at the keys first matters, since a name misspelt the
// same way in both classes would survive the round trip.
TEST_F(SettingsTest, SetInfoStoredAndReadBack) {
  SetRecord set;
  // The explicit length keeps the zero byte inside the password; without it the string would end
  // after one byte. Zero, 0xFF and 0x7F show that the password is treated as bytes, not text.
  const std::string password("\x01\x00\xFFpw\x7F", 6);
  set.SetPassword(password);
  ASSERT_EQ(set.Apply(1), 0);

  CRegistry reg(HKEY_USERS);
  ASSERT_EQ(reg.OpenSubkeyReadOnly(kInstance1), 0);
  uint8_t bytes[128];
  unsigned len = sizeof(bytes);
  // The length is the buffer's size on the way in and the number of bytes stored on the way out.
  ASSERT_EQ(reg.GetBinaryOrString(bytes, "Password", nullptr, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), len), password);
  DWORD v = 0;
  EXPECT_EQ(reg.GetDWORD(&v, "UsingBinaryPassword"), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(reg.GetDWORD(&v, "HalvoTSPConfigLang"), 0);
  EXPECT_EQ(v, 0x0407u);
  char text[300];
  EXPECT_EQ(reg.GetString(text, sizeof(text), "TraceFilePath", false), 0);
  EXPECT_STREQ(text, "/var/log/halvo");
  reg.CloseSubkey();
  // The same wrapper is moved from the instance to the root key; the device count there is 9,
  // although the instance holds 4.
  ASSERT_EQ(reg.OpenSubkeyReadOnly(kRoot), 0);
  EXPECT_EQ(reg.GetDWORD(&v, "Num Wave Devices"), 0);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(reg.GetString(text, sizeof(text), "CheckSumValue", false), 0);
  EXPECT_STREQ(text, "checksum");
  reg.CloseSubkey();

  // The next type-1 message carries what was stored, at its own offsets.
  std::vector<uint8_t> r = Fill(1);
  // The same values at other offsets: the energy level moves from 28 in the type-2 record to 16,
  // the heartbeat from 1024 to 48, and the device counts from 20 and 24 to 32 and 36.
  ExpectU32s(r, {{16, 250},
                 {20, 0},
                 {28, 1},
                 {32, 4},
                 {36, 9},
                 {40, 20000},
                 {44, 60000},
                 {48, 45},
                 {52, 40000},
                 {512, 1},
                 {776, 1},
                 {780, 0x410001},
                 {784, 2},
                 {788, 5},
                 {1336, 1},
                 {1736, 3805},
                 {1868, 1},
                 {1872, 3},
                 {1876, 60},
                 {1880, 1},
                 {2332, 1}});
  EXPECT_EQ(Wide(r, 56), u"\u00C5sa Nilsson");
  for (size_t i = 314; i < 506; ++i) ASSERT_EQ(r[i], 0);
  // In the type-2 record each IPv6 address follows its IPv4 one, at 624 and 884; here they sit
  // near the end, at 2076 and 2204.
  ExpectTexts(r, {{516, 128, "cti1.example"},
                  {648, 128, "cti2.example"},
                  {792, 260, "/var/log/halvo"},
                  {1352, 128, "authstring"},
                  {1480, 128, "instance-a"},
                  {1608, 128, "10.1.1.1"},
                  {1740, 128, "10.1.1.2"},
                  {1888, 40, "checksum"},
                  {1928, 20, "2.0"},
                  {1948, 128, "10.1.1.3"},
                  {2076, 128, "fd00::10"},
                  {2204, 128, "fd00::11"}});
  EXPECT_EQ(r[1332] | r[1333] << 8, 0x0407);
}

// Validation has to finish before the first write, so that a record with one bad field cannot
// leave some of the others stored.
TEST_F(SettingsTest, BadRecordsAreRefusedWholly) {
  struct Case {
    const char* what;
    // Each function breaks one rule in an otherwise valid record. The huge password length leaves
    // the flag at 0, so the length is checked even when no password is sent; 193 is the first
    // length that two fields of 96 cannot hold.
    void (*spoil)(uint8_t* r);
  } cases[] = {
      {"address without NUL", [](uint8_t* r) { std::memset(r + 496, 'a', 128); }},
      {"checksum without NUL", [](uint8_t* r) { std::memset(r + 1864, 'c', 40); }},
      {"TFTPServerIP at the end without NUL", [](uint8_t* r) { std::memset(r + 1924, '1', 128); }},
      {"user name without NUL", [](uint8_t* r) { std::memset(r + 36, 'u', 258); }},
      {"password length 193", [](uint8_t* r) { r[294] = 1; PutU32(r, 488, 193); }},
      {"password length huge", [](uint8_t* r) { PutU32(r, 488, 0xFFFFFFFF); }},
      {"password flag 2", [](uint8_t* r) { r[294] = 2; }},
      {"TraceOn 2", [](uint8_t* r) { PutU32(r, 1032, 2); }},
      {"relative trace path", [](uint8_t* r) { PutText(r, 1048, "logs"); }},
      {"line feed in an address", [](uint8_t* r) { PutText(r, 1720, "10.0.0.1\nX=1"); }},
      {"addressing mode 3", [](uint8_t* r) { PutU32(r, 1012, 3); }},
      {"port above 65535", [](uint8_t* r) { PutU32(r, 1716, 70000); }},
  };
  for (const Case& c : cases) {
    SetRecord set;
    c.spoil(set.r);
    // INVALPARAM rather than -2 shows that Load accepted the record, since its size and type are
    // right, and that ApplyToRegistry refused its content.
    EXPECT_EQ(set.Apply(1), LINEERR_INVALPARAM) << c.what;
    CRegistry reg(HKEY_USERS);
    // Not even the root key may exist. This works for each case in turn because no earlier one has
    // created it; the records that are accepted come after the loop.
    EXPECT_EQ(reg.SubkeyExists(kRoot), 0) << c.what << ": nothing stored";
  }
  // Exactly full fields are fine: 127 characters and the NUL, a 96-byte password.
  SetRecord full;
  PutText(full.r, 496, std::string(127, 'a'));
  full.SetPassword(std::string(96, 'p'));
  EXPECT_EQ(full.Apply(1), 0);
  // A stored password of 112 bytes runs on into the second password field.
  SetRecord longest;
  // 96 bytes fill the first field and the other 16 go into the second, so both have to be joined
  // on storing; the read below expects the 112 bytes as one value.
  longest.SetPassword(std::string(112, 'q'));
  EXPECT_EQ(longest.Apply(1), 0);
  {
    CRegistry reg(HKEY_USERS);
    ASSERT_EQ(reg.OpenSubkey(kInstance1), 0);
    uint8_t stored[200] = {};
    unsigned len = sizeof stored;
    ASSERT_EQ(reg.GetBinaryOrString(stored, "Password", nullptr, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), len), std::string(112, 'q'));
  }

  CQuenfelTSPUIMsgSetInfo msg;
  SetRecord set;
  // One byte less than the 2052 the fields need, as the text at 1924 would lose its last byte.
  EXPECT_FALSE(msg.Load(set.r, 2051));
  // Type 1 is the number of the get message; the size is right, so only the type can be the reason
  // for the refusal.
  PutU32(set.r, 8, 1);
  EXPECT_FALSE(msg.Load(set.r, sizeof(set.r)));
}

// Follows a store that cannot write the registry: the user name and password go to the ini file,
// later reads prefer that file, and the next store that succeeds moves the password into the
// registry and removes the file.
TEST_F(SettingsTest, IniFallbackWhenTheRegistryIsNotWritable) {
  {
    // The registry exists and holds an earlier user name.
    CRegistry reg(HKEY_USERS);
    // Opened for writing while that is still possible. The old name must differ from the new one,
    // or the later check could not tell the file's name from the registry's.
    ASSERT_EQ(reg.OpenSubkey(kInstance1), 0);
    const char16_t old[] = u"old";
    ASSERT_EQ(reg.SetString(reinterpret_cast<const char*>(old), "UserName", true), 0);
  }
  const std::string ini = IniPath("001");
  // The read-only setting is made in a child process, so it ends with the child and the parent can
  // still write. The child's return value tells which step failed; 0 means that they passed.
  EXPECT_EQ(RunInChild([&] {
              setenv("HALVO_REGISTRY_READONLY", "1", 1);
              SetRecord set;
              PutWide(set.r, 36, u"J\u00F6rg");
              if (set.Apply(1) != LINEERR_OPERATIONFAILED) return 1;  // the other settings were not stored
              // The name is UTF-16 in the record but UTF-8 in the file, so the single unit 00F6
              // becomes the two bytes C3 B6. Without a password in the record, no password lines
              // are written.
              if (ReadFile(ini) != "USERID001=J\xC3\xB6rg\n") return 2;
              // The next type-1 message shows the user name of the file.
              CQuenfelTSPUIMsgGetInfo msg;
              msg.FillFromRegistry(1);
              // The registry still holds the earlier name here, so getting the new one proves that
              // the file takes precedence.
              if (msg.GetUserName() != u"J\u00F6rg") return 3;
              // A zero byte and a line feed inside the password: neither can mark its end, which
              // is why the file states the size on a line before it.
              set.SetPassword(std::string("\x00\x01\n\xFF", 4));
              if (set.Apply(1) != LINEERR_OPERATIONFAILED) return 4;
              // The expected text is joined from two parts because the second contains a zero byte
              // and needs an explicit length. No line feed follows the password.
              if (ReadFile(ini) != std::string("USERID001=J\xC3\xB6rg\nPASSWORDSIZE001=4\nPASSWORD001=") + std::string("\x00\x01\n\xFF", 4))
                return 5;
              return 0;
            }),
            0);
  struct stat st{};
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the password
  // Nothing reached the registry.
  CRegistry reg(HKEY_USERS);
  DWORD v = 0;
  // The key exists from the preparation above, so the error concerns the value: the refused store
  // wrote nothing else beside it.
  EXPECT_EQ(reg.GetDWORD(&v, "PCMEnergyLevel", kInstance1), ERROR_FILE_NOT_FOUND);

  // The provider reads the password of the file.
  CQuenfelTSPUIMsgGetInfo scratch;
  char16_t user[129];
  uint8_t password[96];
  unsigned length = 0;
  bool userFound = false, passwordFound = false;
  scratch.ReadIniFile("001", user, password, &length, &userFound, &passwordFound);
  EXPECT_TRUE(userFound);
  EXPECT_EQ(std::u16string(user), u"J\u00F6rg");
  ASSERT_TRUE(passwordFound);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(password), length), std::string("\x00\x01\n\xFF", 4));

  // A store that can write the registry takes the ini password along and deletes the file.
  SetRecord set;
  std::string iniPassword(reinterpret_cast<char*>(password), length);
  // The record itself carries no password, so the bytes found in the registry afterwards can only
  // have come from the ini password passed along.
  ASSERT_EQ(set.Apply(1, &iniPassword), 0);
  // A failing stat means that the file is gone. If it stayed, its name and password would go on
  // overriding what the registry holds.
  EXPECT_NE(stat(ini.c_str(), &st), 0);
  uint8_t stored[96];
  unsigned storedLength = sizeof(stored);
  ASSERT_EQ(reg.GetBinaryOrString(stored, "Password", kInstance1, &storedLength), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), storedLength), iniPassword);
  // The flag has to be set on this path too, not only when the password comes in the record.
  EXPECT_EQ(reg.GetDWORD(&v, "UsingBinaryPassword", kInstance1), 0);
  EXPECT_EQ(v, 1u);
}

// Feeds the ini reader damaged and oversized files and checks that it stays within its limits: 128
// characters of user name, 192 bytes of password and 64 KiB of file.
TEST_F(SettingsTest, IniFileReadingIsBounded) {
  ASSERT_TRUE(halvo::MakeDirectories(halvo::RootPath("var/lib/halvo/HalvoTSP")));
  struct Case {
    const char* what;
    // In the first case the user name follows the 200 password bytes without a line feed. It is
    // found only if the reader skips the 200 bytes declared, not the 192 it keeps, and the later
    // name then replaces the earlier one. For the file limit of 65536, a line starting at 65001 is
    // read and one at 70001 is not.
    std::string content;
    bool userFound;
    std::u16string user;
    bool passwordFound;
    size_t passwordLength;
  } cases[] = {
      {"size above 192 keeps 192 bytes",
       "USERID007=a\nPASSWORDSIZE007=200\nPASSWORD007=" + std::string(200, 'x') + "USERID007=b\n", true, u"b", true,
       192},
      {"password cut short", "PASSWORDSIZE007=10\nPASSWORD007=abc", false, u"", false, 0},
      {"key not at the line start", "XUSERID007=a\n", false, u"", false, 0},
      {"size without a number", "PASSWORDSIZE007=x\nPASSWORD007=abc", false, u"", false, 0},
      {"user name stops at CR and 0xFF", "USERID007=ab\r\n", true, u"ab", false, 0},
      {"long user name is cut", "USERID007=" + std::string(300, 'n') + "\n", true, std::u16string(128, u'n'), false, 0},
      {"a line just inside 64 KiB is read", std::string(65000, '#') + "\nUSERID007=y\n", true, u"y", false, 0},
      {"nothing past 64 KiB is read", std::string(70000, '#') + "\nUSERID007=z\n", false, u"", false, 0},
  };
  for (const Case& c : cases) {
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // it is read; opening it again truncates the file of the previous case.
    std::ofstream(IniPath("007"), std::ios::binary) << c.content;
    CQuenfelTSPUIMsgGetInfo msg;
    char16_t user[129] = {};
    uint8_t password[192];
    unsigned length = 0;
    // Both start as true, so the reader must clear them itself when it finds nothing; starting
    // from false would hide that it left them alone.
    bool userFound = true, passwordFound = true;
    msg.ReadIniFile("007", user, password, &length, &userFound, &passwordFound);
    EXPECT_EQ(userFound, c.userFound) << c.what;
    EXPECT_EQ(std::u16string(user), c.user) << c.what;
    EXPECT_EQ(passwordFound, c.passwordFound) << c.what;
    if (c.passwordFound) {
      EXPECT_EQ(length, c.passwordLength) << c.what;
    }
  }
  // An instance text that could change the path reads nothing.
  CQuenfelTSPUIMsgGetInfo msg;
  bool userFound = true, passwordFound = true;
  // The text would lead out of the settings folder if it were put into the file name, so it is
  // refused. The null pointers show that a caller may leave out results it does not want.
  msg.ReadIniFile("../x", nullptr, nullptr, nullptr, &userFound, &passwordFound);
  EXPECT_FALSE(userFound);
}

// The settings are read with the rights the reader has: a process that may
// only read the registry gets the same record as one that may write it.
TEST_F(SettingsTest, GetInfoReadsThroughAReadOnlyOpenWithoutWriteRights) {
  SetRecord set;
  ASSERT_EQ(set.Apply(1), 0);
  const std::vector<uint8_t> writer = Fill(1);
  // A missing timeout would read as 15000. Without this check two records made of defaults could
  // match even though the child read nothing.
  ASSERT_EQ(U32(writer, 40), 20000u);  // a stored value, not a default
  EXPECT_EQ(RunInChild([&] {
              setenv("HALVO_REGISTRY_READONLY", "1", 1);
              CRegistry probe(HKEY_USERS);
              // Opening for writing has to fail in the child. If it succeeded, the comparison
              // below would say nothing about reading with fewer rights.
              if (probe.OpenSubkey(kInstance1) == 0) return 1;  // really without write rights
              return Fill(1) == writer ? 0 : 2;
            }),
            0);
}

// A value write that fails after its key was opened is reported, by every
// setter, and not taken for success.
TEST_F(FreshRootTest, ValueWritesThroughAnOpenKeyReportTheirFailure) {
  CRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reg.OpenSubkey("Software\\Doomed"), 0);
  ASSERT_EQ(reg.SetDWORD(1, "Before"), 0);
  // Deletes the key behind the wrapper's back while it is still held open, so the failure comes
  // from the value writes and not from opening the key.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Doomed"), ERROR_SUCCESS);
  EXPECT_EQ(reg.SetDWORD(2, "After"), ERROR_KEY_DELETED);
  EXPECT_EQ(reg.SetString("text", "After", false), ERROR_KEY_DELETED);
  EXPECT_EQ(reg.SetBinary("After", "ab", 2), ERROR_KEY_DELETED);
  reg.CloseSubkey();
  // The refused writes must not have brought the deleted key back.
  EXPECT_EQ(reg.SubkeyExists("Software\\Doomed"), 0);
}

// Every copy of the password that the settings messages, the ini file reader
// and the registry wrapper hold leaves memory through the platform wipe. The
// spy sees ranges handed to the wipe; a copy never handed over is not seen,
// so each check names the copy it expects.
TEST_F(SettingsTest, PasswordCopiesAreWipedThroughThePlatformWipe) {
  const std::string password = "Wipe-Me-Pa55word";
  {
    // The set message's record, at destruction.
    SetRecord set;
    set.SetPassword(password);
    // Held by pointer so that the test chooses the moment of destruction. The spy starts after
    // Load and just before the reset, so it records only what the destructor wipes.
    auto msg = std::make_unique<CQuenfelTSPUIMsgSetInfo>();
    ASSERT_TRUE(msg->Load(set.r, sizeof(set.r)));
    // Taken before the reset and used afterwards only as a number to compare with, not to reach
    // the freed memory.
    const auto* record = reinterpret_cast<const uint8_t*>(msg.get());
    halvo::test::WipeSpy spy;
    msg.reset();
    bool wiped = false;
    for (const auto& w : spy.Wipes())
      wiped = wiped || (w.before.compare(0, password.size(), password) == 0 && w.size == 2 * 96 &&
                        w.data >= reinterpret_cast<uintptr_t>(record));
    EXPECT_TRUE(wiped) << "set message";
  }
  // Storing happens inside a function called on the spot, before the next spy exists, so wipes
  // made while storing are not counted as wipes made while reading.
  ASSERT_EQ([&] {
    SetRecord set;
    set.SetPassword(password);
    return set.Apply(1);
  }(), 0);
  {
    // The registry's copy of the stored value (handed to the caller's buffer
    // without another) and the wrapper's scratch copy.
    halvo::test::WipeSpy spy;
    CRegistry reg(HKEY_USERS);
    uint8_t bytes[128];
    unsigned len = sizeof(bytes);
    ASSERT_EQ(reg.GetBinaryOrString(bytes, "Password", kInstance1, &len), 0);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(bytes), len), password);
    int exactCopies = 0;
    bool scratch = false;
    for (const auto& w : spy.Wipes()) {
      // Counts wipes of exactly the password's length; the scratch buffer is told apart by its
      // size, the largest registry value plus one, with the password at its start.
      exactCopies += w.before == password;
      scratch = scratch || (w.size == kRegistryMaxValue + 1 && w.before.compare(0, password.size(), password) == 0);
    }
    EXPECT_GE(exactCopies, 1) << "the value read from the store";
    EXPECT_TRUE(scratch) << "the wrapper's scratch buffer";
  }
  {
    // The ini file: the buffer it is read into, the parsed password and the
    // get message's record.
    ASSERT_TRUE(halvo::MakeDirectories(halvo::RootPath("var/lib/halvo/HalvoTSP")));
    std::ofstream(IniPath("003"), std::ios::binary)
        << "USERID003=a\nPASSWORDSIZE003=" << password.size() << "\nPASSWORD003=" << password;
    halvo::test::WipeSpy spy;
    {
      // The inner scope ends the message while the spy is still recording, so the wipe made by its
      // destructor is among those examined below.
      CQuenfelTSPUIMsgGetInfo msg;
      bool passwordFound = false;
      // No buffer is passed for the password, yet it is parsed to decide whether it was found, so
      // copies of it exist that have to be wiped.
      msg.ReadIniFile("003", nullptr, nullptr, nullptr, nullptr, &passwordFound);
      ASSERT_TRUE(passwordFound);
    }
    bool fileBuffer = false, parsed = false, record = false;
    for (const auto& w : spy.Wipes()) {
      const bool held = w.before.find(password) != std::string::npos;
      // The key name right before the password identifies the buffer holding the raw file, as a
      // parsed copy holds only the password itself.
      fileBuffer = fileBuffer || (held && w.before.find("PASSWORD003=" + password) != std::string::npos);
      parsed = parsed || (held && w.size == 192 && w.before.compare(0, password.size(), password) == 0);
      record = record || (held && w.size == 2 * 96 && w.before.compare(0, password.size(), password) == 0);
    }
    EXPECT_TRUE(fileBuffer) << "the file buffer";
    EXPECT_TRUE(parsed) << "the parsed password";
    EXPECT_TRUE(record) << "the get message's record";
  }
}

}  // namespace

namespace stores {

// A writer's round: the settings read, the change its user made, stored
// against what it read.
struct Writer {
  // What the user saw when the sheet opened. It is kept unchanged, since a store compares with it
  // to find both what was edited and what somebody else changed in the meantime.
  CQuenfelTSPUIMsgGetInfo read;
  CQuenfelTSPUIMsgSetInfo edit;
  CQuenfelTSPUIMsgSetInfo::StoreOutcome outcome;
  explicit Writer(int instance = 1) {
    EXPECT_EQ(read.FillFromRegistry(instance), 0);
    // The edit starts equal to what was read, so only fields a test then alters count as changes.
    edit.FillFrom(read);
  }
  // Passing the earlier reading makes the store selective; the tests above leave it out and write
  // the whole record. The outcome tells which values were written, or which field conflicted.
  int Store(int instance = 1) { return edit.ApplyToRegistry(instance, nullptr, 0, false, &read, &outcome); }
};

std::u16string StoredUser() {
  CQuenfelTSPUIMsgGetInfo now;
  EXPECT_EQ(now.FillFromRegistry(1), 0);
  return now.GetUserName();
}

// Takes an offset of the type-1 record (G), not of the type-2 record (S) used for editing; the
// same setting sits at different places in the two.
uint32_t StoredU32(size_t getOffset) {
  CQuenfelTSPUIMsgGetInfo now;
  EXPECT_EQ(now.FillFromRegistry(1), 0);
  return now.GetU32(getOffset);
}

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;

}  // namespace stores

// Three situations: changes to different settings, which are both kept; different changes to one
// setting, where the second store is refused as a whole; and the same change made twice, which
// passes.
TEST_F(SettingsTest, EachWriterStoresOnlyWhatItsUserChangedAndAChangeMadeMeanwhileRefusesTheWholeStore) {
  using namespace stores;
  SetRecord initial;
  ASSERT_EQ(initial.Apply(1), 0);
  // Two sheets open on the same settings; A changes the user name, B the
  // heartbeat; A stores first, then B: both changes are kept.
  Writer a, b;
  halvo::settings::PutWide(a.edit.MutableBytes(), S::kUserName, S::kUserNameSize, u"alice");
  halvo::settings::PutU32(b.edit.MutableBytes(), S::kHeartBeatInterval, 90);
  ASSERT_EQ(a.Store(), 0);
  // B still holds the user name from before A's store. It equals what B read, so it is left out;
  // writing B's whole record would put the old name back over alice.
  ASSERT_EQ(b.Store(), 0) << b.outcome.field;
  EXPECT_EQ(b.outcome.written, std::vector<std::string>{"HeartBeatInterval"}) << "only what B's user changed";
  EXPECT_EQ(StoredUser(), u"alice");
  EXPECT_EQ(StoredU32(G::kHeartBeatInterval), 90u);

  // C read before D stored a user name of its own; C's change of the same
  // setting is refused, naming it, and nothing of C's store is kept.
  Writer c, d;
  halvo::settings::PutWide(d.edit.MutableBytes(), S::kUserName, S::kUserNameSize, u"bob");
  ASSERT_EQ(d.Store(), 0);
  halvo::settings::PutWide(c.edit.MutableBytes(), S::kUserName, S::kUserNameSize, u"carol");
  // Nobody else touched the trace mask, so this change alone could be stored. It is here to show
  // that the conflict on the user name holds it back as well.
  halvo::settings::PutU32(c.edit.MutableBytes(), S::kTraceMask, 7);
  EXPECT_EQ(c.Store(), LINEERR_OPERATIONFAILED);
  EXPECT_TRUE(c.outcome.conflict);
  EXPECT_EQ(c.outcome.field, "UserName");
  EXPECT_TRUE(c.outcome.written.empty());
  EXPECT_EQ(StoredUser(), u"bob");
  EXPECT_EQ(StoredU32(G::kTraceMask), 0x410001u) << "the refused store left every setting as it was";

  // Both set the same value meanwhile: nothing to refuse.
  Writer e, f;
  // For F the stored port has changed since it was read, from 3805 to 4000, but it already has the
  // value F wants, so this is not a conflict.
  halvo::settings::PutU32(e.edit.MutableBytes(), S::kTOLVPort, 4000);
  halvo::settings::PutU32(f.edit.MutableBytes(), S::kTOLVPort, 4000);
  ASSERT_EQ(e.Store(), 0);
  EXPECT_EQ(f.Store(), 0) << f.outcome.field;
}

TEST_F(SettingsTest, AStoreWhoseCommitFailsIsReportedAsNotStored) {
  using namespace stores;
  SetRecord initial;
  ASSERT_EQ(initial.Apply(1), 0);
  Writer a;
  // 77 lies inside the heartbeat's range of 30 to 300 and differs from the stored 45, so only the
  // failing commit can keep it from being read back.
  halvo::settings::PutU32(a.edit.MutableBytes(), S::kHeartBeatInterval, 77);
  // A non-zero result from the hook makes the commit fail after the values have been written. It
  // is taken out right after the store, so the reading below and later tests work normally.
  halvo::registry::testing::SetCommitHook([](void*) { return 1; }, nullptr);
  EXPECT_EQ(a.Store(), LINEERR_OPERATIONFAILED);
  halvo::registry::testing::SetCommitHook(nullptr, nullptr);
  EXPECT_TRUE(a.outcome.written.empty()) << "nothing reported as stored";
  EXPECT_NE(StoredU32(G::kHeartBeatInterval), 77u);
}

// Two processes write different settings to the same keys at once. Neither may be refused for a
// conflict, and neither may put back an older value of the other's setting.
TEST_F(SettingsTest, TwoProcessesStoringInALoopLoseNoChange) {
  using namespace stores;
  SetRecord initial;
  ASSERT_EQ(initial.Apply(1), 0);
  constexpr uint32_t kRounds = 60;
  // Each process changes a setting of its own in every round, from what it
  // just read; a store refused as busy is made again.
  auto writer = [](size_t setOffset, uint32_t first) {
    for (uint32_t i = 0; i < kRounds; ++i) {
      int r = 0;
      // Each attempt builds a new Writer and so reads again; repeating the store with the old
      // reading would compare against settings that may have changed. Only busy is repeated, and
      // another failure ends the process with 1.
      do {
        Writer w;
        halvo::settings::PutU32(w.edit.MutableBytes(), setOffset, first + i);
        r = w.Store();
        if (r != 0 && !w.outcome.busy) return 1;
      } while (r != 0);
    }
    return 0;
  };
  pid_t children[2];
  const std::pair<size_t, uint32_t> jobs[2] = {{S::kTraceMask, 1000}, {S::kTOLVPort, 5000}};
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    // _exit leaves the child without running the test framework's clean-up, which belongs to the
    // parent.
    if (children[i] == 0) _exit(writer(jobs[i].first, jobs[i].second));
    ASSERT_GT(children[i], 0);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a store between writers of different settings was refused";
  }
  // The last round stores 1000 + 59 = 1059 here and 5059 for the port. A smaller number would mean
  // that the other process had written an old value over it.
  EXPECT_EQ(StoredU32(G::kTraceMask), 1000 + kRounds - 1);
  EXPECT_EQ(StoredU32(G::kTOLVPort), 5000 + kRounds - 1);
}

// A child reads records and the password in a loop while the parent stores two sets in turn. Each
// reading must match one set completely; a mixture means that a store became visible in part.
TEST_F(SettingsTest, AReaderNeverSeesHalfAStoreNorAMissingPassword) {
  using namespace stores;
  // Two records that differ in an address type and its address, the trace
  // mask and the password; stores alternate between them.
  SetRecord first, second;
  first.SetPassword("first-password");
  second.SetPassword("second-pass");
  PutU32(second.r, S::kPrimaryParlowAddressType, 2);
  PutText(second.r, S::kPrimaryParlowAddress, "10.0.0.1");
  PutU32(second.r, S::kTraceMask, 0x11);
  ASSERT_EQ(first.Apply(1), 0);
  // Closing the parent's end of done tells the reader to stop; a byte on ready tells the parent
  // that the reader has completed a first reading.
  int done[2], ready[2];
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    // The child must drop its own copy of the writing end, or the pipe would stay open after the
    // parent closes it and the loop would not end.
    close(done[1]);
    close(ready[0]);
    int reads = 0;
    for (;;) {
      // The stores begin once the reader has read a record whole: they
      // are made while it reads, not before it has started.
      if (reads == 1) {
        (void)!write(ready[1], "r", 1);
        close(ready[1]);
      }
      pollfd p{done[0], POLLIN, 0};
      // When the parent closes its end, poll reports the hang-up and returns 1; until then it
      // waits up to a millisecond per round. Requiring more than 20 readings keeps the reader from
      // ending after too few.
      if (poll(&p, 1, 0) == 1 && reads > 20) _exit(0);
      // The batch covers both the record and the separate password read, so the two have to show
      // the same state of the registry; a store landing between them would otherwise look like a
      // mixture.
      halvo::registry::ReadBatch batch;
      CQuenfelTSPUIMsgGetInfo now;
      if (now.FillFromRegistry(1) != 0) _exit(1);
      CRegistry reg(HKEY_USERS);
      uint8_t password[128];
      unsigned length = sizeof password;
      if (reg.GetBinaryOrString(password, "Password", kInstance1, &length) != 0) _exit(2);
      const std::string pw(reinterpret_cast<char*>(password), length);
      // Each field as read: of the first record, of the second, or of neither.
      const bool fromFirst[] = {now.GetU32(G::kPrimaryParlowAddressType) == 1,
                                now.GetText(G::kPrimaryParlowAddress, 128) == "cti1.example",
                                now.GetU32(G::kTraceMask) == 0x410001, pw == "first-password"};
      const bool fromSecond[] = {now.GetU32(G::kPrimaryParlowAddressType) == 2,
                                 now.GetText(G::kPrimaryParlowAddress, 128) == "10.0.0.1",
                                 now.GetU32(G::kTraceMask) == 0x11, pw == "second-pass"};
      int ofFirst = 0, ofSecond = 0, ofNeither = 0;
      for (int i = 0; i < 4; ++i) {
        // One bit per field, in the order of the arrays. If the first three fields are from the
        // first set and the password is from the second, ofFirst is 7, ofSecond is 8 and the child
        // exits with 0x18.
        ofFirst |= fromFirst[i] << i;
        ofSecond |= fromSecond[i] << i;
        ofNeither |= !fromFirst[i] && !fromSecond[i] ? 1 << i : 0;
      }
      // Tested before the mixture, because a value of neither set is the stranger result: a wrong
      // trace mask alone gives bit 2 and the status 0x34.
      if (ofNeither != 0) _exit(0x30 | ofNeither);
      if (ofFirst != 0xF && ofSecond != 0xF) _exit(0x10 | ofSecond);
      ++reads;
    }
  }
  ASSERT_GT(reader, 0);
  close(done[0]);
  // Once the parent's copy is closed, the read below returns 0 if the child dies early, instead of
  // waiting for a byte that cannot come.
  close(ready[1]);
  char started = 0;
  ASSERT_EQ(read(ready[0], &started, 1), 1) << "the reader ended before its first read";
  close(ready[0]);
  // Begins with the second set, since the first is already stored; i = 149 ends on the first, and
  // each store in between changes the four compared fields together.
  for (int i = 0; i < 150; ++i) ASSERT_EQ((i % 2 ? first : second).Apply(1), 0);
  // The reader goes on until it has read a few records after the last store.
  close(done[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  // A mixed record tells which fields were read from which store: 0x10 and
  // a bit for each field of the second one, or 0x30 and a bit for each
  // field of neither (address type, address, trace mask, password).
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 a read failed, 2 no password, 0x1N/0x3N a record mixed of two stores";
}

// A registry that is empty gives defaults, but one that cannot be read has to give an error;
// otherwise a later store could write those defaults over real settings.
TEST_F(SettingsTest, ARegistryThatCannotBeReadIsReportedNotTakenForDefaults) {
  const std::string db = halvo::RootPath("var/lib/halvo/registry.db");
  ASSERT_TRUE(halvo::MakeDirectories(halvo::RootPath("var/lib/halvo")));
  struct Case {
    const char* what;
    // std::function is needed because the functions capture the path; a plain function pointer, as
    // in the table of bad records, takes only lambdas without captures.
    std::function<void()> make;
  } cases[] = {
      {"a folder in place of the file", [&] { ASSERT_EQ(mkdir(db.c_str(), 0700), 0); }},
      {"a file that is no database", [&] { std::ofstream(db) << std::string(8192, 'x'); }},
  };
  for (const Case& c : cases) {
    // Removes whatever the previous case left, be it a folder or a file. The connections are
    // released next, so that none stays open on the removed database.
    std::filesystem::remove_all(db);
    halvo::ReleaseRegistryConnections();
    c.make();
    // The reading is done in a child process, and its result becomes the exit status: 0 only for
    // OPERATIONFAILED, 1 for success or another error.
    EXPECT_EQ(RunInChild([] {
                CQuenfelTSPUIMsgGetInfo msg;
                return msg.FillFromRegistry(1) == LINEERR_OPERATIONFAILED ? 0 : 1;
              }),
              0)
        << c.what;
  }
  std::filesystem::remove_all(db);
}
