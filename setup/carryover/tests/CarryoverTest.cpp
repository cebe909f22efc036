/*
 * Checks the carryover against a registry and a real dpkg database below the base fixture's root_.
 * The fixture installs a small package named halvotsp-legacy there, and the tests then look at
 * registry keys, folders and the package's state to see what changed. Some tests start the built
 * program, others call RunCarryover or SettingsRoot in this process. HALVO_OS_VERSION decides
 * which hive the settings are taken from, so tests that depend on the hive set it before the run.
 */
#include "setup/carryover/Carryover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

namespace fs = std::filesystem;

// These two paths must match the company key and the names that RunCarryover joins. They hold no
// hive, so a test can put kHive before them for HKEY_USERS or use them as they are for
// HKEY_LOCAL_MACHINE.
constexpr const char* kTsp = "Software\\Halvo Systems, Inc.\\Halvo TSP";
constexpr const char* kMedia = "Software\\Halvo Systems, Inc.\\ROVIdo";
constexpr const char* kHive = "S-1-5-20\\";

class CarryoverTest : public halvo::testing::FreshRootTest {
 protected:
  // The base set-up has to run first, because the paths below are built on root_.
  void SetUp() override {
    FreshRootTest::SetUp();
    // The trailing slash goes into the Path value as it is, so runs that reach the folder step
    // also pass through its trimming.
    install_ = root_ + "/opt/halvo/";
    fs::create_directories(install_ + "Resources");
    std::ofstream(install_ + "Resources/strings.txt") << "KEY=text\n";
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HalvoTSP.TSP", "Path",
            install_);
    // A scratch dpkg database holding the earlier installation.
    for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"}) fs::create_directories(root_ + "/" + d);
    // The temporary stream leaves an empty status file, which dpkg needs in order to accept the
    // directory as a database.
    std::ofstream(root_ + "/var/lib/dpkg/status");
    const std::string pkg = root_ + "/build-legacy";
    fs::create_directories(pkg + "/DEBIAN");
    fs::create_directories(pkg + "/opt/legacy");
    std::ofstream(pkg + "/opt/legacy/file") << "old\n";
    std::ofstream(pkg + "/DEBIAN/control") << "Package: halvotsp-legacy\nVersion: 1.0\nArchitecture: all\n"
                                              "Maintainer: Test <test@example.invalid>\nDescription: earlier\n";
    // --root-owner-group records root as the owner of the packed files, whoever runs the tests.
    ASSERT_EQ(halvo::RunProgram("/usr/bin/dpkg-deb", {"--root-owner-group", "--build", pkg, root_ + "/legacy.deb"},
                                &ignored_),
              0);
    // Installing needs the same root, log and force options as removing, so the list is borrowed:
    // its last two entries, --remove and "x", are dropped and the install request takes their
    // place.
    std::vector<std::string> install = halvo::setup::RemovalArguments("x");
    install.resize(install.size() - 2);
    install.push_back("--install");
    install.push_back(root_ + "/legacy.deb");
    ASSERT_EQ(halvo::RunProgram("/usr/bin/dpkg", install, &ignored_), 0);
    // Without this check, a later "not installed" would prove nothing about the removal.
    ASSERT_TRUE(LegacyInstalled());
  }
  void TearDown() override {
    // The variable belongs to the whole test process and would otherwise carry over into the next
    // test.
    unsetenv("HALVO_OS_VERSION");
    FreshRootTest::TearDown();
  }
  // The size written counts the terminating null, as REG_SZ expects. A failed ASSERT here leaves
  // only this helper, not the calling test.
  static void SetText(HKEY root, const std::string& key, const char* name, const std::string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              0);
    RegCloseKey(k);
  }
  // Absence is returned as a marker text, so tests can compare for a missing key or value
  // directly. The zeroed buffer keeps one byte back, so the text is terminated even when the
  // stored value is not.
  static std::string GetText(HKEY root, const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != 0) return "<no key>";
    char buffer[256] = {};
    DWORD size = sizeof buffer - 1;
    const LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    return r == 0 ? buffer : "<no value>";
  }
  // Looks for the whole phrase, so a package that was removed but left configuration behind
  // ("deinstall ok config-files") does not count as installed.
  bool LegacyInstalled() {
    std::string out;
    halvo::RunProgram("/usr/bin/dpkg-query", {"--admindir=" + root_ + "/var/lib/dpkg", "-W", "-f=${Status}",
                                              "halvotsp-legacy"},
                      &out);
    return out.find("install ok installed") != std::string::npos;
  }
  // Runs the built program rather than the function, so main's argument check and its choice of
  // tools are covered too.
  int RunProgramCarryover(const std::vector<std::string>& args) {
    return halvo::RunProgram(HALVO_CARRYOVER, args, &ignored_);
  }

  std::string install_;
  std::string ignored_;
};

