// config-set's checks of a settings record: the rules the provider applies
// when it reads each setting, on records built with ApplySetting.
#include "tools/halvo-tapi/SettingsChecks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/halvo-tapi/SettingsFields.h"
#include "tools/halvo-tapi/tests/SettingsRecordSizes.h"

namespace {

using namespace halvo::tapitool;

using halvo_tapi_test::kSetSize;

// A type-2 record with every assignment applied; the names applied in *changed.
std::vector<uint8_t> Record(const std::vector<std::string>& assignments, std::vector<std::string>* changed) {
  // Zero-filled, so a setting that no assignment names reads as 0 or as empty text; several cases
  // below depend on that.
  std::vector<uint8_t> set(kSetSize, 0);
  set[8] = 2;  // the message type
  for (const std::string& a : assignments) {
    std::string name, error;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed assignment is reported and the loop goes on.
    EXPECT_TRUE(ApplySetting(a, set.data(), set.size(), ReadSecretFile, &name, &error)) << a << ": " << error;
    changed->push_back(name);
  }
  return set;
}

// One row of the table: the assignments build a single record, and says is a fragment to be found
// in the error, not its whole text.
struct SettingCase {
  std::vector<std::string> assignments;
  const char* says;  // empty: accepted
};

// Rows sit on or next to the limits: HeartBeatInterval refuses 29 and takes 300, TOLVPort takes
// 65535 and refuses 65536. The value named as the replacement need not be the nearest limit: 29
// gives 30 for HeartBeatInterval, but 4999 gives 50000 for ProviderOpenCompletedEventTimeout.
TEST(SettingsChecksTest, ValuesAreCheckedByTheProvidersReadingRules) {
  const SettingCase cases[] = {
      {{"PrimaryParlowAddressType=2", "PrimaryParlowAddress=127.0.0.1"}, ""},
      {{"PrimaryParlowAddressType=2", "PrimaryParlowAddress=localhost"}, "takes a dotted IPv4 address"},
      {{"PrimaryParlowAddressType=2", "PrimaryParlowAddress=300.1.1.1"}, "\"300.1.1.1\" is not one"},
      {{"PrimaryParlowAddressType=2"}, "takes a dotted IPv4 address"},  // the address is empty
      {{"PrimaryParlowAddressType=3", "PrimaryParlowAddress=localhost"}, ""},
      {{"PrimaryParlowAddressType=3", "PrimaryParlowAddress=no-such-host.invalid"}, "does not resolve"},
      {{"PrimaryParlowAddressType=4", "PrimaryParlowAddress_IPv6=::1"}, ""},
      {{"PrimaryParlowAddressType=4", "PrimaryParlowAddress_IPv6=127.0.0.1"}, "takes an IPv6 address"},
      {{"PrimaryParlowAddressType=1"}, "the provider reads 1 as no server"},
      {{"BackupParlowAddressType=7"}, "BackupParlowAddressType takes 0 (none)"},
      {{"BackupParlowAddressType=0"}, ""},
      {{"TOLVPort=0"}, "TOLVPort takes a port, 1 to 65535"},
      {{"TOLVPort=65536"}, "TOLVPort takes a port, 1 to 65535"},
      {{"TOLVPort=65535"}, ""},
      {{"HeartBeatInterval=29"}, "HeartBeatInterval takes 30 to 300 s; the provider would use 30 instead of 29"},
      {{"HeartBeatInterval=300"}, ""},
      {{"SynchronousMsgTimeout=60001"}, "SynchronousMsgTimeout takes 5000 to 60000 ms"},
      {{"ProviderOpenCompletedEventTimeout=4999"}, "would use 50000"},
      {{"ConnectRetryInterval=14999"}, "ConnectRetryInterval takes 15000 or more ms"},
      {{"ConnectRetryInterval=0x7FFFFFFF"}, ""},
      {{"TraceOn=2"}, "TraceOn takes 0 or 1"},
      {{"EnableSecureConnection=5"}, "EnableSecureConnection takes 0 or 1"},
      {{"PreferredIPAddressingmode=3"}, "PreferredIPAddressingmode takes 0 (IPv4), 1 (IPv6) or 2"},
      {{"TraceFilePath=var/log"}, "TraceFilePath takes an absolute folder"},
      {{"TOLVIPAddress=tolv.example"}, "TOLVIPAddress takes a dotted IPv4 address"},
      {{"TFTPIPAddress=10.0.0.5"}, ""},
      {{"TFTPIPAddress="}, ""},
      {{"EnumAutomatedVoiceOnly=2"}, "EnumAutomatedVoiceOnly takes 0 to 1; the provider would use 1 instead of 2"},
      {{"NumWaveDevices=256"}, "NumWaveDevices takes 0 to 255"},
      {{"PCMEnergyLevel=32768"}, "PCMEnergyLevel takes 0 to 32767"},
      {{"NumRetriesForCertFetch=4"}, "NumRetriesForCertFetch takes 0 to 3; the configuration pages take no other"},
      {{"RetryIntervalForCertFetch=30"}, ""},
      {{"PreferredIPAddressingmode=2"}, ""},
  };
  for (const SettingCase& c : cases) {
    std::vector<std::string> changed;
    // Each row starts from a fresh record and an empty changed list, so no row depends on the ones
    // before it.
    const std::vector<uint8_t> set = Record(c.assignments, &changed);
    std::string error;
    const bool ok = CheckSettings(set.data(), set.size(), changed, &error);
    // Only the first assignment labels a failure. Rows that share it, such as those starting with
    // PrimaryParlowAddressType=2, are told apart by the error text or their order.
    const std::string what = c.assignments.front();
    if (*c.says == '\0') {
      EXPECT_TRUE(ok) << what << ": " << error;
    } else {
      EXPECT_FALSE(ok) << what;
      EXPECT_NE(error.find(c.says), std::string::npos) << what << ": " << error;
    }
  }
}

TEST(SettingsChecksTest, OnlyTheSettingsChangedAreChecked) {
  // A stored server entry that no longer works does not block another change.
  std::vector<std::string> changed;
  // Address type 2 with no address is a combination the check refuses, stored here beside a
  // harmless UserName.
  std::vector<uint8_t> set = Record({"PrimaryParlowAddressType=2", "UserName=ann"}, &changed);
  std::string error;
  // The same record passes or fails by the list of names alone: UserName by itself is accepted,
  // while the full list brings in PrimaryParlowAddressType and its empty address.
  EXPECT_TRUE(CheckSettings(set.data(), set.size(), {"UserName"}, &error)) << error;
  EXPECT_FALSE(CheckSettings(set.data(), set.size(), changed, &error));
}

TEST(SettingsChecksTest, ATraceThatWritesNothingIsNoted) {
  std::vector<std::string> changed;
  // Only TraceOn is assigned, so the path is empty and the mask is 0, and each of the two gives a
  // note.
  std::vector<uint8_t> set = Record({"TraceOn=1"}, &changed);
  const auto notes = SettingsNotes(set.data(), set.size(), changed);
  // An ASSERT, since notes[0] and notes[1] are read next; the path's note is expected before the
  // mask's.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].find("until TraceFilePath names a folder"), std::string::npos);
  EXPECT_NE(notes[1].find("TraceMask=0 lets no trace line through"), std::string::npos);
  // Record appends to the list and does not empty it, so without this TraceOn would be in it
  // twice.
  changed.clear();
  set = Record({"TraceOn=1", "TraceMask=0x03FFFFFF", "TraceFilePath=/var/log/halvo"}, &changed);
  EXPECT_TRUE(SettingsNotes(set.data(), set.size(), changed).empty());
}

TEST(SettingsChecksTest, ASecretFileMustBeAReadableFileWithASecret) {
  const char* base = std::getenv("HALVO_TEST_TMP");
  std::string dir = std::string(base ? base : "/tmp") + "/secret-XXXXXX";
  // The result is ignored because the folder usually exists already; if it cannot be used, mkdtemp
  // on the next line fails and stops the test.
  mkdir(base ? base : "/tmp", 0755);
  // mkdtemp replaces the XXXXXX inside dir itself, so from here on dir holds the real name of the
  // new folder.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/empty").close();
  std::ofstream(dir + "/good") << "s3cret\n";
  std::string secret, error;
  // The folder itself is passed, a path that exists but is not a file; the next cases are a
  // missing file and one of no bytes.
  EXPECT_FALSE(ReadSecretFile(dir, &secret, &error));
  EXPECT_NE(error.find("is not a file"), std::string::npos) << error;
  EXPECT_FALSE(ReadSecretFile(dir + "/missing", &secret, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(ReadSecretFile(dir + "/empty", &secret, &error));
  EXPECT_NE(error.find("holds no secret"), std::string::npos) << error;
  if (geteuid() != 0) {  // root reads any file
    std::ofstream(dir + "/locked") << "x\n";
    // The stream above was a temporary, closed at the end of its statement, so the content is
    // written before the permissions are taken away.
    chmod((dir + "/locked").c_str(), 0);
    EXPECT_FALSE(ReadSecretFile(dir + "/locked", &secret, &error));
  }
  ASSERT_TRUE(ReadSecretFile(dir + "/good", &secret, &error)) << error;
  // The file holds "s3cret" and a line end, and the secret comes back without the line end: seven
  // bytes in, six characters out.
  EXPECT_EQ(secret, "s3cret");
}

}  // namespace
