// The wave units' requests: exclusion, states, position, capabilities and cancellation.
#include "wavedrv/tests/UnitHarness.h"

namespace halvo::wavedrv::testing {
namespace {

using WaveUnitTest = UnitTest;
using kernel::FILE_READ_DATA;
using kernel::FILE_WRITE_DATA;

// A handle with read and write access claims the unit; one with read access alone is a query
// handle and may open beside the owner. Write access alone is refused, whoever owns the unit.
TEST_F(WaveUnitTest, OneOwnerAtATimeQueryHandlesAlways) {
  auto owner = File();
  EXPECT_EQ(send_->Create(*owner), STATUS_SUCCESS);
  EXPECT_EQ(send_->Create(*File()), STATUS_DEVICE_BUSY);
  auto query = File(FILE_READ_DATA);
  EXPECT_EQ(send_->Create(*query), STATUS_SUCCESS);
  EXPECT_EQ(send_->Create(*File(FILE_WRITE_DATA)), STATUS_ACCESS_DENIED) << "no read access";
  EXPECT_TRUE(context_->statusQueue.EventExists()) << "the first open creates the status event";

  // A query handle may ask for capabilities and volume, but the state belongs to the owner.
  EXPECT_EQ(Control(*send_, query, IOCTL_WAVE_GET_STATE, {}, 4).status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(Control(*send_, query, IOCTL_WAVE_GET_CAPABILITIES, {}, 84).status, STATUS_SUCCESS);
  EXPECT_EQ(Control(*send_, query, IOCTL_WAVE_GET_VOLUME, {}, 8).status, STATUS_SUCCESS)
      << "volume stays open while the owner shares writing";
  // The unit refuses the buffer instead of keeping it pending, so Queue completes it and the
  // status can be read at once.
  const uint32_t refused = Queue(*send_, query, std::vector<uint8_t>(320));
  EXPECT_EQ(channel_->Get(refused).status, STATUS_ACCESS_DENIED);

  send_->CleanUp(*query);  // not the owner: nothing happens
  EXPECT_EQ(send_->Create(*File()), STATUS_DEVICE_BUSY);
  send_->CleanUp(*owner);
  EXPECT_EQ(send_->Create(*File()), STATUS_SUCCESS) << "free again after the owner's cleanup";
}

// The two directions start differently. The first buffer written to an output unit sets it
// streaming, while a buffer queued on an input unit stays put until the state is set to recording.
TEST_F(WaveUnitTest, AWriteStartsPlayingAReadWaitsForRecord) {
  context_->statusQueue.AddListener();
  auto out = File();
  ASSERT_EQ(send_->Create(*out), STATUS_SUCCESS);
  context_->statusQueue.AddListener();
  EXPECT_EQ(ReadLe32(Control(*send_, out, IOCTL_WAVE_GET_STATE, {}, 4).data.data()), kWaveIdle)
      << "an output unit that has not played reads idle";
  Queue(*send_, out, std::vector<uint8_t>(320));
  EXPECT_TRUE(send_->Streaming());
  EXPECT_EQ(ReadLe32(Control(*send_, out, IOCTL_WAVE_GET_STATE, {}, 4).data.data()), kWavePlaying);
  // In a status record the direction is at byte 4 and the message at byte 8, both little-endian.
  // The oldest record here is the output unit's open.
  uint8_t record[16];
  context_->statusQueue.ReadStatus(record);
  EXPECT_EQ(ReadLe32(record + 4), kDirectionSend);
  EXPECT_EQ(ReadLe32(record + 8), QWS_WAVE_OPEN);

  auto in = File();
  ASSERT_EQ(receive_->Create(*in), STATUS_SUCCESS);
  Queue(*receive_, in, {}, 480);
  EXPECT_FALSE(receive_->Streaming());
  ASSERT_EQ(SetState(*receive_, in, kWaveRecording), STATUS_SUCCESS);
  EXPECT_TRUE(receive_->Streaming());
  EXPECT_EQ(Control(*receive_, in, IOCTL_WAVE_GET_PITCH, {}, 4).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadLe32(Control(*send_, out, IOCTL_WAVE_GET_PITCH, {}, 4).data.data()), 0x10000u);
  EXPECT_EQ(SetState(*send_, out, 9), STATUS_INVALID_PARAMETER);
  // Two bytes where the state needs four: the length is refused before any value counts.
  EXPECT_EQ(Control(*send_, out, IOCTL_WAVE_SET_STATE, {1, 0}).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Control(*send_, out, IOCTL_WAVE_SET_PITCH, {}).status, STATUS_NOT_SUPPORTED);
  EXPECT_EQ(Control(*send_, out, 0x1D8034, {}).status, STATUS_INVALID_DEVICE_REQUEST) << "PLAY";
}

// A fresh unit's packet time is 30 ms: a recording or playing begun before
// the stream takes its periods at the stream's packet time once it starts
// (left at 30 ms, a recording ran half again as fast as the stream).
TEST_F(WaveUnitTest, AudioBegunBeforeTheStreamTakesTheStreamsPacketTime) {
  auto in = File(), out = File();
  ASSERT_EQ(receive_->Create(*in), STATUS_SUCCESS);
  ASSERT_EQ(send_->Create(*out), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*receive_, in, kTagPcm), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*send_, out, kTagPcm), STATUS_SUCCESS);
  ASSERT_EQ(SetState(*receive_, in, kWaveRecording), STATUS_SUCCESS);
  // 6400 bytes hold twenty 20 ms periods of 320 bytes, so the recording cannot fill up and
  // complete during the five periods run below.
  Queue(*receive_, in, {}, 6400);
  // Taken now because the next Queue replaces lastIrp_. The buffer is still pending when its byte
  // count is read below.
  const kernel::IrpPtr read = lastIrp_;
  Queue(*send_, out, std::vector<uint8_t>(3200, 0x11));
  ASSERT_TRUE(receive_->Streaming() && send_->Streaming());
  ASSERT_EQ(receive_->StartStream(Block(kTagUlaw, 20, 20000), nullptr), STATUS_SUCCESS);
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 20, 20002), nullptr), STATUS_SUCCESS);
  // One clock moves both units.
  const uint64_t recordedBefore = receive_->PeriodsRun(), sentBefore = send_->PeriodsRun();
  Periods(*receive_, 5);
  EXPECT_EQ(read->information, (receive_->PeriodsRun() - recordedBefore) * 320u) << "20 ms recorded a period";
  const std::vector<Datagram> sent = ports_.Take();
  // The count is compared with the periods the output unit itself ran, since Periods waits on the
  // input unit and the two need not tick in step. That is also why the next line asks for at least
  // 4 and not exactly 5.
  ASSERT_EQ(sent.size(), send_->PeriodsRun() - sentBefore);
  ASSERT_GE(sent.size(), 4u);
  // 8000 one-byte samples a second make 160 bytes in 20 ms; at the unit's initial 30 ms it would
  // be 240.
  for (const Datagram& d : sent) EXPECT_EQ(d.bytes.size(), kRtpHeaderSize + 160u) << "20 ms of mu-law a packet";
}

