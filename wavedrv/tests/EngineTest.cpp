// The media engine on the test clock: what each packet period sends and delivers.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "codecs/pcm16/G711.h"
#include "wavedrv/tests/UnitHarness.h"

namespace halvo::wavedrv::testing {
namespace {

using EngineTest = UnitTest;

std::vector<uint8_t> Pcm(size_t bytes, int16_t value = 1000) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) std::memcpy(&out[i], &value, 2);
  return out;
}

uint16_t SeqOf(const Datagram& d) { return static_cast<uint16_t>(d.bytes[2] << 8 | d.bytes[3]); }
bool Marker(const Datagram& d) { return (d.bytes[1] & 0x80) != 0; }

TEST_F(EngineTest, PacketSizePerNetworkAndClientFormat) {
  const struct {
    WORD net, client;
    uint32_t ms;
    size_t datagram;
  } cases[] = {
      {kTagUlaw, kTagPcm, 20, 172}, {kTagAlaw, kTagPcm, 20, 172}, {kTagUlaw, kTagUlaw, 30, 252},
      {kTagAlaw, kTagUlaw, 10, 92}, {kTagG729, kTagG729, 20, 32},
  };
  for (const auto& c : cases) {
    auto file = File();
    ASSERT_EQ(send_->StartStream(Block(c.net, c.ms), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(send_->Create(*file), STATUS_SUCCESS);
    ASSERT_EQ(SetFormat(*send_, file, c.client), STATUS_SUCCESS);
    const uint32_t clientBytes = FormatOf(c.client).nAvgBytesPerSec / 1000 * c.ms;
    Queue(*send_, file, std::vector<uint8_t>(clientBytes * 3, 0x55));
    Periods(*send_, 3);
    const auto sent = ports_.Take();
    ASSERT_EQ(sent.size(), 3u) << c.net << "/" << c.client;
    for (const auto& d : sent) EXPECT_EQ(d.bytes.size(), c.datagram) << c.net << "/" << c.client;
    EXPECT_EQ(sent[0].to.sin_port, htons(40000));
    send_->CleanUp(*file);
    ASSERT_EQ(send_->StopStream(), STATUS_SUCCESS);
    EXPECT_EQ(send_->ClockStarts(), 0);
  }
}

TEST_F(EngineTest, ShortPlayIsPaddedThenAGapRestartsWithTheMarker) {
  auto file = File();
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 20), nullptr), STATUS_SUCCESS);
  ASSERT_EQ(send_->Create(*file), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*send_, file, kTagPcm), STATUS_SUCCESS);
  const uint32_t first = Queue(*send_, file, Pcm(100));
  Periods(*send_, 1);
  auto sent = ports_.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(Marker(sent[0]));
  const uint8_t code = linear2ulaw(1000);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(sent[0].bytes[12 + i], code) << i;
  for (int i = 50; i < 160; ++i) ASSERT_EQ(sent[0].bytes[12 + i], 0x7F) << i;
  ASSERT_TRUE(channel_->Has(first));
  EXPECT_EQ(channel_->Get(first).information, 100u);

  Periods(*send_, 3);
  EXPECT_TRUE(ports_.Take().empty()) << "nothing to play: nothing sent";
  Queue(*send_, file, Pcm(320));
  Periods(*send_, 1);
  sent.push_back(ports_.Take().at(0));
  EXPECT_TRUE(Marker(sent[1]));
  EXPECT_EQ(SeqOf(sent[1]), static_cast<uint16_t>(SeqOf(sent[0]) + 1));
  EXPECT_EQ(ReadLe32(sent[1].bytes.data() + 8), ReadLe32(sent[0].bytes.data() + 8)) << "same SSRC";
}

TEST_F(EngineTest, PartialG729PeriodSendsNothing) {
  auto file = File();
  ASSERT_EQ(send_->StartStream(Block(kTagG729, 20), nullptr), STATUS_SUCCESS);
  ASSERT_EQ(send_->Create(*file), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*send_, file, kTagG729), STATUS_SUCCESS);
  Queue(*send_, file, std::vector<uint8_t>(10, 1));
  Periods(*send_, 1);
  EXPECT_TRUE(ports_.Take().empty());
}

