/*
 * Converts between a RIFF/WAVE image in memory and a format plus its sample bytes. Reading walks
 * the chunks, accepts a format only once FormatSupported has passed it, and ends at the first data
 * chunk. Writing lays down the headers and samples in one pass and takes the format as given,
 * without that check. Numbers are read and written byte by byte, so the little-endian layout does
 * not depend on the host.
 */
#include "tools/halvo-media/WavFile.h"

#include <cstring>

namespace halvo::media {
namespace {

// The top byte is widened to unsigned first: as a promoted int, a value of 0x80 or more shifted by
// 24 would not fit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// The array of five is four characters and the terminator, so a tag of another length does not
// compile.
void PutTag(std::vector<uint8_t>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// The formats a channel carries: what the codec plug-ins convert.
bool FormatSupported(const WAVEFORMATEX& f, std::string* error) {
  if (f.wFormatTag != WAVE_FORMAT_PCM && f.wFormatTag != WAVE_FORMAT_ALAW && f.wFormatTag != WAVE_FORMAT_MULAW)
    return Fail(error, "format tag " + std::to_string(f.wFormatTag) + " is not 16-bit PCM (1), A-law (6) or mu-law (7)");
  const unsigned bits = f.wFormatTag == WAVE_FORMAT_PCM ? 16 : 8;
  if (f.wBitsPerSample != bits) return Fail(error, "the samples must be " + std::to_string(bits) + "-bit");
  if (f.nChannels == 0 || f.nChannels > 8) return Fail(error, "channel count " + std::to_string(f.nChannels));
  if (f.nSamplesPerSec == 0 || f.nSamplesPerSec > 192000)
    return Fail(error, "sample rate " + std::to_string(f.nSamplesPerSec));
  // 16-bit stereo gives 2 * 16 / 8 = 4. As channels and bits are non-zero by now, a format that
  // passes has a non-zero block alignment, which ParseWav divides by.
  if (f.nBlockAlign != f.nChannels * bits / 8) return Fail(error, "block alignment does not match the samples");
  return true;
}

}  // namespace

// On failure out may already hold the format, since it is stored before the data chunk is found.
bool ParseWav(const uint8_t* bytes, size_t size, WavAudio* out, std::string* error) {
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return Fail(error, "not a RIFF/WAVE file");
  bool haveFormat = false;
  size_t at = 12;
  while (size - at >= 8) {
    const uint8_t* chunk = bytes + at;
    const uint32_t length = U32(chunk + 4);
    // Compared by subtraction, which cannot wrap because the loop condition leaves at least 8
    // bytes.
    if (length > size - at - 8) return Fail(error, "a chunk runs past the end of the file (cut short?)");
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16) return Fail(error, "the format chunk is too short");
      WAVEFORMATEX f{};
      f.wFormatTag = U16(body);
      f.nChannels = U16(body + 2);
      f.nSamplesPerSec = U32(body + 4);
      // Kept as the file states it, unchecked; WavImage computes its own from rate and block
      // alignment.
      f.nAvgBytesPerSec = U32(body + 8);
      f.nBlockAlign = U16(body + 12);
      f.wBitsPerSample = U16(body + 14);
      if (!FormatSupported(f, error)) return false;
      out->format = f;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail(error, "the data chunk comes before the format chunk");
      if (length % out->format.nBlockAlign != 0) return Fail(error, "the data ends inside a sample");
      out->data.assign(body, body + length);
      return true;
    }
    at += 8 + static_cast<size_t>(length) + (length & 1);  // chunks are padded to even sizes
    // A last chunk of odd length may lack its pad byte: 5 bytes at offset 12 of a 25-byte file
    // move on to 26. Without this break, size - at would wrap to a huge value.
    if (at > size) break;
  }
  return Fail(error, haveFormat ? "no data chunk" : "no format chunk");
}

std::vector<uint8_t> WavImage(const WAVEFORMATEX& format, const std::vector<uint8_t>& data) {
  const bool pcm = format.wFormatTag == WAVE_FORMAT_PCM;
  const uint32_t fmtLength = pcm ? 16 : 18;
  std::vector<uint8_t> out;
  out.reserve(64 + data.size());
  PutTag(out, "RIFF");
  // Counts what follows this field, pad byte included: 5 bytes of A-law give 4 + 8 + 18 + 12 + 8 +
  // 5 + 1 = 56, in an image of 64.
  Put32(out, static_cast<uint32_t>(4 + 8 + fmtLength + (pcm ? 0 : 12) + 8 + data.size() + (data.size() & 1)));
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, fmtLength);
  Put16(out, format.wFormatTag);
  Put16(out, format.nChannels);
  Put32(out, format.nSamplesPerSec);
  Put32(out, format.nSamplesPerSec * format.nBlockAlign);
  Put16(out, format.nBlockAlign);
  Put16(out, format.wBitsPerSample);
  if (!pcm) {
    Put16(out, 0);  // no extra format bytes
    PutTag(out, "fact");  // required for compressed formats
    Put32(out, 4);
    Put32(out, format.nBlockAlign != 0 ? static_cast<uint32_t>(data.size() / format.nBlockAlign) : 0);
  }
  PutTag(out, "data");
  // The true length, without the pad byte, so a reader gets back exactly these bytes.
  Put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
  return out;
}

std::string FormatText(const WAVEFORMATEX& f) {
  const char* kind = f.wFormatTag == WAVE_FORMAT_PCM     ? "16-bit PCM"
                     : f.wFormatTag == WAVE_FORMAT_ALAW  ? "A-law"
                     : f.wFormatTag == WAVE_FORMAT_MULAW ? "mu-law"
                                                         : "format tag";
  std::string text = kind;
  if (f.wFormatTag > WAVE_FORMAT_MULAW || f.wFormatTag == 0) text += " " + std::to_string(f.wFormatTag);
  return text + ", " + std::to_string(f.nSamplesPerSec) + " Hz, " + std::to_string(f.nChannels) +
         (f.nChannels == 1 ? " channel" : " channels");
}

// Byte rate and block alignment are left out, so a file with an odd byte rate in its header still
// matches.
bool SameAudioFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.wBitsPerSample == b.wBitsPerSample;
}

}  // namespace halvo::media
