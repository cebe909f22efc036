// The machine's own timer latency: a thread that sleeps to absolute
// deadlines on the monotonic clock every period (as a media tick does) and counts
// how late each wake-up is. Run it alone and beside the stream bench to tell
// the latency the machine adds from the one the library adds:
//   taskset -c 1 wake_latency_probe [--period-us 4000] [--seconds 10] [--slack-ns 1]
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {
uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
double Pct(const std::vector<uint64_t>& v, double p) {
  return v.empty() ? 0 : static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))]) / 1000.0;
}
}  // namespace

int main(int argc, char** argv) {
  uint64_t periodUs = 4000, seconds = 10, slackNs = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--period-us")) periodUs = strtoull(argv[i + 1], nullptr, 10);
    else if (!strcmp(argv[i], "--seconds")) seconds = strtoull(argv[i + 1], nullptr, 10);
    else if (!strcmp(argv[i], "--slack-ns")) slackNs = strtoull(argv[i + 1], nullptr, 10);
    else {
      fprintf(stderr, "wake_latency_probe: unknown option %s (--period-us, --seconds, --slack-ns)\n", argv[i]);
      return 2;
    }
  }
  if (periodUs == 0) periodUs = 1;
  prctl(PR_SET_TIMERSLACK, slackNs, 0, 0, 0);
  const uint64_t period = periodUs * 1000, count = seconds * 1000000 / periodUs;
  std::vector<uint64_t> late;
  late.reserve(count);
  uint64_t due = Now() + period;
  for (uint64_t i = 0; i < count; ++i, due += period) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
    const uint64_t now = Now();
    late.push_back(now > due ? now - due : 0);
  }
  std::sort(late.begin(), late.end());
  printf("wake-ups: %zu every %llu us; lateness us: p50 %.1f p90 %.1f p99 %.1f p99.9 %.1f max %.1f\n", late.size(),
         static_cast<unsigned long long>(periodUs), Pct(late, 0.5), Pct(late, 0.9), Pct(late, 0.99), Pct(late, 0.999),
         Pct(late, 1.0));
  return 0;
}
