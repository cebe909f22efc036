// Configure runs for an instance: what reaches the registry and the ini file.
#include "configapp/ConfigureSession.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "configapp/CHalvoConfigDlg.h"
#include "configapp/tests/ConfigTestSupport.h"
#include "credseal/KYVEncryption.h"
#include "provider/foundation/SettingsIniFile.h"

namespace {

using halvo::testing::InstanceKey;
using halvo::testing::kProviderKey;

class ConfigureSessionTest : public halvo::testing::ConfigTest {};

// Turns a stored password back into text for comparison. The plain text is read as a C string, so
// it is copied up to its first zero byte, and the copy must be made before FreeBuffer releases the
// buffer. A failure yields a marker text, so the caller's comparison fails with a readable
// message.
std::string Decrypt(const std::vector<uint8_t>& stored) {
  unsigned char* plain = nullptr;
  if (!KYVEncryption().DecryptText(stored.data(), stored.size(), &plain)) return "<not decryptable>";
  std::string text(reinterpret_cast<char*>(plain));
  KYVEncryption::FreeBuffer(plain);
  return text;
}

TEST_F(ConfigureSessionTest, TheInstanceListFollowsNumTSPs) {
  Install({1, 2, 3});
  CHalvoConfigDlg list;
  list.Start();
  const auto& items = list.Get(CHalvoConfigDlg::kList).items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, "HalvoTSP001.tsp");
  EXPECT_EQ(items[2].text, "HalvoTSP003.tsp");
  EXPECT_EQ(list.Get(CHalvoConfigDlg::kList).selected, 0);
  // Rows count from 0 and instances from 1: selecting row 1 must make TakeRequest return 2, which
  // is then the number the session is opened with.
  list.SelectItem(CHalvoConfigDlg::kList, 1);
  list.DoubleClick(CHalvoConfigDlg::kList);
  const int instance = list.TakeRequest();
  ASSERT_EQ(instance, 2);
  ConfigureSession session(instance);
  EXPECT_EQ(session.Sheet().Title(), "Halvo-IP PBX Service Provider : HalvoTSP002.tsp");
}

// Install is not called, so the provider key has no instance count at all. TakeRequest answers 0
// for "nothing requested", which cannot be confused with an instance because their numbers start
// at 1.
TEST_F(ConfigureSessionTest, AnEmptyListDisablesConfigure) {
  CHalvoConfigDlg list;
  list.Start();
  EXPECT_TRUE(list.Get(CHalvoConfigDlg::kList).items.empty());
  EXPECT_FALSE(list.Get(CHalvoConfigDlg::kConfigure).enabled);
  list.Click(CHalvoConfigDlg::kConfigure);
  EXPECT_EQ(list.TakeRequest(), 0);
}

TEST_F(ConfigureSessionTest, OkStoresEveryPageAndAnEncryptedPassword) {
  Install({4, 6});
  ConfigureSession session(1);
  ASSERT_FALSE(session.UserPageOnly());
  MainProperty& sheet = session.Sheet();
  // With write access the sheet has all eight pages and the User page is at index 1; without it
  // the User page stands alone at index 0, as the read-only tests below rely on.
  ASSERT_EQ(sheet.Pages().size(), 8u);
  ASSERT_TRUE(sheet.SelectPage(1));
  auto& user = *sheet.Pages()[1];
  user.Type(1018, "operator");
  // 79 characters are expected to take 96 stored bytes, and the 95 characters of the
  // longest-password test 112: 17 more than the text in both cases.
  const std::string password(79, 'w');
  user.Type(1019, password);
  user.Type(1020, password);
  ASSERT_TRUE(sheet.SelectPage(2));
  auto& parlow = *sheet.Pages()[2];
  parlow.Click(1049);
  parlow.Type(1029, "127.0.0.1");
  ASSERT_TRUE(sheet.SelectPage(4));
  sheet.Pages()[4]->Type(1001, "10");
  sheet.PressOK();
  // Pressing OK only moves the sheet to the Ok state. The values reach the registry in Finish,
  // which can still refuse them and set the sheet back to Running.
  ASSERT_EQ(sheet.GetState(), MainProperty::State::Ok);
  EXPECT_EQ(session.Finish(), ConfigureSession::Outcome::Stored) << session.Report();
  const std::string key = InstanceKey(1);
  EXPECT_EQ(Dword(key, "PrimaryParlowAddressType"), 2);
  EXPECT_EQ(String(key, "PrimaryParlowAddress"), "127.0.0.1");
  EXPECT_EQ(Dword(key, "UsingBinaryPassword"), 1);
  const std::vector<uint8_t> stored = Binary(key, "Password");
  EXPECT_EQ(stored.size(), 96u);
  EXPECT_EQ(Decrypt(stored), password);
  // The total counts every instance's own lines: 10 + 6.
  EXPECT_EQ(Dword(key, "Num Wave Devices"), 10);
  EXPECT_EQ(Dword(kProviderKey, "Num Wave Devices"), 16);
}

