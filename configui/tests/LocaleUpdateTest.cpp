// The Language page against a local HTTPS server with a certificate made by
// openssl for this run: the language list, the version file, and the locale
// kit started (through a recorded start) only when its signature checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "configui/pages/CLanguagePage.h"
#include "configui/tests/PageTestSupport.h"
#include "platform/eventlog/EventLog.h"
#include "platform/http/testing/LoopbackHttpsServer.h"

namespace {

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;

// A loopback address of its own for each test process: the update port is fixed.
std::string PickLoopbackAddress() {
  std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  return "127." + std::to_string(10 + random() % 200) + "." + std::to_string(random() % 250) + "." +
         std::to_string(1 + random() % 250);
}

// Gives each test fresh certificates, a server that is not yet started, and a page. Show equips
// that page with a runner that only records; tests that run a kit for real use PrepareRealKit with
// a RealKitUpdate instead.
class LocaleUpdateTest : public halvo::testing::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // The address comes before the certificates because the server's is made for it. Of the two
    // further keys, the pages pin kit, and other serves for a signature that must not pass.
    address_ = PickLoopbackAddress();
    pki_ = root_ + "/pki";
    ASSERT_TRUE(halvo::MakeDirectories(pki_));
    std::string error;
    ASSERT_TRUE(halvo::testing::MakeTestPki(pki_, address_, {"kit", "other"}, &error)) << error;
    server_ = std::make_unique<halvo::testing::LoopbackHttpsServer>(pki_ + "/server.pem", pki_ + "/server.key");
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed, and server_ may then still be null;
    // StopServer allows for that.
    StopServer();
    PageTest::TearDown();
  }

  // Serves the files under the update port; every request path is recorded.
  void StartServer(std::map<std::string, std::string> files) {
    ASSERT_TRUE(server_->Start(address_, CLanguagePage::kUpdatePort, std::move(files)));
  }
  void StopServer() {
    if (server_) server_->Stop();
  }
  std::string Signed(const std::string& kit, const std::string& key) {
    return halvo::testing::SignWithOpenssl(pki_ + "/" + key, kit, root_ + "/kit.bin");
  }

  // A Language page shown for the install folder, trusting the test's server.
  void Show(const std::string& tftp, const std::string& localeId = "id-1", const std::string& version = "1.10",
            bool pinKey = true) {
    Prepare(g_);
    SetText(g_, G::kTFTPServerIP, 128, tftp);
    SetText(g_, G::kCheckSumValue, 40, localeId);
    SetText(g_, G::kLocaleVersion, 20, version);
    page_.DisplayGetInfo(&sheet_, g_);
    page_.SetUpdateTrust({pki_ + "/server.pem", pinKey ? pki_ + "/kit.pub" : ""});
    // The kit's bytes are read during the call because the page deletes the file after the start;
    // a test could not read them later.
    page_.SetProgramRunner([this](const std::string& dir, const std::string& program) {
      started_.push_back(dir + " | " + program);
      std::ifstream in(program, std::ios::binary);
      startedContent_.assign(std::istreambuf_iterator<char>(in), {});
      return halvo::ProgramEnd::Exited(0);
    });
    sheet_.AddPage(&page_);
    sheet_.Start();
  }
  void Update() {
    // The click returns once the update has ended, so a test can read messages, events and
    // requests right after it.
    page_.Click(1132);
  }
  // g_ for a page of the test's own that runs the kit for real.
  void PrepareRealKit() {
    Prepare(g_);
    SetText(g_, G::kTFTPServerIP, 128, address_);
    SetText(g_, G::kCheckSumValue, 40, "id-1");
    SetText(g_, G::kLocaleVersion, 20, "1.10");
  }

  // Serves a kit that fails and runs it for real through a page of its own;
  // checks what the person is told and that the locale recorded stays the
  // one installed, and returns the event log's report.
  std::string ReportOfAFailedKit(const std::string& kit);

  std::string address_, pki_;
  std::unique_ptr<halvo::testing::LoopbackHttpsServer> server_;
  G g_;
  MainProperty sheet_{"", nullptr, 0};
  CLanguagePage page_;
  std::vector<std::string> started_;
  std::string startedContent_;
  halvo::ScopedEventLogCapture events_;
};

