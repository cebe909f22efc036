/*
 * Converts the driver's control requests and status records between structs and flat byte buffers,
 * looks up the rule for a control code, and builds device names from a card number. Integers cross
 * the buffer in little-endian order through the four read and write helpers, so the layout depends
 * on neither host byte order nor struct padding. Decoders yield nullopt for a null or short buffer
 * and ignore bytes past the fixed size; encoders rely on the caller for a large enough buffer.
 */
#include "wavedrv/contract/ControlCodes.h"

#include <cstring>

namespace halvo::wavedrv {

uint32_t ReadLe32(const uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
  // overflow a signed int.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void WriteLe32(uint8_t* p, uint32_t v) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

const ControlCodeRule* FindControlCode(uint32_t code) {
  for (const auto& rule : kControlCodeRules)
    if (rule.code == code) return &rule;
  // An unknown code gives null, so callers must test the result before using the rule.
  return nullptr;
}

std::optional<UdpAddr> DecodeStartBlock(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kStartBlockSize) return std::nullopt;
  UdpAddr b;
  b.localPort = ReadLe32(data);
  b.remotePort = ReadLe32(data + 4);
  // Addresses are copied byte for byte, not through ReadLe32, so they keep the byte order they
  // have in the buffer.
  std::memcpy(&b.remoteAddress, data + 8, 4);
  std::memcpy(&b.localAddress, data + 12, 4);
  b.packetMs = ReadLe32(data + 16);
  b.format.wFormatTag = ReadLe16(data + 20);
  b.format.nChannels = ReadLe16(data + 22);
  b.format.nSamplesPerSec = ReadLe32(data + 24);
  b.format.nAvgBytesPerSec = ReadLe32(data + 28);
  b.format.nBlockAlign = ReadLe16(data + 32);
  b.format.wBitsPerSample = ReadLe16(data + 34);
  b.format.cbSize = ReadLe16(data + 36);
  // Bytes 38 and 39 are skipped: cbSize ends at 38 and this field starts at 40.
  b.dscp = ReadLe32(data + 40);
  b.srtpAlgorithm = ReadLe32(data + 44);
  b.keyLength = ReadLe16(data + 48);
  b.saltLength = ReadLe16(data + 50);
  std::memcpy(b.key, data + 52, 16);
  std::memcpy(b.salt, data + 68, 16);
  return b;
}

void EncodeStartBlock(const UdpAddr& b, uint8_t out[kStartBlockSize]) {
  // Clearing first gives the unused bytes 38 and 39 a fixed value instead of leftover memory.
  std::memset(out, 0, kStartBlockSize);
  WriteLe32(out, b.localPort);
  WriteLe32(out + 4, b.remotePort);
  std::memcpy(out + 8, &b.remoteAddress, 4);
  std::memcpy(out + 12, &b.localAddress, 4);
  WriteLe32(out + 16, b.packetMs);
  WriteLe16(out + 20, b.format.wFormatTag);
  WriteLe16(out + 22, b.format.nChannels);
  WriteLe32(out + 24, b.format.nSamplesPerSec);
  WriteLe32(out + 28, b.format.nAvgBytesPerSec);
  WriteLe16(out + 32, b.format.nBlockAlign);
  WriteLe16(out + 34, b.format.wBitsPerSample);
  WriteLe16(out + 36, b.format.cbSize);
  WriteLe32(out + 40, b.dscp);
  WriteLe32(out + 44, b.srtpAlgorithm);
  WriteLe16(out + 48, b.keyLength);
  WriteLe16(out + 50, b.saltLength);
  std::memcpy(out + 52, b.key, 16);
  // Offsets here must match DecodeStartBlock; this last field ends at byte 84.
  std::memcpy(out + 68, b.salt, 16);
}

std::optional<SilenceRequest> DecodeSilenceRequest(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kSilenceRequestSize) return std::nullopt;
  return SilenceRequest{ReadLe32(data), ReadLe32(data + 4), ReadLe32(data + 8)};
}

std::optional<IcmpRequest> DecodeIcmpRequest(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kIcmpRequestSize) return std::nullopt;
  return IcmpRequest{ReadLe32(data), ReadLe32(data + 4)};
}

void EncodeStatusRecord(uint32_t card, uint32_t direction, uint32_t status, uint32_t count,
                        uint8_t out[kWaveStatusRecordSize]) {
  WriteLe32(out, card);
  WriteLe32(out + 4, direction);
  WriteLe32(out + 8, status);
  WriteLe32(out + 12, count);
}

// The ALSA plug-in builds the two wave names itself, so a change here must be made there too.
std::string WaveInName(unsigned card) { return "KvWaveIn" + std::to_string(card); }
std::string WaveOutName(unsigned card) { return "KvWaveOut" + std::to_string(card); }
std::string TdiInName(unsigned card) { return "KvTdiIn" + std::to_string(card); }
std::string TdiOutName(unsigned card) { return "KvTdiOut" + std::to_string(card); }

}  // namespace halvo::wavedrv
