/*
 * Converts ids to and from the 38-character braced text. Both directions pass through 16 bytes,
 * most significant first, and share kDigitAt, which steps over the braces and hyphens, so the two
 * stay inverse to each other.
 */
#include "platform/com/Guid.h"

#include "platform/base/Hex.h"

namespace halvo::com {

namespace {

// Positions of the 32 hex digits in the braced form, most significant first.
constexpr int kDigitAt[32] = {1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 15, 16, 17, 18,
                              20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};

}  // namespace

std::string GuidToString(const GUID& id) {
  // Digit by digit: a class key is named on every object created, and a
  // formatted print costs several times as much.
  const uint8_t bytes[16] = {uint8_t(id.Data1 >> 24), uint8_t(id.Data1 >> 16), uint8_t(id.Data1 >> 8),
                             uint8_t(id.Data1),       uint8_t(id.Data2 >> 8),  uint8_t(id.Data2),
                             uint8_t(id.Data3 >> 8),  uint8_t(id.Data3),       id.Data4[0],
                             id.Data4[1],             id.Data4[2],             id.Data4[3],
                             id.Data4[4],             id.Data4[5],             id.Data4[6],
                             id.Data4[7]};
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "{00000000-0000-0000-0000-000000000000}";
  for (int i = 0; i < 32; ++i) {
    // An even i takes the high half of a byte, an odd i the low half. For a first byte 0x93, i = 0
    // writes 9 at position 1 and i = 1 writes 3 at position 2.
    const int nibble = i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 0xF;
    text[static_cast<size_t>(kDigitAt[i])] = kDigits[nibble];
  }
  return text;
}

std::optional<GUID> GuidFromString(const std::string& text) {
  // The size is tested first, which keeps the fixed indexes after it in range.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return std::nullopt;
  uint8_t bytes[16] = {};
  for (int i = 0; i < 32; ++i) {
    const int digit = HexDigitValue(text[static_cast<size_t>(kDigitAt[i])]);
    if (digit < 0) return std::nullopt;
    // Two digits fill one byte: 9 then 3 gives 0x09, then 0x93.
    bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] << 4 | digit);
  }
  GUID id{};
  // Widened before the shift: a promoted byte is a signed int, and shifting by 24 could reach its
  // sign bit.
  id.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  id.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  id.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) id.Data4[i] = bytes[8 + i];
  return id;
}

}  // namespace halvo::com
