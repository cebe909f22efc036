#pragma once
// Takes and gives back ports of the process's pool in a loop, holding up to
// three at a time, and marks each port held in marks (one byte per port,
// shared by every process that churns): a port found marked was handed out
// twice. For tests and benchmarks.
#include <atomic>
#include <cstdint>

// The first port found handed out twice, or 0.
unsigned RtpPortChurn(std::atomic<uint8_t>* marks, unsigned long iterations);
