#pragma once
// Every datagram this process sends, with when and from which thread: the
// program that links SendTimesHook.cpp sees each sendto of the code linked
// into it (the media library's RTP sends among them) once recording is on.
// Off, a send pays one relaxed load.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvo::bench {

struct SentDatagram {
  int64_t monotonicNs = 0;  // CLOCK_MONOTONIC at the call
  uint16_t port = 0;        // the destination port
  uint16_t thread = 0;      // a small number per sending thread, from 1
};

// Starts recording, room for at most capacity sends (later ones are counted, not kept).
void StartRecordingSends(size_t capacity);
// Stops and hands back what was recorded, in the order the calls began.
std::vector<SentDatagram> StopRecordingSends(uint64_t* notKept = nullptr);

}  // namespace halvo::bench
