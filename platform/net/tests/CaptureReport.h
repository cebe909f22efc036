#pragma once
// Reading what tshark reports of a capture on loopback, for tests that
// check a sender's packets with it on a machine that may be loaded.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvo::testing {

// Whether tshark's closing words (its log) say the capture dropped packets
// of its own; a gap it then sees is not the sender's.
inline bool CaptureDropped(const std::string& log) {
  return std::regex_search(log, std::regex(R"((^|\s)[1-9][0-9]* packets? dropped)"));
}

// Whether the machine has more runnable work than processors (the load
// average of the last minute above their number): a real-time peer or sender
// may then be starved for seconds.
inline bool MachineOverloaded() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  return (in >> load) && load > static_cast<double>(std::thread::hardware_concurrency());
}

// The median of the values (0 for none).
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The packet time of an RTP sender from tshark's "-T fields -e
// frame.time_relative -e rtp.seq" output (a time and a sequence number a
// line; other lines skipped), or 0 when the capture holds fewer than 20
// packets. A sender on a schedule sends packet n at t0 + n * period or later,
// never sooner: a loaded machine sends some late, and those behind them at
// once to catch up, which moves the gaps between neighbours both ways. The
// packets sent on time lie on the line below all the others: the period is
// the slope of the longest edge of the lower hull of (sequence number, time).
// *onTime (when given) is the share of the packets within 5 ms of that
// line: a machine that starved the sender for most of the stream (it
// sent late and caught up all along, or started afresh after a stall) leaves
// too few on the line for its slope to be the sender's packet time.
inline double PacketTime(const std::string& text, double* onTime = nullptr) {
  if (onTime != nullptr) *onTime = 0;
  std::istringstream lines(text);
  std::string line;
  std::vector<std::pair<double, double>> packets;  // sequence number (unwrapped), time
  long last = -1, wraps = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    double t = 0;
    long seq = -1;
    if (!(fields >> t >> seq) || seq < 0 || seq > 0xFFFF) continue;
    if (last >= 0 && seq < last && last - seq > 0x8000) wraps += 0x10000;
    last = seq;
    packets.emplace_back(static_cast<double>(seq + wraps), t);
  }
  if (packets.size() < 20) return 0;
  std::sort(packets.begin(), packets.end());
  std::vector<std::pair<double, double>> hull;
  const auto cross = [](const auto& o, const auto& a, const auto& b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  for (const auto& p : packets) {
    while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
    hull.push_back(p);
  }
  double slope = 0, longest = 0;
  std::pair<double, double> from;
  for (size_t i = 1; i < hull.size(); ++i) {
    const double extent = hull[i].first - hull[i - 1].first;
    if (extent > longest) {
      longest = extent;
      slope = (hull[i].second - hull[i - 1].second) / extent;
      from = hull[i - 1];
    }
  }
  if (onTime != nullptr) {
    size_t near = 0;
    for (const auto& p : packets) near += p.second - (from.second + slope * (p.first - from.first)) < 0.005 ? 1 : 0;
    *onTime = static_cast<double>(near) / static_cast<double>(packets.size());
  }
  return slope;
}

}  // namespace halvo::testing