TEST_F(EngineTest, PortUnreachableArmsAfterItsDelayEvenWhilePaused) {
  auto file = File();
  context_->statusQueue.CreateGlobalEvent();
  context_->statusQueue.AddListener();
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 30), nullptr), STATUS_SUCCESS);
  ASSERT_EQ(send_->Create(*file), STATUS_SUCCESS);
  send_->SetIcmpDetect({1, 100});
  Queue(*send_, file, Pcm(480 * 10));
  ASSERT_EQ(SetState(*send_, file, kWaveStopped), STATUS_SUCCESS);
  ports_.Take();
  DrainStatus();
  const sockaddr_in remote = Loopback(40000);
  for (int period = 1; period <= 3; ++period) {
    Periods(*send_, 1);
    send_->Endpoint()->OnPortUnreachable(remote);
    EXPECT_EQ(context_->statusQueue.Queued(), 0u) << "not armed in period " << period;
  }
  Periods(*send_, 1);
  EXPECT_TRUE(ports_.Take().empty()) << "a paused output sends nothing";
  send_->Endpoint()->OnPortUnreachable(remote);
  uint8_t record[16];
  ASSERT_EQ(context_->statusQueue.Queued(), 1u);
  context_->statusQueue.ReadStatus(record);
  EXPECT_EQ(ReadLe32(record + 4), kDirectionSend);
  EXPECT_EQ(ReadLe32(record + 8), QWS_PORT_UNREACHABLE);
  send_->Endpoint()->OnPortUnreachable(remote);
  EXPECT_EQ(context_->statusQueue.Queued(), 0u) << "one report per arming";
}

class ReceiveTest : public UnitTest {
 protected:
  void Start(WORD client, uint32_t ms = 20, WORD net = kTagUlaw) {
    ASSERT_EQ(receive_->StartStream(Block(net, ms), nullptr), STATUS_SUCCESS);
    file_ = File();
    ASSERT_EQ(receive_->Create(*file_), STATUS_SUCCESS);
    ASSERT_EQ(SetFormat(*receive_, file_, client), STATUS_SUCCESS);
    ASSERT_EQ(SetState(*receive_, file_, kWaveRecording), STATUS_SUCCESS);
  }
  void Arrive(uint16_t seq, uint8_t fill, size_t payload = 160, uint8_t byte0 = 0x80, uint8_t pt = 0,
              const uint8_t* source = kSource) {
    std::vector<uint8_t> p(12 + payload, fill);
    p[0] = byte0;
    p[1] = pt;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    std::memcpy(&p[8], source, 4);
    ASSERT_TRUE(receive_->Endpoint()->OnDatagram(p.data(), p.size(), Loopback(40000)));
  }
  static constexpr uint8_t kSource[4] = {0x5E, 0x1D, 0x00, 0x56};
  std::shared_ptr<kernel::FileObject> file_;
};

TEST_F(ReceiveTest, FirstFivePeriodsAreSilenceThenEachPacketIsDelivered) {
  Start(kTagUlaw);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  for (int period = 0; period < 8; ++period) {
    Arrive(static_cast<uint16_t>(500 + period), static_cast<uint8_t>(0x10 + period));
    Periods(*receive_, 1);
  }
  for (int period = 0; period < 5; ++period) {
    const auto c = channel_->Get(ids[period]);
    EXPECT_EQ(c.data, std::vector<uint8_t>(160, 0x7F)) << "period " << period;
  }
  // From the sixth period the fourth packet of the run (sent before period 4) plays.
  EXPECT_EQ(channel_->Get(ids[5]).data, std::vector<uint8_t>(160, 0x13));
  EXPECT_EQ(channel_->Get(ids[7]).data, std::vector<uint8_t>(160, 0x15));
  EXPECT_EQ(receive_->Endpoint()->GetTdiPktCount(), 2u);
}

// The recording a reader gets: five periods of silence while the stream
// starts, then from the sixth on the packet sent two periods earlier.
uint8_t Fill(int packet) { return static_cast<uint8_t>(0x80 + packet % 100); }
std::vector<uint8_t> Recorded(int period) {
  return std::vector<uint8_t>(160, period < 5 ? 0x7F : Fill(period - 2));
}

