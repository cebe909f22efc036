#pragma once
// The shared control block of the two-process port benchmark: the driver
// parks and runs the helper process between its batches, and reads how many
// reserve-and-free pairs the helper did.
#include <atomic>
#include <cstdint>

struct PortBenchControl {
  std::atomic<uint32_t> mode;    // 0 park, 1 run, 2 stop
  std::atomic<uint32_t> parked;  // 1 while the helper waits between pairs
  std::atomic<uint64_t> pairs;   // reserve-and-free pairs the helper did
};

inline constexpr char kPortBenchControlName[] = "Global\\PortBench";