// 5.1 and 10.0 lie on either side of 6, which shows that the major number is compared for equality
// and not as a minimum.
TEST_F(CarryoverTest, TheSettingsRootFollowsTheReportedVersion) {
  struct Case {
    const char* version;
    const char* root;
  } cases[] = {{"6.1", "HKEY_USERS\\S-1-5-20"}, {"6.0", "HKEY_USERS\\S-1-5-20"}, {"5.1", "HKEY_LOCAL_MACHINE"},
               {"10.0", "HKEY_LOCAL_MACHINE"}};
  for (const Case& c : cases) {
    setenv("HALVO_OS_VERSION", c.version, 1);
    EXPECT_EQ(halvo::setup::SettingsRoot(), c.root) << c.version;
  }
}

TEST_F(CarryoverTest, SavesTheKeysUnderTheNetworkServiceHiveRenamesResourcesAndRemovesTheEarlierPackage) {
  setenv("HALVO_OS_VERSION", "6.1", 1);
  // This value sits in a subkey, so finding it under _Temp later shows that the copy takes in the
  // whole tree.
  SetText(HKEY_USERS, std::string(kHive) + kTsp + "\\Halvo TSP001", "UserName", "alice");
  SetText(HKEY_USERS, std::string(kHive) + kMedia, "RtpPortBase", "20000");
  // The same path in the other hive must be left alone: with version 6.1 no _Temp key may appear
  // under HKEY_LOCAL_MACHINE.
  SetText(HKEY_LOCAL_MACHINE, kTsp, "Marker", "machine");
  ASSERT_EQ(RunProgramCarryover({}), 0) << ignored_;
  EXPECT_EQ(GetText(HKEY_USERS, std::string(kHive) + kTsp + "_Temp\\Halvo TSP001", "UserName"), "alice");
  EXPECT_EQ(GetText(HKEY_USERS, std::string(kHive) + kMedia + "_Temp", "RtpPortBase"), "20000");
  EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, std::string(kTsp) + "_Temp", "Marker"), "<no key>");
  EXPECT_TRUE(fs::exists(install_ + "Resources_Workaround/strings.txt"));
  EXPECT_FALSE(fs::exists(install_ + "Resources"));
  EXPECT_FALSE(LegacyInstalled());
}

// No ROVIdo key is written here, so the result 0 also shows that a missing settings key is skipped
// and does not count as a failure.
TEST_F(CarryoverTest, OnVersionTenTheMachineKeysAreSaved) {
  setenv("HALVO_OS_VERSION", "10.0", 1);
  SetText(HKEY_LOCAL_MACHINE, kTsp, "Marker", "machine");
  ASSERT_EQ(RunProgramCarryover({}), 0) << ignored_;
  EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, std::string(kTsp) + "_Temp", "Marker"), "machine");
  EXPECT_FALSE(LegacyInstalled());
}

TEST_F(CarryoverTest, MinusTChangesNothing) {
  SetText(HKEY_LOCAL_MACHINE, kTsp, "Marker", "machine");
  // The second list holds a longer word beginning with -t, which both main and RunCarryover accept
  // by its first two characters.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-t"}, {"-tanything"}}) {
    EXPECT_EQ(RunProgramCarryover(args), 0);
  }
  EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, std::string(kTsp) + "_Temp", "Marker"), "<no key>");
  EXPECT_TRUE(fs::exists(install_ + "Resources"));
  EXPECT_TRUE(LegacyInstalled());
}

// --help shows the usage; any argument other than -t is refused with the
// usage's first line and what is wrong; none of them changes anything.
TEST_F(CarryoverTest, HelpAndArgumentsThatAreNotRequestsChangeNothing) {
  SetText(HKEY_LOCAL_MACHINE, kTsp, "Marker", "machine");
  // The expected text spans the line break after the usage, which ties the message to the line
  // directly below it.
  const struct {
    const char* arg;
    int code;
    const char* said;
  } cases[] = {
      {"--help", 0, "usage: Carryover [-t]\nPrepares"},
      {"-h", 0, "usage: Carryover [-t]\nPrepares"},
      {"--bogus", 2, "usage: Carryover [-t]\nCarryover: unknown option --bogus"},
      {"-x", 2, "usage: Carryover [-t]\nCarryover: unknown option -x"},
      {"now", 2, "usage: Carryover [-t]\nCarryover: unexpected argument now"},
      // Holding -t is not beginning with it.
      {"--test", 2, "usage: Carryover [-t]\nCarryover: unknown option --test"},
      {"x-t", 2, "usage: Carryover [-t]\nCarryover: unexpected argument x-t"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The shell receives the program as $0 and the argument as $1, quoted so that it stays one
    // word. Joining the two streams lets the same search serve help on standard output and
    // refusals on standard error.
    EXPECT_EQ(halvo::RunProgram("/bin/sh", {"-c", "\"$0\" \"$1\" 2>&1", HALVO_CARRYOVER, c.arg}, &out), c.code)
        << c.arg;
    EXPECT_NE(out.find(c.said), std::string::npos) << c.arg << ": " << out;
  }
  EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, std::string(kTsp) + "_Temp", "Marker"), "<no key>");
  EXPECT_TRUE(fs::exists(install_ + "Resources"));
  EXPECT_TRUE(LegacyInstalled());
}

