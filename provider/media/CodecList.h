#pragma once
// The codecs the media library can handle, by WAVE format tag, and what
// follows from them: the media capabilities a CTI port announces, and the
// WAVE format that stands for a CTI media payload.
#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/wave/WaveFormat.h"
#include "provider/cti/wire/SharedStructures.h"

// CTI media payloads and the WAVE format tags they stand for.
inline constexpr uint32_t kCtiPayloadAlaw = 2;
inline constexpr uint32_t kCtiPayloadMulaw = 4;
inline constexpr uint32_t kCtiPayloadG729 = 11;
inline constexpr uint16_t kFormatTagG729 = 0x133;

class CHalvoTSP_CodecList {
 public:
  CHalvoTSP_CodecList() = default;
  ~CHalvoTSP_CodecList() { codecMapClear(); }
  CHalvoTSP_CodecList(const CHalvoTSP_CodecList&) = delete;
  CHalvoTSP_CodecList& operator=(const CHalvoTSP_CodecList&) = delete;

  // Fills the map from the media library's loaded codecs.
  void GetRovIdoCodecs();
  // Writes one capability entry per usable codec, at most capacity of them;
  // returns the number written.
  uint32_t GetMediaCapsArray(CtiMediaCapabilityStructure* caps, uint32_t capacity) const;
  // The WAVE format standing for a CTI payload (whether or not a codec of it
  // is loaded); always 0.
  int MapVRXMediaCapsToSNCodec(uint32_t payload, WAVEFORMATEX* format) const;

  // The first description of a tag wins; a null description adds nothing.
  void codecMapAdd(uint16_t formatTag, const WAVEFORMATEX* format);
  void codecMapDelete(uint16_t formatTag);
  void codecMapClear() { m_Map.clear(); }
  size_t Size() const { return m_Map.size(); }

 private:
  struct Entry {
    WAVEFORMATEX m_wf;
  };
  std::map<uint16_t, Entry> m_Map;
};
