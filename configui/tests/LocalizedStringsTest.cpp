// Strings files made with iconv, read by the rules of the live text table.
#include <gtest/gtest.h>

#include "configui/strings/LocalizedStrings.h"
#include "configui/tests/PageTestSupport.h"

namespace {

using halvo::configui::Text;

// Points the loader at the test's own install folder, so that LoadStringsFile reads what
// WriteStrings has just written.
class StringsTest : public halvo::testing::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Must follow PageTest::SetUp, which fills install_ and sets InstallPath to an empty string.
    InstallPath = halvo::Utf8ToUtf16(install_);
  }
};

// Keys are matched with their case, and an unknown or empty key gives -1, which cannot be taken
// for slot 0. Slot 97 reads as an empty text.
TEST_F(StringsTest, TheTableHasItsKeysAndBuiltInTexts) {
  EXPECT_EQ(FindStringKey(u"KEY_TITLE_CONFIG_TOOL"), 0);
  EXPECT_EQ(FindStringKey(u"KEY_LABLE_NEVER_UPDATE"), 65);
  EXPECT_EQ(FindStringKey(u"KEY_ERR_INVALID_IPv6_ADDR_FORMAT"), 96);
  EXPECT_EQ(FindStringKey(u"key_label_ok"), -1);
  EXPECT_EQ(FindStringKey(u""), -1);
  EXPECT_EQ(Text(0), "Halvo-IP PBX Service Provider");
  EXPECT_EQ(Text(92), "Locale update error: \nFile not found. \nPlease check the TFTP server IP address");
  EXPECT_EQ(Text(97), "");
}

TEST_F(StringsTest, ParserRules) {
  const struct {
    const char* what;
    std::string file;
    int slot;
    std::string expected;
  } cases[] = {
      {"CR LF lines", "KEY_TAB_GENERAL_PAGE=Allgemein\r\nKEY_LABEL_OK=OK\r\n", 1, "Allgemein"},
      {"LF lines", "KEY_LABEL_APPLY=Anwenden\nKEY_LABEL_OK=Gut\n", 56, "Anwenden"},
      {"blanks around = belong to the key", "KEY_LABEL_OK = Gut\r\n", 54, "OK"},
      {"further = belong to the value", "KEY_INF_UPDATED=a=b\r\n", 88, "a=b"},
      {"last line without a line end", "KEY_LABEL_CANCEL=x\nKEY_LABEL_OK=Fin", 54, "Fin"},
      {"the later line wins", "KEY_LABEL_OK=A\nKEY_LABEL_OK=B\n", 54, "B"},
      {"a line without = is skipped", "KEY_LABEL_OK\nKEY_LABEL_CANCEL=Nein\n", 55, "Nein"},
      {"unknown keys are skipped", "NO_SUCH_KEY=x\n", 54, "OK"},
      {"non-ASCII values", "KEY_TAB_USER_PAGE=Benutzer \xc3\xa4\xe2\x82\xac\n", 6, "Benutzer \xc3\xa4\xe2\x82\xac"},
      {"an empty value", "KEY_LABEL_OK=\n", 54, ""},
  };
  // The rows share one table with no reset between them. The second row loads "Gut" into slot 54
  // and the third expects "OK" there again, so a load has to start from the built-in texts and not
  // from the previous file.
  for (const auto& c : cases) {
    WriteStrings(0x407, c.file);
    LoadStringsFile(0x407);
    EXPECT_EQ(Text(c.slot), c.expected) << c.what;
  }
  // Only what a file names changes.
  WriteStrings(0x407, "KEY_TAB_GENERAL_PAGE=Allgemein\r\nKEY_LABEL_OK=OK\r\n");
  LoadStringsFile(0x407);
  // Slots 1 and 54 are the two the file names. The loop starts behind the first and skips the
  // second.
  for (int slot = 2; slot < 100; ++slot) {
    if (slot != 54) {
      EXPECT_EQ(Text(slot), halvo::Utf16ToUtf8(DefaultStringTable[slot])) << slot;
    }
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(StringsTest, AByteOrderMarkSpoilsTheFirstKeyOnly) {
  // The three bytes become the single unit U+FEFF in UTF-16LE. It sticks to the first key, which
  // then matches no entry, so slot 54 keeps its built-in text.
  WriteStrings(0x407, "\xef\xbb\xbfKEY_LABEL_OK=Gut\nKEY_LABEL_CANCEL=Nein\n");
  LoadStringsFile(0x407);
  EXPECT_EQ(Text(54), "OK");
  EXPECT_EQ(Text(55), "Nein");
}

TEST_F(StringsTest, UnitFFFFEndsTheFile) {
  // EF BF BF is U+FFFF in UTF-8. Reading stops there, so the line behind it has no effect.
  WriteStrings(0x407, "KEY_LABEL_OK=Gut\n\xef\xbf\xbf" "KEY_LABEL_CANCEL=Nein\n");
  LoadStringsFile(0x407);
  EXPECT_EQ(Text(54), "Gut");
  EXPECT_EQ(Text(55), "Cancel");
}

TEST_F(StringsTest, OverLongKeysAndValuesStayInTheirSlot) {
  // A long value is cut to 1023 units. The rest of an over-long line must be consumed too, or the
  // Cancel line after it would not be read as a line of its own.
  WriteStrings(0x407, "KEY_LABEL_OK=" + std::string(3000, 'v') + "\n" + std::string(3000, 'k') + "=x\nKEY_LABEL_CANCEL=c\n");
  LoadStringsFile(0x407);
  EXPECT_EQ(Text(54), std::string(1023, 'v'));
  EXPECT_EQ(Text(55), "c");
}

TEST_F(StringsTest, AMissingLanguageFallsBackToUsEnglishOnce) {
  // Language 9 gets a file and 0x40c does not, so the text "Okay" proves that the fallback loads
  // the file and not just the built-in table.
  WriteStrings(9, "KEY_LABEL_OK=Okay\n");
  CurrentLanguageId = 0x40c;
  LoadStringsFile(0x40c);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"This language is currently not supported. Defaulting to US English."});
  EXPECT_EQ(CurrentLanguageId, 9);
  EXPECT_EQ(Text(54), "Okay");
}

TEST_F(StringsTest, UsEnglishWithoutItsFileIsTheBuiltInTextsWithoutANotice) {
  LoadStringsFile(9);
  EXPECT_TRUE(Boxes().empty()) << "US English is not a language that is missing";
  EXPECT_EQ(CurrentLanguageId, 9);
  EXPECT_EQ(Text(54), "OK");
}

TEST_F(StringsTest, WithoutAnyFileTheBuiltInTextsStay) {
  WriteStrings(0x407, "KEY_LABEL_OK=Gut\n");
  LoadStringsFile(0x407);
  // Neither 0x40c nor 9 has a file here. "Gut" from the first load must not survive the second
  // one.
  LoadStringsFile(0x40c);
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Text(54), "OK");
}

}  // namespace
