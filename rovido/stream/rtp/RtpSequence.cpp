#include "rovido/stream/rtp/RtpSequence.h"

namespace halvo::rtp {

void RtpSequenceInit(RtpSequenceSource* s, uint16_t seq) {
  s->base_seq = seq;
  s->max_seq = seq;
  s->bad_seq = kRtpSeqMod + 1;  // so seq == bad_seq is false
  s->cycles = 0;
  s->received = 0;
  s->received_prior = 0;
  s->expected_prior = 0;
}

bool RtpSequenceUpdate(RtpSequenceSource* s, uint16_t seq, uint32_t probationRestart) {
  const uint16_t udelta = static_cast<uint16_t>(seq - s->max_seq);
  if (s->probation != 0) {
    // The source is valid once enough packets came in sequence.
    if (seq == static_cast<uint16_t>(s->max_seq + 1)) {
      --s->probation;
      s->max_seq = seq;
      if (s->probation == 0) {
        RtpSequenceInit(s, seq);
        ++s->received;
        return true;
      }
    } else {
      s->probation = probationRestart;
      s->max_seq = seq;
    }
    return false;
  }
  if (udelta < kRtpMaxDropout) {
    // In order, with a permissible gap.
    if (seq < s->max_seq) s->cycles += kRtpSeqMod;  // wrapped
    s->max_seq = seq;
  } else if (udelta <= kRtpSeqMod - kRtpMaxMisorder) {
    // A very large jump: taken only when the next packet follows it (the
    // other side restarted without telling us).
    if (seq != s->bad_seq) {
      s->bad_seq = (static_cast<uint32_t>(seq) + 1) & (kRtpSeqMod - 1);
      return false;
    }
    RtpSequenceInit(s, seq);
  }
  // else a duplicate or reordered packet
  ++s->received;
  return true;
}

}  // namespace halvo::rtp