TEST_F(ReceiveTest, AReaderLateWithinTheRingLosesNothing) {
  std::atomic<int> reports{0};
  context_->inputLoss = [&](const InputLoss&) { ++reports; };
  Start(kTagUlaw);
  // 45 periods (900 ms) recorded with no buffer queued.
  const int late = 45;
  for (int period = 0; period < late; ++period) {
    Arrive(static_cast<uint16_t>(700 + period), Fill(period));
    Periods(*receive_, 1);
  }
  std::vector<uint32_t> ids;
  for (int i = 0; i < late + 1; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  for (int period = 0; period < late; ++period) {
    ASSERT_TRUE(channel_->Has(ids[period])) << "period " << period << " waits for the reader";
    const auto c = channel_->Get(ids[period]);
    EXPECT_EQ(c.status, STATUS_SUCCESS) << "period " << period;
    EXPECT_EQ(c.data, Recorded(period)) << "period " << period;
  }
  EXPECT_FALSE(channel_->Has(ids[late])) << "nothing recorded for the last buffer yet";
  Arrive(static_cast<uint16_t>(700 + late), Fill(late));
  Periods(*receive_, 1);
  EXPECT_EQ(channel_->Get(ids[late]).data, Recorded(late)) << "the recording goes on without a gap";
  EXPECT_EQ(receive_->InputOverrunBytes(), 0u);
  EXPECT_EQ(reports.load(), 0);
}

TEST_F(ReceiveTest, AReaderLatePastTheRingGetsAnOverrunThatIsCounted) {
  std::atomic<uint64_t> reported{0};
  context_->inputLoss = [&](const InputLoss& loss) { reported += loss.bytes; };
  Start(kTagUlaw);
  // The ring holds a second (50 periods); the reader comes 7 periods after that.
  const int ring = 50, late = ring + 7;
  for (int period = 0; period < late; ++period) {
    Arrive(static_cast<uint16_t>(900 + period), Fill(period));
    Periods(*receive_, 1);
  }
  EXPECT_EQ(receive_->InputOverrunBytes(), 7u * 160u);
  EXPECT_EQ(reported.load(), 0u) << "reported once the reader reaches the gap";
  std::vector<uint32_t> ids;
  for (int i = 0; i < ring + 1; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  for (int period = 0; period < ring; ++period) {
    const auto c = channel_->Get(ids[period]);
    EXPECT_EQ(c.status, STATUS_SUCCESS) << "period " << period;
    EXPECT_EQ(c.data, Recorded(period)) << "what came before the gap is whole; period " << period;
  }
  Arrive(static_cast<uint16_t>(900 + late), Fill(late));
  Periods(*receive_, 1);
  const auto after = channel_->Get(ids[ring]);
  EXPECT_EQ(after.status, STATUS_DATA_OVERWRITTEN) << "the first buffer after the gap says audio was lost";
  EXPECT_EQ(after.data, Recorded(late));
  EXPECT_EQ(reported.load(), 7u * 160u);
}

// The fills of the packets that reached the reader's completed buffers, in order.
std::vector<int> Played(RecordingChannel& channel, const std::vector<uint32_t>& ids) {
  std::vector<int> fills;
  for (uint32_t id : ids) {
    if (!channel.Has(id)) break;
    const auto data = channel.Get(id).data;
    if (!data.empty() && data[0] != 0x7F) fills.push_back(data[0] - 0x80);
  }
  return fills;
}

TEST_F(ReceiveTest, ASenderThatEndsWhileTheUnitWaitsAfterAnUnderrunHasItsLastPacketsPlayed) {
  Start(kTagUlaw);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 24; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  // Packets 0-7 one a period; the sender then misses two periods (the unit
  // runs dry and waits for its cushion), sends 8 and 9, and ends.
  for (int packet = 0; packet < 8; ++packet) {
    Arrive(static_cast<uint16_t>(300 + packet), Fill(packet));
    Periods(*receive_, 1);
  }
  Periods(*receive_, 4);
  Arrive(308, Fill(8));
  Periods(*receive_, 1);
  Arrive(309, Fill(9));
  Periods(*receive_, 10);
  EXPECT_EQ(Played(*channel_, ids), (std::vector<int>{3, 4, 5, 6, 7, 8, 9}))
      << "from the fourth packet on, all of them in order";
  EXPECT_EQ(receive_->Endpoint()->GetTdiPktCount(), 0u) << "nothing is held back";
}

TEST_F(ReceiveTest, AudioLostToTheSequenceCheckAfterADropIsReported) {
  InputLoss reported;
  context_->inputLoss = [&](const InputLoss& loss) {
    reported.datagrams += loss.datagrams;
    reported.outOfSequence += loss.outOfSequence;
  };
  Start(kTagUlaw);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  // The system drops the stream's third packet from the socket's queue.
  for (int packet = 0; packet < 10; ++packet) {
    if (packet == 2) {
      receive_->Endpoint()->NoteDropped(1);
    } else {
      Arrive(static_cast<uint16_t>(400 + packet), Fill(packet));
    }
    Periods(*receive_, 1);
  }
  Periods(*receive_, 4);
  const std::vector<int> played = Played(*channel_, ids);
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played, (std::vector<int>{5, 6, 7, 8, 9}));
  // From the fourth packet sent on, every packet played or reported lost.
  EXPECT_EQ(reported.datagrams, 1u);
  EXPECT_EQ(reported.outOfSequence, 1u);
  EXPECT_EQ(played.size() + reported.datagrams + reported.outOfSequence, 10u - 3u);
}

TEST_F(ReceiveTest, WrongPayloadLengthCountsAsMissing) {
  Start(kTagUlaw);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  for (int period = 0; period < 7; ++period) {
    Arrive(static_cast<uint16_t>(10 + period), 0x20, period == 6 ? 80 : 160);
    Periods(*receive_, 1);
  }
  EXPECT_EQ(channel_->Get(ids[5]).data, std::vector<uint8_t>(160, 0x20));
  (void)ids;
}

// Beside the genuine stream (or not), from the far end's own address:
// headers of version 1 and of payload type 97, and replays of the packet
// before. None takes a period; the tenth and thirtieth packets never arrive and their
// periods are silence; everything else plays once, in order, a period
// each, and the losses are reported.
class LostPacketTest : public ReceiveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LostPacketTest, HostilePacketsTakeNoPeriodAndALostPacketIsSilenceInItsPlace) {
  const bool hostile = GetParam();
  InputLoss reported;
  context_->inputLoss = [&](const InputLoss& loss) {
    reported.missed += loss.missed;
    reported.outOfSequence += loss.outOfSequence;
    reported.late += loss.late;
    reported.repeated += loss.repeated;
    reported.malformed += loss.malformed;
  };
  Start(kTagUlaw);
  constexpr int kPackets = 40;
  std::vector<uint32_t> ids;
  for (int i = 0; i < kPackets + 4; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  int replays = 0;
  for (int packet = 0; packet < kPackets; ++packet) {
    const auto seq = static_cast<uint16_t>(600 + packet);
    if (hostile) Arrive(seq, 0x01, 160, 0x40);      // version 1
    if (packet % 20 != 10) Arrive(seq, Fill(packet));
    if (hostile) Arrive(seq, 0x02, 160, 0x80, 97);  // a payload type the unit never takes
    if (hostile && packet >= 8) {
      Arrive(static_cast<uint16_t>(seq - 1), 0x03);  // a replay of the one before
      ++replays;
    }
    Periods(*receive_, 1);
  }
  Periods(*receive_, 4);
  // Each period one buffer; the genuine packets from the fourth on, with
  // silence exactly where the lost ones were due.
  std::vector<int> recorded;
  for (uint32_t id : ids) {
    ASSERT_TRUE(channel_->Has(id)) << "a period went missing: the recording ran short";
    const auto data = channel_->Get(id).data;
    ASSERT_EQ(data, std::vector<uint8_t>(160, data[0])) << "one packet or silence a period";
    recorded.push_back(data[0] == 0x7F ? -1 : data[0] - 0x80);
  }
  const auto first = std::find(recorded.begin(), recorded.end(), 3);
  ASSERT_NE(first, recorded.end());
  std::vector<int> expected;
  for (int packet = 3; packet < kPackets; ++packet) expected.push_back(packet % 20 == 10 ? -1 : packet);
  std::vector<int> from(first, first + static_cast<long>(std::min<size_t>(expected.size(), recorded.end() - first)));
  EXPECT_EQ(from, expected);
  EXPECT_EQ(reported.missed, 2u);
  // A replay of the packet before is late, except where that packet is the
  // highest taken (the next was lost): then it repeats it.
  EXPECT_EQ(reported.late, hostile ? static_cast<uint64_t>(replays) - 2u : 0u);
  EXPECT_EQ(reported.repeated, hostile ? 2u : 0u);
  EXPECT_EQ(reported.malformed, hostile ? 2u * kPackets : 0u) << "version 1 and payload type 97";
  EXPECT_EQ(reported.outOfSequence, 0u);
}

// Without the hostile packets the unit keeps two packets queued, and the
// lost one's silence comes from the gap in the sequence numbers; with them
// it runs dry where the lost one was due.
INSTANTIATE_TEST_SUITE_P(BesideHostilePacketsOrNot, LostPacketTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Hostile" : "Clean";
                         });

