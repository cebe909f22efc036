/*
 * Writes the 12-byte header of outgoing RTP packets and finds the payload in incoming ones.
 * Receiving parses first and judges second, so a malformed packet never reaches the source and
 * sequence state kept in RtpReceiveState.
 */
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
  // The header already holds the old number, so the caller's counter now names the next packet;
  // after 65535 it wraps to 0.
  ++*sequence;
}

void InitSeq(RtpSource* s, uint16_t seq) { halvo::rtp::RtpSequenceInit(s, seq); }

bool UpdateSeq(RtpSource* s, uint16_t seq) { return halvo::rtp::RtpSequenceUpdate(s, seq, 2); }

const uint8_t* StripRtpHdr(const uint8_t* p, size_t length, RtpReceiveState* state, size_t* payloadLength,
                           uint64_t now) {
  *payloadLength = 0;
  const halvo::rtp::RtpPacketView view = halvo::rtp::ParseRtpPacket(p, length);
  if (view.layout != halvo::rtp::RtpLayout::kGood) return nullptr;
  if (state->Judge(view.ssrc, view.seq, now) != halvo::rtp::RtpVerdict::kAccepted) return nullptr;
  *payloadLength = view.payloadLength;
  return p + view.headerLength;
}

}  // namespace halvo::wavedrv
