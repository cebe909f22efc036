// A device's wave channel over a recording control object: the channel taken
// and given back, the receive address it registers, and the streams the
// call's media events start and stop, the reception toward the far end that
// the transmission names.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "provider/wavelist/DeviceWaveChannel.h"
#include "provider/wavelist/tests/RecordingControl.h"
#include "provider/wavelist/tests/RecordingHost.h"

namespace {

using halvo::com::ComPtr;

// On a little-endian host 0x0100007F lies in memory as the bytes 7F 00 00 01, which is network
// order. These literals count on that layout, where WaveListTest builds its addresses with htonl.
constexpr uint32_t kFarEnd = 0x0100007F;  // 127.0.0.1 as the event carries it
constexpr uint32_t kOwn = 0x0500007F;     // 127.0.0.5, the port's own receive address
// These are CTI payload numbers, not wave formats: the tests below expect payload 4 to start a
// stream with waveFormat 7 and payload 2 with waveFormat 6.
constexpr uint32_t kMulaw = 4;
constexpr uint32_t kAlaw = 2;

// Two device channels share one real wave list, so a test can steer which index each one gets by
// the order of its Reserve calls.
class DeviceWaveChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = ComPtr<CQuenfelTSPWaveList>::Attach(new CQuenfelTSPWaveList(1, kOwn, [this](IQuenfelNTWaveCtl** out) {
      // The list gives back the reference it receives here, so one is added for it first;
      // TearDown's count of 1 holds only when the two balance.
      control_.AddRef();
      *out = &control_;
      return S_OK;
    }));
    ASSERT_EQ(list_->Init(&host_, &table_, false, 0), S_OK);
  }
  void TearDown() override {
    // The channels let go first, because each holds a reference on the list and stops its streams
    // through it. Only then is the list unbound and its last reference dropped, after which the
    // control object's count must be back at the test's own 1.
    channel_.UnReserve();
    other_.UnReserve();
    list_->Uninit();
    list_.Reset();
    EXPECT_EQ(control_.refs, 1u);
  }
  // Compares exact method names over the log of the whole test; clearing control_.starts does not
  // reset it.
  size_t Count(const std::string& name) const { return std::count(control_.calls.begin(), control_.calls.end(), name); }

  // The control object, table and host are declared before the list and the channels, so they are
  // destroyed after them.
  RecordingControl control_;
  halvo::com::InterfaceTable table_;
  RecordingHost host_;
  ComPtr<CQuenfelTSPWaveList> list_;
  DeviceWaveChannel channel_, other_;
  const sRTPInfo noKeys_{};
};

TEST_F(DeviceWaveChannelTest, ChannelsAreTakenPerDeviceAndGivenBack) {
  EXPECT_EQ(channel_.Reserve(nullptr, &channel_), -1) << "no wave list";
  EXPECT_FALSE(channel_.IsAssociated());
  ASSERT_EQ(channel_.Reserve(list_, &channel_), 0);
  ASSERT_EQ(other_.Reserve(list_, &other_), 0);
  EXPECT_EQ(channel_.Index(), 0);
  EXPECT_EQ(other_.Index(), 1);
  EXPECT_EQ(list_->GetWave(1)->GetDevice(), &other_);
  other_.UnReserve();
  EXPECT_FALSE(other_.IsAssociated());
  EXPECT_EQ(list_->GetWave(1)->GetDevice(), nullptr) << "the channel is free for the next device";
  uint32_t address = 0, port = 0;
  ASSERT_TRUE(channel_.GetRecvAddrPort(&address, &port));
  EXPECT_EQ(address, kOwn);
  // The wave keeps its port in network order while the device registers a host number. Port 5000
  // (0x1388) reads as 0x8813, or 34835, on a little-endian host until ntohs turns it back.
  EXPECT_EQ(port, ntohs(static_cast<uint16_t>(list_->GetWave(0)->GetRecvPort())));
  EXPECT_NE(port, 0u);
  DWORD id = 0;
  ASSERT_TRUE(channel_.GetSystemId(DeviceWaveChannel::kTransmission, &id));
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(other_.GetSystemId(DeviceWaveChannel::kReception, &id)) << "no channel held";
  EXPECT_FALSE(other_.GetRecvAddrPort(&address, &port));
  // Without a channel the answer is -1, which differs from the 0 that a held channel gives when
  // there is nothing to stop.
  EXPECT_EQ(other_.Start(DeviceWaveChannel::kTransmission, kFarEnd, 4000, 20, 0, noKeys_, kMulaw), -1);
  EXPECT_EQ(other_.Stop(DeviceWaveChannel::kTransmission), -1);
  EXPECT_EQ(other_.SilenceDetectionOn(7, 100), -1);
}

