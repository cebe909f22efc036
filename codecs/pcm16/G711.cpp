#include "codecs/pcm16/G711.h"

#include <cstring>

#include "codecs/pcm16/G711Tables.h"

namespace g711 = halvo::codecs::g711;

namespace {

// Samples are read and written bytewise: the media library hands over byte
// buffers (packet payloads) that need not be aligned for 16-bit access.
int16_t LoadSample(const int16_t* source, DWORD i) {
  int16_t sample;
  std::memcpy(&sample, reinterpret_cast<const unsigned char*>(source) + 2 * std::size_t{i}, sizeof sample);
  return sample;
}

void StoreSample(int16_t* destination, DWORD i, int16_t sample) {
  std::memcpy(reinterpret_cast<unsigned char*>(destination) + 2 * std::size_t{i}, &sample, sizeof sample);
}

void Decode(int16_t* destination, const uint8_t* source, DWORD count, const std::array<int16_t, 256>& table) {
  if (destination == nullptr || source == nullptr) return;
  for (DWORD i = 0; i < count; ++i) StoreSample(destination, i, table[source[i]]);
}

void Encode(uint8_t* destination, const int16_t* source, DWORD count, const std::array<uint8_t, 16384>& table) {
  if (destination == nullptr || source == nullptr) return;
  for (DWORD i = 0; i < count; ++i) destination[i] = table[g711::EncodeIndex(LoadSample(source, i))];
}

}  // namespace

extern "C" {

int alawToPcm16(int16_t* destination, const uint8_t* source, DWORD count) {
  Decode(destination, source, count, g711::kAlawDecode);
  return 0;
}

int ulawToPcm16(int16_t* destination, const uint8_t* source, DWORD count) {
  Decode(destination, source, count, g711::kUlawDecode);
  return 0;
}

int pcm16ToAlaw(uint8_t* destination, const int16_t* source, DWORD count) {
  Encode(destination, source, count, g711::kAlawEncode);
  return 0;
}

int pcm16ToUlaw(uint8_t* destination, const int16_t* source, DWORD count) {
  Encode(destination, source, count, g711::kUlawEncode);
  return 0;
}

uint8_t linear2ulaw(int16_t sample) { return g711::kUlawEncode[g711::EncodeIndex(sample)]; }

}  // extern "C"

void ScalePcm16ToUlaw(uint8_t* destination, const int16_t* source, DWORD count, const uint8_t* gain) {
  if (destination == nullptr || source == nullptr || gain == nullptr) return;
  for (DWORD i = 0; i < count; ++i)
    destination[i] = gain[g711::kUlawEncode[g711::EncodeIndex(LoadSample(source, i))]];
}

void ScaleUlawToPcm16(int16_t* destination, const uint8_t* source, DWORD count, const uint8_t* gain) {
  if (destination == nullptr || source == nullptr || gain == nullptr) return;
  for (DWORD i = 0; i < count; ++i) StoreSample(destination, i, g711::kUlawDecode[gain[source[i]]]);
}
