// The update procedure against a local HTTPS server (certificate made by
// openssl for this run), the real registration tool on this test's provider
// list, and dpkg installing into a scratch root.
#include "updater/procedure/UpdateProcedure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/eventlog/EventLog.h"
#include "platform/http/testing/LoopbackHttpsServer.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/providers/ProviderList.h"

namespace {

using namespace halvo::updater;

constexpr const char* kProviderKey = "S-1-5-20\\Software\\Halvo Systems, Inc.\\Halvo TSP";

// The fatal assertion returns from this helper alone: a failed command marks the test as failed,
// but the caller carries on with whatever the command left behind.
void RunTool(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A file that cannot be opened reads as an empty string, so a search in the result simply finds
// nothing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode changes. chmod sets the exact mode whatever the umask is, which the maintainer scripts need
// to be executable.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// Creates the key when it is not there yet, so a test may set a value in any order and write over
// an earlier one.
void SetDword(const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, kProviderKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void SetText(const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, kProviderKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
  // The size counts the terminating zero, which belongs to the data of a REG_SZ value.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

// Gives the file names in list order without their folders. For a name without a slash, rfind
// gives npos, and npos + 1 wraps to 0, so the whole name is kept.
std::vector<std::string> ListedNames() {
  std::vector<halvo::tapi::ProviderEntry> list;
  EXPECT_EQ(halvo::tapi::ReadProviderList(&list), 0);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.fileName.substr(e.fileName.rfind('/') + 1));
  return names;
}

// The ids tell whether the list was touched: a provider taken off and added again has a new
// permanent id, so equal ids before and after a run mean that nothing was removed, which the names
// alone could not show.
std::vector<DWORD> ListedIds() {
  std::vector<halvo::tapi::ProviderEntry> list;
  EXPECT_EQ(halvo::tapi::ReadProviderList(&list), 0);
  std::vector<DWORD> ids;
  for (const auto& e : list) ids.push_back(e.permanentId);
  return ids;
}

// Each test gets a fresh root with its own keys, provider list, offer and dpkg database. A test
// builds and signs its packages, starts the server with them, and only then asks for a URL,
// because the port is known only after the start.
class UpdateProcedureTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    setenv("HALVO_OS_VERSION", "6.1", 1);
    // Copied into a string, because the setenv below may invalidate the pointer that getenv
    // returned.
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // dpkg looks for helper programs in the search path, some of them in the sbin folders, which
    // an ordinary user's path may lack.
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    pki_ = root_ + "/pki";
    ASSERT_TRUE(halvo::MakeDirectories(pki_));
    std::string error;
    // Makes two signing keys: package.key matches the public key in the settings, while other.key
    // gives well-formed signatures that must not be accepted.
    ASSERT_TRUE(halvo::testing::MakeTestPki(pki_, "127.0.0.1", {"package", "other"}, &error)) << error;
    // Only constructed here. Each test starts it with its own files, and the failure cases start
    // and stop it once per case.
    server_ = std::make_unique<halvo::testing::LoopbackHttpsServer>(pki_ + "/server.pem", pki_ + "/server.key");

    // Two providers of this suite on the list, from files of a folder of the test's own.
    const std::string providers = root_ + "/providers";
    ASSERT_TRUE(halvo::MakeDirectories(providers));
    setenv("HALVO_PROVIDER_DIR", providers.c_str(), 1);
    // Two names begin with HalvoTSP and are to be taken off and put back by an update; Other.tsp
    // stands for a foreign provider that must stay where it is.
    for (const char* name : {"HalvoTSP001.tsp", "HalvoTSP002.tsp", "Other.tsp"}) {
      WriteFile(providers + "/" + name, "");
      DWORD id = 0;
      ASSERT_EQ(halvo::tapi::AddProvider(name, &id), 0);
    }
    SetDword("NumTSPs", 12);
    SetDword("UpdateAvailable", 1);
    SetText("TSPVersion", "1.0.0");
    // This is the offered version and equals the default version in Package, since a package of
    // any other version is refused. A test that builds another version has to set this value to
    // match.
    SetText("PluginVersion", "2.0.0");

    // A scratch dpkg root.
    scratch_ = root_ + "/scratch";
    ASSERT_TRUE(halvo::MakeDirectories(scratch_ + "/var/lib/dpkg/info"));
    ASSERT_TRUE(halvo::MakeDirectories(scratch_ + "/var/lib/dpkg/updates"));
    ASSERT_TRUE(halvo::MakeDirectories(scratch_ + "/var/log"));
    // The empty status file is a valid database without packages. It has to exist: a root without
    // one is refused because the installed version cannot be told.
    WriteFile(scratch_ + "/var/lib/dpkg/status", "");

    // Hosts are compared by name, so localhost is refused although it can lead to the same
    // machine.
    settings_.allowedHosts = {"127.0.0.1"};
    settings_.publicKeyFile = pki_ + "/package.pub";
    // The server's own certificate serves as the trust anchor, so the HTTPS connection is verified
    // without any system certificate.
    settings_.caFile = pki_ + "/server.pem";
    settings_.bootreg = HALVO_BOOTREG;
    settings_.downloadDirectory = root_ + "/var/lib/halvo/update";
    // --root has to stay the first option, because the test of unreadable versions replaces
    // element 0 to point dpkg at another root. The scratch root holds no shell, so the scripts
    // must run without chroot.
    settings_.dpkgOptions = {"--root=" + scratch_, "--log=" + scratch_ + "/var/log/dpkg.log",
                             "--force-script-chrootless", "--force-depends"};
    // Without this option dpkg refuses to install for a user who is not root, even into a folder
    // that user owns.
    if (getuid() != 0) settings_.dpkgOptions.push_back("--force-not-root");
  }
  void TearDown() override {
    // The server stops first and the base class cleans up last, the reverse of SetUp.
    StopServer();
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("HALVO_PROVIDER_DIR");
    unsetenv("HALVO_OS_VERSION");
    FreshRootTest::TearDown();
  }

  // A package whose scripts are given: postinst clears the offer as the
  // suite's package does, preinst may refuse.
  std::string Package(const std::string& preinst, bool clearsOffer, const std::string& postinstExtra = "",
                      const std::string& version = "2.0.0") {
    // The counter gives each call its own folder and .deb, so one test can build several packages
    // without mixing their files.
    const std::string dir = root_ + "/pkg-" + std::to_string(packages_++);
    EXPECT_TRUE(halvo::MakeDirectories(dir + "/DEBIAN"));
    EXPECT_TRUE(halvo::MakeDirectories(dir + "/usr/share/halvo-update-test"));
    WriteFile(dir + "/usr/share/halvo-update-test/marker", "new version\n");
    WriteFile(dir + "/DEBIAN/control",
              "Package: halvo-update-test\nVersion: " + version + "\nArchitecture: all\nMaintainer: Tests <t@localhost>\n"
              "Description: update test package\n");
    if (!preinst.empty()) WriteFile(dir + "/DEBIAN/preinst", "#!/bin/sh\n" + preinst + "\n", 0755);
    // Without a postinst the package still installs, but UpdateAvailable stays 1. The
    // offer-not-cleared case relies on this to get a failure after a successful dpkg run.
    if (clearsOffer) {
      const std::string key = std::string("'HKU\\") + kProviderKey + "'";
      // With set -e the first failing command fails the installation. The script also deletes
      // PluginVersion, so after a successful install a test has to set both the offer and its
      // version before the next run.
      WriteFile(dir + "/DEBIAN/postinst",
                std::string("#!/bin/sh\nset -e\n") + HALVO_REG_TOOL + " add " + key +
                    " /v UpdateAvailable /t REG_DWORD /d 0\n" + HALVO_REG_TOOL + " delete " + key +
                    " /v PluginVersion\n" + postinstExtra,
                0755);
    }
    const std::string deb = dir + ".deb";
    // A version dpkg would not allow is built without dpkg-deb's checks.
    RunTool(std::string("dpkg-deb --root-owner-group ") + (unchecked_ ? "--nocheck " : "") + "--build " + dir + " " + deb);
    // Returns the bytes of the package, because the server and the signing helper work on content
    // and not on paths. A failed build gives an empty string.
    return ReadFile(deb);
  }
  std::string Signed(const std::string& content, const std::string& key) {
    return halvo::testing::SignWithOpenssl(pki_ + "/" + key, content, root_ + "/to-sign");
  }

  // Serves files; chunked: without a length.
  void StartServer(std::map<std::string, std::string> files, bool chunked = false) {
    // Port 0 lets the system choose a free port, so the real one can be read only after the start.
    // Url builds on port_ and must not be called earlier.
    ASSERT_TRUE(server_->Start("127.0.0.1", 0, std::move(files), chunked));
    port_ = server_->Port();
  }
  void StopServer() {
    // The pointer is still null when SetUp ended before creating the server, and TearDown runs
    // even then. After a case that stopped the server itself, this is called a second time.
    if (server_) server_->Stop();
  }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  // Asks for both dpkg's record and the marker file, so neither a record without files nor files
  // without a completed record counts as installed.
  bool Installed() {
    return ReadFile(scratch_ + "/var/lib/dpkg/status").find("Status: install ok installed") != std::string::npos &&
           access((scratch_ + "/usr/share/halvo-update-test/marker").c_str(), F_OK) == 0;
  }
  // dpkg's record of the scratch root holds no package caught half-way.
  bool NothingHalfInstalled() {
    // The words match dpkg's states half-installed, half-configured and unpacked, in which a
    // package stays when an installation breaks off.
    const std::string status = ReadFile(scratch_ + "/var/lib/dpkg/status");
    return status.find("half-") == std::string::npos && status.find("unpacked") == std::string::npos;
  }

  std::string pki_, scratch_, savedPath_;
  UpdateSettings settings_;
  std::unique_ptr<halvo::testing::LoopbackHttpsServer> server_;
  int port_ = 0;
  int packages_ = 0;
  // Holds for every later call of Package until it is reset, so packages that should pass
  // dpkg-deb's checks are built before it is set.
  bool unchecked_ = false;
};

TEST_F(UpdateProcedureTest, AGoodPackageIsInstalledAndTheProvidersComeBack) {
  const std::string deb = Package("", true);
  StartServer({{"/halvotsp.deb", deb}, {"/halvotsp.deb.sig", Signed(deb, "package.key")}});
  std::ostringstream out;
  UpdateDialogs dialogs(nullptr, &out);
  UpdateProcedure procedure(settings_, &dialogs);

  EXPECT_EQ(procedure.InstallUpdate(Url("/halvotsp.deb")), kUpdateSucceeded) << out.str();

  EXPECT_TRUE(Installed());
  const auto names = ListedNames();
  EXPECT_EQ(names.size(), 3u);
  for (const char* name : {"HalvoTSP001.tsp", "HalvoTSP002.tsp", "Other.tsp"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Ours were taken off and added again (new permanent ids); the other stayed.
  const auto ids = ListedIds();
  // SetUp adds Other.tsp last, so it holds the third id. Once the two before it are taken off it
  // moves to the front, and the ones added again come behind it with higher ids.
  EXPECT_EQ(ids[0], 3u);
  EXPECT_EQ(dialogs.Status(), "Update Complete");
  EXPECT_NE(out.str().find("Removing Installed HalvoTSPs from ProviderList"), std::string::npos);
  EXPECT_NE(out.str().find("Adding back all the HalvoTSP providers to ProviderList"), std::string::npos);
  // Nothing of the download is left behind.
  EXPECT_NE(access((settings_.downloadDirectory + "/halvotsp-update.deb").c_str(), F_OK), 0);
}

// The suite's package lists its providers itself; they are not added twice.
TEST_F(UpdateProcedureTest, ProvidersThePackageListedAreNotAddedAgain) {
  // The postinst runs while the providers are off the list and adds HalvoTSP001 itself, so only
  // HalvoTSP002 is left for the procedure to add.
  const std::string deb = Package("", true, std::string(HALVO_BOOTREG) + " -i HalvoTSP001\n");
  StartServer({{"/halvotsp.deb", deb}, {"/halvotsp.deb.sig", Signed(deb, "package.key")}});
  UpdateDialogs dialogs(nullptr, nullptr);
  UpdateProcedure procedure(settings_, &dialogs);
  EXPECT_EQ(procedure.InstallUpdate(Url("/halvotsp.deb")), kUpdateSucceeded);
  auto names = ListedNames();
  std::sort(names.begin(), names.end());
  // Comparing the whole sorted list also catches a duplicate, which a search for each name would
  // miss.
  EXPECT_EQ(names, (std::vector<std::string>{"HalvoTSP001.tsp", "HalvoTSP002.tsp", "Other.tsp"}));
}

struct FailureCase {
  const char* name;
  int expected;
  bool providersTouched;  // taken off the list (and put back)
};

// The cases share one fixture, so what one leaves in the registry, the provider list and the
// scratch root is the start of the next. offer-not-cleared comes last because its package really
// is installed, and the earlier cases check that none is.
TEST_F(UpdateProcedureTest, EveryFailureEndsWithItsResultAndTheProvidersListed) {
  const std::string good = Package("", true);
  const std::string refused = Package("exit 1", true);
  const std::string noClear = Package("", false);
  const std::vector<FailureCase> cases = {
      {"404", kUpdateInvalidUrl, false},          {"no-length", kUpdateDownloadError, false},
      {"bad-signature", kUpdateAborted, false},   {"no-signature", kUpdateAborted, false},
      {"host-not-allowed", kUpdateInvalidUrl, false}, {"plain-http", kUpdateInvalidUrl, false},
      {"install-fails", kUpdateAborted, true},    {"offer-not-cleared", kUpdateAborted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = c.name;
    std::map<std::string, std::string> files;
    std::string url = "/halvotsp.deb";
    std::string host = "127.0.0.1";
    // Apart from no-signature, these cases serve a good package with a valid signature, so the
    // refusal can only come from the missing length, the host or the scheme.
    if (n == "no-length" || n == "host-not-allowed" || n == "plain-http" || n == "no-signature") {
      files = {{"/halvotsp.deb", good}};
      if (n != "no-signature") files["/halvotsp.deb.sig"] = Signed(good, "package.key");
    } else if (n == "bad-signature") {
      files = {{"/halvotsp.deb", good}, {"/halvotsp.deb.sig", Signed(good, "other.key")}};
    } else if (n == "install-fails") {
      files = {{"/halvotsp.deb", refused}, {"/halvotsp.deb.sig", Signed(refused, "package.key")}};
    } else if (n == "offer-not-cleared") {
      files = {{"/halvotsp.deb", noClear}, {"/halvotsp.deb.sig", Signed(noClear, "package.key")}};
    } else {
      // The 404 case: the server has no files at all, and the path asked for does not exist.
      url = "/missing.deb";
    }
    if (n == "host-not-allowed") host = "localhost";
    StartServer(files, n == "no-length");
    std::string address = Url(url, host);
    if (n == "plain-http") address = "http" + address.substr(5);
    const auto idsBefore = ListedIds();
    UpdateDialogs dialogs(nullptr, nullptr);
    UpdateProcedure procedure(settings_, &dialogs);

    EXPECT_EQ(procedure.InstallUpdate(address), c.expected);

    const auto names = ListedNames();
    EXPECT_EQ(names.size(), 3u);
    if (c.providersTouched) {
      // The names are all back, so only new ids show that the providers were taken off before the
      // failure and restored after it.
      EXPECT_NE(ListedIds(), idsBefore);
    } else {
      EXPECT_EQ(ListedIds(), idsBefore);
      EXPECT_FALSE(Installed());
    }
    // Checked for this case alone among those that touch the providers: in offer-not-cleared dpkg
    // succeeds and the package stays installed although the run counts as aborted.
    if (n == "install-fails") {
      EXPECT_FALSE(Installed());
    }
    EXPECT_TRUE(NothingHalfInstalled()) << ReadFile(scratch_ + "/var/lib/dpkg/status");
    StopServer();
    if (n == "offer-not-cleared") SetDword("UpdateAvailable", 1);
  }
}

// A download folder given relative would land in whatever folder the program
// was started from: the run ends before anything is fetched or taken off the list.
TEST_F(UpdateProcedureTest, ARelativeDownloadFolderIsRefusedBeforeAnythingIsFetched) {
  const std::string deb = Package("", true);
  StartServer({{"/halvotsp.deb", deb}, {"/halvotsp.deb.sig", Signed(deb, "package.key")}});
  settings_.downloadDirectory = "halvo-update-relative";
  const auto idsBefore = ListedIds();
  UpdateDialogs dialogs(nullptr, nullptr);
  UpdateProcedure procedure(settings_, &dialogs);
  EXPECT_EQ(procedure.InstallUpdate(Url("/halvotsp.deb")), kUpdateAborted);
  // Not one request reached the server, so the folder is checked before the package or its
  // signature is asked for.
  EXPECT_TRUE(server_->Paths().empty());
  EXPECT_EQ(ListedIds(), idsBefore);
  EXPECT_FALSE(Installed());
  // The relative path is looked up from the test's own working folder, which is where a folder
  // made by mistake would appear.
  EXPECT_NE(access("halvo-update-relative", F_OK), 0);
}

// A correctly signed package is installed only when it is the version the
// server offered and newer than the installed one: an older package offered
// under a newer number, the installed version again, and an older one offered
// as itself are each refused before the providers are touched, with the
// status window and the event log saying why; the installed version stays.
TEST_F(UpdateProcedureTest, APackageNotNewerOrNotTheOfferedVersionIsRefused) {
  const std::string installed = Package("", true, "", "1.0.3");
  const std::string older = Package("", true, "", "1.0.0");
  const std::string newer = Package("", true, "", "1.0.4");
  StartServer({{"/installed.deb", installed}, {"/installed.deb.sig", Signed(installed, "package.key")},
               {"/older.deb", older}, {"/older.deb.sig", Signed(older, "package.key")},
               {"/newer.deb", newer}, {"/newer.deb.sig", Signed(newer, "package.key")}});
  // The offer has to name 1.0.3, or the first installation, the baseline for all the cases below,
  // would itself be refused.
  SetText("PluginVersion", "1.0.3");
  {
    UpdateDialogs dialogs(nullptr, nullptr);
    UpdateProcedure procedure(settings_, &dialogs);
    ASSERT_EQ(procedure.InstallUpdate(Url("/installed.deb")), kUpdateSucceeded);
  }
  // The offered version is compared before the installed one. Package 1.0.0 offered as 9.9.9 fails
  // both checks and is reported as not the offered version; offered as 1.0.0 it passes the first
  // and fails the second against the installed 1.0.3.
  const struct {
    const char* path;
    const char* offered;
    const char* status;
    const char* logged;
  } cases[] = {
      {"/older.deb", "9.9.9", "not the version the server offered", "holds halvo-update-test version 1.0.0, but the server offered version 9.9.9"},
      {"/newer.deb", "", "not the version the server offered", "the server offered version (none)"},
      // Newer than the installed one, but not what was offered.
      {"/newer.deb", "1.0.3", "not the version the server offered", "holds halvo-update-test version 1.0.4, but the server offered version 1.0.3"},
      {"/installed.deb", "1.0.3", "not newer than the installed one", "version 1.0.3 of halvo-update-test is not newer than the installed version 1.0.3"},
      {"/older.deb", "1.0.0", "not newer than the installed one", "version 1.0.0 of halvo-update-test is not newer than the installed version 1.0.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + std::string(" offered as ") + c.offered);
    SetDword("UpdateAvailable", 1);
    SetText("PluginVersion", c.offered);
    const auto idsBefore = ListedIds();
    // A new capture for each case, made before the run, so a message from an earlier case cannot
    // satisfy the check.
    halvo::ScopedEventLogCapture log;
    UpdateDialogs dialogs(nullptr, nullptr);
    UpdateProcedure procedure(settings_, &dialogs);
    EXPECT_EQ(procedure.InstallUpdate(Url(c.path)), kUpdateAborted);
    EXPECT_NE(dialogs.Status().find(c.status), std::string::npos) << dialogs.Status();
    bool logged = false;
    for (const auto& r : log.Records())
      for (const auto& text : r.strings) logged = logged || text.find(c.logged) != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(ListedIds(), idsBefore);
    EXPECT_NE(ReadFile(scratch_ + "/var/lib/dpkg/status").find("Version: 1.0.3"), std::string::npos);
    // A refused package is removed from the download folder too, not only an installed one.
    EXPECT_NE(access((settings_.downloadDirectory + "/halvotsp-update.deb").c_str(), F_OK), 0);
  }
  // The offered, newer version goes in.
  SetDword("UpdateAvailable", 1);
  SetText("PluginVersion", "1.0.4");
  UpdateDialogs dialogs(nullptr, nullptr);
  UpdateProcedure procedure(settings_, &dialogs);
  EXPECT_EQ(procedure.InstallUpdate(Url("/newer.deb")), kUpdateSucceeded);
  EXPECT_NE(ReadFile(scratch_ + "/var/lib/dpkg/status").find("Version: 1.0.4"), std::string::npos);
}

// When the installed version cannot be told (dpkg fails, or the root it is
// given holds no package database though dpkg calls the package "not
// installed" there) or the package's version cannot be read, the update is
// refused before the providers are touched, and the event log holds what
// dpkg or dpkg-deb said.
TEST_F(UpdateProcedureTest, AVersionThatCannotBeReadRefusesTheUpdateWithDpkgsOwnWords) {
  const std::string newer = Package("", true, "", "1.0.4");
  // Six characters and sixty more make 66, just over the limit of 64. Each of them is allowed in a
  // version, so dpkg-deb builds the package and only the length is wrong.
  const std::string longVersion = "1.0.4+" + std::string(60, 'x');
  const std::string tooLong = Package("", true, "", longVersion);
  // The underscore in 1.0.4_rc is not allowed in a version, and dpkg-deb would refuse to build the
  // package with its checks on.
  unchecked_ = true;
  const std::string odd = Package("", true, "", "1.0.4_rc");
  StartServer({{"/newer.deb", newer}, {"/newer.deb.sig", Signed(newer, "package.key")},
               {"/odd.deb", odd}, {"/odd.deb.sig", Signed(odd, "package.key")},
               {"/long.deb", tooLong}, {"/long.deb.sig", Signed(tooLong, "package.key")}});
  // A dpkg whose database is broken: --status fails, the rest works.
  const std::string tools = root_ + "/broken-dpkg";
  ASSERT_TRUE(halvo::MakeDirectories(tools));
  // The spaces around $* make the pattern match --status only as a whole argument, wherever it
  // stands. Any other call goes to the real dpkg with its arguments unchanged.
  WriteFile(tools + "/dpkg",
            "#!/bin/sh\ncase \" $* \" in *\" --status \"*) echo \"dpkg-query: error: parsing file "
            "'/var/lib/dpkg/status' near line 7: broken\" >&2; exit 2;; esac\nexec /usr/bin/dpkg \"$@\"\n",
            0755);
  ASSERT_EQ(symlink("/usr/bin/dpkg-deb", (tools + "/dpkg-deb").c_str()), 0);
  const std::string noSystem = root_ + "/no-system";
  ASSERT_TRUE(halvo::MakeDirectories(noSystem));
  const struct {
    const char* what;
    const char* path;
    std::string dpkg;
    std::string root;
    std::vector<std::string> logged;
  } cases[] = {
      {"a broken dpkg", "/newer.deb", tools + "/dpkg", scratch_,
       {"the installed version of halvo-update-test could not be read: " + tools + "/dpkg --root=" + scratch_,
        "--status halvo-update-test exited with code 2: dpkg-query: error: parsing file '/var/lib/dpkg/status' "
        "near line 7: broken"}},
      {"a root without a system", "/newer.deb", "/usr/bin/dpkg", noSystem,
       {"the installed version of halvo-update-test could not be read: /usr/bin/dpkg --root=" + noSystem,
        "found no package database (" + noSystem + "/var/lib/dpkg/status cannot be read): dpkg-query: package "
        "'halvo-update-test' is not installed"}},
      {"a version with a character dpkg refuses", "/odd.deb", "/usr/bin/dpkg", scratch_,
       {"/usr/bin/dpkg-deb --field", "Package Version exited with code 2: dpkg-deb: error: parsing file",
        "'Version' field value '1.0.4_rc': invalid character in version number"}},
      {"a version dpkg takes but the check refuses", "/long.deb", "/usr/bin/dpkg", scratch_,
       {"/usr/bin/dpkg-deb --field", "Package Version found a version that is empty, longer than 64 characters or "
        "holds a character other than letters, digits and . + ~ - :: Package: halvo-update-test | Version: " +
        longVersion}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetDword("UpdateAvailable", 1);
    SetText("PluginVersion", "1.0.4");
    // Works on a copy, so the tool and root of one case do not carry over to the next.
    UpdateSettings settings = settings_;
    settings.dpkg = c.dpkg;
    settings.dpkgOptions[0] = "--root=" + c.root;
    const auto idsBefore = ListedIds();
    halvo::ScopedEventLogCapture log;
    UpdateDialogs dialogs(nullptr, nullptr);
    UpdateProcedure procedure(settings, &dialogs);
    EXPECT_EQ(procedure.InstallUpdate(Url(c.path)), kUpdateAborted);
    EXPECT_EQ(dialogs.Status(), "Auto Update Operation Aborted, Please check Event Log for more details");
    std::string all;
    for (const auto& r : log.Records())
      for (const auto& text : r.strings) all += text + "\n";
    for (const auto& part : c.logged) EXPECT_NE(all.find(part), std::string::npos) << part << "\nin:\n" << all;
    // In the last case dpkg-deb itself succeeds and the check of its answer fails; a message
    // giving exit code 0 as the reason would mislead whoever reads the log.
    EXPECT_EQ(all.find("exit code 0"), std::string::npos) << all;
    EXPECT_EQ(ListedIds(), idsBefore);
    EXPECT_FALSE(Installed());
    EXPECT_NE(access((settings_.downloadDirectory + "/halvotsp-update.deb").c_str(), F_OK), 0);
  }
}

// A package announced larger than the limit is refused from its announced
// length, before any of it is written; the providers stay untouched.
TEST_F(UpdateProcedureTest, AnAnnouncedLengthOverTheLimitIsRefusedBeforeWriting) {
  // 256 * 1024 is 262144 bytes against a limit of 64 * 1024, or 65536. The content is no package,
  // but its signature is valid, so the refusal does not come from the signature.
  const std::string big(256 * 1024, 'x');
  StartServer({{"/big.deb", big}, {"/big.deb.sig", Signed(big, "package.key")}});
  settings_.maxPackageBytes = 64 * 1024;
  const auto idsBefore = ListedIds();
  halvo::ScopedEventLogCapture log;
  UpdateDialogs dialogs(nullptr, nullptr);
  UpdateProcedure procedure(settings_, &dialogs);
  // Too long a length ends as aborted, unlike a missing length, which gives kUpdateDownloadError.
  EXPECT_EQ(procedure.InstallUpdate(Url("/big.deb")), kUpdateAborted);
  bool logged = false;
  for (const auto& r : log.Records())
    for (const auto& text : r.strings)
      logged = logged || text.find("announced 262144 bytes, more than the limit of 65536 bytes; nothing was written") !=
                             std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(ListedIds(), idsBefore);
  EXPECT_EQ(dialogs.Status(), "HalvoTSP plugin download failed. Look for detailed errors in Application Event log");
}

// Under $HALVO_ROOT the update installs into the system below that root, as
// the upgrade tool removes from it: dpkg is given that root.
TEST_F(UpdateProcedureTest, DefaultSettingsInstallIntoTheSystemBelowTheRoot) {
  const UpdateSettings s = DefaultUpdateSettings("/usr");
  // The tool's path comes from the given prefix without the root in front, while the download
  // folder and dpkg's options below carry the root.
  EXPECT_EQ(s.bootreg, "/usr/bin/Bootreg");
  EXPECT_EQ(s.downloadDirectory, root_ + "/var/lib/halvo/update");
  const auto has = [&s](const std::string& option) {
    return std::find(s.dpkgOptions.begin(), s.dpkgOptions.end(), option) != s.dpkgOptions.end();
  };
  EXPECT_TRUE(has("--root=" + root_));
  EXPECT_TRUE(has("--force-script-chrootless"));
  EXPECT_TRUE(has("--log=" + root_ + "/var/log/dpkg.log"));
}

TEST_F(UpdateProcedureTest, OnlyHttpsHostsAreRead) {
  EXPECT_EQ(HttpsHost("https://updates.example:8443/a.deb"), "updates.example");
  EXPECT_EQ(HttpsHost("HTTPS://127.0.0.1/a"), "127.0.0.1");
  EXPECT_EQ(HttpsHost("https://[::1]:443/a"), "[::1]");
  // Before the @ stands user information, so the real host here is evil. The result is empty
  // instead of either name, and an empty result also stands for a scheme other than https and for
  // text that is no URL.
  EXPECT_EQ(HttpsHost("https://127.0.0.1@evil/a"), "");
  EXPECT_EQ(HttpsHost("http://127.0.0.1/a"), "");
  EXPECT_EQ(HttpsHost("Unknown"), "");
}

// Asked first: a No gives the cancelled result without any download; a Yes
// with no update location gives the invalid-URL result. Either way the
// offer is reset.
TEST_F(UpdateProcedureTest, TheQuestionDecides) {
  // Serves nothing: the server runs only so that its list of requests can show that neither answer
  // led to a download.
  StartServer({});
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    // Set again in each round, because the run before it has reset the offer to 0.
    SetDword("UpdateAvailable", 1);
    UpdateDialogs dialogs([yes](QuestionDialog& q) { yes ? q.PressOK() : q.PressCancel(); }, nullptr);
    UpdateProcedure procedure(settings_, &dialogs);
    procedure.RunUpdate("001", UpdateDecision::UpdateAfterAsking);
    EXPECT_EQ(procedure.LastResult(), yes ? kUpdateInvalidUrl : kUpdateCancelled);
    EXPECT_EQ(dialogs.LastResultText(), yes ? "Auto Update Operation Aborted, Due to invalid URL for Plugin HalvoTSP.exe"
                                            : "Auto Update Operation Cancelled");
    // 7 stands for a missing value, so a deleted UpdateAvailable fails the check instead of
    // passing as reset.
    EXPECT_EQ(halvo::updater::ReadDword(HKEY_USERS, kProviderKey, "UpdateAvailable").value_or(7), 0u);
  }
  EXPECT_TRUE(server_->Paths().empty());
  EXPECT_EQ(ListedNames().size(), 3u);
}

}  // namespace