TEST_F(ConfigureSessionTest, TwoSheetsStoreOnlyTheirOwnChangesAndTheLaterOfTwoChangesOfOneSettingIsRefused) {
  Install({1});
  const std::string key = InstanceKey(1);
  auto typeOn = [](ConfigureSession& s, int page, int id, const std::string& text) {
    // SelectPage is called only when the page is not already the active one. If it fails, the
    // ASSERT leaves the lambda before anything is typed on a page that is not shown.
    ASSERT_TRUE(s.Sheet().ActiveIndex() == page || s.Sheet().SelectPage(page));
    s.Sheet().Pages()[static_cast<size_t>(page)]->Type(id, text);
  };
  {
    // Both sessions are opened before either stores, so B still holds the user name from before
    // A's change. B must write just its own heartbeat interval; writing back every field would
    // undo "alice".
    ConfigureSession a(1), b(1);
    typeOn(a, 1, 1018, "alice");
    typeOn(b, 6, 1023, "90");
    a.Sheet().PressOK();
    ASSERT_EQ(a.Finish(), ConfigureSession::Outcome::Stored) << a.Report();
    b.Sheet().PressOK();
    ASSERT_EQ(b.Finish(), ConfigureSession::Outcome::Stored) << b.Report();
  }
  EXPECT_EQ(Dword(key, "HeartBeatInterval"), 90);
  ConfigureSession check(1);
  ASSERT_TRUE(check.Sheet().SelectPage(1));
  EXPECT_EQ(check.Sheet().Pages()[1]->GetText(1018), "alice") << "B's store kept A's user name";

  // C carries one change that collides with D's and one that does not. D stores first, so C's user
  // name no longer rests on the stored value, and the refusal must also hold back the harmless
  // interval: it stays 90 and does not become 120.
  ConfigureSession c(1), d(1);
  typeOn(c, 1, 1018, "carol");
  typeOn(c, 6, 1023, "120");
  typeOn(d, 1, 1018, "dave");
  d.Sheet().PressOK();
  ASSERT_EQ(d.Finish(), ConfigureSession::Outcome::Stored) << d.Report();
  c.Sheet().PressOK();
  EXPECT_EQ(c.Finish(), ConfigureSession::Outcome::Refused);
  EXPECT_NE(c.Report().find("UserName was changed by someone else"), std::string::npos) << c.Report();
  EXPECT_EQ(c.Sheet().GetState(), MainProperty::State::Running) << "the sheet stays open";
  // C typed last on page 6, so finding page 1 active shows that the refusal itself moved the sheet
  // to the setting in question.
  EXPECT_EQ(c.Sheet().ActiveIndex(), 1) << "the refused setting's page is shown";
  EXPECT_TRUE(c.Sheet().Pages()[1]->WholeTextSelected(1018));
  EXPECT_EQ(c.Sheet().Pages()[1]->GetText(1018), "carol") << "the edits are kept";
  EXPECT_EQ(Dword(key, "HeartBeatInterval"), 90) << "nothing of the refused store was kept";
}

