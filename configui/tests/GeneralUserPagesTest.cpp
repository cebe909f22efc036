// The sheet, the General page and the User page driven through the model.
#include <gtest/gtest.h>

#include "configui/MainProperty.h"
#include "configui/pages/CGeneralPage.h"
#include "configui/pages/CUserPage.h"
#include "configui/tests/PageTestSupport.h"

namespace {

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;

class GeneralUserTest : public halvo::testing::PageTest {};

// Each page gets a sheet of its own, so neither can lean on a title the other set. The instance
// number is padded to three digits: 7 gives 007.
TEST_F(GeneralUserTest, SheetTitleNamesTheInstance) {
  G g;
  Prepare(g, 7);
  MainProperty sheet("", nullptr, 0);
  CGeneralPage general;
  general.DisplayGetInfo(&sheet, g);
  EXPECT_EQ(sheet.Title(), "Halvo-IP PBX Service Provider : HalvoTSP007.tsp");
  CUserPage user;
  MainProperty alone("", nullptr, 0);
  user.DisplayGetInfo(&alone, g);
  EXPECT_EQ(alone.Title(), "Halvo-IP PBX Service Provider : HalvoTSP007.tsp");
}

// The pages are built before the record naming 0x407 is handed over, so the tab texts must follow
// the live table and not what a constructor saw. The file has no key for the User tab, which
// therefore keeps the built-in text that LoadStringsFile puts back first.
TEST_F(GeneralUserTest, TabTitlesFollowTheLoadedLanguage) {
  WriteStrings(0x407, "KEY_TAB_GENERAL_PAGE=Allgemein\r\nKEY_TITLE_CONFIG_TOOL=Anbieter\r\n");
  G g;
  Prepare(g, 2);
  halvo::settings::PutU16(g.MutableBytes(), G::kHalvoTSPConfigLang, 0x407);
  MainProperty sheet("", nullptr, 0);
  CGeneralPage general;
  CUserPage user;
  general.DisplayGetInfo(&sheet, g);
  sheet.AddPage(&general);
  sheet.AddPage(&user);
  EXPECT_EQ(sheet.TabText(0), "Allgemein");
  EXPECT_EQ(sheet.TabText(1), "User");
  EXPECT_EQ(sheet.Title(), "Anbieter : HalvoTSP002.tsp");
}

// Bit 31 of the stored word is the question before an update, the low bits are the policy. A
// policy above 2 counts as 0: 5 comes back as 0, and 0x8000000F as 0x80000000 with the question
// kept. Instance 1 may edit the policy, instance 2 may not.
TEST_F(GeneralUserTest, UpdatePolicyWord) {
  const struct {
    uint32_t instance, stored;
    bool editable;
    int shownPolicy;
    bool ask;
    uint32_t returned;
  } cases[] = {
      {1, 0x80000002, true, 2, true, 0x80000002}, {1, 5, true, 0, false, 0},
      {1, 1, true, 1, false, 1},                  {2, 0x80000001, false, 1, true, 0x80000001},
      {2, 0x8000000F, false, 0, true, 0x80000000},
  };
  for (const auto& c : cases) {
    G g;
    Prepare(g, c.instance);
    SetU32(g, G::kAutoUpdateSettings, c.stored);
    MainProperty sheet("", nullptr, 0);
    CGeneralPage page;
    page.DisplayGetInfo(&sheet, g);
    sheet.AddPage(&page);
    sheet.Start();
    EXPECT_EQ(page.Get(1093).visible, c.editable) << c.stored;
    EXPECT_FALSE(page.Get(1096).visible);
    EXPECT_EQ(page.IsChecked(1093 + c.shownPolicy), true) << c.stored;
    EXPECT_EQ(page.IsChecked(1089), c.ask) << c.stored;
    if (c.editable) {
      EXPECT_EQ(page.Get(1089).enabled, c.shownPolicy != 0);
    }
    sheet.PressOK();
    S s;
    page.RetrieveSetInfo(s);
    EXPECT_EQ(U32(s, S::kAutoUpdateSettings), c.returned) << c.stored;
  }
}

TEST_F(GeneralUserTest, NeverClearsAndDisablesAskBeforeUpdate) {
  G g;
  Prepare(g, 1);
  SetU32(g, G::kAutoUpdateSettings, 0x80000001);
  MainProperty sheet("", nullptr, 0);
  CGeneralPage page;
  page.DisplayGetInfo(&sheet, g);
  sheet.AddPage(&page);
  sheet.Start();
  EXPECT_EQ(sheet.ButtonText(halvo::ui::ID_APPLY_NOW), "Apply");
  EXPECT_EQ(page.GetText(1093), "Never AutoUpdate");
  page.Click(1093);
  EXPECT_FALSE(page.Get(1089).enabled);
  // 1095 makes the box usable again. The click on 1089 toggles it, so the final 0x80000002 also
  // proves that 1093 had cleared it: a box still checked would be unchecked here and give 2.
  page.Click(1095);
  page.Click(1089);
  sheet.PressOK();
  S s;
  page.RetrieveSetInfo(s);
  EXPECT_EQ(U32(s, S::kAutoUpdateSettings), 0x80000002u);
}

class UserPageTest : public halvo::testing::PageTest {
 protected:
  void Run(const std::function<void(CUserPage&, MainProperty&)>& act, S* s) {
    G g;
    Prepare(g, 1);
    halvo::settings::PutWide(g.MutableBytes(), G::kUserName, G::kUserNameSize, u"operator");
    MainProperty sheet("", nullptr, 0);
    CUserPage page;
    page.DisplayGetInfo(&sheet, g);
    sheet.AddPage(&page);
    sheet.Start();
    act(page, sheet);
    // A refused OK leaves the sheet running and s as it was constructed, so a test that expects a
    // password after Run fails when the page was not accepted.
    if (sheet.GetState() == MainProperty::State::Ok) page.RetrieveSetInfo(*s);
  }
};

// The zero flag, length and first byte show that the placeholder is not taken for a password,
// while the user name is returned even when unchanged. 1020 stays disabled until something is
// typed in 1019.
TEST_F(UserPageTest, AnUntouchedPasswordIsNotHandedBack) {
  S s;
  Run([](CUserPage& page, MainProperty& sheet) {
    EXPECT_EQ(page.GetText(1019), "**************");
    EXPECT_EQ(page.GetText(1020), "**************");
    EXPECT_FALSE(page.Get(1020).enabled);
    EXPECT_EQ(page.GetText(1018), "operator");
    sheet.PressOK();
    EXPECT_EQ(sheet.GetState(), MainProperty::State::Ok);
  }, &s);
  EXPECT_EQ(s.Bytes()[S::kPasswordChanged], 0);
  EXPECT_EQ(U32(s, S::kPasswordLength), 0u);
  EXPECT_EQ(s.Bytes()[S::kPassword], 0);
  EXPECT_EQ(halvo::settings::GetWide(s.Bytes(), S::kUserName, S::kUserNameSize), u"operator");
}

// Confirmation fails first against the placeholder still in 1020, then against a spelling that
// differs only in case; both times the sheet stays open.
TEST_F(UserPageTest, ANewPasswordMustBeConfirmed) {
  S s;
  Run([](CUserPage& page, MainProperty& sheet) {
    page.Type(1019, "n3w-secret");
    EXPECT_TRUE(page.Get(1020).enabled);
    sheet.PressOK();
    EXPECT_EQ(sheet.GetState(), MainProperty::State::Running);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Password was not confirmed. Be sure that the confirmation password "
                                                "exactly matches the new password"});
    EXPECT_TRUE(page.WholeTextSelected(1019));
    page.Type(1020, "N3W-secret");  // case counts
    sheet.PressOK();
    EXPECT_EQ(sheet.GetState(), MainProperty::State::Running);
    Boxes();
    page.Type(1020, "n3w-secret");
    sheet.PressOK();
  }, &s);
  EXPECT_EQ(s.Bytes()[S::kPasswordChanged], 1);
  EXPECT_EQ(U32(s, S::kPasswordLength), 10u);
  EXPECT_EQ(Str(s, S::kPassword, S::kPasswordSize), "n3w-secret");
}

