#pragma once
// What the benchmarks of an asynchronous request through the host share: the
// exchanges the simulator answered while one request ran, the time from the
// request to its completion callback (the callback's own time, not the
// waiting thread's wake-up after it), and the floor of the same exchanges
// replayed on a bare TCP pair.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "bench/rigs/SerialReplay.h"
#include "platform/tapi/host/Host.h"

namespace halvo::bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The sizes of the exchanges a request handler answers while recording is on.
class ExchangeRecorder {
 public:
  void Record(const std::vector<uint8_t>& request, const std::vector<std::vector<uint8_t>>& answers) {
    Exchange e{request.size(), 0};
    for (const auto& answer : answers) e.answerBytes += answer.size();
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Recording) m_Exchanges.push_back(e);
  }
  void Begin() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Exchanges.clear();
    m_Recording = true;
  }
  std::vector<Exchange> End() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Recording = false;
    return m_Exchanges;
  }

 private:
  std::mutex m_Lock;
  bool m_Recording = false;
  std::vector<Exchange> m_Exchanges;
};

// Starts the request and waits for its completion; the microseconds to the
// completion callback, or nullopt when the request failed or did not complete with 0.
inline std::optional<double> MicrosToCompletion(halvo::tapi::Host& host,
                                                const std::function<halvo::tapi::AsyncCall()>& request,
                                                halvo::tapi::AsyncCall* made = nullptr) {
  using Clock = std::chrono::steady_clock;
  const uint64_t from = host.GetJournal().NextSeq();
  std::atomic<int64_t> completedAt{0};
  host.GetJournal().SetListener([&](const halvo::tapi::JournalEntry& e) {
    if (e.kind == halvo::tapi::EntryKind::Completion && completedAt.load() == 0) {
      completedAt.store(Clock::now().time_since_epoch().count());
    }
  });
  const auto start = Clock::now();
  const halvo::tapi::AsyncCall call = request();
  const auto done =
      host.WaitFor(halvo::tapi::EventMatch::Completion(call.requestId), std::chrono::seconds(10), from);
  host.GetJournal().SetListener(nullptr);
  if (made) *made = call;
  if (!call.Pending() || !done || done->result != 0) return std::nullopt;
  return std::chrono::duration<double, std::micro>(Clock::duration(completedAt.load()) - start.time_since_epoch())
      .count();
}

// The exchanges replayed on a bare pair, times times: the microseconds of each
// pass, or an empty list when the replay failed.
inline std::vector<double> BareFloor(const std::vector<Exchange>& exchanges, size_t times) {
  SerialReplay bare(exchanges);
  std::vector<double> us;
  for (size_t i = 0; i < times; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!bare.Run()) return {};
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return us;
}

// The request's median against the median of its exchanges replayed bare as
// often, as the benchmark's counters (ratio: provider/bare); false, with the
// benchmark skipped, when the replay failed.
inline bool ReportAgainstBareFloor(benchmark::State& state, const std::vector<double>& providerUs,
                                   const std::vector<Exchange>& exchanges) {
  const std::vector<double> bareUs = BareFloor(exchanges, providerUs.size());
  if (bareUs.empty()) {
    state.SkipWithError("bare replay failed");
    return false;
  }
  const double p = Median(providerUs), b = Median(bareUs);
  state.counters["round_trips"] = double(exchanges.size());
  state.counters["provider_us_p50"] = p;
  state.counters["bare_us_p50"] = b;
  state.counters["ratio"] = b > 0 ? p / b : 0;
  return true;
}

}  // namespace halvo::bench
