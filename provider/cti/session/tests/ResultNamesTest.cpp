// The session's results: each code of each space has one name, the values
// are those of the protocol, and no code belongs to two spaces.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "provider/cti/session/SessionResult.h"

namespace {

struct Named {
  DWORD code;
  const char* name;
};

// Values written out from the protocol's list, not taken from the headers.
const Named kSession[] = {
    {0xA0000001, "kResultLinkLost"},       {0xA0000002, "kResultOutOfMemory"},
    {0xA0000003, "kResultNoLink"},         {0xA0000005, "kResultLengthMismatch"},
    {0xA0000007, "kResultSendFailed"},     {0xA0000008, "kResultUpdateRequired"},
    {0xA0000009, "kResultCertFetchFailed"}, {0xA000000A, "kResultCertFetchError"},
    {0xA000000D, "kResultTlsSetupFailed"}, {0xA000000E, "kResultNoTlsContext"},
    {4096, "kResultMessageTooLarge"},      {2, "kResultSecureConnectFailed"},
    {0xFFFFFFFF, "kResultRefused"},        {10001, "kSyncWaitTimedOut"},
};
const Named kWire[] = {
    {0x8CCC8001, "JYR_RESULT_NO_DECODER"},
    {0x8CCC8002, "JYR_RESULT_MALFORMED"},
    {0x8CCC8003, "JYR_RESULT_MESSAGE_TOO_LARGE"},
};

TEST(ResultNames, EverySessionCodeHasOneNameAndBelongsToNoOtherSpace) {
  std::set<std::string> names;
  for (const Named& n : kSession) {
    SCOPED_TRACE(n.name);
    ASSERT_NE(CtiSessionResultName(n.code), nullptr);
    EXPECT_STREQ(CtiSessionResultName(n.code), n.name);
    EXPECT_STREQ(CtiResultName(n.code), n.name);
    EXPECT_EQ(jyrResultName(n.code), nullptr);
    EXPECT_STREQ(CtiErrorToString(n.code), "Unknown value");
    EXPECT_TRUE(names.insert(n.name).second);
  }
  EXPECT_EQ(kResultLinkLost, 0xA0000001u);
  EXPECT_EQ(kResultMessageTooLarge, 4096u);
  EXPECT_EQ(DWORD(kSyncWaitTimedOut), 10001u);
  EXPECT_EQ(int(kCtiConnectNoClient), 0);
  EXPECT_EQ(int(kCtiConnected), 1);
  EXPECT_EQ(int(kCtiConnectRetrying), 3);
}

TEST(ResultNames, WireAndServerCodesAreNamedByTheirOwnSpace) {
  for (const Named& n : kWire) {
    SCOPED_TRACE(n.name);
    EXPECT_STREQ(jyrResultName(n.code), n.name);
    EXPECT_STREQ(CtiResultName(n.code), n.name);
    EXPECT_EQ(CtiSessionResultName(n.code), nullptr);
  }
  EXPECT_EQ(JYR_RESULT_MALFORMED, 0x8CCC8002u);
  EXPECT_EQ(jyrResultName(0), nullptr);
  EXPECT_STREQ(CtiResultName(0x8CCC0001), "CTIERR_TIMEOUT");
  EXPECT_EQ(CTIERR_TIMEOUT, 0x8CCC0001u);
  EXPECT_STREQ(CtiResultName(0x8CCC0050), "CTIERR_INCOMPATIBLE_PROTOCOL_VERSION");
  EXPECT_STREQ(CtiResultName(0), "0");
  EXPECT_STREQ(CtiResultName(0x8CCC0002), "Unknown value");
  EXPECT_STREQ(CtiResultName(0xA0000004), "Unknown value");
}

}  // namespace
