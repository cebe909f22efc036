#pragma once
// Where a paced send loses its time, for a trace build (HALVO_LATENESS_TRACE):
// histograms of the lateness at each step between a tick's due time and the
// packet's send, printed to standard error at exit. In other builds the marks
// compile to nothing.
//
//   wake      the timer's tick against its due time (the timer thread's wake-up)
//   handoff1  a tick's work item of sends from the tick to a pool thread taking it
//   handoff   the same for the tick's other work items
//   item      a sending record's run against its tick's due time
//   send      the packet's send against its tick's due time
#include <cstdint>

#ifdef HALVO_LATENESS_TRACE
#include <atomic>
#include <cstdio>

#include "platform/timers/Clock.h"

namespace RTP::Internal::lateness {

class Histogram {
 public:
  explicit Histogram(const char* name) : m_name(name) {}
  ~Histogram();
  void Add(uint64_t sinceNs) {
    const uint64_t now = halvo::timers::NowNs();
    const uint64_t bucket = now > sinceNs ? (now - sinceNs) / kBucketNs : 0;
    m_counts[bucket < kBuckets ? bucket : kBuckets - 1].fetch_add(1, std::memory_order_relaxed);
  }

 private:
  static constexpr uint64_t kBucketNs = 25000;
  static constexpr uint64_t kBuckets = 4000;  // 100 ms; later lands in the last
  const char* m_name;
  std::atomic<uint64_t> m_counts[kBuckets] = {};
};

inline Histogram::~Histogram() {
  uint64_t total = 0;
  for (const auto& c : m_counts) total += c.load();
  if (total == 0) return;
  const double marks[] = {0.5, 0.9, 0.99, 0.999};
  std::fprintf(stderr, "lateness %-8s n=%llu", m_name, static_cast<unsigned long long>(total));
  uint64_t seen = 0;
  size_t next = 0;
  for (uint64_t b = 0; b < kBuckets && next < 4; ++b) {
    seen += m_counts[b].load();
    for (; next < 4 && static_cast<double>(seen) >= marks[next] * static_cast<double>(total); ++next)
      std::fprintf(stderr, " p%g<=%.3fms", marks[next] * 100, static_cast<double>((b + 1) * kBucketNs) / 1e6);
  }
  std::fprintf(stderr, "\n");
}

inline Histogram wake("wake"), handoffFirst("handoff1"), handoff("handoff"), item("item"), send("send");

}  // namespace RTP::Internal::lateness

#define HALVO_LATENESS_NOW() ::halvo::timers::NowNs()
#define HALVO_LATENESS(histogram, sinceNs) ::RTP::Internal::lateness::histogram.Add(sinceNs)
#else
#define HALVO_LATENESS_NOW() uint64_t{0}
#define HALVO_LATENESS(histogram, sinceNs) ((void)0)
#endif