// Of the seven resource folders, zzzz is no hexadecimal id and gets no entry, nor does Other,
// which lacks the ResourceDir ending. 0414 and 0814 share one name, so entries are told apart by
// their data, the language id. The list is sorted by name.
TEST_F(LocaleUpdateTest, ListsTheLanguageFolders) {
  for (const char* folder : {"0009", "0804", "0404", "0414", "0814", "0407", "zzzz"}) {
    ASSERT_TRUE(halvo::MakeDirectories(install_ + "/Resources/" + folder + "ResourceDir"));
  }
  ASSERT_TRUE(halvo::MakeDirectories(install_ + "/Resources/Other"));
  Show("");
  const auto& list = page_.Get(1087);
  std::vector<std::string> names;
  for (const auto& item : list.items) names.push_back(item.text);
  EXPECT_EQ(names, (std::vector<std::string>{"Chinese-Simplified", "Chinese-Traditional", "English", "German",
                                             "Norwegian", "Norwegian"}));
  ASSERT_GE(list.selected, 0);
  EXPECT_EQ(list.items[static_cast<size_t>(list.selected)].data, 9);
}

// WriteStrings creates the only language folder, hence the single entry at index 0. The new texts
// show as soon as 12321 is clicked, before OK; the record gets the id afterwards.
TEST_F(LocaleUpdateTest, ChangingTheLanguageRetitlesTheSheet) {
  WriteStrings(0x407, "KEY_TITLE_CONFIG_TOOL=Anbieter\nKEY_TAB_GENERAL_PAGE=Allgemein\nKEY_LABEL_OK=Gut\n");
  Show("");
  const auto& list = page_.Get(1087);
  ASSERT_EQ(list.items.size(), 1u);
  page_.SelectItem(1087, 0);
  page_.Click(12321);
  EXPECT_EQ(CurrentLanguageId, 0x407);
  EXPECT_EQ(sheet_.Title(), "Anbieter");
  // Tabs are named by position: the first is the General page's slot.
  EXPECT_EQ(sheet_.TabText(0), "Allgemein");
  EXPECT_EQ(sheet_.ButtonText(halvo::ui::IDOK), "Gut");
  sheet_.PressOK();
  S s;
  page_.RetrieveSetInfo(s);
  EXPECT_EQ(halvo::settings::GetU16(s.Bytes(), S::kHalvoTSPConfigLang), 0x407);
}

// No server is started, so both refusals come from the page's own checks: first an empty address,
// then one whose last part, 300, is above 255. The bad address also keeps the page from being
// left.
TEST_F(LocaleUpdateTest, AddressChecksBeforeAnyRequest) {
  Show("");
  Update();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Please enter a TFTP server IP address"});
  page_.Type(1119, "10.0.0.300");
  Update();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Invalid format for IP address."});
  EXPECT_TRUE(page_.WholeTextSelected(1119));
  EXPECT_FALSE(page_.OnKillActive());
}

// A server without files answers 404, a stopped one does not answer: each gives its own message
// and one event.
TEST_F(LocaleUpdateTest, NotFoundAndUnreachable) {
  StartServer({});
  Show(address_);
  EXPECT_EQ(page_.GetUrl("langkitchecksum"), "https://" + address_ + ":6970/langkitchecksum");
  Update();
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Locale update error: \nFile not found. \nPlease check the TFTP server IP address"});
  ASSERT_EQ(events_.Count(), 1u);
  EXPECT_EQ(events_.Records()[0].eventId, 0xC0000003u);
  EXPECT_NE(events_.Records()[0].strings[0].find("StatusCode = 404"), std::string::npos);
  StopServer();
  events_.Clear();
  Update();
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Locale update failed.\nNetwork connection is down or Invalid TFTP server IP Address"});
  EXPECT_EQ(events_.Count(), 1u);
}

// The server has an update to offer and the kit's key is pinned, so only the certificate stands in
// the way. The person sees the same message as for a server that cannot be reached.
TEST_F(LocaleUpdateTest, AnUntrustedServerIsNotAsked) {
  StartServer({{"/langkitchecksum", "id-2\n9\n"}});
  Show(address_);
  page_.SetUpdateTrust({"", pki_ + "/kit.pub"});  // the system's authorities do not know the test's certificate
  Update();
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Locale update failed.\nNetwork connection is down or Invalid TFTP server IP Address"});
  EXPECT_TRUE(started_.empty());
}

