// A CTI port called from an outside RTP phone: ffmpeg plays the phone, at the
// RTP address the simulator names for the calling number. Once the port's
// line answers, the switch starts the port's channel toward ffmpeg, and the
// port's audio consumer records the caller's tone: the G.711 decode of what
// ffmpeg sent, sample by sample.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "provider/media/tests/MediaHostFixture.h"
#include "rovido/library/StreamCounts.h"
#include "rovido/stream/tests/FarEnd.h"

using namespace mediatest;

namespace {

const std::string kCaller = "5550100";

class OutsideCaller : public MediaHost {
 protected:
  void SetUp() override {
    if (!farend::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh installs it)";
    ports_ = {0};
    StartSwitchHost("media-caller", 1);
  }
  void TearDown() override {
    phone_.reset();
    MediaHost::TearDown();
  }

  // The phone's two seconds of tone, as the mu-law codes ffmpeg sends.
  std::string WriteTone() {
    const std::vector<int16_t> pcm = farend::Tone(8000 * 2);
    codes_.resize(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) codes_[i] = halvo::test::g711ref::UlawOfSample(pcm[i]);
    const std::string path = root_ + "/caller.ul";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(codes_.data()), static_cast<std::streamsize>(codes_.size()));
    return path;
  }
  std::vector<int16_t> ToneDecoded() const {
    std::vector<int16_t> out(codes_.size());
    for (size_t i = 0; i < codes_.size(); ++i) out[i] = halvo::test::g711ref::UlawDecoded(codes_[i]);
    return out;
  }
  // ffmpeg sending the tone in real time from its own port to the port's receive port.
  void StartPhone(const std::string& tone, uint16_t from, uint16_t to) {
    phone_ = std::make_unique<farend::Program>(
        std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-re", "-f", "mulaw",
                                 "-ar", "8000", "-ac", "1", "-i", tone, "-c:a", "copy", "-f", "rtp",
                                 "rtp://127.0.0.1:" + std::to_string(to) + "?localrtpport=" + std::to_string(from)},
        root_ + "/phone.log");
    ASSERT_TRUE(phone_->Started());
  }
  // What the consumer received, silent reads left out, one run a read.
  static std::vector<std::vector<int16_t>> Heard(Received& got) {
    std::lock_guard<std::mutex> guard(got.lock);
    std::vector<std::vector<int16_t>> heard;
    for (const auto& f : got.frames) {
      if (std::any_of(f.begin(), f.end(), [](int16_t s) { return s != 0; })) heard.push_back(f);
    }
    return heard;
  }

  std::vector<uint8_t> codes_;
  std::unique_ptr<farend::Program> phone_;
};

TEST_F(OutsideCaller, ThePortsConsumerRecordsTheCallersTone) {
  const uint16_t phonePort = farend::FreePortPair();
  ASSERT_NE(phonePort, 0);
  std::string error;
  ASSERT_TRUE(switch_->Execute("media-far-end " + kCaller + " 127.0.0.1 " + std::to_string(phonePort) + " 4 20", &error))
      << error;
  ASSERT_EQ(host_->OpenLine(0), 0);
  const uint32_t channel = ChannelOf(0);
  ASSERT_NE(channel, INVALID_CHANNEL);
  ASSERT_TRUE(switch_->Execute("incoming " + kCaller + " " + Dn(0), &error)) << error;
  const std::optional<HostCall> offered = AwaitOffered(0);
  ASSERT_TRUE(offered);
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitState(offered->id, LINECALLSTATE_CONNECTED));
  // The channel sends to the phone's address, in mu-law.
  ChannelView view;
  ASSERT_TRUE(WaitUntil([&] { return view.Read(channel) && view.SendsTo(phonePort); }, std::chrono::seconds(20)));
  EXPECT_EQ(view.remoteAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(view.local.wFormatTag, WAVE_FORMAT_MULAW);

  Consumer& consumer = NewConsumer();
  ASSERT_EQ(OpenConsumer(view, &consumer, 1500), "");
  ASSERT_NO_FATAL_FAILURE(StartPhone(WriteTone(), phonePort, view.recvPort));
  // However long a loaded machine takes: until the end of the tone was heard.
  const std::vector<int16_t> expected = ToneDecoded();
  std::vector<std::vector<int16_t>> heard;
  WaitUntil(
      [&] {
        heard = Heard(consumer.got);
        return farend::DeliveredToTheEnd(expected, heard);
      },
      std::chrono::seconds(60));
  EXPECT_EQ(phone_->Wait(30000), 0) << farend::ReadText(root_ + "/phone.log");
  ASSERT_GT(heard.size(), 50u) << "the consumer heard less than a second of the caller";
  // Each read is the decode of the caller's tone, in order, to its end. Missing
  // are at most the packets held back while the source was proved, and those
  // the stream counted as dropped (ffmpeg sends 40 ms packets; a loaded
  // machine can leave the consumer's queue or socket behind).
  uint64_t dropped = 0;
  ASSERT_TRUE(_RtpStreamReceiveDropsGet(consumer.receive, &dropped));
  EXPECT_EQ(farend::CheckDeliveries(expected, heard, dropped, 320, 3 * 800), "");
  CloseStreams();

  // The caller hangs up: the media stops, the port keeps its ports while open.
  const unsigned inUse = _RtpPortsInUse();
  ASSERT_TRUE(switch_->Execute("far-hangup " + kCaller, &error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return view.Read(channel) && view.remotePort == 0; }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::optional<HostCall> c = host_->Call(offered->id);
        return c && (c->state == LINECALLSTATE_DISCONNECTED || c->state == LINECALLSTATE_IDLE);
      },
      std::chrono::seconds(20)));
  if (host_->Call(offered->id)->state == LINECALLSTATE_DISCONNECTED) {
    EXPECT_EQ(Completed(host_->Drop(offered->id)), 0);
  }
  EXPECT_EQ(_RtpPortsInUse(), inUse);
  EXPECT_EQ(host_->CloseCall(offered->id), 0);
  EXPECT_EQ(host_->CloseLine(0), 0);
  EXPECT_EQ(_RtpPortsInUse(), inUse - 2);
}

}  // namespace
