// Endpoint interface drivers, in real time on loopback:
//   endpoint_bench latency [--seconds S]
//     one endpoint sends 20 ms A-law packets to another; each written buffer
//     carries its number in its first samples; reports the time from a
//     buffer's write at the first endpoint to the delivery of the same
//     samples at the second: p50 and p99, and their ratio to the packet time.
//   endpoint_bench churn [--seconds S]
//     a provider process registers a channel; this process opens it by id
//     (both directions) and closes it, as fast as it can: endpoints a second.
// Pin it for stable figures: taskset -c 0 endpoint_bench latency --seconds 5
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/tests/G711Reference.h"
#include "rovido/base/RtpError.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/srtp/tests/SrtpTestUtil.h"
#include "rovido/stream/tests/FarEnd.h"
#include "rovido/stream/api/RtpStreamApi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr WAVEFORMATEX kPcm{1, 1, 8000, 16000, 2, 16, 0};
constexpr WAVEFORMATEX kAlaw{6, 1, 8000, 8000, 1, 8, 0};
constexpr uint32_t kBytes = 320;  // 20 ms of 16-bit PCM
constexpr int kReadsQueued = 8;

// A-law decodes survive the codec unchanged: one value per code.
int16_t AlawValue(uint8_t code) { return halvo::test::g711ref::AlawDecoded(code); }

struct Latency {
  std::mutex lock;
  std::map<uint32_t, Clock::time_point> written;
  std::vector<double> ms;
  std::vector<std::vector<int16_t>> out;  // the write buffers, reused round-robin
  std::vector<std::vector<int16_t>> in;
  void* sender = nullptr;
  void* receiver = nullptr;
  std::atomic<uint32_t> next{0};
  std::atomic<bool> running{true};
  uint32_t unmatched = 0;
};
Latency gLat;

// Codes 0x10.. carry the number: four samples, a byte each, then a fixed tail.
void Mark(std::vector<int16_t>& pcm, uint32_t number) {
  for (int i = 0; i < 4; ++i) pcm[i] = AlawValue(static_cast<uint8_t>(number >> (8 * i)));
  for (size_t i = 4; i < pcm.size(); ++i) pcm[i] = AlawValue(static_cast<uint8_t>(0x20 + i % 64));
}
bool NumberOf(const int16_t* pcm, uint32_t* number) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int code = -1;
    for (int c = 0; c < 256; ++c)
      if (AlawValue(static_cast<uint8_t>(c)) == pcm[i]) code = c;
    if (code < 0) return false;
    n |= static_cast<uint32_t>(code) << (8 * i);
  }
  *number = n;
  return pcm[4] == AlawValue(0x24);
}

void WriteNext() {
  const uint32_t n = gLat.next++;
  std::vector<int16_t>& buffer = gLat.out[n % gLat.out.size()];
  Mark(buffer, n);
  {
    std::lock_guard<std::mutex> guard(gLat.lock);
    gLat.written[n] = Clock::now();
  }
  EpWrite(gLat.sender, buffer.data(), kBytes, nullptr, nullptr);
}

// One buffer waits to be sent at a time: the next is written when one is taken.
void Written(void*, void*, uint32_t status, void*, uint32_t, void*, bool, int32_t) {
  if (status == 0 && gLat.running) WriteNext();
}

