#pragma once
// One run of halvo-media on an open channel endpoint: the audio to play is
// queued for sending, buffers for the recording are queued for reading, both
// streams start, and the run ends when every buffer has come back (or none
// came back for the guard's time); the endpoint is then closed.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvo::media {

struct ExchangePlan {
  std::vector<uint8_t> play;  // application-format audio; empty: nothing to play
  uint32_t playChunk = 0;     // bytes per write (one packet time)
  uint32_t recordBuffers = 0; // 0: nothing to record
  uint32_t recordChunk = 0;   // bytes per read (one packet time)
  int guardMs = 0;            // how long to wait for the next buffer back before giving up the run
};

struct ExchangeResult {
  bool started = false;
  uint32_t startError = 0;
  uint64_t playedBytes = 0;     // writes taken for sending
  uint32_t playAborted = 0;     // writes handed back unsent
  std::vector<uint8_t> recorded;  // reads in order, what each held
  uint32_t recordAborted = 0;
  uint64_t receiveDrops = 0;    // packets the receiving stream dropped, left behind by a busy machine
  uint64_t receiveMissed = 0;   // packets the far end sent that never came (gaps in their sequence numbers)
  // Every kind of received packet the stream dropped, by the library's name
  // for it (not the stream's audio, such as another source's, included).
  std::vector<std::pair<std::string, uint64_t>> receiveDropKinds;
  uint32_t socketErrors = 0;    // failures the streams reported
  uint32_t lastSocketError = 0;
};

// The callback to open the endpoint with: a stream tells of a socket failure
// only to the callback it was opened with, not to those of its buffers.
void ExchangeCallback(void* user, void* stream, uint32_t status, void* buffer, uint32_t length, void* param,
                      bool silence, int32_t kind);

// Runs the plan on the endpoint; onStarted runs once both streams are started.
ExchangeResult RunExchange(void* endpoint, int32_t direction, const ExchangePlan& plan, void (*onStarted)());

}  // namespace halvo::media
