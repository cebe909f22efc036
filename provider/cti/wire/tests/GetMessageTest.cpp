#include <gtest/gtest.h>

#include <vector>

#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/MessageTable.h"
#include "provider/cti/wire/tests/WireTestUtil.h"

using namespace wire_test;

namespace {
DWORD Decode(const Bytes& raw, Bytes& parsed) {
  return jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size());
}
}  // namespace

TEST(JyrGetMessage, HeartbeatIsTheHeaderAlone) {
  const Bytes raw = Words({24, 0, kMagic, kVersion, 120, 32, 0, 0});
  Bytes parsed(64, 0xCD);
  EXPECT_EQ(Decode(raw, parsed), 0u);
  EXPECT_EQ(Bytes(parsed.begin(), parsed.begin() + 32), raw);
  EXPECT_EQ(parsed[32], 0xCD);
}

TEST(JyrGetMessage, NumbersWithoutDecoderCopyTheHeader) {
  for (uint32_t number : {3u, 37u, 279u, 0xFFFFFFFFu}) {
    const Bytes raw = Words({28, 0, kMagic, kVersion, number, 32, 4, 0, 1});
    Bytes parsed(64, 0xCD);
    EXPECT_EQ(Decode(raw, parsed), JYR_RESULT_NO_DECODER) << number;
    EXPECT_EQ(Bytes(parsed.begin(), parsed.begin() + 32), Bytes(raw.begin(), raw.begin() + 32)) << number;
  }
}

TEST(JyrGetMessage, InconsistentMessagesAreMalformed) {
  Bytes parsed(JYR_PARSED_BUFFER_SIZE);
  // Fewer than 32 bytes.
  EXPECT_EQ(Decode(Words({24, 0, kMagic, kVersion, 120}), parsed), JYR_RESULT_MALFORMED);
  // The header announces more than was received.
  EXPECT_EQ(Decode(Words({40, 0, kMagic, kVersion, 0, 32, 16, 4, 9, 1, 48, 4}), parsed), JYR_RESULT_MALFORMED);
  // Sizes that wrap in 32 bits.
  EXPECT_EQ(Decode(Words({0x28, 0, kMagic, kVersion, 0, 32, 0xFFFFFFF0, 0x20, 9, 1, 0, 0}), parsed),
            JYR_RESULT_MALFORMED);
  // A description in the bytes received behind the announced message.
  const Bytes trailing = Concat({Words({40, 0, kMagic, kVersion, 0, 32, 16, 0, 9, 1, 48, 3}), Text("ab")});
  EXPECT_EQ(Decode(trailing, parsed), JYR_RESULT_MALFORMED);
}

TEST(JyrGetMessage, LargestMessageDecodesWholeIntoTheParsedBuffer) {
  // A failure response that fills the receive buffer.
  const uint32_t textSize = JYR_RECEIVE_BUFFER_SIZE - 48;
  Bytes raw = Words({JYR_RECEIVE_BUFFER_SIZE - 8, 0, kMagic, kVersion, 0, 32, 16, textSize, 9, 1, 48, textSize});
  raw.resize(JYR_RECEIVE_BUFFER_SIZE, 'x');
  raw.back() = 0;
  Bytes parsed(JYR_PARSED_BUFFER_SIZE);
  ASSERT_EQ(Decode(raw, parsed), 0u);
  EXPECT_EQ(WordAt(parsed, 44), textSize);
  EXPECT_EQ(parsed[48 + textSize - 2], 'x');

  // A parsed buffer of the old 16384 bytes refuses it instead of overrunning.
  Bytes small(16384 + 64, 0xCD);
  EXPECT_EQ(jyrGetMessage(nullptr, raw.data(), raw.size(), small.data(), 16384), JYR_RESULT_MALFORMED);
  for (size_t i = 16384; i < small.size(); ++i) ASSERT_EQ(small[i], 0xCD);
}

TEST(JyrGetMessage, ReportsHowMuchOfTheParsedCopyIsDefined) {
  const Bytes raw = Concat({Words({43, 0, kMagic, kVersion, 0, 32, 16, 3, 9, 1, 48, 3}), Text("ab")});
  Bytes parsed(JYR_PARSED_BUFFER_SIZE);
  size_t length = 99;
  EXPECT_EQ(jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size(), &length), 0u);
  EXPECT_EQ(length, 51u);
  Bytes bad = raw;
  bad[40] = 0xF0;  // description offset outside the message
  EXPECT_EQ(jyrGetMessage(nullptr, bad.data(), bad.size(), parsed.data(), parsed.size(), &length),
            JYR_RESULT_MALFORMED);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(jyrGetMessage(nullptr, bad.data(), 20, parsed.data(), parsed.size(), &length), JYR_RESULT_MALFORMED);
  EXPECT_EQ(length, 0u);
}

TEST(MessageTable, EveryNumberBelongsToOneFamily) {
  EXPECT_TRUE(jyrDuplicateMessageNumbers().empty());
  const JyrMessageEntry* heartbeat = jyrFindMessageEntry(120);
  ASSERT_NE(heartbeat, nullptr);
  EXPECT_STREQ(heartbeat->name, "Heartbeat");
  EXPECT_EQ(jyrFindMessageEntry(279), nullptr);
  for (DWORD n = 0; n < JYR_TABLE_SLOTS; ++n) {
    const JyrMessageEntry* e = jyrFindMessageEntry(n);
    if (e) {
      EXPECT_EQ(e->number, n);
    }
  }
}
