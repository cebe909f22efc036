#include "rovido/stream/rtp/RtpHeader.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstring>

#include "rovido/base/trace/Trace.h"

namespace RTP {
namespace {

uint32_t Random32() {
  uint32_t value = 0;
  // getrandom from the kernel's pool cannot fail for 4 bytes once the pool is
  // ready; a short read leaves what it got mixed with the address entropy.
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
    value ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value));
  return value;
}

}  // namespace

uint8_t RtpPayloadType(uint16_t formatTag) {
  switch (formatTag) {
    case 0x133: return 18;
    case 6: return 8;
    default: return 0;
  }
}

void clRtp::Init() {
  ssrc = Random32();
  sequence = Random32() & 0xFFFF;
  timestamp = 0;
  receiving = false;
  markerPending = true;
}

void clRtp::NewSsrc() {
  uint32_t next = Random32();
  while (next == ssrc) next = Random32();
  ssrc = next;
}

uint32_t clRtp::BuildRtpHeader(_RTP_Header2* h, uint16_t formatTag) {
  h->vpxcc = 0x80;
  h->mpt = RtpPayloadType(formatTag);
  if (markerPending) {
    h->mpt |= 0x80;
    markerPending = false;
  }
  h->seq = htons(static_cast<uint16_t>(sequence));
  h->ts = htonl(timestamp);
  h->ssrc = htonl(ssrc);
  ++sequence;
  return sizeof(_RTP_Header2);
}

uint32_t clRtp::BuildRtpHeader(void* buffer, uint32_t payloadLength, uint16_t formatTag) {
  if (buffer == nullptr) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  std::memmove(bytes + sizeof(_RTP_Header2), bytes, payloadLength);
  _RTP_Header2 h;
  BuildRtpHeader(&h, formatTag);
  std::memcpy(bytes, &h, sizeof h);
  return payloadLength + sizeof(_RTP_Header2);
}

bool clRtp::UpdateSequence(uint16_t seq) { return halvo::rtp::RtpSequenceUpdate(&source, seq, kMinSequential - 1); }

const uint8_t* clRtp::StripRtpHdr(const _RTP_Header2* packet, uint32_t length, uint32_t* payloadLength,
                                  RtpRxResult* why, uint64_t nowMs) {
  RtpRxResult result = RtpRxResult::kAccepted;
  const uint8_t* payload = nullptr;
  uint32_t n = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
  do {
    if (packet == nullptr || length < sizeof(_RTP_Header2) || (bytes[0] & 0xC0) != 0x80) {
      cltrace(RTP_TRACE_DEBUG, "RTP Rx: Bad RTP Header.");
      result = RtpRxResult::kBadHeader;
      break;
    }
    const uint8_t pt = bytes[1] & 0x7F;
    if (pt != 0 && pt != 8 && pt != 18) {
      cltrace(RTP_TRACE_DEBUG, "RTP Rx: Bad RTP Header.");
      result = RtpRxResult::kBadHeader;
      break;
    }
    uint32_t header = sizeof(_RTP_Header2) + 4u * (bytes[0] & 0x0F);
    if ((bytes[0] & 0x10) != 0) {
      // The extension's length word is read only once the packet is known to hold it.
      if (header + 4 > length) {
        cltrace(RTP_TRACE_DEBUG, "RTP Rx: invalid header ext. count.");
        result = RtpRxResult::kBadLength;
        break;
      }
      const uint32_t words = (static_cast<uint32_t>(bytes[header + 2]) << 8) | bytes[header + 3];
      header += 4 + 4 * words;
    }
    if (header > length) {
      cltrace(RTP_TRACE_DEBUG, "RTP Rx: invalid header ext. count.");
      result = RtpRxResult::kBadLength;
      break;
    }
    n = length - header;
    if ((bytes[0] & 0x20) != 0) {
      const uint8_t pad = bytes[length - 1];
      if (pad >= n) {
        cltrace(RTP_TRACE_DEBUG, "RTP Rx: invalid padding count.");
        result = RtpRxResult::kBadPadding;
        n = 0;
        break;
      }
      n -= pad;
    }
    const uint16_t seq = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    const uint32_t ssrc = (static_cast<uint32_t>(bytes[8]) << 24) | (static_cast<uint32_t>(bytes[9]) << 16) |
                          (static_cast<uint32_t>(bytes[10]) << 8) | bytes[11];
    if (receiving && ssrc != sourceSsrc) {
      // Another source: refused while the one held to is still sending
      // (whatever else reaches the far end's address is noise to this
      // stream); once that one is silent, this one starts anew and is
      // proved like the first.
      if (nowMs - sourceHeardMs < kSourceSilentMs) {
        cltrace(RTP_TRACE_DEBUG, "RTP Rx: packet of another SSRC.");
        result = RtpRxResult::kForeignSsrc;
        break;
      }
      receiving = false;
    }
    sourceHeardMs = nowMs;
    if (!receiving) {
      cltrace(RTP_TRACE_DEBUG, "RTP  Rx: First Packet.");
      receiving = true;
      sourceSsrc = ssrc;
      source = Source{};
      source.probation = kMinSequential;
      source.max_seq = seq;
      provingSeen = 1;
      result = RtpRxResult::kFirstPacket;
      n = 0;
      break;
    }
    const bool proving = provingSeen < kMinSequential;
    if (proving) ++provingSeen;
    // Behind the highest number taken, or equal to it (the record's
    // misorder range): the receiver hands packets on in sequence order, so
    // such a packet (reordered on the way, a duplicate or a replay) is
    // counted by the record but not delivered.
    const auto behind = static_cast<uint16_t>(source.max_seq - seq);
    const bool late = source.probation == 0 && behind < kMaxMisorder;
    const auto ahead = static_cast<uint16_t>(seq - source.max_seq);
    const uint32_t skipped = source.probation == 0 && ahead > 1 && ahead < kMaxDropout ? ahead - 1u : 0u;
    if (!UpdateSequence(seq)) {
      cltrace(RTP_TRACE_DEBUG, "RTP Rx: invalid sequence nbr?");
      if (!proving) ++refusedAudio;
      result = RtpRxResult::kBadSequence;
      n = 0;
      break;
    }
    if (late) {
      cltrace(RTP_TRACE_DEBUG, "RTP Rx: late or repeated sequence nbr.");
      result = RtpRxResult::kLate;
      n = 0;
      break;
    }
    missedBefore += skipped;
    payload = bytes + header;
  } while (false);
  if (payload == nullptr) n = 0;
  if (payloadLength != nullptr) *payloadLength = n;
  if (why != nullptr) *why = result;
  return payload;
}

uint8_t* clRtp::StripRtpHdr(void* buffer, uint32_t length, uint32_t* payloadLength, RtpRxResult* why,
                            uint64_t nowMs) {
  uint32_t n = 0;
  const uint8_t* payload = StripRtpHdr(static_cast<const _RTP_Header2*>(buffer), length, &n, why, nowMs);
  if (payloadLength != nullptr) *payloadLength = payload != nullptr ? n : 0;
  if (payload == nullptr) return nullptr;
  std::memmove(buffer, payload, n);
  return static_cast<uint8_t*>(buffer);
}

}  // namespace RTP
