// The media manager, codec list and media channel against the real media
// library, each test in its own root with a port range of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/media/MediaChnl.h"
#include "provider/media/MediaMgr.h"
#include "provider/media/SrtpRecord.h"
#include "provider/media/tests/MediaTestSupport.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/tsp/TspApi.h"

namespace {

constexpr uint32_t kChannel = 5;
// Differs from kChannel so that two channels can be registered at once; the pool exhaustion test
// counts its ids from 100 and so meets neither.
constexpr uint32_t kOther = 6;

// Gives each test a started manager and one channel bound to it, without an end point; the tests
// allocate that themselves and check the result through the library's own calls.
class MediaChannelTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // Written before the manager starts, so that the port range is in place when the library
    // opens. The wrapper ends SetUp if the helper fails, as a fatal failure inside a called
    // function returns from that function alone.
    ASSERT_NO_FATAL_FAILURE(mediatest::WriteMediaLibrarySettings(first_, pairs_));
    SetG729PassThrough(0);
    manager_.Init(nullptr, true, 200);
    ASSERT_TRUE(manager_.IsInitialized());
    channel_.Init(&manager_);
  }
  void TearDown() override {
    // The end point is freed while the manager is still up, since its ports and id belong to the
    // library that Uninit closes. The pass-through setting lives outside the fixture and is put
    // back for the next test.
    channel_.FreeMediaEndPoint();
    manager_.Uninit();
    SetG729PassThrough(0);
    FreshRootTest::TearDown();
  }
  // Reads one direction's block of the record: dir 1 is the receive side, 2 the send side. The
  // check is an EXPECT because a fatal assertion cannot return from a function with a value; on
  // failure the caller gets whatever the zeroed record holds.
  static sRTPAddrInfo LocalBlock(uint32_t id, int dir) {
    sRTPAddrInfo rec{};
    EXPECT_EQ(_TspIdLocalAddrPortGet(id, &rec, dir), 0u);
    return rec;
  }
  static uint16_t PortOf(const sRTPAddrInfo& rec) { return _RtpAddrGetPort(&rec); }
  static uint32_t Ipv4Of(const sRTPAddrInfo& rec) {
    uint32_t a = 0;
    // In an IPv4 socket address the family and the port take two bytes each, so the address starts
    // at offset 4. It stays in network order, hence the htonl on the values it is compared with.
    std::memcpy(&a, rec.addr + 4, 4);
    return a;
  }

  uint16_t first_ = mediatest::FirstPort();
  uint16_t pairs_ = mediatest::kPairs;
  // The manager is declared before the channel, so the channel is destroyed first and its pointer
  // to the manager stays valid to the end.
  CHalvoTSP_MediaMgr manager_;
  CHalvoTSP_MediaChnl channel_;
};

TEST_F(MediaChannelTest, AllocationTakesTwoPoolPortsOnLoopbackAndFreeGivesThemBack) {
  const unsigned before = _RtpPortsInUse();
  ASSERT_EQ(channel_.AllocateMediaEndPoint(kChannel, 0), 0);
  EXPECT_EQ(channel_.GetMediaChannelId(), kChannel);
  EXPECT_EQ(channel_.GetAddressingMode(), kMediaAddrIPv4);
  uint32_t recv[2] = {}, xmit[2] = {};
  channel_.GetRecvAddrPort(recv);
  channel_.GetXmitAddrPort(xmit);
  EXPECT_EQ(recv[0], htonl(INADDR_LOOPBACK));
  for (uint32_t port : {recv[1], xmit[1]}) {
    EXPECT_GE(port, first_);
    // The pool holds two ports for each pair, so its upper bound is exclusive: with first 20000
    // and 10 pairs the last port would be 20019.
    EXPECT_LT(port, first_ + 2u * pairs_);
  }
  EXPECT_NE(recv[1], xmit[1]);
  EXPECT_EQ(PortOf(LocalBlock(kChannel, 1)), recv[1]);
  EXPECT_EQ(_RtpPortsInUse(), before + 2);
  channel_.FreeMediaEndPoint();
  EXPECT_EQ(channel_.GetMediaChannelId(), INVALID_MEDIA_CHANNEL_ID);
  EXPECT_EQ(_RtpPortsInUse(), before);
  // Unregistered: the id can be registered again.
  EXPECT_EQ(_TspIdRegister(kChannel), kChannel);
  EXPECT_EQ(_TspIdUnregister(kChannel), 0u);
}