// Packets of another SSRC from the far end's address and port, in a
// sequence of their own: none plays while the stream's source sends, each
// is reported; once that source has been silent ten periods, the other
// takes over after its first packets prove it.
TEST_F(ReceiveTest, AnotherSourcePlaysOnlyAfterTheFirstHasFallenSilent) {
  InputLoss reported;
  context_->inputLoss = [&](const InputLoss& loss) { reported.foreignSsrc += loss.foreignSsrc; };
  Start(kTagUlaw);
  static constexpr uint8_t kOther[4] = {0x0B, 0xAD, 0x5E, 0xED};
  std::vector<uint32_t> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  for (int packet = 0; packet < 20; ++packet) {
    Arrive(static_cast<uint16_t>(100 + packet), Fill(packet));
    Arrive(static_cast<uint16_t>(7000 + packet), 0x02, 160, 0x80, 0, kOther);
    Periods(*receive_, 1);
  }
  Periods(*receive_, 12);  // the first source falls silent; what waited plays
  EXPECT_EQ(reported.foreignSsrc, 20u);
  for (int packet = 20; packet < 30; ++packet) {
    Arrive(static_cast<uint16_t>(7000 + packet), Fill(packet), 160, 0x80, 0, kOther);
    Periods(*receive_, 1);
  }
  Periods(*receive_, 4);
  const std::vector<int> played = Played(*channel_, ids);
  std::vector<int> expected;
  for (int packet = 3; packet < 20; ++packet) expected.push_back(packet);
  for (int packet = 23; packet < 30; ++packet) expected.push_back(packet);  // after its three
  EXPECT_EQ(played, expected);
  EXPECT_EQ(reported.foreignSsrc, 20u) << "the new source, once it took over, is the stream's";
}