TEST_F(WaveUnitTest, FormatRulesAgainstTheRunningStream) {
  auto out = File();
  ASSERT_EQ(send_->Create(*out), STATUS_SUCCESS);
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 20), nullptr), STATUS_SUCCESS);
  // The stream carries mu-law. A client may not choose G.729 beside it, but A-law is accepted.
  EXPECT_EQ(SetFormat(*send_, out, kTagG729), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(SetFormat(*send_, out, kTagAlaw), STATUS_SUCCESS);
  EXPECT_EQ(Control(*send_, out, IOCTL_WAVE_SET_FORMAT, std::vector<uint8_t>(15)).status, STATUS_BUFFER_TOO_SMALL);
  std::vector<uint8_t> alaw(18);
  const WAVEFORMATEX f = FormatOf(kTagAlaw);
  std::memcpy(alaw.data(), &f, 18);
  // Byte 16 is the low byte of the extra-size field, after 16 bytes of other fields. The format
  // now claims 18 + 4 = 22 bytes while 18 are passed.
  alaw[16] = 4;  // says 4 extra bytes follow, none do
  EXPECT_EQ(Control(*send_, out, IOCTL_WAVE_QUERY_FORMAT, alaw).status, STATUS_BUFFER_TOO_SMALL);
}

TEST_F(WaveUnitTest, PositionCapabilitiesAndVolume) {
  // The owner withholds write sharing here, which decides the volume check at the end of the test.
  auto out = File(FILE_READ_DATA | FILE_WRITE_DATA, kernel::FILE_SHARE_READ);
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 20), nullptr), STATUS_SUCCESS);
  ASSERT_EQ(send_->Create(*out), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*send_, out, kTagPcm), STATUS_SUCCESS);
  // 1600 bytes are 800 samples of 16 bits, or 100 ms: exactly the five 20 ms periods run next. The
  // position gives samples first, then bytes.
  Queue(*send_, out, std::vector<uint8_t>(1600));
  Periods(*send_, 5);
  const auto position = Control(*send_, out, IOCTL_WAVE_GET_POSITION, {}, 8);
  EXPECT_EQ(ReadLe32(position.data.data()), 800u);
  EXPECT_EQ(ReadLe32(position.data.data() + 4), 1600u);
  EXPECT_EQ(Control(*send_, out, IOCTL_WAVE_GET_POSITION, {}, 7).status, STATUS_BUFFER_TOO_SMALL);

  // A short output buffer gets the leading part of the capabilities and its own length as the
  // count, not an error. The position request above is different: 7 bytes for two 32-bit values is
  // refused.
  const auto caps = Control(*send_, out, IOCTL_WAVE_GET_CAPABILITIES, {}, 40);
  EXPECT_EQ(caps.information, 40u);
  EXPECT_EQ(ReadLe16(caps.data.data()), 234);
  EXPECT_EQ(ReadLe16(caps.data.data() + 2), 1);

  std::vector<uint8_t> volume(8);
  WriteLe32(volume.data(), 0x8000);
  WriteLe32(volume.data() + 4, 0x4000);
  EXPECT_EQ(Control(*send_, out, IOCTL_WAVE_SET_VOLUME, volume).status, STATUS_SUCCESS);
  EXPECT_EQ(Control(*send_, out, IOCTL_WAVE_GET_VOLUME, {}, 8).data, volume);
  // The same request from a read-only handle succeeds in the first test, where the owner shares
  // writing.
  EXPECT_EQ(Control(*send_, File(FILE_READ_DATA), IOCTL_WAVE_GET_VOLUME, {}, 8).status, STATUS_ACCESS_DENIED)
      << "an owner that shares no writing keeps the volume to itself";
}