TEST_F(MediaChannelTest, SecondAllocationOfTheSameIdAnswers18101AndKeepsTheFirst) {
  ASSERT_EQ(channel_.AllocateMediaEndPoint(kChannel, 0), 0);
  uint32_t recv[2] = {};
  channel_.GetRecvAddrPort(recv);
  CHalvoTSP_MediaChnl second;
  second.Init(&manager_);
  // The refused channel must not undo the registration it ran into: the first one's receive block
  // still shows its port afterwards.
  EXPECT_EQ(second.AllocateMediaEndPoint(kChannel, 0), 18101);
  EXPECT_EQ(second.GetMediaChannelId(), INVALID_MEDIA_CHANNEL_ID);
  EXPECT_EQ(PortOf(LocalBlock(kChannel, 1)), recv[1]);
}

TEST_F(MediaChannelTest, ReservationFailureLeavesNothingRegisteredOrReserved) {
  // Exhaust the pool with other channels, then fail.
  std::vector<std::unique_ptr<CHalvoTSP_MediaChnl>> others;
  // Each channel takes two ports, so pairs_ channels use up the pool of 2 * pairs_. The break
  // accepts a pool that runs dry sooner; the channel that failed is dropped there and not kept in
  // the list.
  for (uint32_t id = 100; id < 100u + pairs_; ++id) {
    auto c = std::make_unique<CHalvoTSP_MediaChnl>();
    c->Init(&manager_);
    if (c->AllocateMediaEndPoint(id, 0) != 0) break;
    others.push_back(std::move(c));
  }
  const unsigned inUse = _RtpPortsInUse();
  EXPECT_EQ(channel_.AllocateMediaEndPoint(kChannel, 0), -1);
  EXPECT_EQ(channel_.GetMediaChannelId(), INVALID_MEDIA_CHANNEL_ID);
  EXPECT_EQ(_RtpPortsInUse(), inUse);
  // Registering the id by hand succeeds only if the failed allocation took its own registration
  // back.
  EXPECT_EQ(_TspIdRegister(kChannel), kChannel) << "the failed channel's id stayed registered";
  _TspIdUnregister(kChannel);
  // Destroying the channels returns their ports. The fixture's channel never got any, so the count
  // must reach zero, not just its earlier value.
  others.clear();
  EXPECT_EQ(_RtpPortsInUse(), 0u);
}

TEST_F(MediaChannelTest, InvalidAddressingModeFailsAndUnregisters) {
  const unsigned before = _RtpPortsInUse();
  // Mode 7 is refused, and the checks below see to it that the refusal costs neither a port nor
  // the id.
  EXPECT_EQ(channel_.AllocateMediaEndPoint(kChannel, 7), -1);
  EXPECT_EQ(channel_.GetMediaChannelId(), INVALID_MEDIA_CHANNEL_ID);
  EXPECT_EQ(_RtpPortsInUse(), before);
  EXPECT_EQ(_TspIdRegister(kChannel), kChannel);
  _TspIdUnregister(kChannel);
}