// The version file holds the locale id in its first line and the version in its second. The id
// decides: id-1 is already installed, so 99 against 1.10 brings no update.
TEST_F(LocaleUpdateTest, TheSameLocaleIdMeansNoUpdate) {
  StartServer({{"/langkitchecksum", "id-1\n99\n"}});
  Show(address_);
  Update();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"No Locale Updates Available"});
  EXPECT_EQ(page_.LocaleVersion(), "1.10");
  struct stat st {};
  EXPECT_NE(stat((install_ + "/langkitchecksum").c_str(), &st), 0) << "the version file is deleted";
}

// The CR LF ends must not stay on the id or the version, or the exact matches below would fail.
// 1.5 replaces 1.10 because the id differs.
TEST_F(LocaleUpdateTest, ANewerKitWithAGoodSignatureIsStarted) {
  const std::string kit = "#!/bin/sh\nexit 0\n";
  StartServer({{"/langkitchecksum", "id-2\r\n1.5\r\n"}, {"/langkit.exe", kit}, {"/langkit.exe.sig", Signed(kit, "kit.key")}});
  Show(address_);
  Update();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Locales files were updated successfully"});
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], install_ + " | " + install_ + "/langkit.exe");
  EXPECT_EQ(startedContent_, kit);
  EXPECT_EQ(server_->Paths(), (std::vector<std::string>{"/langkitchecksum", "/langkit.exe", "/langkit.exe.sig"}));
  sheet_.PressOK();
  S s;
  page_.RetrieveSetInfo(s);
  EXPECT_EQ(Str(s, S::kCheckSumValue, 40), "id-2");
  EXPECT_EQ(Str(s, S::kLocaleVersion, 20), "1.5");
  struct stat st {};
  EXPECT_NE(stat((install_ + "/langkit.exe").c_str(), &st), 0) << "the installer is deleted after its start";
}

// Each case breaks one link: the signing key, the kit's bytes, the signature file or the pinned
// key. In the last the signature is good, yet with no key to check it against the kit must not
// start either.
TEST_F(LocaleUpdateTest, AKitWithABadOrMissingSignatureIsNeverStarted) {
  const std::string kit = "#!/bin/sh\nexit 0\n";
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    bool pinKey;
  } cases[] = {
      {"signed by another key", {{"/langkitchecksum", "id-2\n2\n"}, {"/langkit.exe", kit}, {"/langkit.exe.sig", Signed(kit, "other.key")}}, true},
      {"kit changed after signing", {{"/langkitchecksum", "id-2\n2\n"}, {"/langkit.exe", kit + "#"}, {"/langkit.exe.sig", Signed(kit, "kit.key")}}, true},
      {"no signature", {{"/langkitchecksum", "id-2\n2\n"}, {"/langkit.exe", kit}}, true},
      {"no pinned key", {{"/langkitchecksum", "id-2\n2\n"}, {"/langkit.exe", kit}, {"/langkit.exe.sig", Signed(kit, "kit.key")}}, false},
  };
  for (const auto& c : cases) {
    StartServer(c.files);
    CLanguagePage page;
    MainProperty sheet("", nullptr, 0);
    Prepare(g_);
    SetText(g_, G::kTFTPServerIP, 128, address_);
    SetText(g_, G::kCheckSumValue, 40, "id-1");
    page.DisplayGetInfo(&sheet, g_);
    page.SetUpdateTrust({pki_ + "/server.pem", c.pinKey ? pki_ + "/kit.pub" : ""});
    bool started = false;
    page.SetProgramRunner([&](const std::string&, const std::string&) {
      started = true;
      return halvo::ProgramEnd::Exited(0);
    });
    sheet.AddPage(&page);
    sheet.Start();
    page.Click(1132);
    EXPECT_FALSE(started) << c.what;
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    // A signature that is not served ends the download with File not found; one that is served but
    // cannot be confirmed is reported as Could not extract.
    EXPECT_NE(boxes[0].find(c.files.count("/langkit.exe.sig") ? "Could not extract" : "File not found"),
              std::string::npos)
        << c.what << ": " << boxes[0];
    struct stat st {};
    EXPECT_NE(stat((install_ + "/langkit.exe").c_str(), &st), 0) << c.what;
    StopServer();
  }
}

// A page of its own for one update, run with the kit run for real.
class RealKitUpdate {
 public:
  // g: prepared for the install folder, naming the server and the locale installed.
  RealKitUpdate(const G& g, const std::string& pki) {
    // No runner is set, so the page starts the kit itself. The whole update runs inside this
    // constructor, and its result can be read as soon as the object exists.
    page_.DisplayGetInfo(&sheet_, g);
    page_.SetUpdateTrust({pki + "/server.pem", pki + "/kit.pub"});
    sheet_.AddPage(&page_);
    sheet_.Start();
    page_.Click(1132);
  }
  CLanguagePage& Page() { return page_; }