// Only a command line whose first two characters are -t skips the steps;
// every other one carries them out (here they stop at a registration tool
// that cannot be started, which is said).
TEST_F(CarryoverTest, OnlyACommandLineBeginningWithMinusTSkipsTheSteps) {
  // Version 10.0 selects HKEY_LOCAL_MACHINE, where the next line creates a settings key. Without a
  // key to copy, the registry tool would not be called and the run would go on to the removal.
  setenv("HALVO_OS_VERSION", "10.0", 1);
  SetText(HKEY_LOCAL_MACHINE, kTsp, "Marker", "machine");
  const struct {
    const char* commandLine;
    bool skipped;
  } cases[] = {{"-t", true}, {"-tx more", true}, {"--test", false}, {"x-t", false}, {" -t", false}, {"", false}};
  // The skipped cases must return kCarryoverOk without the message, the others kCarryoverFailed
  // with it, so the two checks together tell skipping from stopping.
  for (const auto& c : cases) {
    std::ostringstream out, err;
    halvo::setup::CarryoverContext context{root_ + "/no/halvo-reg", "/usr/bin/dpkg", &out, &err};
    const int result = halvo::setup::RunCarryover(c.commandLine, context);
    EXPECT_EQ(result, c.skipped ? halvo::setup::kCarryoverOk : halvo::setup::kCarryoverFailed) << c.commandLine;
    EXPECT_EQ(err.str().find("Call to Reg.exe failed") != std::string::npos, !c.skipped)
        << "'" << c.commandLine << "': " << err.str();
  }
  EXPECT_TRUE(LegacyInstalled());
}

// Covers both ways for the save to fail: a tool that can't be started, and one that starts and
// exits with a nonzero code.
TEST_F(CarryoverTest, WhenTheSettingsCannotBeSavedNothingElseHappens) {
  setenv("HALVO_OS_VERSION", "10.0", 1);
  SetText(HKEY_LOCAL_MACHINE, kTsp, "Marker", "machine");
  std::ostringstream out, err;
  halvo::setup::CarryoverContext context{root_ + "/no/halvo-reg", "/usr/bin/dpkg", &out, &err};
  EXPECT_EQ(halvo::setup::RunCarryover("", context), halvo::setup::kCarryoverFailed);
  EXPECT_NE(err.str().find("Call to Reg.exe failed"), std::string::npos);
  EXPECT_TRUE(fs::exists(install_ + "Resources"));
  EXPECT_TRUE(LegacyInstalled());
  // The tool runs but fails (a copy it refuses): still nothing removed.
  context.registryTool = "/bin/false";
  // /bin/false exits with 1, so this run takes the branch for a nonzero exit, not the one for -1.
  EXPECT_EQ(halvo::setup::RunCarryover("", context), halvo::setup::kCarryoverFailed);
  EXPECT_TRUE(LegacyInstalled());
}

TEST_F(CarryoverTest, AnExistingResourcesWorkaroundFolderIsKeptAndTheEarlierPackageStillGoes) {
  fs::create_directories(install_ + "Resources_Workaround");
  std::ofstream(install_ + "Resources_Workaround/kept") << "x";
  // The result is still 0, because a rename that fails is only reported.
  ASSERT_EQ(RunProgramCarryover({}), 0) << ignored_;
  // The rename does not replace an existing target, so both folders keep their own files.
  EXPECT_TRUE(fs::exists(install_ + "Resources/strings.txt"));
  EXPECT_TRUE(fs::exists(install_ + "Resources_Workaround/kept"));
  EXPECT_FALSE(LegacyInstalled());
}

TEST_F(CarryoverTest, WithoutAnAbsoluteInstallationFolderNothingIsRenamedOrRemoved) {
  // The empty text fails the emptiness check, the other the test for a leading slash. Both stop
  // before the removal, so one installed package serves both rounds.
  for (const char* path : {"", "relative/folder"}) {
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HalvoTSP.TSP", "Path",
            path);
    EXPECT_EQ(RunProgramCarryover({}), 1) << path;
    EXPECT_TRUE(LegacyInstalled());
  }
}

}  // namespace
