#include <gtest/gtest.h>

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/tests/WireTestUtil.h"

using namespace wire_test;

TEST(JyrFraming, HeartbeatIsTheBareHeader) {
  BYTE buffer[JYR_MESSAGE_BUFFER_SIZE];
  JyrWriter out(buffer, sizeof buffer);
  JYR_Header header(JYR_HEARTBEAT, 0);
  ASSERT_EQ(jyrPutHeartbeat(header, out), 0u);
  ASSERT_EQ(out.Next(), 32u);
  EXPECT_EQ(Bytes(buffer, buffer + 32), Words({24, 0, 0xFFFFDDDD, 0x000C0000, 120, 32, 0, 0}));
  EXPECT_EQ(header.dwVariableSize, 0u);
  EXPECT_EQ(header.dummyHeader.dwLen, 24u);
}

TEST(JyrFraming, HeaderRecordStartsNotSet) {
  JYR_Header h;
  EXPECT_EQ(h.dwPDUNumber, 0xFFFFFFFFu);
  EXPECT_EQ(h.dwMagicCookie, 0xFFFFDDDDu);
  EXPECT_EQ(h.dwProtocolVersion, 0x000C0000u);
  EXPECT_EQ(h.dwHeaderSize, 32u);
  EXPECT_EQ(h.dummyHeader.dwLen, 0u);
}

TEST(JyrFraming, ReaderChecksMagicAndLengthWithoutWrapping) {
  struct Case {
    const char* what;
    std::initializer_list<uint32_t> words;
    bool valid;
    uint64_t body;
  } cases[] = {
      {"line close request", {36, 0, 0xFFFFDDDD, 0x000C0000, 41, 32, 12, 0}, true, 12},
      {"heartbeat", {24, 0, 0xFFFFDDDD, 0x000C0000, 120, 32, 0, 0}, true, 0},
      {"magic bytes reversed", {24, 0, 0xDDDDFFFF, 0x000C0000, 120, 32, 0, 0}, false, 0},
      {"dwLen one short", {35, 0, 0xFFFFDDDD, 0x000C0000, 41, 32, 12, 0}, false, 0},
      {"dwLen one long", {37, 0, 0xFFFFDDDD, 0x000C0000, 41, 32, 12, 0}, false, 0},
      // Header size is taken as received when it agrees with dwLen.
      {"header size 40 agreeing", {44, 0, 0xFFFFDDDD, 0x000C0000, 41, 40, 12, 0}, true, 12},
      // 32 + 0xFFFFFFF0 + 0x20 wraps to 0x30 in 32 bits: dwLen 0x28 would pass.
      {"sizes that wrap", {0x28, 0, 0xFFFFDDDD, 0x000C0000, 4, 32, 0xFFFFFFF0, 0x20}, false, 0},
      // Sizes below 8 would make dwLen wrap below zero.
      {"sizes below eight", {0xFFFFFFFC, 0, 0xFFFFDDDD, 0x000C0000, 4, 0, 0, 4}, false, 0},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Words(c.words);
    uint64_t body = 0;
    EXPECT_EQ(jyrIsValidHeader(jyrReadHeader(bytes.data()), &body), c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(body, c.body) << c.what;
    }
  }
}

TEST(JyrFraming, HeaderText) {
  const Bytes bytes = Words({24, 0, 0xFFFFDDDD, 0x000C0000, 120, 32, 0, 0});
  EXPECT_EQ(jyrHeaderText(jyrReadHeader(bytes.data())),
            "{{0x00000018, 0x00000000}, 0xFFFFDDDD, 0x000C0000, 0x00000078, 0x00000020, 0x00000000, 0x00000000}");
}

TEST(JyrFraming, EncoderRefusesWhatDoesNotFitItsBuffer) {
  BYTE buffer[40] = {};
  JyrWriter out(buffer, 36);  // room for the header and one word only
  JYR_Header header(41, 12);
  jyrPutHeader(header, out);
  jyrAppendDWORD(out, 7);
  out.SetNext(44);
  EXPECT_EQ(jyrFinishMessage(header, out, 44), JYR_RESULT_MESSAGE_TOO_LARGE);
  EXPECT_EQ(WordAt(buffer, 36), 0u);  // nothing written past the buffer
}
