/*
 * Reads the media library's codecs into a map keyed by WAVE format tag and answers questions from
 * it. GetRovIdoCodecs fills the map through codecMapAdd, and GetMediaCapsArray walks it to list
 * the payloads a port may announce, so the fill has to come first. MapVRXMediaCapsToSNCodec does
 * not look at the map: it builds its answer from fixed values. Nothing here takes a lock.
 */
#include "provider/media/CodecList.h"

#include <algorithm>
#include <cstring>

#include "provider/foundation/MediaSettings.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"
#include "rovido/codec/CodecManager.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// The library copies its descriptions only when they all fit here.
constexpr int32_t kCodecRoom = 10;

void TraceFormat(OVQScope& scope, const char* label, const WAVEFORMATEX& f) {
  scope.Trace(kLevelDetailed, "%s: FormaTag [0x%08X] AvgBytesPerSec [0x%08X] BitsPerSample [0x%08X]", label,
              unsigned(f.wFormatTag), unsigned(f.nAvgBytesPerSec), unsigned(f.wBitsPerSample));
}

}  // namespace

void CHalvoTSP_CodecList::GetRovIdoCodecs() {
  OVQScope scope("CHalvoTSP_CodecList::GetRovIdoCodecs()", kCategoryGeneral);
  WAVEFORMATEX formats[kCodecRoom] = {};
  int32_t size = int32_t(sizeof formats);
  // size goes in as the room in bytes, not as a number of entries.
  const int32_t copied = _RtpGetAllCodecs(formats, &size);
  // The second call tells the number and the room they need; the first
  // copied only when that room was there.
  int32_t needed = 0;
  const int32_t count = _RtpGetAllCodecs(nullptr, &needed);
  scope.Trace(kLevelDetailed, "nCodecs %u nBufSize %u", unsigned(count), unsigned(needed));
  if (copied <= 0 || count <= 0) return;
  if (needed > int32_t(sizeof formats)) {
    // More codecs than the room: the library copied none of them.
    scope.Error("%d codecs do not fit the room for %d; none taken", int(count), int(kCodecRoom));
    return;
  }
  // The smallest of the three bounds the loop, so it cannot read past what was copied or past the
  // array, even if the two calls disagree: copied 3 and count 4 give 3.
  const int32_t n = std::min({copied, count, kCodecRoom});
  // The map is not cleared first, so a tag that is already there keeps its entry and logs an
  // error.
  for (int32_t i = 0; i < n; ++i) codecMapAdd(formats[i].wFormatTag, &formats[i]);
}

uint32_t CHalvoTSP_CodecList::GetMediaCapsArray(CtiMediaCapabilityStructure* caps, uint32_t capacity) const {
  OVQScope scope("CHalvoTSP_CodecList::GetMediaCapsArray()", kCategoryGeneral);
  if (!caps) return 0;
  uint32_t i = 0;
  // The map is walked in rising tag order, so A-law (6) comes before mu-law (7) and G.729 (0x133)
  // last; with all three usable the payloads are 2, 4, 11.
  for (const auto& [tag, entry] : m_Map) {
    (void)entry;
    uint32_t payload = kCtiPayloadMulaw;
    if (tag == WAVE_FORMAT_ALAW) {
      payload = kCtiPayloadAlaw;
    } else if (tag == kFormatTagG729) {
      // Skipped before the capacity check, so a G.729 entry that is not announced neither takes a
      // slot nor reports a full array.
      if (!IsG729PassThrough()) continue;
      payload = kCtiPayloadG729;
    }
    if (i >= capacity) {
      // The caller's array is full: the rest are not announced.
      scope.Error("Media capability array of %u entries is full", capacity);
      break;
    }
    caps[i] = CtiMediaCapabilityStructure{};
    caps[i].dwPayloadCapability = payload;
    caps[i].dwMaxFramesPerPacket = 240;
    caps[i].dwBitRate = 0;
    scope.Trace(kLevelDetailed, "i=%u: MediaPayload = 0x%x MaxFramesPerPacket = 0x%x  G723BitRate = 0x%x", i,
                caps[i].dwPayloadCapability, caps[i].dwMaxFramesPerPacket, caps[i].dwBitRate);
    ++i;
  }
  return i;
}

int CHalvoTSP_CodecList::MapVRXMediaCapsToSNCodec(uint32_t payload, WAVEFORMATEX* format) const {
  OVQScope scope("CHalvoTSP_CodecList::MapVRXMediaCapsToSNCodec()", kCategoryGeneral);
  if (!format) return 0;
  WAVEFORMATEX f{};
  switch (payload) {
    case kCtiPayloadAlaw: f = WAVEFORMATEX{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0}; break;
    case kCtiPayloadMulaw: f = WAVEFORMATEX{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0}; break;
    // G.729 is described by its 10-byte blocks: 1000 bytes per second make 100 blocks, 10 ms each.
    // Bits per sample is 0 because the samples are compressed.
    case kCtiPayloadG729: f = WAVEFORMATEX{kFormatTagG729, 1, 8000, 1000, 10, 0, 4}; break;
    default: f = WAVEFORMATEX{WAVE_FORMAT_PCM, 0, 0, 16000, 0, 16, 0}; break;
  }
  *format = f;
  scope.Trace(kLevelDetailed,
              "wFormatTag=%u nChannels=%u nSamplesPerSec=%u nAvgBytesPerSec=%u nBlockAlign=%u wBitsPerSample=%u "
              "cbSize=%u",
              unsigned(f.wFormatTag), unsigned(f.nChannels), unsigned(f.nSamplesPerSec), unsigned(f.nAvgBytesPerSec),
              unsigned(f.nBlockAlign), unsigned(f.wBitsPerSample), unsigned(f.cbSize));
  return 0;
}

void CHalvoTSP_CodecList::codecMapAdd(uint16_t formatTag, const WAVEFORMATEX* format) {
  OVQScope scope("CHalvoTSP_CodecList::codecMapAdd()", kCategoryGeneral);
  if (!format) return;
  if (m_Map.count(formatTag) != 0) {
    scope.Error("Map entry already exists for formatTag [0x%X]", unsigned(formatTag));
    return;
  }
  Entry e{};
  // The entry holds its own copy, so the caller's array may go out of scope afterwards, as the one
  // in GetRovIdoCodecs does.
  std::memcpy(&e.m_wf, format, sizeof e.m_wf);
  m_Map.emplace(formatTag, e);
  TraceFormat(scope, "CODEC Info", e.m_wf);
}

void CHalvoTSP_CodecList::codecMapDelete(uint16_t formatTag) {
  OVQScope scope("CHalvoTSP_CodecList::codecMapDelete()", kCategoryGeneral);
  // erase returns the number of entries removed, 0 or 1 for a map, so one lookup both deletes and
  // detects a missing tag.
  if (m_Map.erase(formatTag) == 0) scope.Error("Map entry does not exists for formatTag [0x%X]", unsigned(formatTag));
}
