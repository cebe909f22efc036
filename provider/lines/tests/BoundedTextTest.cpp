// A line's texts: cut and compared as the fixed arrays they replace, short
// ones kept in the object itself and long ones in a block of their own.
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

template <class Text>
bool KeptInside(const Text& text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.c_str());
  const auto* object = reinterpret_cast<const unsigned char*>(&text);
  return at >= object && at < object + sizeof text;
}

TEST(BoundedText, ShortTextsAreKeptInsideAndLongOnesInABlockEitherWayRound) {
  static_assert(sizeof(BoundedText<char, 49>) == 16 && sizeof(BoundedText<char16_t, 100>) == 16);
  const std::string longest(48, 'x');
  struct Case {
    std::string text;
    bool inside;
  };
  // Across the boundary both ways, so each kind of text replaces the other.
  const Case cases[] = {
      {"", true},          {"12345678901", true},  {"123456789012", false}, {"1001", true},
      {longest, false},    {longest + "y", false}, {"Partition", true},     {"", true},
  };
  BoundedText<char, 49> text;
  static_assert(BoundedText<char, 49>::kInlineMost == 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    text.Assign(c.text.c_str());
    const std::string kept = c.text.substr(0, 48);
    EXPECT_EQ(std::string(text.c_str()), kept);
    EXPECT_EQ(text.size(), kept.size());
    EXPECT_EQ(KeptInside(text), c.inside);
    char array[49];
    text.CopyTo(array);
    EXPECT_EQ(std::string(array), kept);
  }

  BoundedText<char16_t, 100> wide;
  EXPECT_TRUE(wide.Assign(u"Anna"));
  EXPECT_TRUE(KeptInside(wide));
  EXPECT_TRUE(wide.Assign(u"Annabel"));
  EXPECT_FALSE(KeptInside(wide));
  EXPECT_EQ(std::u16string(wide.c_str()), u"Annabel");
}

TEST(BoundedText, TakesAPartOfItsOwnText) {
  const char* const cases[] = {"Line 1000001 long name", "Line 10"};  // from a block, from inside
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    BoundedText<char, 100> text;
    text.Assign(c);
    EXPECT_TRUE(text.Assign(text.c_str() + 5));
    EXPECT_STREQ(text.c_str(), c + 5);
  }
  BoundedText<char, 100> text;
  text.Assign("Line 100000000");
  EXPECT_TRUE(text.Assign(text.c_str() + 3));  // from its block into the object
  EXPECT_STREQ(text.c_str(), "e 100000000");
}

}  // namespace
