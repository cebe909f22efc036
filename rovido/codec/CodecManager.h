#pragma once
// The codec manager: the process-wide list of loaded codec plug-ins, the
// format queries of the RTP interface, the convertibility check, and the
// lending of codec records to the two sides of every stream.
//
// The list has a lock of its own (a leaf: taken after the global library
// lock, never before it), so registering and unregistering plug-ins is safe
// while other threads query codecs or set up streams.
#include <atomic>
#include <cstdint>

#include "platform/module/Module.h"
#include "rovido/base/Export.h"
#include "rovido/base/list/List.h"
#include "rovido/codec/RtpCodec.h"

// One loaded plug-in.
class ROVIDO_API _cl2CodecEntry : public cl2List {
 public:
  _cl2CodecEntry() = default;
  _cl2CodecEntry(clRtpCodec* record, HMODULE library) : codec(record), module(library) {}
  ~_cl2CodecEntry() override = default;

  // Streams using the plug-in's record; changed only atomically.
  std::atomic<int32_t> useCount{0};
  // The plug-in's record; null when it has no usable "GetCodec".
  clRtpCodec* codec = nullptr;
  HMODULE module = nullptr;
};

// Base names of the system's plug-ins, in loading order; the file loaded is
// the base name, the build suffix and the shared-object extension.
inline constexpr const char* kRtpCodecBaseNames[4] = {"halvortppcm16", "halvortpg711a", "halvortpg711u",
                                                      "halvortpg729"};
inline constexpr const char* kRtpCodecBuildSuffix = "64";
inline constexpr const char* kRtpCodecExtension = ".so";

// Loads the system's plug-ins that are not loaded yet (one that fails to load
// is skipped); returns the number of entries.
ROVIDO_API int RtpCodecsLoadAll();
// Unloads every plug-in and deletes every entry, whatever the use counts;
// returns the number removed.
ROVIDO_API int RtpCodecsUnloadAll();
// Unloads the plug-ins and frees the manager: the library's unload.
void RtpCodecsRelease();
// True when audio can pass between formats a and b.
ROVIDO_API bool RtpCodecsConvertible(const WAVEFORMATEX* a, const WAVEFORMATEX* b);

// Lending to a stream side: gives back the side's current record, then copies
// in the record of the plug-in of f's tag (counting one more use of it) with
// its format replaced by f. False, with the side zeroed, when no plug-in has f's tag.
ROVIDO_API bool RtpCodecSideSet(clRtpCodec* side, const WAVEFORMATEX* f);
// Gives back the side's record (one use less of its plug-in) and zeroes the side.
ROVIDO_API void RtpCodecSideRelease(clRtpCodec* side);

// The exported codec functions, under decorated names and plain names with a
// leading underscore. Each clears the calling thread's last error first.
ROVIDO_API void* RtpRegisterCodec(const char* fileName, const char* text);
ROVIDO_API bool RtpUnregisterCodec(void* entry);
ROVIDO_API WAVEFORMATEX* RtpGetCodecByIdx(DWORD index, WAVEFORMATEX* out);
ROVIDO_API WAVEFORMATEX* RtpGetCodecByFormatTag(int32_t tag, WAVEFORMATEX* out);
ROVIDO_API int32_t RtpGetAllCodecs(WAVEFORMATEX* formats, int32_t* byteCount);
ROVIDO_API void RtpTraceAllCodecs();

extern "C" {
ROVIDO_API void* _RtpRegisterCodec(const char* fileName, const char* text);
ROVIDO_API bool _RtpUnregisterCodec(void* entry);
ROVIDO_API WAVEFORMATEX* _RtpGetCodecByIdx(DWORD index, WAVEFORMATEX* out);
ROVIDO_API WAVEFORMATEX* _RtpGetCodecByFormatTag(int32_t tag, WAVEFORMATEX* out);
ROVIDO_API int32_t _RtpGetAllCodecs(WAVEFORMATEX* formats, int32_t* byteCount);
ROVIDO_API void _RtpTraceAllCodecs();
}