TEST_F(MediaChannelTest, StartEventsWriteTheRecordAConsumerReads) {
  ASSERT_EQ(channel_.AllocateMediaEndPoint(kChannel, 0), 0);
  // A silence request first: the reception start replaces it.
  ASSERT_EQ(channel_.SilenceDetectionOn(0, 5000, 0), 0);
  ASSERT_EQ(channel_.UpdateMediaEndPointInfo(kMediaDirReceive, 0, nullptr, 0, 0, kCtiPayloadMulaw, 20, 0), 0);
  const uint32_t far = htonl(0x7F000009);
  ASSERT_EQ(channel_.UpdateMediaEndPointInfo(kMediaDirTransmit, far, nullptr, 4000, 0, kCtiPayloadAlaw, 30, 184), 0);

  const sRTPAddrInfo recv = LocalBlock(kChannel, 1);
  // The request above carried call 0, which marks no application's call, so its 5000 and 0 give
  // way to the reception start's 100 and 112.
  EXPECT_EQ(recv.sil.mode, 2);
  EXPECT_EQ(recv.sil.hangover, 100);
  EXPECT_EQ(recv.sil.threshold, 112);
  EXPECT_EQ(recv.dscp, 0u);
  EXPECT_EQ(recv.pcktMs, 20u);
  const sRTPAddrInfo send = LocalBlock(kChannel, 2);
  // The start was given 184 as the type-of-service byte; DSCP is its upper six bits, and 184 >> 2
  // = 46.
  EXPECT_EQ(send.dscp, 46u);
  EXPECT_EQ(send.pcktMs, 30u);
  sRTPAddrInfo remote{};
  ASSERT_EQ(_TspIdRemoteAddrPortGet(kChannel, &remote), 0u);
  EXPECT_EQ(Ipv4Of(remote), far);
  EXPECT_EQ(_RtpAddrGetPort(&remote), 4000);
  WAVEFORMATEX local{}, net{};
  ASSERT_EQ(_TspIdLocalCodecGet(kChannel, &local), 0u);
  ASSERT_EQ(_TspIdRemoteCodecGet(kChannel, &net), 0u);
  // The two starts name different codecs on purpose: the reception's must land in the local format
  // and the transmission's in the remote one, and a swap would fail here.
  EXPECT_EQ(local.wFormatTag, WAVE_FORMAT_MULAW);
  EXPECT_EQ(net.wFormatTag, WAVE_FORMAT_ALAW);

  // Direction 3 writes nothing; without an end point nothing is written.
  EXPECT_EQ(channel_.UpdateMediaEndPointInfo(3, 0, nullptr, 9, 0, kCtiPayloadAlaw, 60, 0), 0);
  // Still the 30 ms of the transmission start, not the 60 passed with direction 3, although that
  // call answered 0.
  EXPECT_EQ(LocalBlock(kChannel, 2).pcktMs, 30u);
  CHalvoTSP_MediaChnl none;
  none.Init(&manager_);
  EXPECT_EQ(none.UpdateMediaEndPointInfo(kMediaDirTransmit, far, nullptr, 4000, 0, 4, 20, 0), -1);
}

TEST_F(MediaChannelTest, AnApplicationsSilenceRequestOutlivesAReceptionStartUntilSwitchedOff) {
  ASSERT_EQ(channel_.AllocateMediaEndPoint(kChannel, 0), 0);
  // A call other than 0 makes the request an application's, which is what lets it survive the
  // start below.
  const uintptr_t call = 7;
  ASSERT_EQ(channel_.SilenceDetectionOn(call, 5000, 0), 0);
  ASSERT_EQ(channel_.UpdateMediaEndPointInfo(kMediaDirReceive, 0, nullptr, 0, 0, kCtiPayloadMulaw, 20, 0), 0);
  // The request is held in both blocks, and the reception start leaves its 5000 and 0 in place of
  // its own 100 and 112.
  for (int block : {1, 2}) {
    const sRTPAddrInfo b = LocalBlock(kChannel, block);
    EXPECT_EQ(b.sil.mode, 2) << block;
    EXPECT_EQ(b.sil.hangover, 5000) << block;
    EXPECT_EQ(b.sil.threshold, 0) << block;
  }
  EXPECT_EQ(channel_.GetSilenceCall(), call);
  // Off: nothing detected, and the next start takes its own settings again.
  ASSERT_EQ(channel_.SilenceDetectionOff(), 0);
  EXPECT_EQ(LocalBlock(kChannel, 1).sil.mode, 0);
  EXPECT_EQ(channel_.GetSilenceCall(), 0u);
  ASSERT_EQ(channel_.UpdateMediaEndPointInfo(kMediaDirReceive, 0, nullptr, 0, 0, kCtiPayloadMulaw, 20, 0), 0);
  EXPECT_EQ(LocalBlock(kChannel, 1).sil.hangover, 100);
  EXPECT_EQ(LocalBlock(kChannel, 1).sil.threshold, 112);
}

