#pragma once
// Reading what tshark reports of a capture on loopback, for tests that
// check a sender's packets with it on a machine that may be loaded.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace halvo::testing {

// Whether tshark's closing words (its log) say the capture dropped packets
// of its own; a gap it then sees is not the sender's.
inline bool CaptureDropped(const std::string& log) {
  return std::regex_search(log, std::regex(R"((^|\s)[1-9][0-9]* packets? dropped)"));
}

// The median of the values (0 for none).
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The packet time of an RTP sender from tshark's "-T fields -e
// frame.time_relative -e rtp.seq" output (a time and a sequence number a
// line; other lines skipped): the median, over the captured packets, of the
// time to the packet `span` sequence numbers later, divided by span. A
// sender on a loaded machine sends a late packet late and the ones behind it
// sooner, which moves the gap between two packets both ways, but not the
// rate of its schedule over a span: a sender at the wrong pace moves every
// span alike. 0 when no packet has its partner captured.
inline double PacketTime(const std::string& text, unsigned span = 20) {
  std::istringstream lines(text);
  std::string line;
  std::vector<std::pair<long, double>> packets;  // sequence number (unwrapped), time
  long last = -1, wraps = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    double t = 0;
    long seq = -1;
    if (!(fields >> t >> seq) || seq < 0 || seq > 0xFFFF) continue;
    if (last >= 0 && seq < last && last - seq > 0x8000) wraps += 0x10000;
    last = seq;
    packets.emplace_back(seq + wraps, t);
  }
  std::sort(packets.begin(), packets.end());
  std::vector<double> rates;
  for (size_t i = 0, j = 0; i < packets.size(); ++i) {
    while (j < packets.size() && packets[j].first < packets[i].first + static_cast<long>(span)) ++j;
    if (j < packets.size() && packets[j].first == packets[i].first + static_cast<long>(span))
      rates.push_back((packets[j].second - packets[i].second) / span);
  }
  return Median(rates);
}

}  // namespace halvo::testing
