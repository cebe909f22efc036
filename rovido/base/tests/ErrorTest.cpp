#include <gtest/gtest.h>

#include <thread>

#include "rovido/base/RtpError.h"

namespace {

TEST(RtpErrorTest, LastErrorBelongsToEachThread) {
  std::thread([] {
    EXPECT_EQ(_RtpGetLastError(), 0) << "a thread that never called the library";
    EXPECT_EQ(_RtpSetLastError(5), 5);
    EXPECT_EQ(_RtpGetLastError(), 5);
    EXPECT_EQ(EpApiGetLastError(), 5);
    std::thread([] { EXPECT_EQ(_RtpGetLastError(), 0); }).join();
    int out = -1;
    RtpErrorGetInto(&out);
    EXPECT_EQ(out, 5);
  }).join();
  EXPECT_EQ(RtpErrorSet(RTP_ERR_NO_PORT), 16402);
  EXPECT_EQ(_RtpGetLastError(), 16402);
}

TEST(RtpErrorTest, CodesKeepTheirNumbersAndNames) {
  struct Case {
    int code;
    int number;
    const char* name;
  } cases[] = {
      {RTP_ERR_TLS, 16001, "RTP_ERR_TLS"},
      {RTP_ERR_NOT_OPEN, 16002, "RTP_ERR_NOT_OPEN"},
      {RTP_ERR_STREAM_HANDLE, 16202, "RTP_ERR_STREAM_HANDLE"},
      {RTP_ERR_STREAM_CLOSING, 16600, "RTP_ERR_STREAM_CLOSING"},
      {EP_ERR_SEND_ADDR_CHANGED, 17106, "EP_ERR_SEND_ADDR_CHANGED"},
      {TSP_ERR_NOT_INITIALIZED, 18002, "TSP_ERR_NOT_INITIALIZED"},
      {TSP_ERR_RECORDS_BUSY, 18004, "TSP_ERR_RECORDS_BUSY"},
      {TSP_ERR_NO_FREE_ID, 18102, "TSP_ERR_NO_FREE_ID"},
      {TSP_ERR_NO_ADDRESS, 18202, "TSP_ERR_NO_ADDRESS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, c.number);
    EXPECT_STREQ(RtpErrorName(c.code), c.name);
  }
  EXPECT_EQ(RtpErrorName(12345), nullptr);
}

}  // namespace