// The edge of the hold on a source: another SSRC one period short of ten
// silent periods is refused; at ten it starts a new source, which plays
// once its first packets prove it.
TEST_F(ReceiveTest, AnotherSourceMayTakeOverAfterExactlyTenSilentPeriods) {
  InputLoss reported;
  context_->inputLoss = [&](const InputLoss& loss) { reported.foreignSsrc += loss.foreignSsrc; };
  Start(kTagUlaw);
  static constexpr uint8_t kOther[4] = {0x0B, 0xAD, 0x5E, 0xED};
  std::vector<uint32_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
  uint64_t heard = 0;
  for (int packet = 0; packet < 6; ++packet) {
    heard = receive_->PeriodsRun();
    Arrive(static_cast<uint16_t>(100 + packet), Fill(packet));
    Periods(*receive_, 1);
  }
  Periods(*receive_, static_cast<int>(heard + 9 - receive_->PeriodsRun()));
  Arrive(7000, Fill(20), 160, 0x80, 0, kOther);
  EXPECT_EQ(reported.foreignSsrc, 0u) << "reported with the period";
  Periods(*receive_, 1);
  EXPECT_EQ(reported.foreignSsrc, 1u) << "nine silent periods: still the first source's stream";
  ASSERT_EQ(receive_->PeriodsRun(), heard + 10);
  for (int packet = 21; packet < 30; ++packet) {
    Arrive(static_cast<uint16_t>(7000 + packet - 20), Fill(packet), 160, 0x80, 0, kOther);
    Periods(*receive_, 1);
  }
  Periods(*receive_, 4);
  EXPECT_EQ(reported.foreignSsrc, 1u) << "ten silent periods: the other source takes over";
  EXPECT_EQ(Played(*channel_, ids), (std::vector<int>{3, 4, 5, 24, 25, 26, 27, 28, 29}))
      << "the new source from the fourth of its packets";
}

