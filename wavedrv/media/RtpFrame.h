#pragma once
// The RTP fixed header (RFC 3550) of the packets a unit sends, and the checks
// and sequence validation of the packets it receives.
#include <cstddef>
#include <cstdint>

#include "platform/base/Types.h"
#include "rovido/stream/rtp/RtpSequence.h"

namespace halvo::wavedrv {

inline constexpr size_t kRtpHeaderSize = 12;

// 18 for G.729, 8 for A-law, 0 for every other tag.
uint8_t PayloadTypeOf(WORD tag);

// Writes the 12-byte header with the marker clear; the sequence number grows by one.
void BuildRtpHeader(uint8_t* header, WORD tag, uint16_t* sequence, uint32_t timestamp, uint32_t ssrc);

using RtpSource = halvo::rtp::RtpSequenceSource;

struct RtpReceiveState {
  bool initialised = false;
  RtpSource source;
  uint32_t started = 0;  // of the stream's first three packets, those seen
  // Packets the sequence check refused after the stream's first three: audio
  // that will not play (a loss before them restarts the check).
  uint64_t refusedAudio = 0;
};

void InitSeq(RtpSource* source, uint16_t seq);
// RFC 3550 A.1 (dropout 3000, misorder 100) with the probation rules of this driver.
bool UpdateSeq(RtpSource* source, uint16_t seq);

// The payload of an acceptable packet (its length in *payloadLength), or
// null: a bad version or payload type, a header or padding longer than the
// packet, the stream's first packet, or one the sequence check rejects.
const uint8_t* StripRtpHdr(const uint8_t* packet, size_t length, RtpReceiveState* state, size_t* payloadLength);

}  // namespace halvo::wavedrv