TEST_F(MediaChannelTest, StopKeepsThePortsReservedAndClearsTheDirectionsKeys) {
  ASSERT_EQ(channel_.AllocateMediaEndPoint(kChannel, 0), 0);
  const unsigned inUse = _RtpPortsInUse();
  uint32_t recv[2] = {};
  channel_.GetRecvAddrPort(recv);
  sRTPInfo2 keys{};
  keys.dwAlgId = 1;
  keys.wKeyLength = 16;
  keys.wSaltLength = 14;
  // A non-zero pattern, so that the comparison with zeros after the stop proves the key bytes were
  // cleared and not merely never written.
  std::memset(keys.key, 0xA5, sizeof keys.key);
  ASSERT_EQ(channel_.UpdateMediaEndPointSRTPData(kMediaDirReceive, &keys), 0);
  ASSERT_EQ(channel_.UpdateMediaEndPointSRTPData(0, &keys), 0);  // any other direction: the send block
  EXPECT_EQ(LocalBlock(kChannel, 2).srtp.dwAlgId, 1u);
  ASSERT_EQ(channel_.UpdateMediaEndPointInfo(kMediaDirTransmit, htonl(0x7F000009), nullptr, 4000, 0, 4, 20, 0), 0);

  EXPECT_EQ(channel_.ClearMediaEndPointData(kMediaDirReceive), 0);
  EXPECT_EQ(_RtpPortsInUse(), inUse) << "a reception stop handed the ports back to the pool";
  const sRTPAddrInfo r = LocalBlock(kChannel, 1);
  EXPECT_EQ(_RtpAddrGetPort(&r), recv[1]);
  EXPECT_EQ(r.srtp.dwAlgId, 0u);
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(r.srtp.key, zero, 16), 0);
  // Stopping one direction must leave the other's keys: the send block keeps its algorithm until
  // the transmission stop below.
  EXPECT_EQ(LocalBlock(kChannel, 2).srtp.dwAlgId, 1u);

  EXPECT_EQ(channel_.ClearMediaEndPointData(kMediaDirTransmit), 0);
  EXPECT_EQ(LocalBlock(kChannel, 2).srtp.dwAlgId, 0u);
  sRTPAddrInfo remote{};
  ASSERT_EQ(_TspIdRemoteAddrPortGet(kChannel, &remote), 0u);
  // Port 0 in the remote record is how a consumer sees that there is no far end to send to.
  EXPECT_EQ(_RtpAddrGetPort(&remote), 0);
  // Another channel cannot be handed the stopped channel's ports.
  CHalvoTSP_MediaChnl other;
  other.Init(&manager_);
  ASSERT_EQ(other.AllocateMediaEndPoint(kOther, 0), 0);
  uint32_t otherRecv[2] = {}, otherXmit[2] = {};
  other.GetRecvAddrPort(otherRecv);
  other.GetXmitAddrPort(otherXmit);
  // Both ports of the new channel are compared, since the pool could hand out the kept receive
  // port for either direction.
  EXPECT_NE(otherRecv[1], recv[1]);
  EXPECT_NE(otherXmit[1], recv[1]);
}

TEST_F(MediaChannelTest, CapabilitiesFollowTheLoadedCodecsAndThePassThroughSetting) {
  struct Case {
    unsigned passThrough;
    uint32_t capacity;
    std::vector<uint32_t> payloads;
  };
  // Payload 11 appears only with pass-through on, and the capacity cuts the list from its end:
  // with pass-through on, room for 18 gives four entries and room for 2 gives 4 and 2.
  const Case cases[] = {
      {0, 18, {4, 2, 4}},
      {1, 18, {4, 2, 4, 11}},
      {1, 2, {4, 2}},
      {0, 0, {}},
  };
  // Four codecs are loaded although SetUp switched pass-through off, so the setting filters the
  // answer and not the list. That is why the cases can change it without starting the manager
  // again.
  ASSERT_EQ(manager_.Codecs().Size(), 4u);
  for (const Case& c : cases) {
    SetG729PassThrough(c.passThrough);
    CtiMediaCapabilityStructure caps[18] = {};
    const uint32_t n = manager_.GetMediaCapsArray(caps, c.capacity);
    ASSERT_EQ(n, c.payloads.size()) << c.passThrough << "/" << c.capacity;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(caps[i].dwPayloadCapability, c.payloads[i]);
      EXPECT_EQ(caps[i].dwMaxFramesPerPacket, 240u);
      EXPECT_EQ(caps[i].dwBitRate, 0u);
    }
  }
}

TEST(MediaCodecMapping, PayloadsMapToTheirWaveFormats) {
  struct Case {
    uint32_t payload;
    WAVEFORMATEX format;
  };
  // The fields are tag, channels, samples a second, bytes a second, block size, bits and extra
  // bytes. Payloads 2 and 4 are A-law and mu-law: 8000 samples of one byte make 8000 bytes a
  // second. For payload 11, 1000 bytes a second in blocks of 10 make 100 blocks a second, 10 ms
  // each.
  const Case cases[] = {
      {2, {6, 1, 8000, 8000, 1, 8, 0}},
      {4, {7, 1, 8000, 8000, 1, 8, 0}},
      {11, {0x133, 1, 8000, 1000, 10, 0, 4}},
      {9, {1, 0, 0, 16000, 0, 16, 0}},
  };
  CHalvoTSP_CodecList list;
  for (const Case& c : cases) {
    WAVEFORMATEX f;
    // The fill makes a field that the mapping leaves unset differ from the expected bytes in the
    // comparison of the whole structure.
    std::memset(&f, 0xEE, sizeof f);
    EXPECT_EQ(list.MapVRXMediaCapsToSNCodec(c.payload, &f), 0);
    EXPECT_EQ(std::memcmp(&f, &c.format, sizeof f), 0) << c.payload;
  }
  // Before the library started, the manager leaves the format alone.
  CHalvoTSP_MediaMgr idle;
  WAVEFORMATEX f{};
  // A marker no mapping here produces: it must survive the call, which answers 0 all the same, so
  // the return value does not tell whether a format was written.
  f.wFormatTag = 0x55;
  EXPECT_EQ(idle.MapVrxPayloadTypeToCodec(4, &f), 0);
  EXPECT_EQ(f.wFormatTag, 0x55);
  EXPECT_EQ(idle.GetMediaCapsArray(nullptr, 0), 0u);
}

