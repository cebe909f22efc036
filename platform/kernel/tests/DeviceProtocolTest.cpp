#include "platform/kernel/DeviceProtocol.h"

#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

namespace halvo::kernel {
namespace {

TEST(DeviceProtocolTest, RequestHeaderRoundTripsLittleEndian) {
  RequestHeader h{0x01020304, RequestKind::DeviceControl, 0x222010, 100, 64};
  uint8_t bytes[kRequestHeaderSize];
  EncodeRequestHeader(h, bytes);
  const uint8_t expected[kRequestHeaderSize] = {0x4B, 0x56, 0x44, 0x51, 4, 3, 2, 1, 4, 0, 0, 0,
                                                0x10, 0x20, 0x22, 0, 100, 0, 0, 0, 64, 0, 0, 0};
  EXPECT_EQ(0, memcmp(bytes, expected, sizeof bytes));
  auto back = DecodeRequestHeader(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, h.id);
  EXPECT_EQ(back->kind, h.kind);
  EXPECT_EQ(back->code, h.code);
  EXPECT_EQ(back->inputLength, 100u);
  EXPECT_EQ(back->outputLength, 64u);
}

TEST(DeviceProtocolTest, RefusesBadMagicKindsAndOversizeLengths) {
  RequestHeader h{1, RequestKind::Read, 0, 0, 16};
  uint8_t bytes[kRequestHeaderSize];
  EncodeRequestHeader(h, bytes);
  bytes[0] ^= 1;
  EXPECT_FALSE(DecodeRequestHeader(bytes));
  EncodeRequestHeader(h, bytes);
  bytes[8] = 9;  // no such kind
  EXPECT_FALSE(DecodeRequestHeader(bytes));
  h.outputLength = kMaxTransfer + 1;
  EncodeRequestHeader(h, bytes);
  EXPECT_FALSE(DecodeRequestHeader(bytes));
  ReplyHeader r{7, STATUS_CANCELLED, 5, kMaxTransfer + 1};
  uint8_t reply[kReplyHeaderSize];
  EncodeReplyHeader(r, reply);
  EXPECT_FALSE(DecodeReplyHeader(reply));
}

TEST(DeviceProtocolTest, DevicePathsLiveUnderTheRootAndTakePlainNamesOnly) {
  setenv("HALVO_ROOT", "/srv/x", 1);
  EXPECT_EQ(DevicePath("\\\\.\\KvTdiIn0"), "/srv/x/run/halvo/dev/KvTdiIn0");
  EXPECT_EQ(DevicePath("TapiCtrl0"), "/srv/x/run/halvo/dev/TapiCtrl0");
  EXPECT_EQ(DevicePath("../etc/passwd"), "");
  EXPECT_EQ(DevicePath("a/b"), "");
  EXPECT_EQ(DevicePath(""), "");
  unsetenv("HALVO_ROOT");
}

TEST(DeviceProtocolTest, LongPathsGoThroughTheDirectoryDescriptor) {
  sockaddr_un address{};
  int dirFd = -1;
  const std::string longPath = "/tmp/" + std::string(150, 'd') + "/Name";
  EXPECT_FALSE(MakeUnixAddress(longPath, &address, &dirFd));  // the folder does not exist
  EXPECT_EQ(dirFd, -1);
  ASSERT_TRUE(MakeUnixAddress("/tmp/short", &address, &dirFd));
  EXPECT_STREQ(address.sun_path, "/tmp/short");
  EXPECT_EQ(dirFd, -1);
}

}  // namespace
}  // namespace halvo::kernel
