#include "rovido/stream/rtp/RtpReceiveJudge.h"

namespace halvo::rtp {

RtpPacketView ParseRtpPacket(const uint8_t* p, size_t length, bool withPadding) {
  RtpPacketView view;
  if (p == nullptr || length < kRtpFixedHeaderSize || (p[0] & 0xC0) != 0x80) return view;
  const uint8_t pt = p[1] & 0x7F;
  if (pt != 0 && pt != 8 && pt != 18) return view;
  view.seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
  view.ssrc = static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 |
              static_cast<uint32_t>(p[10]) << 8 | p[11];
  size_t header = kRtpFixedHeaderSize + 4u * (p[0] & 0x0F);
  view.layout = RtpLayout::kBadLength;
  if ((p[0] & 0x10) != 0) {
    // The extension's length word is read only once the packet is known to hold it.
    if (header + 4 > length) return view;
    const size_t words = static_cast<size_t>(p[header + 2]) << 8 | p[header + 3];
    header += 4 + 4 * words;
  }
  if (header > length) return view;
  size_t payload = length - header;
  if (withPadding && (p[0] & 0x20) != 0) {
    const uint8_t padding = p[length - 1];
    if (padding >= payload) {
      view.layout = RtpLayout::kBadPadding;
      return view;
    }
    payload -= padding;
  }
  view.layout = RtpLayout::kGood;
  view.headerLength = header;
  view.payloadLength = payload;
  return view;
}

RtpVerdict RtpReceiveJudge::Judge(uint32_t ssrc, uint16_t seq, uint64_t now) {
  skipped = 0;
  if (receiving && ssrc != sourceSsrc) {
    // Another source: refused while the one held to still sends (whatever
    // else reaches the far end's address is noise to this stream); once that
    // one is silent, this one starts anew and is proved like the first.
    if (now - sourceHeard < sourceSilence_) return RtpVerdict::kForeignSsrc;
    receiving = false;
  }
  sourceHeard = now;
  if (!receiving) {
    receiving = true;
    sourceSsrc = ssrc;
    source = RtpSequenceSource{};
    source.probation = kMinSequential;
    source.max_seq = seq;
    provingSeen = 1;
    return RtpVerdict::kFirstPacket;
  }
  const bool proving = provingSeen < kMinSequential;
  if (proving) ++provingSeen;
  const auto behind = static_cast<uint16_t>(source.max_seq - seq);
  const bool late = source.probation == 0 && behind < kRtpMaxMisorder;
  const auto ahead = static_cast<uint16_t>(seq - source.max_seq);
  // A jump of kRtpMaxDropout or more is a sender that restarted, not loss.
  const uint32_t gap = source.probation == 0 && ahead > 1 && ahead < kRtpMaxDropout ? ahead - 1u : 0u;
  if (!RtpSequenceUpdate(&source, seq, kMinSequential - 1)) {
    if (!proving) ++refusedAudio;
    return RtpVerdict::kBadSequence;
  }
  // The record counts a packet behind the highest taken; it is not handed on.
  if (late) return RtpVerdict::kLate;
  skipped = gap;
  missed += gap;
  return RtpVerdict::kAccepted;
}

}  // namespace halvo::rtp
