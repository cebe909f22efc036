// Conversions and silence operations of every plug-in on payloads and lengths
// from the input: buffers are allocated to exactly the lengths given, so any
// read or write past what a caller hands over is caught; the lengths left
// behind and the result must never exceed what was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/module/Module.h"
#include "rovido/codec/RtpCodec.h"

namespace {

const clRtpCodec* Record(const char* file) {
  HMODULE m = LoadLibraryA((std::string(HALVO_CODEC_DIR) + "/" + file).c_str());
  auto get = reinterpret_cast<GetCodecFunction>(GetProcAddress(m, "GetCodec"));
  if (get == nullptr) std::abort();
  return get();
}

const clRtpCodec* const kRecords[4] = {Record("halvortppcm1664.so"), Record("halvortpg711a64.so"),
                                       Record("halvortpg711u64.so"), Record("halvortpg72964.so")};

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const clRtpCodec& r = *kRecords[data[0] % 4];
  const bool toFormat = (data[1] & 1) != 0;
  const WORD tags[5] = {WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_G729,
                        static_cast<WORD>(data[2] | (data[3] << 8))};
  const WORD tag = tags[data[2] % 5];
  const uint8_t* payload = data + 12;
  const size_t payloadSize = size - 12;
  const DWORD sourceLength = static_cast<DWORD>(Read32(data + 4) % (payloadSize + 1));
  const DWORD destinationLength = Read32(data + 8) % 4097;

  std::vector<uint8_t> source(payload, payload + sourceLength);
  std::vector<uint8_t> destination(destinationLength);
  DWORD src = sourceLength, dst = destinationLength;
  void* srcData = source.empty() ? nullptr : source.data();
  void* dstData = destination.empty() ? nullptr : destination.data();
  const DWORD written = toFormat ? r.ConvertToFormat(&tag, dstData, &dst, srcData, &src)
                                 : r.ConvertFromFormat(&tag, srcData, &src, dstData, &dst);
  if (src > sourceLength || dst > destinationLength || written > destinationLength) std::abort();
  if (written != 0 && written != dst) std::abort();

  RTPSIL detector{};
  r.SilenceDetectorCreate(&detector, data[1] >> 1 & 3, static_cast<int32_t>(Read32(data + 4)),
                          static_cast<int32_t>(Read32(data + 8)));
  bool changed = false;
  r.SilenceDetect(&detector, data[3], &changed, srcData, sourceLength);
  if (r.SilenceFill(&detector, dstData, destinationLength) > destinationLength) std::abort();
  return 0;
}
