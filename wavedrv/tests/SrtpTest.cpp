// The driver's SRTP: its 4-byte tag checked by an RFC 3711 check of our own,
// a fresh session at every start, and no clear audio when protection fails.
#include "codecs/pcm16/G711.h"
#include "wavedrv/tests/Rfc3711Check.h"
#include "wavedrv/tests/UnitHarness.h"

namespace halvo::wavedrv::testing {
namespace {

using SrtpTest = UnitTest;

UdpAddr Keyed(uint8_t keyByte, uint16_t saltLength = 14) {
  UdpAddr b = Block(kTagUlaw, 20);
  b.srtpAlgorithm = 1;
  b.keyLength = 16;
  b.saltLength = saltLength;
  for (int i = 0; i < 16; ++i) {
    b.key[i] = static_cast<uint8_t>(keyByte + i);
    b.salt[i] = static_cast<uint8_t>(0xA0 + i);
  }
  return b;
}

std::vector<uint8_t> Pcm(size_t bytes, int16_t value) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) std::memcpy(&out[i], &value, 2);
  return out;
}

TEST_F(SrtpTest, SentPacketsCarryAFourByteTagAnRfc3711CheckAccepts) {
  const UdpAddr block = Keyed(0x10);
  ASSERT_EQ(send_->StartStream(block, nullptr), STATUS_SUCCESS);
  auto out = File();
  ASSERT_EQ(send_->Create(*out), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*send_, out, kTagPcm), STATUS_SUCCESS);
  Queue(*send_, out, Pcm(640, -2000));
  Periods(*send_, 2);
  const auto sent = ports_.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes.size(), 176u) << "12 + 160 + the 4-byte tag";
  Rfc3711Check check(block.key, block.salt, 4);
  for (const auto& d : sent) {
    const auto clear = check.Unprotect(d.bytes);
    ASSERT_EQ(clear.size(), 172u);
    for (size_t i = 12; i < clear.size(); ++i) ASSERT_EQ(clear[i], linear2ulaw(-2000)) << i;
  }
  Rfc3711Check tenByteTag(block.key, block.salt, 10);
  EXPECT_TRUE(tenByteTag.Unprotect(sent[0].bytes).empty());
}

// The test's own check follows the roll-over counter across the sequence
// number's wrap both ways, as the driver's SRTP does (a stream starts at a
// random sequence number, so a test's stream may wrap).
TEST_F(SrtpTest, TheRfc3711CheckAndTheDriverAgreeAcrossTheSequenceWrap) {
  const UdpAddr block = Keyed(0x33);
  UnitSrtp sender, receiver;
  ASSERT_EQ(sender.Create(block, true), STATUS_SUCCESS);
  ASSERT_EQ(receiver.Create(block, false), STATUS_SUCCESS);
  Rfc3711Check fromDriver(block.key, block.salt, 4), toDriver(block.key, block.salt, 4);
  for (uint16_t seq : {65533, 65534, 65535, 0, 1, 2}) {
    std::vector<uint8_t> clear(172, static_cast<uint8_t>(seq));
    clear[0] = 0x80;
    clear[1] = 0;
    clear[2] = static_cast<uint8_t>(seq >> 8);
    clear[3] = static_cast<uint8_t>(seq);
    for (int i = 4; i < 12; ++i) clear[i] = static_cast<uint8_t>(0x40 + i);
    std::vector<uint8_t> sent(clear.size() + kDriverTagLength);
    std::copy(clear.begin(), clear.end(), sent.begin());
    int length = static_cast<int>(clear.size());
    ASSERT_TRUE(sender.Protect(sent.data(), &length));
    sent.resize(static_cast<size_t>(length));
    EXPECT_EQ(fromDriver.Unprotect(sent), clear) << "sequence " << seq;
    std::vector<uint8_t> received = toDriver.Protect(clear);
    length = static_cast<int>(received.size());
    ASSERT_TRUE(receiver.Unprotect(received.data(), &length)) << "sequence " << seq;
    received.resize(static_cast<size_t>(length));
    EXPECT_EQ(received, clear) << "sequence " << seq;
  }
}

