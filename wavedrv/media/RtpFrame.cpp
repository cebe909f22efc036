#include "wavedrv/media/RtpFrame.h"

namespace halvo::wavedrv {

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

void InitSeq(RtpSource* s, uint16_t seq) { halvo::rtp::RtpSequenceInit(s, seq); }

bool UpdateSeq(RtpSource* s, uint16_t seq) { return halvo::rtp::RtpSequenceUpdate(s, seq, 2); }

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
    state->started = 1;
    return nullptr;
  }
  const bool starting = state->started < 3;
  if (starting) ++state->started;
  if (!UpdateSeq(&state->source, seq)) {
    if (!starting) ++state->refusedAudio;
    return nullptr;
  }
  *payloadLength = payload;
  return p + header;
}

}  // namespace halvo::wavedrv
