#pragma once
// The codec record that every codec plug-in hands the media library: the
// plug-in's own format followed by eleven operations. A plain record of
// function pointers (no virtual table) so that it crosses shared-library
// boundaries as data and can be copied into each side of a stream.
#include "platform/base/Types.h"
#include "platform/wave/WaveFormat.h"
#include "rovido/records/MediaParams.h"

inline constexpr WORD WAVE_FORMAT_G729 = 0x0133;

// Conversions keep one length rule: nothing is converted and 0 is returned
// when the tag pointer, either buffer, either length pointer or either length
// is zero; otherwise the amount is the smaller of what both lengths hold, both
// lengths are rewritten to it in their own units, and the destination length
// is returned. The silence detector works on an RTPSIL record: bit 0 of its
// talking field is the talking flag, the field's upper bits are the plug-ins' own.
struct clRtpCodec {
  WAVEFORMATEX format;
  WORD (*GetFormatTag)();
  // Sets *count and returns the tags the plug-in converts with, its own first.
  const WORD* (*GetFormats)(DWORD* count);
  // Own-format bytes holding as much audio as bytes of tag's format; 0 for an unknown tag.
  DWORD (*GetOwnBytes)(WORD tag, DWORD bytes);
  // The inverse of GetOwnBytes.
  DWORD (*GetFormatBytes)(DWORD ownBytes, WORD tag);
  BYTE (*GetSilenceByte)();
  // Own format into tag's format; returns the bytes written to format.
  DWORD (*ConvertToFormat)(const WORD* tag, void* format, DWORD* formatLength, const void* own,
                           DWORD* ownLength);
  // Tag's format into the own format; returns the bytes written to own.
  DWORD (*ConvertFromFormat)(const WORD* tag, const void* format, DWORD* formatLength, void* own,
                             DWORD* ownLength);
  // Initialises detector, or a new one when it is null; returns it.
  RTPSIL* (*SilenceDetectorCreate)(RTPSIL* detector, int32_t mode, int32_t hangover, int32_t threshold);
  // Writes length bytes of own-format silence; returns the bytes written.
  DWORD (*SilenceFill)(RTPSIL* detector, void* buffer, DWORD length);
  // Feeds ms milliseconds of own-format data; true when the chunk counts as
  // silent; *changed tells whether the detector switched between talking and silent.
  bool (*SilenceDetect)(RTPSIL* detector, int32_t ms, bool* changed, const void* data, DWORD length);
  void (*SilenceDetectorDelete)(RTPSIL* detector);
};

// The plug-in's entry point, exported as "GetCodec".
using GetCodecFunction = clRtpCodec* (*)();