TEST_F(SrtpTest, ARestartProtectsWithTheNewKeys) {
  ASSERT_EQ(send_->StartStream(Keyed(0x10), nullptr), STATUS_SUCCESS);
  auto out = File();
  ASSERT_EQ(send_->Create(*out), STATUS_SUCCESS);
  Queue(*send_, out, Pcm(320 * 4, 500));
  Periods(*send_, 1);
  const UdpAddr renewed = Keyed(0x50);
  ASSERT_EQ(send_->StartStream(renewed, nullptr), STATUS_SUCCESS);
  ports_.Take();
  Periods(*send_, 1);
  const auto sent = ports_.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(Rfc3711Check(renewed.key, renewed.salt, 4).Unprotect(sent[0].bytes).empty());
  EXPECT_TRUE(Rfc3711Check(Keyed(0x10).key, Keyed(0x10).salt, 4).Unprotect(sent[0].bytes).empty());
}

TEST_F(SrtpTest, ReceivedPacketsAreDeliveredOnlyWhenTheyAuthenticate) {
  const UdpAddr block = Keyed(0x22, 16);  // a 16-byte salt field: its first 14 bytes count
  ASSERT_EQ(receive_->StartStream(block, nullptr), STATUS_SUCCESS);
  auto in = File();
  ASSERT_EQ(receive_->Create(*in), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*receive_, in, kTagUlaw), STATUS_SUCCESS);
  ASSERT_EQ(SetState(*receive_, in, kWaveRecording), STATUS_SUCCESS);
  Rfc3711Check peer(block.key, block.salt, 4);
  Rfc3711Check wrongTag(block.key, block.salt, 10);
  std::vector<uint32_t> ids;
  for (int period = 0; period < 10; ++period) {
    ids.push_back(Queue(*receive_, in, {}, 160));
    std::vector<uint8_t> clear(172, static_cast<uint8_t>(0x30 + period));
    std::fill(clear.begin(), clear.begin() + 12, 0);
    clear[0] = 0x80;
    clear[3] = static_cast<uint8_t>(period);
    clear[8] = 0x12;
    const auto packet = period == 6 ? wrongTag.Protect(clear) : peer.Protect(clear);
    ASSERT_TRUE(receive_->Endpoint()->OnDatagram(packet.data(), packet.size(), Loopback(40000)));
    Periods(*receive_, 1);
  }
  // Packets play two periods after they arrive, from the fourth of the run on.
  EXPECT_EQ(channel_->Get(ids[5]).data, std::vector<uint8_t>(160, 0x33));
  EXPECT_EQ(channel_->Get(ids[7]).data, std::vector<uint8_t>(160, 0x35));
  // The packet that fails to authenticate takes no period of its own: the
  // sixth is lost, so its period (the eighth) is silence, and the seventh
  // plays in its own place after it, neither early nor run together.
  EXPECT_EQ(channel_->Get(ids[8]).data, std::vector<uint8_t>(160, 0x7F));
  EXPECT_EQ(channel_->Get(ids[9]).data, std::vector<uint8_t>(160, 0x37));
}

// A sender with another tag length fails every packet: the report names the
// unit's tag length, so that the one thing to check is said.
TEST_F(SrtpTest, TheReportOfPacketsThatFailTheCheckNamesTheTagLength) {
  InputLoss loss;
  loss.card = 3;
  loss.unauthenticated = 50;
  ::testing::internal::CaptureStderr();
  PrintInputLoss(loss);
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("card 3: 50 received packets failed the SRTP check"), std::string::npos) << told;
  EXPECT_NE(told.find("4-byte authentication tag"), std::string::npos) << told;
}

}  // namespace
}  // namespace halvo::wavedrv::testing
