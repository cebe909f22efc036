/*
 * Checks how ParsePhoneDevSpecific turns raw application blocks into a PhoneDevSpecificRequest,
 * with no device or server involved. The tests put the request type in a block's first word and
 * the parameters from offset 8 on, parse the block and read the fields back. The cases centre on
 * lengths: blocks too short for a type, longer than their type needs, or claiming more text than
 * they hold.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/tapi/PhoneErr.h"
#include "provider/devices/phone/PhoneDevSpecificRequest.h"

namespace {

using namespace halvo::devices;

// The vector has at least 4 bytes while the type is copied in and takes the requested size only
// afterwards, so a size below 4 cuts the type word short instead of overrunning the vector.
std::vector<uint8_t> Block(DWORD type, size_t size) {
  std::vector<uint8_t> block(std::max<size_t>(size, 4), 0);
  std::memcpy(block.data(), &type, 4);
  block.resize(size);
  return block;
}

void PutWord(std::vector<uint8_t>& block, size_t offset, DWORD value) { std::memcpy(&block[offset], &value, 4); }

TEST(PhoneDevSpecificRequest, BlocksThatCannotBeARequest) {
  PhoneDevSpecificRequest request;
  const uint8_t threeBytes[3] = {1, 0, 0};
  EXPECT_EQ(ParsePhoneDevSpecific(nullptr, 8, &request), PHONEERR_INVALPARAM);
  EXPECT_EQ(ParsePhoneDevSpecific(threeBytes, 0, &request), PHONEERR_INVALPARAM);
  EXPECT_EQ(ParsePhoneDevSpecific(threeBytes, 3, &request), PHONEERR_INVALPARAM);
  for (DWORD type : {0u, 7u, 0xFFFFFFFFu}) {
    const auto block = Block(type, 8);
    EXPECT_EQ(ParsePhoneDevSpecific(block.data(), 8, &request), PHONEERR_OPERATIONUNAVAIL) << type;
  }
}

TEST(PhoneDevSpecificRequest, ShortPassThroughLeavesTheRestOfTheDataZero) {
  auto block = Block(kPhoneDevSpecificDataPassThrough, 100);
  // Each data byte holds its own offset, so block[8] must arrive as deviceData[0] and block[99] as
  // deviceData[91].
  for (size_t i = 8; i < 100; ++i) block[i] = static_cast<uint8_t>(i);
  PhoneDevSpecificRequest request;
  ASSERT_EQ(ParsePhoneDevSpecific(block.data(), 100, &request), 0);
  EXPECT_EQ(request.deviceData[0], 8);
  EXPECT_EQ(request.deviceData[91], 99);
  for (size_t i = 92; i < kDeviceDataBytes; ++i) ASSERT_EQ(request.deviceData[i], 0) << i;
}

TEST(PhoneDevSpecificRequest, LongerBlocksAreReadOnlyToTheirTypesSize) {
  // A status-message block of 4000 bytes: only its 16 bytes are read.
  auto block = Block(kPhoneDevSpecificSetStatusMsgs, 4000);
  PutWord(block, 8, 0x5);
  PhoneDevSpecificRequest request;
  ASSERT_EQ(ParsePhoneDevSpecific(block.data(), 4000, &request), 0);
  EXPECT_EQ(request.statusMsgsFlags, 0x5u);
  EXPECT_EQ(request.size, 4000u);
}

TEST(PhoneDevSpecificRequest, UnicodeDisplayTextIsBoundedTo99Characters) {
  struct Case {
    DWORD textSize;
    size_t blockSize;
    size_t chars;
  };
  // Text sizes are in bytes: 300 would be 150 characters but stops at 99, and 10 gives 5. In a
  // 30-byte block only 10 bytes follow offset 20, so 5 characters are read although 300 bytes are
  // claimed.
  const Case cases[] = {{300, 224, 99}, {10, 224, 5}, {0xFFFFFFFF, 224, 99}, {300, 30, 5}};
  for (const Case& c : cases) {
    auto block = Block(kPhoneDevSpecificSetUnicodeDisplay, 224);
    PutWord(block, 8, 0);
    PutWord(block, 12, 19);
    PutWord(block, 16, c.textSize);
    for (size_t i = 20; i < 220; i += 2) block[i] = 'a';
    block.resize(c.blockSize);
    PhoneDevSpecificRequest request;
    ASSERT_EQ(ParsePhoneDevSpecific(block.data(), static_cast<DWORD>(c.blockSize), &request), 0);
    EXPECT_EQ(request.column, 19u);
    size_t length = 0;
    while (length < kUnicodeTextChars && request.unicodeText[length] != 0) ++length;
    EXPECT_EQ(length, c.chars) << c.textSize << " " << c.blockSize;
  }
}

TEST(PhoneDevSpecificRequest, DeviceNameKeepsFifteenCharacters) {
  auto block = Block(kPhoneDevSpecificAcquire, 24);
  // All 16 name bytes are filled, so the field arrives without a terminator.
  std::memset(&block[8], 'S', 16);
  PhoneDevSpecificRequest request;
  ASSERT_EQ(ParsePhoneDevSpecific(block.data(), 24, &request), 0);
  EXPECT_EQ(std::string(request.deviceName), std::string(15, 'S'));
}

}  // namespace