// A sender that restarts jumps its sequence by the dropout limit (3,000) or
// more: the first packet of the jump is refused, the next starts the run
// afresh, and none of the numbers jumped over counts as missed. One short of
// the limit is a gap: the numbers skipped are missed.
TEST_F(ReceiveTest, ASenderRestartIsNoLossButAGapShortOfItIs) {
  const struct {
    uint16_t jump;
    uint64_t missed;
    uint64_t refused;
    std::vector<int> played;
  } cases[] = {
      {3000, 0, 1, {3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14}},
      {2999, 2998, 0, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jump);
    InputLoss reported;
    context_->inputLoss = [&](const InputLoss& loss) {
      reported.missed += loss.missed;
      reported.outOfSequence += loss.outOfSequence;
    };
    Start(kTagUlaw);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 24; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
    for (int packet = 0; packet < 15; ++packet) {
      const int seq = packet < 10 ? 100 + packet : 109 + c.jump + (packet - 10);
      Arrive(static_cast<uint16_t>(seq), Fill(packet));
      Periods(*receive_, 1);
    }
    Periods(*receive_, 4);
    EXPECT_EQ(reported.missed, c.missed);
    EXPECT_EQ(reported.outOfSequence, c.refused);
    EXPECT_EQ(Played(*channel_, ids), c.played);
    receive_->CleanUp(*file_);
    ASSERT_EQ(receive_->StopStream(), STATUS_SUCCESS);
  }
}

// Packets that come before their time (a burst behind a gap) keep their
// places: up to 50 lost ones before a packet are silence in their place, a
// longer gap is not held open and the unit goes on at once.
TEST_F(ReceiveTest, AGapOfFiftyLostPacketsIsSilenceInTheirPlaceAndALongerOneIsNot) {
  for (const int gap : {50, 51}) {
    SCOPED_TRACE(gap);
    InputLoss reported;
    context_->inputLoss = [&](const InputLoss& loss) { reported.missed += loss.missed; };
    Start(kTagUlaw);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 90; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
    for (int packet = 0; packet < 6; ++packet) {
      Arrive(static_cast<uint16_t>(200 + packet), Fill(packet));
      Periods(*receive_, 1);
    }
    // In one period: the next packet, then three more behind the gap.
    Arrive(206, Fill(6));
    for (int packet = 7; packet < 10; ++packet) Arrive(static_cast<uint16_t>(200 + packet + gap), Fill(packet));
    Periods(*receive_, 84);  // a buffer a period
    std::vector<int> recorded;
    for (uint32_t id : ids) {
      ASSERT_TRUE(channel_->Has(id));
      const auto data = channel_->Get(id).data;
      recorded.push_back(data[0] == 0x7F ? -1 : data[0] - 0x80);
    }
    const auto six = std::find(recorded.begin(), recorded.end(), 6);
    ASSERT_NE(six, recorded.end());
    std::vector<int> expected{6};
    if (gap <= 50) expected.insert(expected.end(), static_cast<size_t>(gap), -1);
    for (int packet = 7; packet < 10; ++packet) expected.push_back(packet);
    EXPECT_EQ(std::vector<int>(six, six + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(reported.missed, static_cast<uint64_t>(gap));
    receive_->CleanUp(*file_);
    ASSERT_EQ(receive_->StopStream(), STATUS_SUCCESS);
  }
}

// A sender of 30 ms packets to 20 ms periods that pauses after an odd
// number of packets leaves half a period held; the unit waits for its
// cushion, and that held audio counts towards the wait: when the sender
// resumes, its packet plays with what was held no later than the cushion
// takes, sooner the longer the half period already waited (the wait runs in
// rounds of three periods, so the pause's length sets the phase).
TEST_F(ReceiveTest, AudioHeldDuringAWaitCountsTowardsTheCushion) {
  const struct {
    int pause;
    int periodsLate;  // from the period the resumed packet arrived in
  } cases[] = {{10, 0}, {11, 2}, {12, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pause);
    Start(kTagUlaw);
    const uint64_t start = receive_->PeriodsRun();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(Queue(*receive_, file_, {}, 160));
    int packet = 0;
    uint64_t resumed = 0;
    auto send = [&](int count) {
      for (int j = 0; j < count; ++j, ++packet) {
        if (packet == 10) resumed = receive_->PeriodsRun() - start;
        Arrive(static_cast<uint16_t>(500 + packet), Fill(packet), 240);
        Periods(*receive_, packet % 2 == 0 ? 1 : 2);  // two packets each three periods
      }
    };
    send(10);  // seven play after the three that prove the stream: ten periods and a half
    Periods(*receive_, c.pause);
    send(2);
    Periods(*receive_, 40 - static_cast<int>(receive_->PeriodsRun() - start));
    int heard = -1;
    for (size_t i = 0; i < ids.size() && heard < 0; ++i) {
      ASSERT_TRUE(channel_->Has(ids[i]));
      const auto data = channel_->Get(ids[i]).data;
      if (std::find(data.begin(), data.end(), Fill(10)) != data.end()) heard = static_cast<int>(i);
    }
    ASSERT_GE(heard, 0) << "the resumed packet never played";
    EXPECT_EQ(heard - static_cast<int>(resumed), c.periodsLate);
    receive_->CleanUp(*file_);
    ASSERT_EQ(receive_->StopStream(), STATUS_SUCCESS);
  }
}

// A sender of 30 ms packets to a unit of 20 ms periods (PCM16 on the
// network): each packet's audio plays over a period and a half, whole and
// in order. One of 481 bytes (no whole number of two-byte frames) is
// dropped and reported once with its size and the period's.
TEST_F(ReceiveTest, PacketsOfAnotherSizeAreReframedOrReportedOnce) {
  std::vector<InputLoss> reports;
  context_->inputLoss = [&](const InputLoss& loss) {
    if (loss.wrongSizeExpected != 0) reports.push_back(loss);
  };
  Start(kTagPcm, 20, kTagPcm);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 48; ++i) ids.push_back(Queue(*receive_, file_, {}, 320));
  // 22 packets after the three that prove the stream: 33 whole periods.
  for (int packet = 0; packet < 25; ++packet) {
    // Two packets, three periods: the sender keeps to real time.
    std::vector<uint8_t> p(12 + 480);
    p[0] = 0x80;
    p[2] = static_cast<uint8_t>((800 + packet) >> 8);
    p[3] = static_cast<uint8_t>(800 + packet);
    for (size_t i = 12; i < p.size(); i += 2) {
      const auto sample = static_cast<int16_t>(packet * 1000 + static_cast<int>(i - 12) / 2);
      std::memcpy(&p[i], &sample, 2);
    }
    ASSERT_TRUE(receive_->Endpoint()->OnDatagram(p.data(), p.size(), Loopback(40000)));
    if (packet == 12 || packet == 13) {
      std::vector<uint8_t> odd(12 + 481, 0);
      odd[0] = 0x80;
      odd[2] = p[2];
      odd[3] = static_cast<uint8_t>(p[3] + 100);  // far ahead: never taken as the next
      ASSERT_TRUE(receive_->Endpoint()->OnDatagram(odd.data(), odd.size(), Loopback(40000)));
    }
    if (packet % 2 == 1) Periods(*receive_, 3);
  }
  Periods(*receive_, 8);
  std::vector<int16_t> heard;
  for (uint32_t id : ids) {
    if (!channel_->Has(id)) break;
    const auto data = channel_->Get(id).data;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      int16_t s = 0;
      std::memcpy(&s, &data[i], 2);
      if (s != 0) heard.push_back(s);
    }
  }
  // From the fourth packet on, every sample once, in order.
  std::vector<int16_t> expected;
  for (int packet = 3; packet < 25; ++packet)
    for (int i = 0; i < 240; ++i) expected.push_back(static_cast<int16_t>(packet * 1000 + i));
  size_t same = 0;
  while (same < heard.size() && same < expected.size() && heard[same] == expected[same]) ++same;
  EXPECT_EQ(heard, expected) << heard.size() << " samples heard, " << expected.size() << " sent; the same for "
                             << same << (same < heard.size() ? ", then " + std::to_string(heard[same]) : "");
  ASSERT_EQ(reports.size(), 1u) << "told once";
  EXPECT_EQ(reports[0].wrongSizeSeen, 481u);
  EXPECT_EQ(reports[0].wrongSizeExpected, 320u);
}

