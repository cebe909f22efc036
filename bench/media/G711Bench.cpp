// G.711 conversion per sample against a plain copy of the same samples as
// 16-bit PCM: 20 ms frames (160 samples) through the PCM plug-in's converters
// and through the A-law and mu-law records (the media pump's path), timed in
// alternating batches of one run with the copy, so the ratio holds while the
// machine's load moves. The copy of 320 bytes is a few nanoseconds, so read
// convert_ns_per_sample beside the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/module/Module.h"
#include "rovido/codec/RtpCodec.h"

namespace {

constexpr int kSamples = 160;
constexpr int kBatch = 256;

HMODULE Plugin(const char* file) { return LoadLibraryA((std::string(HALVO_CODEC_DIR) + "/" + file).c_str()); }

std::vector<int16_t> Speechlike() {
  std::vector<int16_t> s(kSamples);
  for (int i = 0; i < kSamples; ++i)
    s[i] = static_cast<int16_t>(9000 * std::sin(0.3 * i) + 3000 * std::sin(1.7 * i) + (i * 7919 % 401) - 200);
  return s;
}

// Times convert() against a copy of the same samples as 16-bit PCM; reports
// the mean nanoseconds per sample of each and their ratio.
template <typename Convert>
void Ratio(benchmark::State& state, Convert convert) {
  using Clock = std::chrono::steady_clock;
  const auto samples16 = Speechlike();
  const void* input = samples16.data();
  const std::size_t inputBytes = sizeof(int16_t) * samples16.size();
  std::vector<unsigned char> copy(inputBytes);
  Clock::duration converting{}, copying{};
  int64_t samples = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      convert();
      benchmark::ClobberMemory();
    }
    const auto middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::memcpy(copy.data(), input, inputBytes);
      benchmark::ClobberMemory();
    }
    converting += middle - start;
    copying += Clock::now() - middle;
    samples += int64_t{kBatch} * kSamples;
  }
  if (samples == 0) return;
  const double convertNs = std::chrono::duration<double, std::nano>(converting).count() / double(samples);
  const double copyNs = std::chrono::duration<double, std::nano>(copying).count() / double(samples);
  state.counters["convert_ns_per_sample"] = convertNs;
  state.counters["copy_ns_per_sample"] = copyNs;
  state.counters["ratio"] = copyNs > 0 ? convertNs / copyNs : 0;
  state.SetItemsProcessed(samples);
}

using Encoder = int (*)(uint8_t*, const int16_t*, DWORD);
using Decoder = int (*)(int16_t*, const uint8_t*, DWORD);

void Encode(benchmark::State& state, const char* name) {
  auto encode = reinterpret_cast<Encoder>(GetProcAddress(Plugin("halvortppcm1664.so"), name));
  if (encode == nullptr) return state.SkipWithError("PCM plug-in not found");
  const auto pcm = Speechlike();
  std::vector<uint8_t> out(kSamples);
  Ratio(state, [&] { encode(out.data(), pcm.data(), kSamples); });
}

void Decode(benchmark::State& state, const char* name, const char* encoderName) {
  HMODULE pcmPlugin = Plugin("halvortppcm1664.so");
  auto decode = reinterpret_cast<Decoder>(GetProcAddress(pcmPlugin, name));
  auto encode = reinterpret_cast<Encoder>(GetProcAddress(pcmPlugin, encoderName));
  if (decode == nullptr || encode == nullptr) return state.SkipWithError("PCM plug-in not found");
  const auto pcm = Speechlike();
  std::vector<uint8_t> codes(kSamples);
  encode(codes.data(), pcm.data(), kSamples);
  std::vector<int16_t> out(kSamples);
  Ratio(state, [&] { decode(out.data(), codes.data(), kSamples); });
}

// PCM into the G.711 format through the plug-in's record, as the media pump converts.
void RecordFromPcm(benchmark::State& state, const char* file) {
  auto get = reinterpret_cast<GetCodecFunction>(GetProcAddress(Plugin(file), "GetCodec"));
  if (get == nullptr) return state.SkipWithError("plug-in not found");
  const clRtpCodec& record = *get();
  const auto pcm = Speechlike();
  std::vector<uint8_t> out(kSamples);
  const WORD tag = WAVE_FORMAT_PCM;
  Ratio(state, [&] {
    DWORD pcmLength = 2 * kSamples, outLength = kSamples;
    record.ConvertFromFormat(&tag, pcm.data(), &pcmLength, out.data(), &outLength);
  });
}

void BM_PcmToAlaw(benchmark::State& state) { Encode(state, "pcm16ToAlaw"); }
void BM_PcmToUlaw(benchmark::State& state) { Encode(state, "pcm16ToUlaw"); }
void BM_AlawToPcm(benchmark::State& state) { Decode(state, "alawToPcm16", "pcm16ToAlaw"); }
void BM_UlawToPcm(benchmark::State& state) { Decode(state, "ulawToPcm16", "pcm16ToUlaw"); }
void BM_AlawRecordFromPcm(benchmark::State& state) { RecordFromPcm(state, "halvortpg711a64.so"); }
void BM_UlawRecordFromPcm(benchmark::State& state) { RecordFromPcm(state, "halvortpg711u64.so"); }
BENCHMARK(BM_PcmToAlaw);
BENCHMARK(BM_PcmToUlaw);
BENCHMARK(BM_AlawToPcm);
BENCHMARK(BM_UlawToPcm);
BENCHMARK(BM_AlawRecordFromPcm);
BENCHMARK(BM_UlawRecordFromPcm);

}  // namespace

BENCHMARK_MAIN();