TEST_F(ConfigureSessionTest, ApplyStoresWithTheSheetOpenAndAMalformedValueIsRefusedOnIt) {
  Install({1});
  const std::string key = InstanceKey(1);
  ConfigureSession session(1);
  MainProperty& sheet = session.Sheet();
  ASSERT_TRUE(sheet.SelectPage(6));
  sheet.Pages()[6]->Type(1023, "75");
  EXPECT_EQ(session.Apply(), ConfigureSession::Outcome::Stored) << session.Report();
  EXPECT_EQ(sheet.GetState(), MainProperty::State::Running);
  EXPECT_EQ(Dword(key, "HeartBeatInterval"), 75);
  // What Apply stored is what the next store compares with: no refusal of its own change.
  sheet.Pages()[6]->Type(1023, "80");
  ASSERT_TRUE(sheet.SelectPage(5));
  // A relative trace path is refused. The interval 80 typed before it is valid, yet it must not be
  // stored either, so the registry keeps the 75 that Apply wrote.
  sheet.Pages()[5]->Type(1037, "relative/trace");
  sheet.PressOK();
  EXPECT_EQ(session.Finish(), ConfigureSession::Outcome::Refused);
  EXPECT_NE(session.Report().find("TraceFilePath"), std::string::npos) << session.Report();
  EXPECT_EQ(sheet.GetState(), MainProperty::State::Running);
  EXPECT_EQ(Dword(key, "HeartBeatInterval"), 75);
  sheet.Pages()[5]->Type(1037, "/var/tmp/trace");
  // The same session can be finished again after a refusal. Once the path is absolute, the
  // interval 80 still waiting on page 6 is stored together with it.
  sheet.PressOK();
  EXPECT_EQ(session.Finish(), ConfigureSession::Outcome::Stored) << session.Report();
  EXPECT_EQ(Dword(key, "HeartBeatInterval"), 80);
  EXPECT_EQ(String(key, "TraceFilePath"), "/var/tmp/trace");
}

TEST_F(ConfigureSessionTest, TheLongestPasswordFillsBothPasswordFields) {
  Install({1});
  ConfigureSession session(1);
  MainProperty& sheet = session.Sheet();
  sheet.SelectPage(1);
  // The name given to this test makes 95 characters the longest password; typing it into both
  // fields and decrypting the result shows that neither the fields nor the store cut it.
  const std::string password(95, 'L');
  sheet.Pages()[1]->Type(1019, password);
  sheet.Pages()[1]->Type(1020, password);
  sheet.PressOK();
  ASSERT_EQ(session.Finish(), ConfigureSession::Outcome::Stored) << session.Report();
  const std::vector<uint8_t> stored = Binary(InstanceKey(1), "Password");
  EXPECT_EQ(stored.size(), 112u);
  EXPECT_EQ(Decrypt(stored), password);
}

TEST_F(ConfigureSessionTest, AnUnchangedPasswordIsNotEncryptedAgain) {
  Install({1});
  {
    ConfigureSession first(1);
    first.Sheet().SelectPage(1);
    first.Sheet().Pages()[1]->Type(1019, "secret-1");
    first.Sheet().Pages()[1]->Type(1020, "secret-1");
    first.Sheet().PressOK();
    ASSERT_EQ(first.Finish(), ConfigureSession::Outcome::Stored);
  }
  // The raw bytes are kept for comparison, because the decrypted text would be the same whether or
  // not the password had been encrypted again.
  const std::vector<uint8_t> before = Binary(InstanceKey(1), "Password");
  ConfigureSession second(1);
  second.Sheet().SelectPage(1);
  second.Sheet().Pages()[1]->Type(1018, "renamed");
  second.Sheet().PressOK();
  ASSERT_EQ(second.Finish(), ConfigureSession::Outcome::Stored);
  EXPECT_EQ(Binary(InstanceKey(1), "Password"), before);
}

TEST_F(ConfigureSessionTest, CancelWritesNothing) {
  Install({2});
  // Puts a user name in the ini file without a password, so that the end of the test can tell an
  // untouched file from one the cancelled session rewrote.
  halvo::settings::WriteIniContent("001", u"inifile", nullptr, 0);
  std::string before;
  ASSERT_EQ(std::system(("cp " + root_ + "/var/lib/halvo/registry.db " + root_ + "/before.db").c_str()), 0);
  {
    ConfigureSession session(1);
    session.Sheet().SelectPage(2);
    session.Sheet().Pages()[2]->Click(1050);
    session.Sheet().Pages()[2]->Type(1030, "cti.example");
    session.Sheet().PressCancel();
    EXPECT_EQ(session.Finish(), ConfigureSession::Outcome::Cancelled);
  }
  // Install does not write this value, so -1 means that the click on page 2 left no trace in the
  // registry.
  EXPECT_EQ(Dword(InstanceKey(1), "PrimaryParlowAddressType"), -1);
  halvo::settings::IniContent ini;
  halvo::settings::ReadIniContent("001", &ini);
  EXPECT_TRUE(ini.userFound);
  EXPECT_EQ(ini.userName, u"inifile");
}