// The manager opens the media library on first use only once it was
// configured for the library path: on the legacy wave path it never is,
// and stays uninitialised however often it is asked.
class MediaManagerOpenTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // The settings are in place before the first OpenOnce, so missing settings cannot be the
    // reason that the library stays closed there.
    ASSERT_NO_FATAL_FAILURE(mediatest::WriteMediaLibrarySettings(mediatest::FirstPort(), mediatest::kPairs));
  }
};

TEST_F(MediaManagerOpenTest, TheLibraryOpensOnFirstUseOnlyOnceTheManagerIsConfigured) {
  CHalvoTSP_MediaMgr manager;
  manager.OpenOnce();
  EXPECT_FALSE(manager.IsInitialized());
  EXPECT_FALSE(_IsTspApiLayerUp()) << "opened without being configured";
  manager.Configure(nullptr, true, 200);
  // The same call that did nothing above now opens the library, so an attempt before Configure
  // must not use up the one opening.
  manager.OpenOnce();
  EXPECT_TRUE(manager.IsInitialized());
  EXPECT_TRUE(_IsTspApiLayerUp());
  manager.Uninit();
  EXPECT_FALSE(_IsTspApiLayerUp());
}

TEST(MediaCodecMapping, FirstDescriptionOfATagWins) {
  CHalvoTSP_CodecList list;
  const WAVEFORMATEX a{7, 1, 8000, 8000, 1, 8, 0};
  const WAVEFORMATEX b{7, 2, 16000, 16000, 2, 8, 0};
  list.codecMapAdd(7, &a);
  // The same tag with other rates adds no second entry, and the null description under tag 9 adds
  // none either, which leaves a size of one.
  list.codecMapAdd(7, &b);
  list.codecMapAdd(9, nullptr);
  EXPECT_EQ(list.Size(), 1u);
}

TEST(MediaSrtpRecord, LengthsFromTheServerAreCutToTheArrays) {
  struct Case {
    uint16_t keySize, saltSize;
    uint16_t keyLen, saltLen;
  };
  // As signed 16-bit numbers 0xFFFF is -1 and 0x8000 is -32768; both would pass a check against
  // 16, so these cases hold the lengths to unsigned. The others are lengths that fit, a key that
  // is too long, and an empty record.
  const Case cases[] = {{16, 14, 16, 14}, {32, 14, 16, 14}, {0xFFFF, 0x8000, 16, 16}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    SRTPKeyInfo key;
    key.algorithmID = 1;
    key.keySize = c.keySize;
    key.saltSize = c.saltSize;
    // Key bytes run from 1 to 16 and salt bytes from 0x40 to 0x4F: none is zero and the ranges do
    // not meet, so a missing copy or a mix-up of the two shows.
    for (int i = 0; i < 16; ++i) key.key[i] = uint8_t(i + 1), key.salt[i] = uint8_t(0x40 + i);
    sRTPInfo2 out;
    // The record starts dirty, so the zeros expected behind each length must come from the
    // function itself.
    std::memset(&out, 0xCC, sizeof out);
    ASSERT_TRUE(FillMediaSrtpRecord(key, &out));
    EXPECT_EQ(out.dwAlgId, 1u);
    EXPECT_EQ(out.wKeyLength, c.keyLen);
    EXPECT_EQ(out.wSaltLength, c.saltLen);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(out.key[i], i < c.keyLen ? uint8_t(i + 1) : 0) << i;
      EXPECT_EQ(out.salt[i], i < c.saltLen ? uint8_t(0x40 + i) : 0) << i;
    }
  }
}

}  // namespace