// Whichever media event comes first, the reception streams from the far end
// the transmission sends to, in the call's own law.
TEST_F(DeviceWaveChannelTest, TheReceptionTakesRtpFromTheTransmissionsFarEnd) {
  for (bool receptionFirst : {true, false}) {
    control_.starts.clear();
    ASSERT_EQ(channel_.Reserve(list_, &channel_), 0);
    // The payload changes between the two passes, so a format left over from the first pass (6)
    // would show up in the second, which expects 7.
    const uint32_t payload = receptionFirst ? kAlaw : kMulaw;
    if (receptionFirst) {
      // The address kOwn and port 5000 belong to the port itself. Neither may turn up as a remote
      // below, where both streams must name kFarEnd and 4000.
      EXPECT_EQ(channel_.Start(DeviceWaveChannel::kReception, kOwn, 5000, 30, 0, noKeys_, payload), 0);
      EXPECT_TRUE(control_.starts.empty()) << "the far end is not known yet";
      EXPECT_FALSE(channel_.IsStreaming(DeviceWaveChannel::kReception));
    }
    // The precedence 184 becomes DSCP 46, since 184 >> 2 = 46. The reception is given 0 and must
    // keep 0, so the value belongs to one direction and does not spread to the other.
    EXPECT_EQ(channel_.Start(DeviceWaveChannel::kTransmission, kFarEnd, 4000, 20, 184, noKeys_, payload), 0);
    if (!receptionFirst) {
      EXPECT_EQ(channel_.Start(DeviceWaveChannel::kReception, kOwn, 5000, 30, 0, noKeys_, payload), 0);
    }
    ASSERT_EQ(control_.starts.size(), 2u) << receptionFirst;
    // The transmission is first in both passes: a reception that came earlier is started only
    // after the transmission has named the far end.
    const auto& out = control_.starts[0];
    const auto& in = control_.starts[1];
    EXPECT_EQ(out.inOut, QWS_WAVE_OUT);
    EXPECT_EQ(in.inOut, QWS_WAVE_IN);
    for (const auto* s : {&out, &in}) {
      EXPECT_EQ(uint32_t(s->remoteIP), kFarEnd);
      EXPECT_EQ(s->remotePort, 4000);
      EXPECT_EQ(s->localIP, LONG(kOwn));
      EXPECT_EQ(s->waveFormat, receptionFirst ? 6 : 7) << "the call's own law";
    }
    EXPECT_EQ(in.localPort, ntohs(static_cast<uint16_t>(list_->GetWave(0)->GetRecvPort())));
    EXPECT_EQ(in.packetSize, 30) << "the reception's own packet size";
    EXPECT_EQ(out.dscp, 46u);
    EXPECT_EQ(in.dscp, 0u);
    EXPECT_TRUE(channel_.IsStreaming(DeviceWaveChannel::kReception));
    EXPECT_TRUE(channel_.IsStreaming(DeviceWaveChannel::kTransmission));
    channel_.UnReserve();
    EXPECT_FALSE(channel_.IsStreaming(DeviceWaveChannel::kReception)) << "a channel given back streams nothing";
  }
  // Two passes with two running streams each, all stopped by UnReserve alone, make four.
  EXPECT_EQ(Count("Stop"), 4u);
}

