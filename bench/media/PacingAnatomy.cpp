/*
 * Puts sends recorded in a run back on the timer ticks they were due at and turns the result into
 * lines of text. Sends are gathered by destination port, each port gets the grid and first due
 * tick that fit it closest, and sends sharing a tick and timer form a group. The group figures and
 * the probe ports' lateness are both read from those groups, so a port that was not placed appears
 * in neither.
 */
#include "bench/media/PacingAnatomy.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace halvo::bench {
namespace {

// Sorts its own copy and takes index p * size, held to the last element: of 10 values, 0.5 gives
// the sixth smallest and 1.0 the maximum. An empty list gives 0.
double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Latest grid time not after value; step must be positive. Division truncates towards zero, so a
// value before the origin needs the step back: value 95, origin 100, step 10 gives k = 0, then -1,
// hence 90.
int64_t FloorTo(int64_t value, int64_t origin, int64_t step) {
  int64_t k = (value - origin) / step;
  if (origin + k * step > value) --k;
  return origin + k * step;
}

std::string Line(const char* name, const std::vector<double>& v) {
  char text[200];
  std::snprintf(text, sizeof text, "%s: p50 %.3f p90 %.3f p99 %.3f max %.3f (%zu)", name, Pct(v, 0.5), Pct(v, 0.9),
                Pct(v, 0.99), Pct(v, 1.0), v.size());
  return text;
}

struct Placed {
  // The timer is an index into the input's timers, -1 for a send that was not placed.
  int64_t dueNs;
  int timer;
};

}  // namespace

std::vector<std::string> PacingAnatomy(const PacingAnatomyInput& in) {
  std::vector<std::string> out;
  if (in.timers.empty() || in.packetNs <= 0) return out;
  std::unordered_map<uint16_t, std::vector<size_t>> byPort;
  for (size_t i = 0; i < in.sends.size(); ++i) byPort[in.sends[i].port].push_back(i);
  // Each send's due tick.
  std::vector<Placed> placed(in.sends.size(), Placed{0, -1});
  for (auto& [port, indexes] : byPort) {
    // Too few sends to fit a grid by; they keep timer -1 and join no group.
    if (indexes.size() < 10) continue;
    // Taking j packet times off send j gives the latest first due time that makes no packet early.
    // With 20 ms packets sent at 103, 121 and 145 ms, that is min(103, 101, 105) = 101.
    int64_t least = INT64_MAX;
    for (size_t j = 0; j < indexes.size(); ++j)
      least = std::min(least, in.sends[indexes[j]].monotonicNs - static_cast<int64_t>(j) * in.packetNs);
    int best = -1;
    int64_t bestDue = 0, bestLate = INT64_MAX;
    for (size_t t = 0; t < in.timers.size(); ++t) {
      const int64_t due = FloorTo(least, in.timers[t].originNs, in.timers[t].stepNs);
      // On a tie the earlier timer in the list stays.
      if (least - due < bestLate) {
        bestLate = least - due;
        bestDue = due;
        best = static_cast<int>(t);
      }
    }
    for (size_t j = 0; j < indexes.size(); ++j)
      placed[indexes[j]] = Placed{bestDue + static_cast<int64_t>(j) * in.packetNs, best};
  }
  // Groups: the sends due at one tick of one timer, in the order they left.
  std::map<std::pair<int64_t, int>, std::vector<size_t>> groups;
  for (size_t i = 0; i < in.sends.size(); ++i)
    if (placed[i].timer >= 0) groups[{placed[i].dueNs, placed[i].timer}].push_back(i);
  std::vector<double> size, threads, firstMs, spanMs;
  for (auto& [key, members] : groups) {
    // The recorder hands out places before it reads the clock, so index order need not be time
    // order, and front and back are used as first and last send below.
    std::sort(members.begin(), members.end(),
              [&](size_t a, size_t b) { return in.sends[a].monotonicNs < in.sends[b].monotonicNs; });
    std::set<uint16_t> by;
    for (size_t m : members) by.insert(in.sends[m].thread);
    size.push_back(static_cast<double>(members.size()));
    threads.push_back(static_cast<double>(by.size()));
    firstMs.push_back(static_cast<double>(in.sends[members.front()].monotonicNs - key.first) / 1e6);
    spanMs.push_back(static_cast<double>(in.sends[members.back()].monotonicNs - in.sends[members.front()].monotonicNs) /
                     1e6);
  }
  // The probes' packets: how late, and what stood before them.
  std::set<uint16_t> probes(in.probePorts.begin(), in.probePorts.end());
  struct Probe {
    double late, first, rank, group, pace;
  };
  std::vector<Probe> seen;
  std::vector<double> late;
  for (auto& [key, members] : groups) {
    const int64_t start = in.sends[members.front()].monotonicNs;
    for (size_t r = 0; r < members.size(); ++r) {
      const SentDatagram& s = in.sends[members[r]];
      if (probes.count(s.port) == 0) continue;
      const double l = static_cast<double>(s.monotonicNs - key.first) / 1e6;
      // Microseconds per send ahead of this one: fifth in the group (r = 4) and 100 us after the
      // first gives 25.
      const double pace = r == 0 ? 0 : static_cast<double>(s.monotonicNs - start) / 1e3 / static_cast<double>(r);
      seen.push_back({l, static_cast<double>(start - key.first) / 1e6, static_cast<double>(r),
                      static_cast<double>(members.size()), pace});
      late.push_back(l);
    }
  }
  out.push_back(Line("probe lateness against the due tick, ms", late));
  out.push_back(Line("timer thread's own lateness at its ticks, ms", in.timerWakeLateMs));
  out.push_back(Line("a tick's first send after the tick, ms", firstMs));
  out.push_back(Line("a tick's first to last send, ms", spanMs));
  out.push_back(Line("sends a tick", size));
  out.push_back(Line("threads sending a tick's packets", threads));
  // The latest 1% of the probes' packets against the rest.
  const double cut = Pct(late, 0.99);
  // Up to 100 probe packets the cut is the maximum itself, so the tail holds only the latest
  // packet and its equals.
  for (const bool tail : {false, true}) {
    double n = 0, first = 0, rank = 0, group = 0, pace = 0;
    for (const Probe& p : seen) {
      if ((p.late >= cut) != tail) continue;
      ++n;
      first += p.first;
      rank += p.rank;
      group += p.group;
      pace += p.pace;
    }
    // Without probe packets, or with all equally late, a side is empty and its means would divide
    // by zero.
    if (n == 0) continue;
    char text[240];
    std::snprintf(text, sizeof text,
                  "%s: %.0f packets; mean tick's first send %.3f ms after due, place in the tick %.1f of %.1f, "
                  "%.2f us a send before it",
                  tail ? "probe packets at or over p99" : "probe packets under p99", n, first / n, rank / n, group / n,
                  pace / n);
    out.push_back(text);
  }
  return out;
}

}  // namespace halvo::bench
