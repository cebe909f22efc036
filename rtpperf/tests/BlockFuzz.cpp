// Fuzz target: the collector's reading of a counter block written by another process.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtpperf/Collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<halvo::rtpperf::InstanceSample> out;
  halvo::rtpperf::ParseBlock(data, size, &out);
  return 0;
}
