/*
 * Checks that clRtpCrypto passes packets through when no key was set, protects and restores them
 * with a usable key, and refuses them when the key lengths are wrong. Each test sets the key with
 * SetInfo before CreateSrtpSession, then runs packets built by clRtp through Protect or Unprotect,
 * which work in place and update the length. Senders create the session with 2, receivers with 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rovido/srtp/Srtp.h"
#include "rovido/stream/crypto/RtpCrypto.h"
#include "rovido/stream/rtp/RtpHeader.h"

using RTP::clRtp;
using RTP::clRtpCrypto;

namespace {

// The crypto binding needs the SRTP library as the engine sets it up.
class RtpCryptoTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, because libsrtp must be initialised before a session
  // is created.
  static void SetUpTestSuite() { ASSERT_EQ(srtp_init(), err_status_ok); }
};

sRTPInfo2 Key() {
  sRTPInfo2 k{};
  k.dwAlgId = 1;
  k.wKeyLength = 16;
  k.wSaltLength = 14;
  for (int i = 0; i < 16; ++i) k.key[i] = static_cast<uint8_t>(0x30 + i);
  return k;
}

// Gives 12 header bytes and 160 payload bytes, the 172 used as length below; the rest of the
// capacity is room for the tag.
std::vector<uint8_t> Packet(clRtp& rtp, size_t capacity = 256) {
  std::vector<uint8_t> p(capacity, 0);
  std::memset(p.data(), 0xD5, 160);
  rtp.BuildRtpHeader(p.data(), 160, 6);
  return p;
}

}  // namespace

TEST_F(RtpCryptoTest, NoAlgorithmMeansClearPacketsAndNoSession) {
  clRtpCrypto crypto;
  EXPECT_EQ(crypto.CreateSrtpSession(2), 0);
  EXPECT_FALSE(crypto.HasSession());
  clRtp rtp;
  std::vector<uint8_t> p = Packet(rtp);
  const std::vector<uint8_t> before = p;
  uint32_t length = 172;
  EXPECT_TRUE(crypto.Protect(p.data(), &length, static_cast<uint32_t>(p.size())));
  EXPECT_EQ(length, 172u);
  EXPECT_EQ(p, before);
}

TEST_F(RtpCryptoTest, ProtectedPacketsGrowByTheTagAndABadTagIsDroppedWithoutHarmToTheNext) {
  clRtpCrypto sender, receiver;
  sender.SetInfo(Key());
  receiver.SetInfo(Key());
  ASSERT_EQ(sender.CreateSrtpSession(2), 0);
  ASSERT_EQ(receiver.CreateSrtpSession(1), 0);
  clRtp rtp;
  std::vector<uint8_t> first = Packet(rtp), second = Packet(rtp);
  uint32_t n1 = 172, n2 = 172;
  ASSERT_TRUE(sender.Protect(first.data(), &n1, 256));
  ASSERT_TRUE(sender.Protect(second.data(), &n2, 256));
  EXPECT_EQ(n1, 182u);  // the 80-bit tag
  // Byte 100 lies in the payload, which the tag covers, so one flipped bit is enough to fail
  // authentication.
  first[100] ^= 1;
  EXPECT_FALSE(receiver.Unprotect(first.data(), &n1, 256));
  EXPECT_TRUE(receiver.Unprotect(second.data(), &n2, 256));
  EXPECT_EQ(n2, 172u);
  EXPECT_EQ(second[12], 0xD5);
}

TEST_F(RtpCryptoTest, APacketWithoutRoomForItsTagIsNotProtected) {
  clRtpCrypto sender;
  sender.SetInfo(Key());
  ASSERT_EQ(sender.CreateSrtpSession(2), 0);
  clRtp rtp;
  std::vector<uint8_t> p = Packet(rtp);
  uint32_t length = 172;
  // 172 + 10 bytes of tag need 182, more than the 176 offered.
  EXPECT_FALSE(sender.Protect(p.data(), &length, 176));
}

// Unlike a binding with no key set, one with a refused key must block packets both ways, not let
// them through unprotected.
TEST_F(RtpCryptoTest, UnusableKeyLengthsAreRefusedAndNothingIsSentOrTakenInTheClear) {
  const struct {
    uint16_t key, salt;
  } lengths[] = {{16, 12}, {17, 14}, {0, 0}, {15, 14}, {16, 16}, {0xFFFF, 14}};
  for (const auto& l : lengths) {
    // The trace shows only the key length, so the two failing salts for 16 look alike in it.
    SCOPED_TRACE(l.key);
    sRTPInfo2 k = Key();
    k.wKeyLength = l.key;
    k.wSaltLength = l.salt;
    clRtpCrypto crypto;
    crypto.SetInfo(k);
    EXPECT_EQ(crypto.CreateSrtpSession(2), err_status_bad_param);
    EXPECT_FALSE(crypto.HasSession());
    clRtp rtp;
    std::vector<uint8_t> p = Packet(rtp);
    uint32_t length = 172;
    EXPECT_FALSE(crypto.Protect(p.data(), &length, 256));
    EXPECT_FALSE(crypto.Unprotect(p.data(), &length, 256));
  }
}

TEST_F(RtpCryptoTest, TheSessionIsKeptForTheSameKeyAndRenewedForANewOne) {
  clRtpCrypto crypto;
  crypto.SetInfo(Key());
  ASSERT_EQ(crypto.CreateSrtpSession(2), 0);
  // Closing clears Created but keeps the session, so the next create can go on with it if the key
  // is unchanged.
  crypto.CloseSrtpSession();
  EXPECT_FALSE(crypto.Created());
  EXPECT_TRUE(crypto.HasSession());
  ASSERT_EQ(crypto.CreateSrtpSession(2), 0);
  EXPECT_TRUE(crypto.Created());
  sRTPInfo2 other = Key();
  other.key[0] ^= 0xFF;
  crypto.CloseSrtpSession();
  crypto.SetInfo(other);
  ASSERT_EQ(crypto.CreateSrtpSession(2), 0);
  // The new key protects: a receiver on the old key refuses the packet.
  clRtpCrypto oldReceiver;
  oldReceiver.SetInfo(Key());
  ASSERT_EQ(oldReceiver.CreateSrtpSession(1), 0);
  clRtp rtp;
  std::vector<uint8_t> p = Packet(rtp);
  uint32_t length = 172;
  ASSERT_TRUE(crypto.Protect(p.data(), &length, 256));
  EXPECT_FALSE(oldReceiver.Unprotect(p.data(), &length, 256));
}