TEST_F(ReceiveTest, EnergySilenceOnAtTheNinthQuietPeriodOffAtTheFirstLoud) {
  context_->statusQueue.CreateGlobalEvent();
  context_->statusQueue.AddListener();
  receive_->SetSilenceDetect({1, 250, 512});
  Start(kTagUlaw, 30);
  uint8_t record[16];
  DrainStatus();  // the open record
  for (int i = 0; i < 40; ++i) Queue(*receive_, file_, {}, 240);
  // Loud packets first, so that the run is past its start and probation.
  uint16_t seq = 1;
  for (int i = 0; i < 6; ++i) {
    Arrive(seq++, 0x00, 240);
    Periods(*receive_, 1);
  }
  ASSERT_EQ(context_->statusQueue.Queued(), 0u);
  // Two packets stay queued behind the one played, so what arrives plays two periods later.
  for (int period = 1; period <= 11; ++period) {
    Arrive(seq++, 0xFF, 240);
    Periods(*receive_, 1);
    const int quietPlayed = period - 2;
    EXPECT_EQ(context_->statusQueue.Queued(), quietPlayed == 9 ? 1u : 0u) << "quiet period " << quietPlayed;
  }
  context_->statusQueue.ReadStatus(record);
  EXPECT_EQ(ReadLe32(record + 8), QWS_SILENCE_ON);
  EXPECT_EQ(ReadLe32(record + 4), kDirectionReceive);
  for (int period = 1; period <= 3; ++period) {
    Arrive(seq++, 0x00, 240);
    Periods(*receive_, 1);
    EXPECT_EQ(context_->statusQueue.Queued(), period == 3 ? 1u : 0u) << "the first loud period plays third";
  }
  context_->statusQueue.ReadStatus(record);
  EXPECT_EQ(ReadLe32(record + 8), QWS_SILENCE_OFF);
}