 private:
  MainProperty sheet_{"", nullptr, 0};
  CLanguagePage page_;
};

// The script sleeps 10 ms before it writes, which gives a deletion that comes too early time to do
// harm. It writes to $PWD, so the log turns up in install_ only if the kit ran there.
TEST_F(LocaleUpdateTest, AKitThatIsAScriptRunsToItsEndEveryTimeBeforeItsFileGoes) {
  // The interpreter opens the script after it started: the file must still be there.
  const std::string kit = "#!/bin/sh\nsleep 0.01\necho ran >> \"$PWD/ran.log\"\nexit 0\n";
  StartServer({{"/langkitchecksum", "id-2\n1.5\n"}, {"/langkit.exe", kit}, {"/langkit.exe.sig", Signed(kit, "kit.key")}});
  // Repeated because a race between deletion and interpreter may show only in some runs.
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    PrepareRealKit();
    // The page is new each time and is told that id-1 is installed, so id-2 counts as an update in
    // every run.
    RealKitUpdate update(g_, pki_);
    ASSERT_EQ(Boxes(), std::vector<std::string>{"Locales files were updated successfully"}) << "run " << i;
    EXPECT_EQ(update.Page().LocaleId(), "id-2");
    struct stat st {};
    ASSERT_NE(stat((install_ + "/langkit.exe").c_str(), &st), 0) << "the kit is deleted once it ended";
  }
  std::ifstream log(install_ + "/ran.log");
  int ran = 0;
  for (std::string line; std::getline(log, line);) ran += line == "ran" ? 1 : 0;
  EXPECT_EQ(ran, kRuns) << "every kit ran to its end, in the install folder";
}

// The kit is signed with the pinned key, so the failure comes from running it. The checks are
// EXPECTs because ASSERT needs a function returning void; boxes and events are therefore tested
// for being empty before they are indexed.
std::string LocaleUpdateTest::ReportOfAFailedKit(const std::string& kit) {
  StartServer({{"/langkitchecksum", "id-2\n1.5\n"}, {"/langkit.exe", kit}, {"/langkit.exe.sig", Signed(kit, "kit.key")}});
  events_.Clear();
  PrepareRealKit();
  RealKitUpdate update(g_, pki_);
  const std::vector<std::string> boxes = Boxes();
  EXPECT_EQ(boxes.size(), 1u);
  if (!boxes.empty()) {
    EXPECT_NE(boxes[0].find("Could not extract the locale files"), std::string::npos) << boxes[0];
  }
  // Were id-2 recorded now, the next update would find nothing new and the failed kit would not be
  // tried again.
  EXPECT_EQ(update.Page().LocaleId(), "id-1") << "the locale recorded stays the one installed";
  EXPECT_EQ(update.Page().LocaleVersion(), "1.10");
  struct stat st {};
  EXPECT_NE(stat((install_ + "/langkit.exe").c_str(), &st), 0) << "the kit is deleted once it ended";
  EXPECT_EQ(events_.Count(), 1u);
  return events_.Count() > 0 ? events_.Records()[0].strings[0] : std::string();
}

TEST_F(LocaleUpdateTest, AKitThatExitsWithAnErrorIsReportedAsFailedWithItsStatus) {
  const std::string text = ReportOfAFailedKit("#!/bin/sh\nexit 3\n");
  EXPECT_NE(text.find("failed with 0x00000003"), std::string::npos) << text;
  EXPECT_NE(text.find("exited with status 3"), std::string::npos) << text;
}

// $$ is the shell's own process id, so the script ends itself, and SIGKILL cannot be caught. 128 +
// 9 = 137, which is 0x89.
TEST_F(LocaleUpdateTest, AKitEndedByASignalIsReportedWithTheSignalsName) {
  const std::string text = ReportOfAFailedKit("#!/bin/sh\nkill -KILL $$\n");
  EXPECT_NE(text.find("failed with 0x00000089"), std::string::npos) << "128 + 9, as a shell tells it: " << text;
  EXPECT_NE(text.find("ended by signal 9 (SIGKILL"), std::string::npos) << text;
}

}  // namespace
