/*
 * Checks which wave formats a unit accepts and converts audio between the client's and the
 * network's format, a period or a piece at a time. The engine sizes a packet's payload with
 * BytesPerPeriod and, on receive, asks GetSourceLength how much payload fills the client's period
 * before XlateAndCopy converts it. The functions keep no state, so the gain tables come in with
 * each call, and the caller must provide a destination large enough for the growth, up to 16 times
 * from G.729 to PCM.
 */
#include "wavedrv/media/Formats.h"

#include <cstring>

#include "codecs/g711a/Transcode.h"
#include "codecs/pcm16/G711.h"

namespace halvo::wavedrv {

NTSTATUS SoundQueryFormat(const WAVEFORMATEX& f) {
  if (f.nChannels != 1 || f.nSamplesPerSec != 8000) return STATUS_NOT_SUPPORTED;
  switch (f.wFormatTag) {
    case kTagPcm: return f.wBitsPerSample == 16 ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
    case kTagAlaw:
    case kTagUlaw: return f.wBitsPerSample == 8 ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
    case kTagG729:
      return f.wBitsPerSample == 0 && f.nAvgBytesPerSec == 1000 && f.nBlockAlign == 10 ? STATUS_SUCCESS
                                                                                          : STATUS_NOT_SUPPORTED;
    default: return STATUS_NOT_SUPPORTED;
  }
}

// Divides before multiplying, so a remainder below 1000 in the rate is dropped: at 20 ms, 16000
// bytes per second gives 320 and G.729's 1000 gives 20.
uint32_t BytesPerPeriod(const WAVEFORMATEX& format, uint32_t packetMs) {
  return format.nAvgBytesPerSec / 1000 * packetMs;
}

uint8_t SilenceByte(WORD tag) {
  if (tag == kTagAlaw) return 0xD5;
  if (tag == kTagUlaw) return 0x7F;
  return 0;
}

uint8_t Alaw2Ulaw(uint8_t a) {
  uint8_t u;
  alawToUlaw(&u, &a, 1);
  return u;
}

uint8_t Ulaw2Alaw(uint8_t u) {
  uint8_t a;
  ulawToAlaw(&a, &u, 1);
  return a;
}

namespace {

void Map(uint8_t* destination, const uint8_t* source, size_t n, const uint8_t* table) {
  for (size_t i = 0; i < n; ++i) destination[i] = table[source[i]];
}

}  // namespace

size_t XlateAndCopy(uint8_t* d, WORD dTag, const uint8_t* s, WORD sTag, size_t n, const Gain& gain) {
  // At most one of the two tables is non-null, chosen by the unit's direction, so the cases below
  // can test either without applying both.
  const uint8_t* ply = gain.sendUnit ? gain.playback : nullptr;
  const uint8_t* rec = gain.sendUnit ? nullptr : gain.record;
  const auto samples = [](size_t bytes) { return static_cast<DWORD>(bytes); };
  switch (sTag) {
    case kTagPcm:
      switch (dTag) {
        case kTagPcm: std::memcpy(d, s, n); return n;
        case kTagAlaw: pcm16ToAlaw(d, reinterpret_cast<const int16_t*>(s), samples(n / 2)); return n / 2;
        case kTagUlaw:
          if (ply) ScalePcm16ToUlaw(d, reinterpret_cast<const int16_t*>(s), samples(n / 2), ply);
          else pcm16ToUlaw(d, reinterpret_cast<const int16_t*>(s), samples(n / 2));
          return n / 2;
        case kTagG729: std::memset(d, 0, n / 16); return n / 16;
      }
      break;
    case kTagAlaw:
      switch (dTag) {
        case kTagPcm: alawToPcm16(reinterpret_cast<int16_t*>(d), s, samples(n)); return 2 * n;
        case kTagAlaw: std::memcpy(d, s, n); return n;
        case kTagUlaw:
          alawToUlaw(d, s, samples(n));
          if (ply) Map(d, d, n, ply);
          return n;
        case kTagG729: std::memset(d, 0, n / 8); return n / 8;
      }
      break;
    case kTagUlaw:
      switch (dTag) {
        case kTagPcm:
          if (rec) ScaleUlawToPcm16(reinterpret_cast<int16_t*>(d), s, samples(n), rec);
          else ulawToPcm16(reinterpret_cast<int16_t*>(d), s, samples(n));
          return 2 * n;
        case kTagAlaw:
          if (rec) {
            // The record table is indexed by mu-law codes, so it must run before they become
            // A-law; the second pass then works in place.
            Map(d, s, n, rec);
            ulawToAlaw(d, d, samples(n));
          } else {
            ulawToAlaw(d, s, samples(n));
          }
          return n;
        case kTagUlaw:
          if (ply) Map(d, s, n, ply);
          else if (rec) Map(d, s, n, rec);
          else std::memcpy(d, s, n);
          return n;
        case kTagG729: std::memset(d, 0, n / 8); return n / 8;
      }
      break;
    case kTagG729:
      switch (dTag) {
        case kTagPcm: std::memset(d, 0, 16 * n); return 16 * n;
        case kTagAlaw: std::memset(d, 0xD5, 8 * n); return 8 * n;
        case kTagUlaw: std::memset(d, 0x7F, 8 * n); return 8 * n;
        case kTagG729: std::memcpy(d, s, n); return n;
      }
      break;
  }
  return n;  // an unknown tag on either side writes nothing
}

// Inverse of XlateAndCopy's size change, but with the source tag first. For 160 bytes of mu-law it
// asks for 320 of PCM or 20 of G.729; the receive side plays silence if the payload holds less.
size_t GetSourceLength(WORD sTag, WORD dTag, size_t c) {
  const bool sG711 = sTag == kTagAlaw || sTag == kTagUlaw;
  const bool dG711 = dTag == kTagAlaw || dTag == kTagUlaw;
  if (dTag == kTagPcm) {
    if (sG711) return c / 2;
    if (sTag == kTagG729) return c / 16;
  } else if (dG711) {
    if (sTag == kTagPcm) return 2 * c;
    if (sTag == kTagG729) return c / 8;
  } else if (dTag == kTagG729) {
    if (sTag == kTagPcm) return 16 * c;
    if (sG711) return 8 * c;
  }
  return c;
}

bool IsSilence(const uint8_t* data, size_t length, WORD tag, uint32_t level) {
  if (tag != kTagUlaw) return false;
  if (length == 0) return true;
  // Mu-law codes are stored inverted, so with the sign bit masked off a smaller value is louder:
  // level 0 gives 0x7F, and a sample below that ends the silence.
  const uint8_t threshold = linear2ulaw(static_cast<int16_t>(static_cast<uint16_t>(level))) & 0x7F;
  for (size_t i = 0; i < length; ++i)
    if ((data[i] & 0x7F) < threshold) return false;
  return true;
}

}  // namespace halvo::wavedrv