TEST_F(WaveUnitTest, InputResetReturnsAHalfFilledBufferWithItsCount) {
  ASSERT_EQ(receive_->StartStream(Block(kTagUlaw, 20), nullptr), STATUS_SUCCESS);
  auto in = File();
  ASSERT_EQ(receive_->Create(*in), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*receive_, in, kTagUlaw), STATUS_SUCCESS);
  const uint32_t half = Queue(*receive_, in, {}, 240);
  // Stays untouched: after one period the first buffer still has room for 80 bytes. Reset can thus
  // be seen treating the two differently, the partly filled one succeeding with what it holds and
  // the empty one being cancelled.
  const uint32_t empty = Queue(*receive_, in, {}, 240);
  ASSERT_EQ(SetState(*receive_, in, kWaveRecording), STATUS_SUCCESS);
  Periods(*receive_, 1);  // 160 of 240 bytes
  EXPECT_FALSE(channel_->Has(half));
  ASSERT_EQ(SetState(*receive_, in, kWaveReset), STATUS_SUCCESS);
  EXPECT_EQ(channel_->Get(half).status, STATUS_SUCCESS);
  EXPECT_EQ(channel_->Get(half).information, 160u);
  EXPECT_EQ(channel_->Get(half).data.size(), 160u);
  EXPECT_EQ(channel_->Get(empty).status, STATUS_CANCELLED);
  EXPECT_FALSE(receive_->Streaming());
}

TEST_F(WaveUnitTest, CancellingAQueuedBufferCompletesItAtOnce) {
  auto out = File();
  ASSERT_EQ(send_->StartStream(Block(kTagUlaw, 20), nullptr), STATUS_SUCCESS);
  ASSERT_EQ(send_->Create(*out), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*send_, out, kTagUlaw), STATUS_SUCCESS);
  // At 160 bytes a period this lasts two and a half periods: 160 before the stop, then 160 and 80
  // after it. The fill values 1 and 2 tell in the sent packets which buffer a byte came from.
  const uint32_t playing = Queue(*send_, out, std::vector<uint8_t>(400, 1));
  const uint32_t waiting = Queue(*send_, out, std::vector<uint8_t>(160, 2));
  auto waitingIrp = lastIrp_;
  Periods(*send_, 1);  // the first buffer is now in progress
  waitingIrp->Cancel();
  EXPECT_EQ(channel_->Get(waiting).status, STATUS_CANCELLED);
  EXPECT_FALSE(channel_->Has(playing));
  // Stop keeps the buffer being played; play continues where it stopped.
  ASSERT_EQ(SetState(*send_, out, kWaveStopped), STATUS_SUCCESS);
  EXPECT_FALSE(channel_->Has(playing));
  // Discards the packets sent before the pause, so the list below holds just the two periods after
  // play resumes.
  ports_.Take();
  ASSERT_EQ(SetState(*send_, out, kWavePlaying), STATUS_SUCCESS);
  Periods(*send_, 2);
  ASSERT_TRUE(channel_->Has(playing));
  // The count covers the whole buffer, including the 160 bytes played before the stop.
  EXPECT_EQ(channel_->Get(playing).information, 400u);
  const auto sent = ports_.Take();
  ASSERT_EQ(sent.size(), 2u);
  // The payload follows a 12-byte RTP header. Bytes 0 to 79 are the last 80 of the playing buffer;
  // byte 80 would be 2 if the cancelled buffer still played.
  EXPECT_EQ(sent[1].bytes[12 + 79], 1);
  EXPECT_EQ(sent[1].bytes[12 + 80], 0x7F) << "the rest of the period is silence";
  // Cleanup cancels whatever is left.
  const uint32_t left = Queue(*send_, out, std::vector<uint8_t>(800, 3));
  send_->CleanUp(*out);
  EXPECT_EQ(channel_->Get(left).status, STATUS_CANCELLED);
}

}  // namespace
}  // namespace halvo::wavedrv::testing
