#include "wavedrv/media/RtpFrame.h"

namespace halvo::wavedrv {

namespace {
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint32_t kSeqMod = 1u << 16;
}  // namespace

uint8_t PayloadTypeOf(WORD tag) {
  if (tag == 0x133) return 18;
  if (tag == 6) return 8;
  return 0;
}

void BuildRtpHeader(uint8_t* h, WORD tag, uint16_t* sequence, uint32_t timestamp, uint32_t ssrc) {
  h[0] = 0x80;
  h[1] = PayloadTypeOf(tag);
  h[2] = static_cast<uint8_t>(*sequence >> 8);
  h[3] = static_cast<uint8_t>(*sequence);
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    h[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
  ++*sequence;
}

void InitSeq(RtpSource* s, uint16_t seq) {
  s->base_seq = static_cast<uint32_t>(seq) - 1;
  s->max_seq = seq;
  s->bad_seq = kSeqMod + 1;
  s->cycles = 0;
  s->received = 0;
  s->received_prior = 0;
  s->expected_prior = 0;
}

bool UpdateSeq(RtpSource* s, uint16_t seq) {
  if (s->probation != 0) {
    if (seq != static_cast<uint16_t>(s->max_seq + 1)) {
      s->probation = 2;
      s->max_seq = seq;
      return false;
    }
    s->max_seq = seq;
    --s->probation;
    if (s->probation > 0) return false;
    InitSeq(s, seq);
    ++s->received;
    return true;
  }
  const uint32_t udelta = static_cast<uint16_t>(seq - s->max_seq);
  if (udelta < kMaxDropout) {
    if (seq < s->max_seq) s->cycles += kSeqMod;
    s->max_seq = seq;
  } else if (udelta <= kSeqMod - kMaxMisorder) {
    if (seq == s->bad_seq) {
      InitSeq(s, seq);
    } else {
      s->bad_seq = (static_cast<uint32_t>(seq) + 1) & (kSeqMod - 1);
      return false;
    }
  }
  ++s->received;
  return true;
}

const uint8_t* StripRtpHdr(const uint8_t* p, size_t length, RtpReceiveState* state, size_t* payloadLength) {
  *payloadLength = 0;
  if (length < kRtpHeaderSize) return nullptr;
  if ((p[0] & 0xC0) != 0x80) return nullptr;
  const uint8_t pt = p[1] & 0x7F;
  if (pt != 0 && pt != 8 && pt != 18) return nullptr;
  size_t header = kRtpHeaderSize + 4u * (p[0] & 0x0F);
  if ((p[0] & 0x10) != 0) {
    if (header + 4 > length) return nullptr;
    const size_t words = static_cast<size_t>(p[header + 2]) << 8 | p[header + 3];
    header += 4 + 4 * words;
  }
  if (header > length) return nullptr;
  size_t payload = length - header;
  if ((p[0] & 0x20) != 0) {
    const uint8_t padding = p[length - 1];
    if (padding >= payload) return nullptr;
    payload -= padding;
  }
  const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
  if (!state->initialised) {
    state->initialised = true;
    state->source = RtpSource{};
    state->source.probation = 3;
    state->source.max_seq = seq;
    return nullptr;
  }
  if (!UpdateSeq(&state->source, seq)) return nullptr;
  *payloadLength = payload;
  return p + header;
}

}  // namespace halvo::wavedrv