void Delivered(void*, void*, uint32_t status, void* buffer, uint32_t length, void*, bool, int32_t) {
  if (status != 0 || buffer == nullptr) return;
  const auto now = Clock::now();
  uint32_t n = 0;
  if (length == kBytes && NumberOf(static_cast<const int16_t*>(buffer), &n)) {
    std::lock_guard<std::mutex> guard(gLat.lock);
    auto found = gLat.written.find(n);
    if (found != gLat.written.end()) {
      gLat.ms.push_back(std::chrono::duration<double, std::milli>(now - found->second).count());
      gLat.written.erase(gLat.written.begin(), std::next(found));
    } else {
      ++gLat.unmatched;
    }
  }
  if (gLat.running) EpRead(gLat.receiver, buffer, kBytes, nullptr, nullptr);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

int RunLatency(int seconds) {
  gLat.receiver = EpOpen(1, nullptr, &kAlaw, &kPcm, nullptr, &Delivered);
  if (gLat.receiver == nullptr) return std::fprintf(stderr, "receiver: error %d\n", EpApiGetLastError()), 1;
  sRTPAddrInfo remote{};
  _RtpAddrCopy(&remote, _RtpStreamAddrLocalGet(_EpGetStreamHandleByDir(gLat.receiver, 1)));
  gLat.sender = EpOpen(2, nullptr, &kAlaw, &kPcm, &remote, &Written);
  if (gLat.sender == nullptr) return std::fprintf(stderr, "sender: error %d\n", EpApiGetLastError()), 1;
  gLat.out.assign(4, std::vector<int16_t>(kBytes / 2));
  gLat.in.assign(kReadsQueued, std::vector<int16_t>(kBytes / 2));
  for (auto& b : gLat.in) EpRead(gLat.receiver, b.data(), kBytes, nullptr, nullptr);
  EpStart(gLat.receiver, 1, nullptr);
  WriteNext();
  EpStart(gLat.sender, 2, nullptr);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the measured window
  gLat.running = false;
  EpClose(gLat.sender, 3);
  EpClose(gLat.receiver, 3);
  std::vector<double> ms;
  uint32_t unmatched = 0;
  {
    std::lock_guard<std::mutex> guard(gLat.lock);
    ms = gLat.ms;
    unmatched = gLat.unmatched;
  }
  const double p50 = Percentile(ms, 0.5), p99 = Percentile(ms, 0.99);
  std::printf("latency buffers=%zu unmatched=%u p50_ms=%.2f p99_ms=%.2f packet_ms=20 p50_per_packet=%.2f "
              "p99_per_packet=%.2f\n",
              ms.size(), unmatched, p50, p99, p50 / 20, p99 / 20);
  return ms.empty() ? 1 : 0;
}

void Ignore(void*, void*, uint32_t, void*, uint32_t, void*, bool, int32_t) {}

int RunChurn(int seconds, unsigned short first, unsigned short pairs) {
  const uint16_t far = farend::FreePortPair();
  farend::Program provider({HALVO_CHANNEL_PROVIDER, "7", std::to_string(pairs), std::to_string(first),
                            std::to_string(far)},
                           "/dev/null", true);
  const sRTPInfo2 key = farend::TestKey(0x42);
  const std::string hex = srtp_test::ToHex(key.key, 16) + srtp_test::ToHex(key.salt, 14);
  provider.WriteLine(hex + " " + hex);
  if (provider.ReadLine().rfind("ready", 0) != 0) return std::fprintf(stderr, "the provider did not start\n"), 1;
  uint64_t opened = 0, failed = 0;
  const auto start = Clock::now(), end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    void* ep = EpOpenById(7, 3, &Ignore);
    if (ep == nullptr) {
      ++failed;
      continue;
    }
    EpClose(ep, 3);
    ++opened;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("churn endpoints=%llu failed=%llu per_second=%.0f\n", static_cast<unsigned long long>(opened),
              static_cast<unsigned long long>(failed), static_cast<double>(opened) / elapsed);
  provider.CloseInput();
  provider.Wait(10000);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  int seconds = 5;
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  if ((mode != "latency" && mode != "churn") || seconds < 1 || seconds > 3600) {
    std::fprintf(stderr, "usage: endpoint_bench latency|churn [--seconds 1..3600]\n");
    return 2;
  }
  char root[] = "/tmp/halvo-endpoint-bench-XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("HALVO_ROOT", root, 1);
  if (getenv("HALVO_CODEC_DIR") == nullptr) setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
  _RovIdoTraceLevelSet(0);
  sRTPAddrInfo loopback{};
  _StringToRtpAddr("127.0.0.1", &loopback);
  const auto first = static_cast<unsigned short>(24000 + (getpid() % 100) * 40);
  const unsigned short pairs = 16;
  if (!EpApiInit([](int, const char*) {}, first, pairs, 0, &loopback))
    return std::fprintf(stderr, "the library did not open (error %d)\n", EpApiGetLastError()), 1;
  const int rc = mode == "latency" ? RunLatency(seconds) : RunChurn(seconds, first, pairs);
  EpApiClose();
  return rc;
}
