// The media plane through the host against the simulator: CTI ports open
// with media channels, a call between two of them starts each side's
// channel, and audio written into one port's stream arrives at the other as
// the G.711 decode of what was written; hold, retrieve, drop and a lost
// link keep or free the ports as they should.
#include <gtest/gtest.h>

#include "provider/media/tests/MediaHostFixture.h"

using namespace mediatest;

namespace {

class MediaEndToEnd : public MediaHost {
 protected:
  void SetUp() override { StartSwitchHost("media-e2e", 2); }

  // A call from port 0 offered at port 1, and each port's channel.
  void PlaceCallWithChannels(CallPair* pair, uint32_t* a, uint32_t* b) {
    *pair = PlaceCall();
    ASSERT_TRUE(pair->offered);
    *a = ChannelOf(0);
    *b = ChannelOf(1);
    ASSERT_NE(*a, INVALID_CHANNEL);
    ASSERT_NE(*b, INVALID_CHANNEL);
  }

  // Counts the media starts the switch sends from now on.
  void RecordMediaStarts() {
    switch_->SetLog([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(startsLock_);
      if (line.find(", sends to ") != std::string::npos) ++starts_;
    });
  }
  unsigned MediaStarts() {
    std::lock_guard<std::mutex> guard(startsLock_);
    return starts_;
  }
  std::mutex startsLock_;
  unsigned starts_ = 0;
};

TEST_F(MediaEndToEnd, TwoCtiPortsCarryAudioBothWaysAndFreeTheirPortsWhenClosed) {
  const unsigned poolBefore = _RtpPortsInUse();
  CallPair pair;
  uint32_t a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(PlaceCallWithChannels(&pair, &a, &b));
  // Each open port holds a channel of two ports, under its own id.
  EXPECT_NE(a, b);
  EXPECT_EQ(_RtpPortsInUse(), poolBefore + 4);
  // The registrations told the switch where each port receives.
  parlowsim::MediaRegistration regA, regB;
  ChannelView va, vb;
  ASSERT_TRUE(va.Read(a));
  ASSERT_TRUE(vb.Read(b));
  ASSERT_TRUE(switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(0), &regA));
  ASSERT_TRUE(switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(1), &regB));
  EXPECT_EQ(regA.receive.port, va.recvPort);
  EXPECT_EQ(regB.receive.port, vb.recvPort);
  EXPECT_EQ(regA.codecs, (std::vector<uint32_t>{4, 2, 4}));

  EXPECT_EQ(Completed(host_->Answer(pair.offered->id)), 0);
  ASSERT_TRUE(AwaitState(pair.made, LINECALLSTATE_CONNECTED));
  ASSERT_TRUE(AwaitCrossed(a, b, &va, &vb));
  EXPECT_EQ(va.remoteAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(va.local.wFormatTag, WAVE_FORMAT_MULAW);
  EXPECT_EQ(va.remote.wFormatTag, WAVE_FORMAT_MULAW);

  EXPECT_EQ(CarryBetween(va, vb, 1), "");

  // Held: the far end's address goes, the ports stay; retrieved: it comes back.
  EXPECT_EQ(Completed(host_->Hold(pair.made)), 0);
  ASSERT_TRUE(AwaitState(pair.made, LINECALLSTATE_ONHOLD));
  ASSERT_TRUE(WaitUntil([&] { return va.Read(a) && va.remotePort == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(_RtpPortsInUse(), poolBefore + 4);
  EXPECT_EQ(va.recvPort, regA.receive.port);
  EXPECT_EQ(Completed(host_->Unhold(pair.made)), 0);
  ASSERT_TRUE(AwaitCrossed(a, b, &va, &vb));
  EXPECT_EQ(va.recvPort, regA.receive.port);

  // Dropped: the media stops, the channels keep their ports while open.
  EXPECT_EQ(Completed(host_->Drop(pair.made)), 0);
  ASSERT_TRUE(AwaitState(pair.made, LINECALLSTATE_IDLE));
  ASSERT_TRUE(WaitUntil([&] { return va.Read(a) && vb.Read(b) && va.remotePort == 0 && vb.remotePort == 0; },
                        std::chrono::seconds(20)));
  EXPECT_EQ(_RtpPortsInUse(), poolBefore + 4);
  EXPECT_EQ(host_->CloseCall(pair.made), 0);
  EXPECT_EQ(host_->CloseCall(pair.offered->id), 0);
  // Closed: each channel and its ports go back.
  EXPECT_EQ(host_->CloseLine(0), 0);
  EXPECT_EQ(host_->CloseLine(1), 0);
  EXPECT_EQ(_RtpPortsInUse(), poolBefore);
  ChannelView gone;
  EXPECT_FALSE(gone.Read(a));
}

}  // namespace


namespace {

TEST_F(MediaEndToEnd, ALostLinkDuringACallReRegistersTheChannelsAndLeaksNoPort) {
  const unsigned poolBefore = _RtpPortsInUse();
  CallPair pair;
  uint32_t a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(PlaceCallWithChannels(&pair, &a, &b));
  EXPECT_EQ(Completed(host_->Answer(pair.offered->id)), 0);
  ASSERT_TRUE(AwaitState(pair.made, LINECALLSTATE_CONNECTED));
  ChannelView va, vb;
  ASSERT_TRUE(AwaitCrossed(a, b, &va, &vb));
  EXPECT_EQ(_RtpPortsInUse(), poolBefore + 4);

  RecordMediaStarts();
  const uint32_t opens = sim_->OpensCompleted();
  sim_->DropAll();
  // The calls end at once on the provider's side.
  EXPECT_TRUE(AwaitState(pair.made, LINECALLSTATE_IDLE));
  EXPECT_TRUE(AwaitState(pair.offered->id, LINECALLSTATE_IDLE));
  // The provider finds the server again and registers both ports afresh,
  // each with its channel's receive port.
  parlowsim::MediaRegistration regA, regB;
  ASSERT_TRUE(AwaitReconnected([&] {
    return sim_->OpensCompleted() > opens &&
           switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(0), &regA) &&
           switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(1), &regB);
  }));
  EXPECT_EQ(ChannelOf(0), a);
  EXPECT_EQ(ChannelOf(1), b);
  ASSERT_TRUE(va.Read(a));
  ASSERT_TRUE(vb.Read(b));
  EXPECT_EQ(regA.receive.port, va.recvPort);
  EXPECT_EQ(regB.receive.port, vb.recvPort);
  EXPECT_EQ(_RtpPortsInUse(), poolBefore + 4);

  // The switch kept the call while the provider was away: the provider
  // reports it again on each line, connected. Dropped from one side, it ends
  // on both.
  EXPECT_EQ(host_->CloseCall(pair.made), 0);
  EXPECT_EQ(host_->CloseCall(pair.offered->id), 0);
  CallId kept[2] = {0, 0};
  ASSERT_TRUE(WaitUntil([&] {
    for (const HostCall& c : host_->Calls()) {
      if (c.deviceId < 2 && c.id != pair.made && c.id != pair.offered->id && c.hdCall &&
          c.state == LINECALLSTATE_CONNECTED)
        kept[c.deviceId] = c.id;
    }
    return kept[0] != 0 && kept[1] != 0;
  }, std::chrono::seconds(20)));
  // Its audio starts again once both ports registered afresh: the switch
  // tells each port where to send.
  ASSERT_TRUE(WaitUntil([&] { return MediaStarts() >= 2; }, std::chrono::seconds(20)));
  ASSERT_TRUE(AwaitCrossed(a, b, &va, &vb));
  EXPECT_EQ(CarryBetween(va, vb, 5), "") << "the kept call";
  EXPECT_EQ(Completed(host_->Drop(kept[0])), 0);
  ASSERT_TRUE(AwaitState(kept[0], LINECALLSTATE_IDLE));
  ASSERT_TRUE(AwaitState(kept[1], LINECALLSTATE_IDLE));
  EXPECT_EQ(host_->CloseCall(kept[0]), 0);
  EXPECT_EQ(host_->CloseCall(kept[1]), 0);

  // And a new call between the ports carries audio.
  const AsyncCall again = host_->MakeCall(0, Dn16(1));
  ASSERT_TRUE(again.Pending());
  ASSERT_EQ(Completed(again), 0);
  std::optional<HostCall> offered;
  ASSERT_TRUE(WaitUntil([&] {
    for (const HostCall& c : host_->Calls()) {
      if (c.deviceId == 1 && c.id != kept[1] && c.id != pair.offered->id && c.hdCall &&
          c.state == LINECALLSTATE_OFFERING)
        offered = c;
    }
    return offered.has_value();
  }, std::chrono::seconds(20)));
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitCrossed(a, b, &va, &vb));
  EXPECT_EQ(CarryBetween(va, vb, 6, false), "") << "after the reconnect";
  EXPECT_EQ(Completed(host_->Drop(again.call)), 0);
  ASSERT_TRUE(AwaitState(again.call, LINECALLSTATE_IDLE));
  EXPECT_EQ(host_->CloseCall(again.call), 0);
  EXPECT_EQ(host_->CloseCall(offered->id), 0);
  EXPECT_EQ(host_->CloseLine(0), 0);
  EXPECT_EQ(host_->CloseLine(1), 0);
  EXPECT_EQ(_RtpPortsInUse(), poolBefore);
}

}  // namespace
