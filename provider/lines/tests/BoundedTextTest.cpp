// A line's texts: cut and compared as the fixed arrays they replace, and no
// storage while empty.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "provider/lines/BoundedText.h"

namespace {

using halvo::lines::BoundedText;

TEST(BoundedText, KeepsWhatAnArrayOfItsSizeWouldAndSaysWhenItChanged) {
  struct Case {
    const char* text;  // null: no text
    const char* kept;
    bool changed;      // from the text of the row before
  };
  const Case cases[] = {
      {nullptr, "", false},
      {"", "", false},
      {"1001", "1001", true},
      {"1001", "1001", false},
      {"1002", "1002", true},
      {"12345678", "1234567", true},  // cut to 7 characters
      {"1234567", "1234567", false},  // the same text once cut
      {"", "", true},
  };
  BoundedText<char, 8> text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(text.Assign(c.text), c.changed);
    EXPECT_STREQ(text.c_str(), c.kept);
    EXPECT_EQ(text.size(), std::strlen(c.kept));
    char array[8];
    std::memset(array, 0x55, sizeof array);
    text.CopyTo(array);
    EXPECT_STREQ(array, c.kept);
    for (size_t i = std::strlen(c.kept); i < sizeof array; ++i) EXPECT_EQ(array[i], 0) << i;
  }
}

TEST(BoundedText, WideTextsAreCutTheSameWay) {
  BoundedText<char16_t, 4> text;
  EXPECT_TRUE(text.Assign(u"Anna"));
  EXPECT_EQ(std::u16string(text.c_str()), u"Ann");
  EXPECT_FALSE(text.Assign(u"Ann"));
  EXPECT_TRUE(text.Assign(u"Bo"));
  char16_t array[4];
  text.CopyTo(array);
  EXPECT_EQ(std::u16string(array), u"Bo");
  EXPECT_EQ(array[2], 0);
  EXPECT_EQ(array[3], 0);
}

}  // namespace
