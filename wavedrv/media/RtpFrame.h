#pragma once
// The RTP fixed header (RFC 3550) of the packets a unit sends, and the checks
// and sequence validation of the packets it receives.
#include <cstddef>
#include <cstdint>

#include "platform/base/Types.h"
#include "rovido/stream/rtp/RtpReceiveJudge.h"
#include "rovido/stream/rtp/RtpSequence.h"

namespace halvo::wavedrv {

inline constexpr size_t kRtpHeaderSize = 12;

// 18 for G.729, 8 for A-law, 0 for every other tag.
uint8_t PayloadTypeOf(WORD tag);

// Writes the 12-byte header with the marker clear; the sequence number grows by one.
void BuildRtpHeader(uint8_t* header, WORD tag, uint16_t* sequence, uint32_t timestamp, uint32_t ssrc);

using RtpSource = halvo::rtp::RtpSequenceSource;

// The periods the source a unit holds to must have sent nothing before a
// packet of another SSRC may start a new source: the unit's clock is its
// packet period (200 ms at 20 ms periods).
inline constexpr uint64_t kSourceSilentPeriods = 10;

// A unit's judgement of what it receives, on its period clock: the suite's
// one judgement of a received packet (the source held to, its proof, late
// and missed packets).
struct RtpReceiveState : halvo::rtp::RtpReceiveJudge {
  RtpReceiveState() : RtpReceiveJudge(kSourceSilentPeriods) {}
};

void InitSeq(RtpSource* source, uint16_t seq);
// RFC 3550 A.1 (dropout 3000, misorder 100) with the probation rules of this driver.
bool UpdateSeq(RtpSource* source, uint16_t seq);

// The payload of an acceptable packet (its length in *payloadLength), or
// null: a bad version or payload type, a header or padding longer than the
// packet, the stream's first packet, one the sequence check rejects, one
// at or behind the highest taken, or another SSRC than the one held to
// while it has sent within the last kSourceSilentPeriods (now: the unit's
// packet periods).
const uint8_t* StripRtpHdr(const uint8_t* packet, size_t length, RtpReceiveState* state, size_t* payloadLength,
                           uint64_t now = 0);

}  // namespace halvo::wavedrv