TEST_F(DeviceWaveChannelTest, StopsStopOnlyWhatStreams) {
  ASSERT_EQ(channel_.Reserve(list_, &channel_), 0);
  EXPECT_EQ(channel_.Stop(DeviceWaveChannel::kReception), 0);
  EXPECT_EQ(Count("Stop"), 0u) << "nothing streamed";
  // This reception only waits, so its Stop has nothing to end at the server but must still cancel
  // the wait; otherwise the transmission below would start it too.
  EXPECT_EQ(channel_.Start(DeviceWaveChannel::kReception, kOwn, 5000, 20, 0, noKeys_, kMulaw), 0);
  EXPECT_EQ(channel_.Stop(DeviceWaveChannel::kReception), 0);
  EXPECT_EQ(channel_.Start(DeviceWaveChannel::kTransmission, kFarEnd, 4000, 20, 0, noKeys_, kMulaw), 0);
  EXPECT_EQ(control_.starts.size(), 1u) << "the stopped reception does not start with the transmission";
  EXPECT_EQ(channel_.Stop(DeviceWaveChannel::kTransmission), 0);
  EXPECT_EQ(Count("Stop"), 1u);
  EXPECT_FALSE(channel_.IsStreaming(DeviceWaveChannel::kTransmission));
}

// A start that waits for its key: the start event's values are kept, the key
// completes it; a key with no start event since the last stop starts nothing.
TEST_F(DeviceWaveChannelTest, AKeyCompletesTheStartItsEventPrepared) {
  ASSERT_EQ(channel_.Reserve(list_, &channel_), 0);
  sRTPInfo keys{};
  // A nonzero keylen marks a record that carries a key, unlike noKeys_. The recorder does not keep
  // the record, so the checks here are about when a stream starts.
  keys.algorithmID = 1;
  keys.keylen = 16;
  keys.saltlen = 14;
  EXPECT_EQ(channel_.StartPrepared(DeviceWaveChannel::kTransmission, keys), -1) << "no start event yet";
  channel_.Prepare(DeviceWaveChannel::kTransmission, kFarEnd, 4000, 20, 0, kAlaw);
  channel_.Prepare(DeviceWaveChannel::kReception, kOwn, 5000, 20, 0, kAlaw);
  EXPECT_TRUE(control_.starts.empty()) << "nothing starts before its key";
  // The reception's key arrives first. It can start at once because Prepare already stored the
  // transmission's remote; the transmission itself need not be streaming.
  EXPECT_EQ(channel_.StartPrepared(DeviceWaveChannel::kReception, keys), 0);
  ASSERT_EQ(control_.starts.size(), 1u) << "the far end is known from the prepared transmission";
  EXPECT_EQ(control_.starts[0].inOut, QWS_WAVE_IN);
  EXPECT_EQ(control_.starts[0].remotePort, 4000);
  EXPECT_EQ(channel_.StartPrepared(DeviceWaveChannel::kTransmission, keys), 0);
  ASSERT_EQ(control_.starts.size(), 2u);
  EXPECT_EQ(control_.starts[1].inOut, QWS_WAVE_OUT);
  EXPECT_EQ(control_.starts[1].waveFormat, 6);
  EXPECT_EQ(channel_.StartPrepared(DeviceWaveChannel::kTransmission, keys), 0);
  EXPECT_EQ(control_.starts.size(), 2u) << "a second key for a running stream starts nothing";
  EXPECT_EQ(channel_.Stop(DeviceWaveChannel::kTransmission), 0);
  EXPECT_EQ(channel_.StartPrepared(DeviceWaveChannel::kTransmission, keys), -1) << "stopped: the values are gone";
}

TEST_F(DeviceWaveChannelTest, SilenceDetectionGoesToTheHeldChannel) {
  // Taking index 0 for other_ pushes channel_ to index 1, so a request sent to the wrong channel
  // would be seen.
  ASSERT_EQ(other_.Reserve(list_, &other_), 0);
  ASSERT_EQ(channel_.Reserve(list_, &channel_), 0);
  EXPECT_EQ(channel_.SilenceDetectionOn(0xCA11, 250), S_OK);
  EXPECT_EQ(list_->GetWave(1)->GetSilenceCall(), 0xCA11u);
  ASSERT_EQ(control_.silence.size(), 4u);
  EXPECT_EQ(control_.silence[0], 1) << "the channel's index";
  EXPECT_EQ(control_.silence[2], 250);
  EXPECT_EQ(channel_.SilenceDetectionOff(), S_OK);
  // The recorder keeps only the latest request, so the type at position 1 now comes from the
  // switch-off.
  EXPECT_EQ(control_.silence[1], QWS_SILENCE_DETECT_OFF);
}

}  // namespace