TEST_F(UserPageTest, LengthCountsBytesAndFieldsAreBounded) {
  S s;
  const std::string umlauts = "p\xc3\xa4ss";  // four characters, five bytes
  Run([&](CUserPage& page, MainProperty& sheet) {
    page.Type(1018, std::string(200, 'u'));
    page.Type(1019, umlauts);
    page.Type(1020, umlauts);
    sheet.PressOK();
  }, &s);
  EXPECT_EQ(U32(s, S::kPasswordLength), 5u);
  EXPECT_EQ(halvo::settings::GetWide(s.Bytes(), S::kUserName, S::kUserNameSize), std::u16string(128, u'u'));
  S longest;
  Run([&](CUserPage& page, MainProperty& sheet) {
    // Typing 120 characters leaves the 95 the field takes, so a confirmation of exactly 95
    // matches. Without that limit OK would be refused and the length stay 0.
    page.Type(1019, std::string(120, 'p'));
    page.Type(1020, std::string(95, 'p'));
    sheet.PressOK();
  }, &longest);
  EXPECT_EQ(U32(longest, S::kPasswordLength), 95u);
}

// The field's limit counts characters, the record's counts bytes: 95 two-byte characters can be
// typed but need 190 bytes. Cutting them would store a password the person never chose.
TEST_F(UserPageTest, APasswordOfMoreBytesThanItsFieldIsRefusedNotCut) {
  S s;
  std::string wide;
  for (int i = 0; i < 95; ++i) wide += "\xc3\xa4";  // 95 characters, 190 bytes
  Run([&](CUserPage& page, MainProperty& sheet) {
    page.Type(1019, wide);
    page.Type(1020, wide);
    sheet.PressOK();
    EXPECT_EQ(sheet.GetState(), MainProperty::State::Running);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("at most 95 bytes"), std::string::npos) << boxes[0];
    EXPECT_TRUE(page.WholeTextSelected(1019));
    // 94 bytes end on a whole character; 95 would split the 48th.
    page.Type(1019, wide.substr(0, 94));  // 47 characters
    page.Type(1020, wide.substr(0, 94));
    sheet.PressOK();
  }, &s);
  EXPECT_EQ(U32(s, S::kPasswordLength), 94u);
}

TEST_F(GeneralUserTest, CopyTextToFieldCutsToTheFieldLessOne) {
  uint8_t record[300];
  // The filler reveals a write past the field: 127 letters fill bytes 10 to 136, the terminator
  // sits at 137, and 138 must keep 0xAA.
  std::memset(record, 0xAA, sizeof record);
  halvo::configui::CopyTextToField(std::string(128, 'a'), record, 10, 128);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 10)), std::string(127, 'a'));
  EXPECT_EQ(record[137], 0);
  EXPECT_EQ(record[138], 0xAA);
  // A character of two bytes is not cut in half.
  halvo::configui::CopyTextToField(std::string(126, 'a') + "\xc3\xa4", record, 10, 128);
  // The text needs 128 bytes and only 127 fit, so the last character goes as a whole. Byte 136
  // still held a letter from the first call, so the terminator there must be newly written.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 10)), std::string(126, 'a'));
}

}  // namespace
