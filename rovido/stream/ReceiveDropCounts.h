#pragma once
// Received datagrams that never reached the application as audio, counted
// by where a receiving stream let them go. Written under the stream's lock,
// read by anyone at any time.
#include <atomic>
#include <cstdint>

namespace RTP {

struct ReceiveDropCounts {
  // Lost audio: what the application is told it missed.
  std::atomic<uint64_t> queueBound{0};  // pushed out of the full queue, oldest first
  std::atomic<uint64_t> unread{0};      // skipped, wholly or in part, while no read took it in its packet time
  std::atomic<uint64_t> socket{0};      // dropped by the system for a full socket receive buffer
  std::atomic<uint64_t> sequence{0};    // refused by the sequence check once the source was proved
  // Not the stream's audio.
  std::atomic<uint64_t> foreign{0};    // from a source other than the stream's
  std::atomic<uint64_t> ssrc{0};       // of another SSRC than the one the stream holds to
  std::atomic<uint64_t> late{0};       // behind a packet already taken, a duplicate or a replay
  std::atomic<uint64_t> unprotect{0};  // failed the SRTP check
  std::atomic<uint64_t> header{0};     // not an RTP packet of the stream's payload type
  std::atomic<uint64_t> inactive{0};   // came while the stream was stopped, or for a socket it had closed

  uint64_t Lost() const { return queueBound.load() + unread.load() + socket.load() + sequence.load(); }
};

// Every count with a short name, for reports and for walking them all.
struct ReceiveDropCause {
  std::atomic<uint64_t> ReceiveDropCounts::*count;
  const char* name;
};
inline constexpr ReceiveDropCause kReceiveDropCauses[] = {
    {&ReceiveDropCounts::queueBound, "bound"}, {&ReceiveDropCounts::unread, "unread"},
    {&ReceiveDropCounts::socket, "socket"},    {&ReceiveDropCounts::sequence, "sequence"},
    {&ReceiveDropCounts::foreign, "foreign"},  {&ReceiveDropCounts::ssrc, "ssrc"},
    {&ReceiveDropCounts::late, "late"},        {&ReceiveDropCounts::unprotect, "unprotect"},
    {&ReceiveDropCounts::header, "header"},    {&ReceiveDropCounts::inactive, "inactive"}};

}  // namespace RTP
