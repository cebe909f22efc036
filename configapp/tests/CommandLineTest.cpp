// halvo-config get and set: the same pages and rules as the web page.
#include "configapp/CommandLine.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "configapp/tests/ConfigTestSupport.h"

namespace {

using halvo::testing::InstanceKey;

// Runs the commands in-process against instance 1. Each helper empties both streams first, so a
// check sees only the output of the latest call.
class CommandLineTest : public halvo::testing::ConfigTest {
 protected:
  int Get(const std::vector<std::string>& names) {
    out_.str("");
    err_.str("");
    return halvo::configapp::GetCommand(1, names, out_, err_);
  }
  int Set(const std::vector<std::string>& assignments) {
    out_.str("");
    err_.str("");
    return halvo::configapp::SetCommand(1, assignments, out_, err_);
  }
  std::ostringstream out_, err_;
};

TEST_F(CommandLineTest, SetGoesThroughThePagesRules) {
  Install({2});
  // One refused value holds back the whole call: the address type is valid by itself, yet the
  // check below finds it not stored (-1).
  EXPECT_EQ(Set({"PrimaryParlowAddressType=ipv4", "PrimaryParlowIPv4=010.1.2.3"}), 1);
  EXPECT_NE(err_.str().find("refused: Invalid format for IP address."), std::string::npos) << err_.str();
  EXPECT_EQ(Dword(InstanceKey(1), "PrimaryParlowAddressType"), -1);

  // The same address without the leading zero is accepted, and a setting on another page is stored
  // by the same call.
  EXPECT_EQ(Set({"PrimaryParlowAddressType=ipv4", "PrimaryParlowIPv4=10.1.2.3", "HeartBeatIntervalSeconds=45"}), 0)
      << err_.str();
  EXPECT_NE(out_.str().find("PrimaryParlowIPv4=10.1.2.3\n"), std::string::npos) << "what was stored is reported";
  EXPECT_EQ(String(InstanceKey(1), "PrimaryParlowAddress"), "10.1.2.3");
  EXPECT_EQ(Dword(InstanceKey(1), "HeartBeatInterval"), 45);
  // The names are asked for out of order on purpose: Password is on page 1 of the sheet, the
  // address on page 2 and the heartbeat on page 6.
  ASSERT_EQ(Get({"PrimaryParlowIPv4", "HeartBeatIntervalSeconds", "Password"}), 0);
  // In the order of the sheet.
  EXPECT_EQ(out_.str(), "Password=<hidden>\nPrimaryParlowIPv4=10.1.2.3\nHeartBeatIntervalSeconds=45\n");
}

TEST_F(CommandLineTest, SecretsOnlyFromFiles) {
  Install({1});
  // A secret given directly is refused, and the error points to the spelling that reads it from a
  // file.
  EXPECT_EQ(Set({"Password=plain"}), 1);
  EXPECT_NE(err_.str().find("PasswordFile=PATH"), std::string::npos);
  const std::string file = root_ + "/pw";
  std::ofstream(file) << "from-a-file\n";
  EXPECT_EQ(Set({"PasswordFile=" + file}), 0) << err_.str();
  // The 11-character secret is stored as 32 bytes, since the stored form holds an IV as well as
  // the ciphertext.
  EXPECT_EQ(Binary(InstanceKey(1), "Password").size(), 32u);
  // A successful set reports what it stored, so this makes sure the secret is not printed along
  // with it.
  EXPECT_EQ(out_.str().find("from-a-file"), std::string::npos);
}

TEST_F(CommandLineTest, BadNamesAndInstancesAreExplained) {
  Install({1});
  EXPECT_EQ(Set({"NoSuchThing=1"}), 1);
  EXPECT_NE(err_.str().find("no setting named NoSuchThing"), std::string::npos);
  EXPECT_EQ(Set({"TraceOn=yes"}), 1);
  EXPECT_NE(err_.str().find("TraceOn takes 0 or 1"), std::string::npos);
  // The streams are emptied by hand because the next call goes past the Get helper, which is tied
  // to instance 1.
  out_.str("");
  err_.str("");
  EXPECT_EQ(halvo::configapp::GetCommand(2, {}, out_, err_), 1);
  EXPECT_NE(err_.str().find("there is no instance 2"), std::string::npos);
}

TEST_F(CommandLineTest, AnInstanceWhoseKeyHoldsSettingsIsFoundWithoutTheCountAndHowToListItIsSaid) {
  // As the demo leaves it: the provider loaded as HalvoTSP001.tsp stored its
  // settings, and nothing set NumTSPs.
  SetDword(InstanceKey(1), "HeartBeatInterval", 40);
  std::ostringstream out, err;
  ASSERT_EQ(halvo::configapp::ListCommand(out, err), 0) << err.str();
  // Searching backwards from position 0 can match only at the start, so this checks how the output
  // begins.
  EXPECT_EQ(out.str().rfind("HalvoTSP001.tsp (its key holds settings, but NumTSPs is 0", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("/v NumTSPs /t REG_DWORD /d 1"), std::string::npos) << out.str();
  // Reading works as well as listing although NumTSPs is 0, because the instance's key holds a
  // setting. Instance 2 has no such key and is refused below.
  ASSERT_EQ(Get({"HeartBeatIntervalSeconds"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "HeartBeatIntervalSeconds=40\n");
  EXPECT_EQ(halvo::configapp::GetCommand(2, {}, out_, err_), 1);
}

// Nothing is installed or stored here. An empty list is still a success with status 0, and the
// output carries the command that would add an instance.
TEST_F(CommandLineTest, NoInstanceAtAllSaysHowToAddOne) {
  std::ostringstream out, err;
  ASSERT_EQ(halvo::configapp::ListCommand(out, err), 0);
  EXPECT_NE(out.str().find("no provider instance is installed"), std::string::npos);
  EXPECT_NE(out.str().find("halvo-reg add \"HKU\\S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP\" /v NumTSPs"),
            std::string::npos)
      << out.str();
}

TEST_F(CommandLineTest, ARegistryThatCannotBeReadIsAnErrorNotAnEmptyList) {
  Install({1});
  // The registry's file replaced by one that is no database.
  halvo::ReleaseRegistryConnections();
  const std::string db = halvo::RootPath("var/lib/halvo/registry.db");
  ASSERT_EQ(unlink(db.c_str()), 0);
  std::ofstream(db) << std::string(8192, 'x');
  std::ostringstream out, err;
  EXPECT_EQ(halvo::configapp::ListCommand(out, err), 1);
  EXPECT_NE(err.str().find("registry.db"), std::string::npos) << err.str();
  // Reading and setting must fail too, rather than act as if the registry were empty.
  EXPECT_EQ(Get({}), 1);
  EXPECT_EQ(Set({"HeartBeatIntervalSeconds=45"}), 1);
  // Released again so that no connection to the broken file is carried into a later test in this
  // process.
  halvo::ReleaseRegistryConnections();
}

TEST_F(CommandLineTest, SecretFilesThatHoldNoSecretAreBlamedOnTheFile) {
  Install({1});
  const std::string empty = root_ + "/empty";
  std::ofstream(empty) << "\n";
  // Three ways to hold no secret: a directory, a file with nothing but a line end, and a path that
  // does not exist.
  for (const std::string& path : {root_, empty, root_ + "/missing"}) {
    EXPECT_EQ(Set({"PasswordFile=" + path}), 1) << path;
    EXPECT_EQ(err_.str().rfind("halvo-config: PasswordFile: ", 0), 0u) << err_.str();
    EXPECT_NE(err_.str().find(path), std::string::npos) << err_.str();
    // The message must blame the file, so a mention of the password key would send the
    // administrator to the wrong place.
    EXPECT_EQ(err_.str().find("password key"), std::string::npos) << err_.str();
  }
  EXPECT_TRUE(Binary(InstanceKey(1), "Password").empty());
}

TEST_F(CommandLineTest, ASetInUsEnglishPrintsNoLanguageNotice) {
  Install({1});
  // The set itself must succeed; the check below then looks for the notice on the error stream
  // only.
  EXPECT_EQ(Set({"HeartBeatIntervalSeconds=45"}), 0) << err_.str();
  EXPECT_EQ(err_.str().find("not supported"), std::string::npos) << err_.str();
}

TEST_F(CommandLineTest, TheMediaChannelsListedByDriverAreExplainedWhenSet) {
  Install({1});
  std::ostringstream out, err;
  ASSERT_EQ(halvo::configapp::DriverGetCommand(out, err), 0);
  EXPECT_NE(out.str().find("MediaChannels="), std::string::npos);
  // MediaChannels is printed by the driver command but has no row in the table of settable fields.
  // Setting it must give the reason, not the answer for an unknown name.
  EXPECT_EQ(halvo::configapp::DriverSetCommand({"MediaChannels=2"}, out, err), 1);
  EXPECT_NE(err.str().find("MediaChannels follows from the port range"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("no setting named"), std::string::npos) << err.str();
}

// halvo-config as a program: its output streams and exit status.
struct ProgramRun {
  // Stays -1 when the program did not exit normally, for example when a signal ended it, so it
  // cannot be mistaken for an exit status.
  int status = -1;
  std::string out, err;
};
// Runs the built program through the shell and collects both streams from files under root. The
// root and each argument are put between single quotes, so they must not contain one themselves.
ProgramRun RunConfig(const std::string& root, const std::vector<std::string>& args) {
  const std::string out = root + "/out.txt", err = root + "/err.txt";
  // The literals join around the macro at compile time, so HALVO_CONFIG_PROGRAM has to be defined
  // as a string literal.
  std::string command = "'" HALVO_CONFIG_PROGRAM "'";
  for (const std::string& a : args) command += " '" + a + "'";
  // Input comes from /dev/null, so the program cannot sit waiting on the terminal of the test run.
  command += " >'" + out + "' 2>'" + err + "' </dev/null";
  ProgramRun run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream o(out), e(err);
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

TEST_F(CommandLineTest, TheProgramKeepsTheCommandLineConvention) {
  // Help ends with 0 and a refused command line with 2. The refusals cover an unknown option, a
  // missing instance, a set without assignments, a port above 65535, an instance that is no
  // number, and a well-formed address that is not loopback.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;  // on standard error, after the usage line (empty: nothing there)
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"get", "--help"}, 0, ""},
      {{"--bogus"}, 2, "halvo-config: "},
      {{"get"}, 2, "get and set need --instance N"},
      {{"--instance", "1", "set"}, 2, "halvo-config: "},
      {{"--port", "70000"}, 2, "halvo-config: "},
      {{"--instance", "x", "get"}, 2, "halvo-config: "},
      {{"--listen", "192.0.2.1"}, 2, "loopback address"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunConfig(root_, c.args);
    std::string line = c.args[0];
    for (size_t i = 1; i < c.args.size(); ++i) line += " " + c.args[i];
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
    // Each outcome uses one stream only: help goes to standard output, a refusal to standard
    // error, and the other stream stays empty.
    if (c.status == 0) {
      EXPECT_EQ(run.out.rfind("usage: halvo-config ", 0), 0u) << line << "\n" << run.out;
      EXPECT_EQ(run.err, "") << line;
    } else {
      EXPECT_EQ(run.err.rfind("usage: halvo-config ", 0), 0u) << line << "\n" << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << line << "\n" << run.err;
      EXPECT_EQ(run.out, "") << line;
    }
  }
  // A failure at run time: 1, with what to check.
  const ProgramRun missing = RunConfig(root_, {"--instance", "3", "get"});
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_NE(missing.err.find("there is no instance 3"), std::string::npos) << missing.err;
}

TEST_F(CommandLineTest, SettingsGoByTheirOwnNamesAndUnitsAndThePagesSpellingsAsAliases) {
  Install({1});
  // The rows run in order on one instance, so settings from earlier rows are still there in later
  // ones. A value is traced both ways: 20000 ms is stored as 20000 and shown as 20 under the alias
  // in seconds, and 25 seconds is stored as 25000. Two spellings of one field are printed in the
  // order asked.
  const struct {
    std::vector<std::string> set;
    const char* registryName;
    long long stored;
    std::vector<std::string> get;
    const char* shown;
  } cases[] = {
      {{"SynchronousMsgTimeout=20000"}, "SynchronousMsgTimeout", 20000,
       {"SynchronousMsgTimeout", "SynchronousMsgTimeoutSeconds"}, "SynchronousMsgTimeout=20000\nSynchronousMsgTimeoutSeconds=20\n"},
      {{"SynchronousMsgTimeoutSeconds=25"}, "SynchronousMsgTimeout", 25000, {"SynchronousMsgTimeout"},
       "SynchronousMsgTimeout=25000\n"},
      {{"ConnectRetryInterval=45000"}, "ConnectRetryInterval", 45000, {"ConnectRetryIntervalSeconds"},
       "ConnectRetryIntervalSeconds=45\n"},
      {{"ProviderOpenCompletedEventTimeout=60000"}, "ProviderOpenCompletedEventTimeout", 60000,
       {"ProviderOpenCompletedEventTimeout"}, "ProviderOpenCompletedEventTimeout=60000\n"},
      {{"HeartBeatInterval=50"}, "HeartBeatInterval", 50, {"HeartBeatIntervalSeconds", "HeartBeatInterval"},
       "HeartBeatIntervalSeconds=50\nHeartBeatInterval=50\n"},
      {{"PrimaryParlowAddressType=2", "PrimaryParlowAddress=10.9.8.7"}, "PrimaryParlowAddressType", 2,
       {"PrimaryParlowAddressType", "PrimaryParlowAddress"}, "PrimaryParlowAddressType=2\nPrimaryParlowAddress=10.9.8.7\n"},
      {{"PrimaryParlowAddressType=ipv6", "PrimaryParlowAddress_IPv6=fd00::7"}, "PrimaryParlowAddressType", 4,
       {"PrimaryParlowIPv6"}, "PrimaryParlowIPv6=fd00::7\n"},
      {{"PreferredIPAddressingmode=1"}, "PreferredIPAddressingmode", 1, {"PreferredIPAddressingmode"},
       "PreferredIPAddressingmode=1\n"},
  };
  for (const auto& c : cases) {
    // Stops at the first failed set, since the checks after it would only compare leftovers from
    // an earlier row.
    ASSERT_EQ(Set(c.set), 0) << c.set[0] << ": " << err_.str();
    EXPECT_EQ(Dword(InstanceKey(1), c.registryName), c.stored) << c.set[0];
    ASSERT_EQ(Get(c.get), 0) << err_.str();
    EXPECT_EQ(out_.str(), c.shown) << c.set[0];
  }
  // The alias PrimaryParlowIPv6 was used for reading only; the value is stored under the setting's
  // own name.
  EXPECT_EQ(String(InstanceKey(1), "PrimaryParlowAddress_IPv6"), "fd00::7");
  // Milliseconds that are no whole second are kept as they are, never rounded.
  ASSERT_EQ(Set({"SynchronousMsgTimeout=15500"}), 0) << err_.str();
  EXPECT_EQ(Dword(InstanceKey(1), "SynchronousMsgTimeout"), 15500);
  // 15500 ms passes through the page as 15.5 seconds, and both spellings show the same stored
  // value.
  ASSERT_EQ(Get({"SynchronousMsgTimeout", "SynchronousMsgTimeoutSeconds"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "SynchronousMsgTimeout=15500\nSynchronousMsgTimeoutSeconds=15.5\n");
  // The other direction at the finest step: 15.001 seconds times 1000 is 15001 ms.
  ASSERT_EQ(Set({"ConnectRetryIntervalSeconds=15.001"}), 0) << err_.str();
  EXPECT_EQ(Dword(InstanceKey(1), "ConnectRetryInterval"), 15001);
  // A fraction is allowed only in the page's unit. Under its own name the setting takes digits
  // alone, and the error gives the unit and range.
  EXPECT_EQ(Set({"SynchronousMsgTimeout=15.5"}), 1);
  EXPECT_NE(err_.str().find("takes a number of ms (5000 to 60000 ms)"), std::string::npos) << err_.str();
  // The type's numbers run from 0 to 4, so 7 matches no button, and the error lists each number
  // with its word.
  EXPECT_EQ(Set({"PrimaryParlowAddressType=7"}), 1);
  EXPECT_NE(err_.str().find("2 (ipv4)"), std::string::npos) << err_.str();
}

}  // namespace
