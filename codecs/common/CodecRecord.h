#pragma once
// Builds a plug-in's codec record from a description of the plug-in: its
// format, the tags it converts with, its silence byte, byte ratios,
// conversions and silence operations. The format-tag, format-list and
// silence-byte operations and the detector's create and delete are the same
// in every plug-in and come from here.
//
// A description P provides: kFormat (WAVEFORMATEX), kFormats (four tags, its
// own first), kSilence, and the static functions OwnBytes, FormatBytes,
// ConvertToFormat, ConvertFromFormat, SilenceFill and SilenceDetect with the
// record's signatures.
#include "codecs/common/Export.h"
#include "codecs/common/SilenceDetector.h"
#include "rovido/codec/RtpCodec.h"

namespace halvo::codecs {

template <typename P>
struct CodecRecord {
  static WORD GetFormatTag() { return P::kFormat.wFormatTag; }
  static const WORD* GetFormats(DWORD* count) {
    if (count != nullptr) *count = 4;
    return P::kFormats;
  }
  static BYTE GetSilenceByte() { return P::kSilence; }

  static clRtpCodec Make() {
    return clRtpCodec{P::kFormat,           &GetFormatTag,         &GetFormats,      &P::OwnBytes,
                      &P::FormatBytes,      &GetSilenceByte,       &P::ConvertToFormat, &P::ConvertFromFormat,
                      &DetectorCreate,      &P::SilenceFill,       &P::SilenceDetect, &DetectorDelete};
  }
};

}  // namespace halvo::codecs

// The plug-in's entry point under its four names: "GetCodec", "getCodec" and
// "getCodec<Name>" with plain names, and GetCodec<Name> as a C++ function.
// Each returns the record of description P, built on the first call.
#define HALVO_CODEC_ENTRY_POINTS(Name, P)                                                          \
  namespace {                                                                                      \
  clRtpCodec* TheRecord() {                                                                        \
    static clRtpCodec record = ::halvo::codecs::CodecRecord<P>::Make();                            \
    return &record;                                                                                \
  }                                                                                                \
  }                                                                                                \
  extern "C" HALVO_CODEC_EXPORT clRtpCodec* GetCodec() { return TheRecord(); }                     \
  extern "C" HALVO_CODEC_EXPORT clRtpCodec* getCodec() { return TheRecord(); }                     \
  extern "C" HALVO_CODEC_EXPORT clRtpCodec* getCodec##Name() { return TheRecord(); }               \
  HALVO_CODEC_EXPORT clRtpCodec* GetCodec##Name() { return TheRecord(); }
