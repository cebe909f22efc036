// LINECALLINFO filling against byte images typed from the public layout of
// the structure (offsets are those of the TAPI 2.x LINECALLINFO).
#include "provider/calls/info/LineCallInfoFiller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace halvo::calls {
namespace {

using Bytes = std::vector<uint8_t>;

void PutWithin(Bytes& image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

LINECALLINFO Template() {
  LINECALLINFO t{};
  t.dwBearerMode = 0x1;
  t.dwCallID = 0x00400005;
  t.dwOrigin = 0x2;
  t.dwReason = 0;
  t.dwTrunk = 0xFFFFFFFF;
  t.dwCallStates = 0xCD07;
  t.dwCallerIDFlags = 0x8;
  t.dwCalledIDFlags = 0xC;
  t.dwConnectedIDFlags = 0x20;
  t.dwRedirectionIDFlags = 0x20;
  t.dwRedirectingIDFlags = 0x20;
  return t;
}

// The fixed part every image below shares, for a structure of totalSize bytes.
Bytes FixedImage(uint32_t totalSize, uint32_t needed, uint32_t used) {
  Bytes image(totalSize, 0);
  PutWithin(image, 0, totalSize);
  PutWithin(image, 4, needed);
  PutWithin(image, 8, used);
  PutWithin(image, 16, 7);            // dwLineDeviceID
  PutWithin(image, 24, 0x1);          // dwBearerMode
  PutWithin(image, 32, 0x4);          // dwMediaMode: interactive voice
  PutWithin(image, 40, 0x00400005);   // dwCallID
  PutWithin(image, 52, 0xCD07);       // dwCallStates
  PutWithin(image, 80, 0x2);          // dwOrigin
  PutWithin(image, 84, 0x400);        // dwReason: unknown, never 0
  PutWithin(image, 104, 0xFFFFFFFF);  // dwTrunk
  PutWithin(image, 108, 0x8);         // dwCallerIDFlags
  PutWithin(image, 128, 0xC);         // dwCalledIDFlags
  PutWithin(image, 148, 0x20);        // dwConnectedIDFlags
  PutWithin(image, 168, 0x20);        // dwRedirectionIDFlags
  PutWithin(image, 188, 0x20);        // dwRedirectingIDFlags
  return image;
}

// Fills a heap block of exactly totalSize bytes, so that a write beyond it is caught.
Bytes Fill(uint32_t totalSize, const LineCallInfoLine& line, const LineCallInfoTexts& texts) {
  auto block = std::make_unique<uint8_t[]>(totalSize);
  std::memset(block.get(), 0xEE, totalSize);
  auto* info = reinterpret_cast<LINECALLINFO*>(block.get());
  info->dwTotalSize = totalSize;
  FillLineCallInfo(info, Template(), line, texts);
  Bytes out(block.get(), block.get() + totalSize);
  // Bytes behind dwUsedSize are the application's; the images expect zero there.
  for (size_t i = info->dwUsedSize; i < totalSize; ++i) {
    EXPECT_EQ(out[i], 0xEE) << "byte " << i << " behind dwUsedSize was written";
    out[i] = 0;
  }
  return out;
}

// Names the first differing byte, which a plain comparison of vectors does not.
void ExpectImage(const Bytes& got, const Bytes& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      ADD_FAILURE() << "byte " << i << ": got 0x" << std::hex << int{got[i]} << ", expected 0x" << int{expected[i]};
      return;
    }
  }
}

LineCallInfoLine PlainLine() {
  LineCallInfoLine line;
  line.tapiDeviceId = 7;
  return line;
}

LineCallInfoTexts CallerAndCalled() {
  LineCallInfoTexts texts;
  texts.callerId = "12";  // 6 bytes: '1' 0 '2' 0 0 0
  texts.calledId = "3";   // 4 bytes: '3' 0 0 0
  return texts;
}

TEST(LineCallInfoFill, ExactlyTheFixedPartGetsEveryFixedFieldAndNoText) {
  const Bytes got = Fill(324, PlainLine(), CallerAndCalled());
  ExpectImage(got, FixedImage(324, 334, 324));
}

