#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/base/Hex.h"
#include "platform/base/LastError.h"
#include "platform/base/Paths.h"
#include "platform/base/Tick.h"
#include "platform/base/Utf.h"
#include "platform/base/Uuid.h"
#include "platform/base/WinError.h"

using namespace halvo;

TEST(Utf, RoundTripsAcrossPlanes) {
  // "aé€😀": 1, 2, 3 and 4 UTF-8 bytes; the last is a surrogate pair in UTF-16.
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::u16string utf16 = u"a\u00E9\u20AC\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
}

TEST(Utf, BadInputBecomesReplacementCharacters) {
  struct Case { std::string in; std::u16string out; } cases[] = {
      {"\xFF", u"\uFFFD"},                 // never a lead byte
      {"\xC3", u"\uFFFD"},                 // truncated at the end
      {"\xC0\xAF", u"\uFFFD"},             // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD"},         // encoded surrogate
      {"\xE2\x82x", u"\uFFFDx"},           // broken continuation keeps the next byte
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"a"), "\xEF\xBF\xBD" "a");
}

TEST(Utf, LengthStopsAtLimit) {
  const char16_t text[] = u"abcd";
  EXPECT_EQ(Utf16Length(text), 4u);
  EXPECT_EQ(Utf16Length(text, 2), 2u);
  EXPECT_EQ(Utf16Length(nullptr), 0u);
}

TEST(Hex, DigitsOfEitherCaseAndNothingElse) {
  const struct {
    char c;
    int value;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
               {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}};
  for (const auto& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << int(c.c);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_MORE_DATA);
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); SetLastError(5); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(WinErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WinErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
}

TEST(Clock, TestClockCrossesMidnightAndYear) {
  SYSTEMTIME start{2026, 12, 4, 31, 23, 59, 59, 999};
  ScopedTestClock clock(start);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(now.wMilliseconds, 999);
  clock.AdvanceMilliseconds(2);
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2027);
  EXPECT_EQ(now.wMonth, 1);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wSecond, 0);
  EXPECT_EQ(now.wMilliseconds, 1);
  EXPECT_EQ(now.wDayOfWeek, 5);  // 2027-01-01 is a Friday
}

TEST(Clock, RealClockAfterTestClock) {
  { ScopedTestClock clock(SYSTEMTIME{2000, 1, 6, 1, 0, 0, 0, 0}); }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_GE(now.wYear, 2024);
}

TEST(Tick, IsMonotonic) {
  ULONGLONG a = GetTickCount64();
  Sleep(5);
  EXPECT_GE(GetTickCount64() - a, 4u);
}

TEST(Uuid, VersionFourAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Uuid id{};
    ASSERT_TRUE(CreateUuid(id));
    std::string text = UuidToString(id);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Paths, RootAndMakeDirectories) {
  std::string base = std::string(std::getenv("HALVO_TEST_TMP") ? std::getenv("HALVO_TEST_TMP") : "/tmp") + "/paths-test";
  setenv("HALVO_ROOT", (base + "/").c_str(), 1);
  EXPECT_EQ(RootDir(), base);
  EXPECT_EQ(RootPath("var/log"), base + "/var/log");
  EXPECT_TRUE(MakeDirectories(RootPath("a/b/c")));
  EXPECT_TRUE(MakeDirectories(RootPath("a/b/c")));  // already there
  unsetenv("HALVO_ROOT");
  EXPECT_EQ(RootDir(), "");
}
