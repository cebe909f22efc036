#pragma once
// The judgement of a received RTP packet, shared by every receiver of RTP in
// the suite: the header's layout, the one source (SSRC) a stream holds to,
// the proof of a new source's sequence, packets behind those already taken
// (late, repeated, replayed), and the packets the sequence numbers say never
// came. Takes packets and time as arguments and owns no thread or lock.
#include <cstddef>
#include <cstdint>

#include "rovido/stream/rtp/RtpSequence.h"

namespace halvo::rtp {

inline constexpr size_t kRtpFixedHeaderSize = 12;

enum class RtpLayout : uint8_t {
  kGood,
  kBadHeader,   // shorter than the fixed header, not version 2, or a payload type carried by none of our codecs
  kBadLength,   // CSRC list or extension beyond the packet
  kBadPadding,  // a padding count not smaller than the payload
};

// Where a packet's payload lies, and the header fields the judgement reads.
struct RtpPacketView {
  RtpLayout layout = RtpLayout::kBadHeader;
  size_t headerLength = 0;
  size_t payloadLength = 0;
  uint16_t seq = 0;
  uint32_t ssrc = 0;
};

// Payload types 0 (mu-law, and linear PCM), 8 (A-law) and 18 (G.729) only.
// withPadding false leaves the padding unread (a protected packet's last
// byte is its tag's, until the tag has been checked and removed).
RtpPacketView ParseRtpPacket(const uint8_t* packet, size_t length, bool withPadding = true);

enum class RtpVerdict : uint8_t {
  kAccepted,
  kFirstPacket,  // a source's first packet: its sequence is proved from here
  kBadSequence,  // on probation, or a large jump not yet confirmed
  kForeignSsrc,  // another SSRC while the source held to has not been silent long enough
  kLate,         // at or behind the highest sequence number taken (a duplicate, a replay, or overtaken on the way)
};

// One source's judgement. Time is the caller's clock in the caller's unit
// (milliseconds, or packet periods for a receiver whose clock is its packet
// period); sourceSilence is how long, on that clock, the source held to must
// have sent nothing before a packet of another SSRC may start a new source.
class RtpReceiveJudge {
 public:
  static constexpr uint32_t kMinSequential = 3;  // packets that prove a source: its first, then probation

  explicit RtpReceiveJudge(uint64_t sourceSilence) : sourceSilence_(sourceSilence) {}

  // Whether a packet of this SSRC is refused as another source's; changes
  // nothing, so it may run before the packet is authenticated.
  bool Foreign(uint32_t ssrc, uint64_t now) const {
    return receiving && ssrc != sourceSsrc && now - sourceHeard < sourceSilence_;
  }
  // Judges a packet whose header parsed (and, on a protected stream, whose
  // tag was checked). Late is measured from the highest sequence number
  // taken: both receivers hand packets on in the order they take them, so
  // one at or behind it would play out of order.
  RtpVerdict Judge(uint32_t ssrc, uint16_t seq, uint64_t now);
  void Reset() { *this = RtpReceiveJudge(sourceSilence_); }
  uint64_t SourceSilence() const { return sourceSilence_; }

  bool receiving = false;  // a source is held to
  uint32_t sourceSsrc = 0;
  uint64_t sourceHeard = 0;  // when the source held to last sent
  RtpSequenceSource source;  // its record (RFC 3550 appendix A.1)
  uint32_t provingSeen = 0;  // of the source's first kMinSequential packets, those seen
  // Packets the sequence check refused after the source's first three (a
  // loss among those restarts the probation; a sender that restarts loses
  // the packet of its jump): audio that will not play. Callers take it.
  uint64_t refusedAudio = 0;
  // Sequence numbers the last accepted packet skipped past (lost on the way,
  // or still to come and then late); a restart of the sender (a confirmed
  // jump of kRtpMaxDropout or more) skips none.
  uint32_t skipped = 0;
  uint64_t missed = 0;  // the sum of skipped; callers take it

 private:
  uint64_t sourceSilence_;
};

}  // namespace halvo::rtp