TEST(LineCallInfoFill, BufferSweepTooSmallExactAndLarger) {
  struct Case {
    uint32_t total;
    bool caller, called;
  };
  const Case cases[] = {
      {329, false, true},   // the caller id does not fit; the smaller called id behind it does
      {330, true, false},   // the caller id fits exactly, the called id not
      {333, true, false},
      {334, true, true},    // exactly the needed size
      {400, true, true},    // larger: the rest is left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    uint32_t used = 324;
    Bytes expected = FixedImage(c.total, 334, 0);
    if (c.caller) {
      PutWithin(expected, 112, 6);
      PutWithin(expected, 116, used);
      expected[used] = '1';
      expected[used + 2] = '2';
      used += 6;
    }
    if (c.called) {
      PutWithin(expected, 132, 4);
      PutWithin(expected, 136, used);
      expected[used] = '3';
      used += 4;
    }
    PutWithin(expected, 8, used);
    ExpectImage(Fill(c.total, PlainLine(), CallerAndCalled()), expected);
  }
}

TEST(LineCallInfoFill, EveryPartyTextInItsOrderAsUtf16) {
  LineCallInfoTexts texts;
  texts.callerId = "A";
  texts.callerIdName = "B";
  texts.calledId = "C";
  texts.calledIdName = "D";
  texts.connectedId = "E";
  texts.connectedIdName = "F";
  texts.redirectionId = "G";
  texts.redirectionIdName = "H";
  texts.redirectingId = "I";
  texts.redirectingIdName = "\xC3\xA9";  // U+00E9 as UTF-8
  Bytes expected = FixedImage(364, 364, 364);
  const size_t sizeFields[] = {112, 120, 132, 140, 152, 160, 172, 180, 192, 200};
  for (int i = 0; i < 10; ++i) {
    PutWithin(expected, sizeFields[i], 4);
    PutWithin(expected, sizeFields[i] + 4, 324 + 4 * i);
    expected[324 + 4 * i] = static_cast<uint8_t>('A' + i);
  }
  expected[324 + 36] = 0xE9;
  ExpectImage(Fill(364, PlainLine(), texts), expected);
}

TEST(LineCallInfoFill, DisplayableAddressKeepsItsSeparatorsWhenTheCalledPartyIsUnknown) {
  LineCallInfoLine line = PlainLine();
  line.calledPartyDisplay = true;
  Bytes expected = FixedImage(332, 332, 332);
  PutWithin(expected, 216, 8);  // ":::" and its terminator
  PutWithin(expected, 220, 324);
  expected[324] = expected[326] = expected[328] = ':';
  ExpectImage(Fill(332, line, {}), expected);

  LineCallInfoTexts texts;
  texts.displayCalledParty = "5";
  texts.displayCalledPartyPartition = "P";
  const Bytes got = Fill(336, line, texts);
  const uint8_t text[] = {'5', 0, ':', 0, ':', 0, ':', 0, 'P', 0, 0, 0};
  ASSERT_EQ(got.size(), 336u);
  EXPECT_EQ(0, std::memcmp(got.data() + 324, text, sizeof(text)));
}

TEST(LineCallInfoFill, MediaModeAndCallStatesFollowTheLine) {
  struct Case {
    bool parkOrPickup, firstPartyWithMedia;
    uint32_t mediaMode, callStates;
  };
  const Case cases[] = {
      {false, false, 0x4, 0xCD07},
      {false, true, 0xC, 0xCD07 | 0x3238},
      {true, true, 0x4, 0xCD07},
  };
  for (const Case& c : cases) {
    LineCallInfoLine line = PlainLine();
    line.parkOrPickup = c.parkOrPickup;
    line.firstPartyWithMedia = c.firstPartyWithMedia;
    Bytes expected = FixedImage(324, 324, 324);
    PutWithin(expected, 32, c.mediaMode);
    PutWithin(expected, 52, c.callStates);
    ExpectImage(Fill(324, line, {}), expected);
  }
}

TEST(LineCallInfoFill, AKnownReasonIsKept) {
  auto block = std::make_unique<LINECALLINFO>();
  block->dwTotalSize = 324;
  LINECALLINFO t = Template();
  t.dwReason = 0x100;
  FillLineCallInfo(block.get(), t, PlainLine(), {});
  EXPECT_EQ(block->dwReason, 0x100u);
}

}  // namespace
}  // namespace halvo::calls
