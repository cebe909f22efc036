// Dial strings, narrowed destinations and short VARSTRING answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/lines/features/DialString.h"

namespace {

using namespace halvo::features;

TEST(DialString, Prescan) {
  // Spaces, brackets, hyphens and T in either case are dropped, so "+1 (2) 3-4" becomes "+1234". A
  // semicolon may only come last: "12-34;" passes and "12;4" does not. W, $, ? and @ each have
  // their own error code. A null out marks a refusal, after which the string's content is not
  // checked.
  const struct {
    const char* in;
    LONG result;
    const char* out;
  } cases[] = {
      {"+1 (2) 3-4", 0, "+1234"},
      {"12-34;", 0, "1234"},
      {"12;4", LINEERR_INVALADDRESS, nullptr},
      {"9W12", LINEERR_DIALDIALTONE, nullptr},
      {"9w12", LINEERR_DIALDIALTONE, nullptr},
      {"$5", LINEERR_DIALBILLING, nullptr},
      {"5?", LINEERR_DIALPROMPT, nullptr},
      {"5@", LINEERR_DIALQUIET, nullptr},
      {"T5t6", 0, "56"},
      {"*#0+", 0, "*#0+"},
      {"12A", LINEERR_INVALADDRESS, nullptr},
      {"1,2", LINEERR_INVALADDRESS, nullptr},
      {"1\x80", LINEERR_INVALADDRESS, nullptr},
      {"", 0, ""},
      {";", 0, ""},
  };
  for (const auto& c : cases) {
    // The prescan rewrites the string in place, so each case works on its own copy.
    std::string s = c.in;
    EXPECT_EQ(PrescanDestinationAddress(&s), c.result) << c.in;
    if (c.out) {
      EXPECT_EQ(s, c.out) << c.in;
    }
  }
  EXPECT_EQ(PrescanDestinationAddress(nullptr), 0);
}

TEST(DialString, NarrowDestinationRefusesWhatWouldBeCut) {
  std::string out;
  // A null destination counts as an empty one and succeeds.
  EXPECT_TRUE(NarrowDestination(nullptr, 30, &out));
  EXPECT_EQ(out, "");
  const std::u16string thirty(30, u'7');
  EXPECT_TRUE(NarrowDestination(thirty.c_str(), 30, &out));
  EXPECT_EQ(out, std::string(30, '7'));
  const std::u16string thirtyOne(31, u'7');
  // One character over the limit is refused, not trimmed, because a shortened number could reach
  // someone else.
  EXPECT_FALSE(NarrowDestination(thirtyOne.c_str(), 30, &out));
  // Well within the length limit, but the last character has no single-byte form, so the whole
  // string is refused.
  EXPECT_FALSE(NarrowDestination(u"12\u4e2d", 30, &out));
}

// Makes a zeroed head that claims the given total size, followed by 0xAB filler. The buffer always
// has room for a full head plus eight bytes, even when the claimed total is 23, so a write past
// the claimed size lands in memory the test can inspect.
std::vector<uint8_t> Var(DWORD total) {
  std::vector<uint8_t> bytes(std::max<DWORD>(total, sizeof(VARSTRING)) + 8, 0xAB);
  VARSTRING head{};
  head.dwTotalSize = total;
  std::memcpy(bytes.data(), &head, sizeof head);
  return bytes;
}

// Copies the head out, since the byte buffer holds no VARSTRING object to read directly.
VARSTRING Head(const std::vector<uint8_t>& bytes) {
  VARSTRING v;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

TEST(DialString, DeviceIdVarStringSizes) {
  // The head takes 24 bytes and the id four, so 28 are needed. Totals of 24 to 27 still succeed,
  // but report only the needed size and use just the head. At 23 the call fails and the other
  // fields keep the zeros from Var.
  const struct {
    DWORD total;
    LONG result;
    DWORD needed, used, stringSize;
  } cases[] = {
      {23, LINEERR_STRUCTURETOOSMALL, 0, 0, 0},
      {24, 0, 28, 24, 0},
      {27, 0, 28, 24, 0},
      {28, 0, 28, 28, 4},
      {64, 0, 28, 28, 4},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = Var(c.total);
    EXPECT_EQ(FillDeviceIDVarString(reinterpret_cast<VARSTRING*>(bytes.data()), 0x01020304), c.result) << c.total;
    const VARSTRING v = Head(bytes);
    EXPECT_EQ(v.dwTotalSize, c.total);
    EXPECT_EQ(v.dwNeededSize, c.needed) << c.total;
    EXPECT_EQ(v.dwUsedSize, c.used) << c.total;
    EXPECT_EQ(v.dwStringSize, c.stringSize) << c.total;
    if (c.stringSize == 4) {
      EXPECT_EQ(v.dwStringFormat, STRINGFORMAT_BINARY);
      EXPECT_EQ(v.dwStringOffset, 24u);
      // The id 0x01020304 is stored low byte first.
      const uint8_t expected[] = {4, 3, 2, 1};
      EXPECT_EQ(std::memcmp(bytes.data() + 24, expected, 4), 0);
    }
    // Nothing beyond the structure's own size is touched.
    EXPECT_EQ(bytes[std::max<DWORD>(c.total, 24)], 0xAB) << c.total;
  }
  EXPECT_EQ(FillDeviceIDVarString(nullptr, 1), LINEERR_INVALPOINTER);
}

TEST(DialString, TextVarStringNeedsItsRealSize) {
  // "P:12" and its terminator in UTF-16: 10 bytes behind the head.
  for (DWORD total : {24u, 33u, 34u, 100u}) {
    std::vector<uint8_t> bytes = Var(total);
    EXPECT_EQ(FillTextVarString(reinterpret_cast<VARSTRING*>(bytes.data()), u"P:12", STRINGFORMAT_ASCII), 0);
    const VARSTRING v = Head(bytes);
    EXPECT_EQ(v.dwNeededSize, 34u) << total;
    // The format is reported as passed in, even when the text does not fit and although the bytes
    // are UTF-16.
    EXPECT_EQ(v.dwStringFormat, STRINGFORMAT_ASCII);
    if (total >= 34) {
      EXPECT_EQ(v.dwUsedSize, 34u);
      // The string size counts the terminator: five units of two bytes.
      EXPECT_EQ(v.dwStringSize, 10u);
      const uint8_t text[] = {'P', 0, ':', 0, '1', 0, '2', 0, 0, 0};
      EXPECT_EQ(std::memcmp(bytes.data() + 24, text, sizeof text), 0);
    } else {
      EXPECT_EQ(v.dwUsedSize, 24u);
      EXPECT_EQ(v.dwStringSize, 0u);
    }
  }
}

}  // namespace
