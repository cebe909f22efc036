/*
 * Pins the binary contract that callers and driver share: control code values with their least
 * input sizes, the layout of the start block, device names and the wave capability records.
 * Expected values are written out as literals, so a changed constant or a shifted field fails here
 * even if encoder and decoder still agree with each other.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/media/WaveCodes.h"

namespace halvo::wavedrv {
namespace {

TEST(ContractTest, ControlCodesAndTheirSizeRules) {
  const struct {
    uint32_t code;
    uint32_t value;
    uint32_t minimumInput;
  } cases[] = {
      {IOCTL_KV_CTRL_GET_WAVE_STATUS, 0x222000, 0}, {IOCTL_KV_CTRL_ADD_LISTENER, 0x222004, 0},
      {IOCTL_KV_CTRL_REMOVE_LISTENER, 0x222008, 0}, {IOCTL_KV_TDI_START, 0x222010, 100},
      {IOCTL_KV_TDI_STOP, 0x222014, 0},             {IOCTL_KV_TDI_SILENCE_DETECT, 0x222024, 12},
      {IOCTL_KV_TDI_ICMP_DETECT, 0x222028, 16},     {IOCTL_KV_CTRL_SET_RECORD_GAIN, 0x222040, 256},
      {IOCTL_KV_CTRL_SET_PLAYBACK_GAIN, 0x222044, 256}, {IOCTL_KV_CTRL_RESET_RECORD_GAIN, 0x222048, 0},
      {IOCTL_KV_CTRL_RESET_PLAYBACK_GAIN, 0x22204C, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, c.value);
    const ControlCodeRule* rule = FindControlCode(c.code);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->minimumInput, c.minimumInput) << rule->name;
  }
  // This value lies between two assigned codes, 0x222008 and 0x222010; the lookup has to match
  // exactly and give null for a gap.
  EXPECT_EQ(FindControlCode(0x22200C), nullptr);
}

TEST(ContractTest, StartBlockFieldsSitAtTheirOffsets) {
  uint8_t bytes[kStartBlockSize] = {};
  WriteLe32(bytes, 5000);
  WriteLe32(bytes + 4, 6000);
  const uint8_t remote[4] = {127, 0, 0, 1};
  std::memcpy(bytes + 8, remote, 4);
  WriteLe32(bytes + 16, 20);
  WriteLe16(bytes + 20, 7);
  WriteLe16(bytes + 22, 1);
  WriteLe32(bytes + 24, 8000);
  WriteLe32(bytes + 28, 8000);
  WriteLe16(bytes + 32, 1);
  WriteLe16(bytes + 34, 8);
  WriteLe32(bytes + 40, 46);
  WriteLe32(bytes + 44, 1);
  WriteLe16(bytes + 48, 16);
  WriteLe16(bytes + 50, 14);
  // The key begins at 52 and takes 16 bytes, which puts the first salt byte at 52 + 16 = 68.
  bytes[52] = 0xAA;
  bytes[68] = 0xBB;
  const auto block = DecodeStartBlock(bytes, sizeof bytes);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->localPort, 5000u);
  EXPECT_EQ(block->remotePort, 6000u);
  EXPECT_EQ(std::memcmp(&block->remoteAddress, remote, 4), 0);
  EXPECT_EQ(block->packetMs, 20u);
  EXPECT_EQ(block->format.wFormatTag, 7);
  EXPECT_EQ(block->dscp, 46u);
  EXPECT_EQ(block->keyLength, 16);
  EXPECT_EQ(block->saltLength, 14);
  EXPECT_EQ(block->key[0], 0xAA);
  EXPECT_EQ(block->salt[0], 0xBB);
  // Left unfilled on purpose of the comparison: the encoder has to write all 100 bytes, zeros
  // included where no field was set above, for the memcmp to hold.
  uint8_t again[kStartBlockSize];
  EncodeStartBlock(*block, again);
  EXPECT_EQ(std::memcmp(again, bytes, kStartBlockSize), 0);
  EXPECT_FALSE(DecodeStartBlock(bytes, 99)) << "a short start block is refused";
}

TEST(ContractTest, DeviceNamesCarryTheCardInDecimal) {
  EXPECT_EQ(WaveInName(0), "KvWaveIn0");
  EXPECT_EQ(WaveOutName(0), "KvWaveOut0");
  EXPECT_EQ(TdiInName(1), "KvTdiIn1");
  EXPECT_EQ(TdiOutName(12), "KvTdiOut12");
}

TEST(ContractTest, CapabilityRecordsOfBothUnits) {
  // Sized for the output record of 84 bytes, so the 80-byte input record built later fits as well.
  uint8_t out[kWaveOutCapsSize];
  ASSERT_EQ(BuildWaveCaps(true, 11, out), 84u);
  EXPECT_EQ(ReadLe16(out), 234);
  EXPECT_EQ(ReadLe16(out + 2), 11);
  EXPECT_EQ(ReadLe32(out + 4), 0x0100u);
  EXPECT_EQ(ReadLe32(out + 8), 101u);
  EXPECT_EQ(ReadLe16(out + 76), 1);
  EXPECT_EQ(ReadLe32(out + 80), 0u);
  ASSERT_EQ(BuildWaveCaps(false, 10, out), 80u);
  EXPECT_EQ(ReadLe32(out + 8), 102u);
  EXPECT_EQ(ReadLe16(out + 2), 10);
}

}  // namespace
}  // namespace halvo::wavedrv
