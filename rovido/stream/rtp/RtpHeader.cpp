/*
 * Writes the RTP header of outgoing packets and decides which incoming ones yield a payload.
 * Sending draws on the sequence, timestamp, SSRC and marker kept in the object; building a header
 * uses up one sequence number and any pending marker, while the timestamp moves only when the
 * caller advances it. Receiving checks the packet's layout first and then lets the receive judge
 * rule on its source and sequence number.
 */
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

// The results stay below 128, which leaves the top bit of the header byte free for the marker.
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
  receive.receiving = false;
  markerPending = true;
}

// Draws again while the new value equals the old one, so the SSRC is certain to change.
void clRtp::NewSsrc() {
  uint32_t next = Random32();
  while (next == ssrc) next = Random32();
  ssrc = next;
}

uint32_t clRtp::BuildRtpHeader(_RTP_Header2* h, uint16_t formatTag) {
  h->vpxcc = 0x80;
  h->mpt = RtpPayloadType(formatTag);
  if (markerPending) {
    // An A-law packet, type 8, goes out as 0x88 with the marker and 0x08 without it.
    h->mpt |= 0x80;
    markerPending = false;
  }
  // The counter runs on past 16 bits and the cast wraps it: 65535 is followed by 65536, sent as 0.
  h->seq = htons(static_cast<uint16_t>(sequence));
  h->ts = htonl(timestamp);
  h->ssrc = htonl(ssrc);
  ++sequence;
  return sizeof(_RTP_Header2);
}

uint32_t clRtp::BuildRtpHeader(void* buffer, uint32_t payloadLength, uint16_t formatTag) {
  if (buffer == nullptr) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The payload has to move before the header is written over its first 12 bytes, and the two
  // ranges overlap, hence memmove. A payload of 160 bytes gives a packet of 172.
  std::memmove(bytes + sizeof(_RTP_Header2), bytes, payloadLength);
  _RTP_Header2 h;
  BuildRtpHeader(&h, formatTag);
  std::memcpy(bytes, &h, sizeof h);
  return payloadLength + sizeof(_RTP_Header2);
}

const uint8_t* clRtp::StripRtpHdr(const _RTP_Header2* packet, uint32_t length, uint32_t* payloadLength,
                                  RtpRxResult* why, uint64_t nowMs) {
  using halvo::rtp::RtpLayout;
  using halvo::rtp::RtpVerdict;
  RtpRxResult result = RtpRxResult::kAccepted;
  const uint8_t* payload = nullptr;
  const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
  const halvo::rtp::RtpPacketView view = halvo::rtp::ParseRtpPacket(bytes, length);
  switch (view.layout) {
    case RtpLayout::kBadHeader:
      cltrace(RTP_TRACE_DEBUG, "RTP Rx: Bad RTP Header.");
      result = RtpRxResult::kBadHeader;
      break;
    case RtpLayout::kBadLength:
      cltrace(RTP_TRACE_DEBUG, "RTP Rx: invalid header ext. count.");
      result = RtpRxResult::kBadLength;
      break;
    case RtpLayout::kBadPadding:
      cltrace(RTP_TRACE_DEBUG, "RTP Rx: invalid padding count.");
      result = RtpRxResult::kBadPadding;
      break;
    case RtpLayout::kGood:
      // Reached only for a well-formed packet, so a malformed one cannot disturb the sequence
      // record. Only kAccepted sets the payload; the first packet of a source is judged but not
      // delivered.
      switch (receive.Judge(view.ssrc, view.seq, nowMs)) {
        case RtpVerdict::kForeignSsrc:
          cltrace(RTP_TRACE_DEBUG, "RTP Rx: packet of another SSRC.");
          result = RtpRxResult::kForeignSsrc;
          break;
        case RtpVerdict::kFirstPacket:
          cltrace(RTP_TRACE_DEBUG, "RTP  Rx: First Packet.");
          result = RtpRxResult::kFirstPacket;
          break;
        case RtpVerdict::kBadSequence:
          cltrace(RTP_TRACE_DEBUG, "RTP Rx: invalid sequence nbr?");
          result = RtpRxResult::kBadSequence;
          break;
        case RtpVerdict::kLate:
          cltrace(RTP_TRACE_DEBUG, "RTP Rx: late or repeated sequence nbr.");
          result = RtpRxResult::kLate;
          break;
        case RtpVerdict::kAccepted:
          payload = bytes + view.headerLength;
          break;
      }
      break;
  }
  // An accepted packet without payload gives a non-null pointer and length 0, so callers must test
  // the pointer to tell it from a refusal.
  const uint32_t n = payload != nullptr ? static_cast<uint32_t>(view.payloadLength) : 0;
  if (payloadLength != nullptr) *payloadLength = n;
  if (why != nullptr) *why = result;
  return payload;
}

uint8_t* clRtp::StripRtpHdr(void* buffer, uint32_t length, uint32_t* payloadLength, RtpRxResult* why,
                            uint64_t nowMs) {
  uint32_t n = 0;
  // The cast selects the overload that leaves the packet in place; passing the plain pointer would
  // call this method again.
  const uint8_t* payload = StripRtpHdr(static_cast<const _RTP_Header2*>(buffer), length, &n, why, nowMs);
  if (payloadLength != nullptr) *payloadLength = payload != nullptr ? n : 0;
  // A refused packet leaves the buffer as it was, header included.
  if (payload == nullptr) return nullptr;
  std::memmove(buffer, payload, n);
  return static_cast<uint8_t*>(buffer);
}

}  // namespace RTP
