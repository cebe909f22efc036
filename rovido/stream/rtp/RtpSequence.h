#pragma once
// The per-source sequence record of RFC 3550 (appendix A.1) and its update,
// shared by every receiver of RTP in the suite.
#include <cstdint>

namespace halvo::rtp {

inline constexpr uint32_t kRtpMaxDropout = 3000;
inline constexpr uint32_t kRtpMaxMisorder = 100;
inline constexpr uint32_t kRtpSeqMod = 1u << 16;

struct RtpSequenceSource {
  uint16_t max_seq = 0;  // highest sequence number seen
  uint32_t cycles = 0;   // shifted count of sequence number cycles
  uint32_t base_seq = 0;
  uint32_t bad_seq = 0;  // the last 'bad' sequence number + 1
  uint32_t probation = 0;  // sequential packets still wanted before the source is valid
  uint32_t received = 0;
  uint32_t expected_prior = 0;
  uint32_t received_prior = 0;
  uint32_t transit = 0;
  uint32_t jitter = 0;
};

// init_seq: the source starts afresh at seq.
void RtpSequenceInit(RtpSequenceSource* source, uint16_t seq);
// update_seq: true when the packet counts as valid. A packet out of turn on
// probation sets probation to probationRestart (RFC 3550: MIN_SEQUENTIAL - 1).
bool RtpSequenceUpdate(RtpSequenceSource* source, uint16_t seq, uint32_t probationRestart);

}  // namespace halvo::rtp
