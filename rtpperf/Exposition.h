#pragma once
// The collected instances in the Prometheus text exposition format: one
// gauge family per counter, named "rtp_library_" and the counter's name, with
// the counter's help text, one sample per instance labelled rtp_instance;
// and an info family naming the category and its help text.
#include <string>
#include <vector>

#include "rtpperf/Collector.h"

namespace halvo::rtpperf {

inline constexpr const char* kMetricPrefix = "rtp_library_";
inline constexpr const char* kTextfileName = "halvo_rtp.prom";

std::string FormatExposition(const std::vector<InstanceSample>& instances);

// Replaces dir/halvo_rtp.prom at once (written beside it, then renamed), so
// that a collector reading the directory never sees half a file. False with
// what failed in *error.
bool WriteTextfile(const std::string& dir, const std::string& text, std::string* error);

}  // namespace halvo::rtpperf
