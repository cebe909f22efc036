#pragma once
// Reading what tshark reports of a capture on loopback, for tests that
// check a sender's packets with it on a machine that may be loaded.
#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace halvo::testing {

// Whether tshark's closing words (its log) say the capture dropped packets
// of its own; a gap it then sees is not the sender's.
inline bool CaptureDropped(const std::string& log) {
  return std::regex_search(log, std::regex(R"((^|\s)[1-9][0-9]* packets? dropped)"));
}

// The gaps between consecutive times of tshark's "-T fields -e
// frame.time_relative" output, one time a line (other lines skipped).
inline std::vector<double> PacketGaps(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::vector<double> times;
  while (std::getline(lines, line)) {
    char* end = nullptr;
    const double t = std::strtod(line.c_str(), &end);
    if (end != line.c_str() && *end == '\0') times.push_back(t);
  }
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  return gaps;
}

// The median of the values (0 for none). A loaded machine delays a packet
// now and then and bunches the ones behind it: that moves the mean gap of
// a short stream, not its median.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

}  // namespace halvo::testing