TEST_F(ReceiveTest, G729ClientGetsTheBackgroundPatternWrapping) {
  Start(kTagG729, 20, kTagG729);
  for (int i = 0; i < 301; ++i) Queue(*receive_, file_, {}, 20);
  Periods(*receive_, 301);
  EXPECT_EQ(receive_->G729PatternOffset(), (301u * 20u) % kG729PatternSize);
}

TEST_F(EngineTest, EveryStartDrawsAFreshUnpredictableSource) {
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 20), nullptr), STATUS_SUCCESS);
  const uint32_t first = send_->Ssrc();
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 20), nullptr), STATUS_SUCCESS);
  EXPECT_NE(send_->Ssrc(), first);
  EXPECT_NE(first, 1638u);
  EXPECT_EQ(send_->ClockStarts(), 1) << "a restart stops the clock once";
  ASSERT_EQ(send_->StopStream(), STATUS_SUCCESS);
  EXPECT_EQ(send_->ClockStarts(), 0);
  EXPECT_EQ(send_->StopStream(), STATUS_SUCCESS) << "stopping twice";
  EXPECT_EQ(send_->ClockStarts(), 0);
}

TEST_F(EngineTest, StartBlocksThatCannotBeCarriedAreRefused) {
  const struct {
    UdpAddr block;
    NTSTATUS status;
    const char* why;
  } cases[] = {
      {Block(kTagUlaw, 0), STATUS_INVALID_PARAMETER, "no packet time"},
      {Block(kTagUlaw, 80), STATUS_INVALID_PARAMETER, "a packet larger than a datagram buffer"},
      {[] { auto b = Block(kTagUlaw, 20); b.dscp = 64; return b; }(), STATUS_INVALID_PARAMETER, "DSCP 64"},
      {[] { auto b = Block(kTagUlaw, 20); b.format.nChannels = 2; return b; }(), STATUS_NOT_SUPPORTED, "stereo"},
      {[] { auto b = Block(kTagUlaw, 20); b.srtpAlgorithm = 1; b.keyLength = 16; b.saltLength = 10; return b; }(),
       STATUS_INVALID_PARAMETER, "salt too short"},
      {[] { auto b = Block(kTagUlaw, 20); b.srtpAlgorithm = 1; return b; }(), STATUS_INVALID_PARAMETER,
       "algorithm without keys"},
      {[] { auto b = Block(kTagUlaw, 20); b.keyLength = 16; b.saltLength = 14; return b; }(),
       STATUS_INVALID_PARAMETER, "keys without algorithm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_->StartStream(c.block, nullptr), c.status) << c.why;
    EXPECT_FALSE(send_->StreamRunning()) << c.why;
  }
}

TEST_F(EngineTest, PortZeroTakesTheDefaultThenTheNextFreeEvenPort) {
  // Units of one card hold 28672 and 28674; the driver's next port is 28676.
  ports_.busy.insert(send_->DefaultPort());
  uint16_t chosen = 0;
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 20, 0), &chosen), STATUS_SUCCESS);
  EXPECT_EQ(chosen, 28676);
  EXPECT_EQ(send_->DefaultPort(), 28676);
  EXPECT_EQ(ports_.dscp.count(send_->Endpoint()), 1u);
  uint16_t other = 0;
  ASSERT_EQ(receive_->StartStream(Block(kTagUlaw, 20, 0), &other), STATUS_SUCCESS);
  EXPECT_EQ(other, 28672);
}

}  // namespace
}  // namespace halvo::wavedrv::testing