TEST_F(ConfigureSessionTest, WithoutWriteAccessOnlyTheIniFileIsWritten) {
  Install({2});
  // The variable is set before the connections are released, and both come before the session is
  // opened, so that no connection from before the change is used on. The same pair, in the same
  // order, restores write access before the registry is read back.
  setenv("HALVO_REGISTRY_READONLY", "1", 1);
  halvo::ReleaseRegistryConnections();
  {
    ConfigureSession session(1);
    ASSERT_TRUE(session.UserPageOnly());
    ASSERT_EQ(session.Sheet().Pages().size(), 1u);
    // The only page is at index 0 here, but its controls keep the ids 1018 to 1020 that they have
    // on the full sheet.
    auto& user = *session.Sheet().Pages()[0];
    user.Type(1018, "plainuser");
    user.Type(1019, "pw-in-ini");
    user.Type(1020, "pw-in-ini");
    session.Sheet().PressOK();
    EXPECT_EQ(session.Finish(), ConfigureSession::Outcome::StoredUserOnly) << session.Report();
  }
  unsetenv("HALVO_REGISTRY_READONLY");
  halvo::ReleaseRegistryConnections();
  halvo::settings::IniContent ini;
  halvo::settings::ReadIniContent("001", &ini);
  EXPECT_EQ(ini.userName, u"plainuser");
  ASSERT_TRUE(ini.passwordFound);
  // The ini file holds the encrypted bytes with an explicit length, so the vector is built from
  // that length and not by looking for a zero byte.
  EXPECT_EQ(Decrypt(std::vector<uint8_t>(ini.password, ini.password + ini.passwordLength)), "pw-in-ini");
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/var/lib/halvo/HalvoTSP/HalvoTSP001.ini").c_str(), &st), 0);
  // The mask drops the file type bits. What is left must be read and write for the owner and
  // nothing for group or others, since the file holds a password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(String(InstanceKey(1), "UserName"), "<missing>");
}

TEST_F(ConfigureSessionTest, WithoutWriteAccessAStoreThatFailsIsReportedAndKeepsTheOldIniFile) {
  Install({1});
  ASSERT_TRUE(halvo::settings::WriteIniContent("001", u"old", nullptr, 0));
  const std::string path = root_ + "/var/lib/halvo/HalvoTSP/HalvoTSP001.ini";
  // In a child that may write no byte to any file, as a full disk would refuse.
  EXPECT_EQ(halvo::testing::RunInChild([] {
              setenv("HALVO_REGISTRY_READONLY", "1", 1);
              halvo::ReleaseRegistryConnections();
              ConfigureSession session(1);
              if (!session.UserPageOnly()) return 1;
              session.Sheet().Pages()[0]->Type(1018, "new");
              session.Sheet().PressOK();
              // By default a write past the limit ends the process with SIGXFSZ. With the signal
              // ignored the write fails with an error instead, which is the case Finish has to
              // report.
              signal(SIGXFSZ, SIG_IGN);
              // The limit comes last, after the session is opened and edited, so that the store in
              // Finish is what runs into it.
              const rlimit none{0, 0};
              if (setrlimit(RLIMIT_FSIZE, &none) != 0) return 2;
              if (session.Finish() != ConfigureSession::Outcome::NotStored) return 3;
              return session.Report().rfind("Nothing was stored", 0) == 0 ? 0 : 4;
            }),
            0)
      << "1 not the user page alone, 2 no file size limit, 3 a failed store reported as stored, 4 its report";
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole file is compared, not just the name: a store that emptied or shortened the old file
  // before its own write failed would show here.
  EXPECT_EQ(text, "USERID001=old\n") << "the old user name is kept whole";
}

}  // namespace
