#pragma once
// The RTP state of one stream (RFC 3550): the sending side's sequence
// number, timestamp, SSRC and pending marker, and the receiving side's
// sequence validation. Builds the fixed header in front of every packet
// sent, checks and strips the header of every packet received. Takes
// packets as arguments and owns no thread or lock: the stream calls it
// under its own lock.
#include <cstddef>
#include <cstdint>

#include "rovido/stream/rtp/RtpReceiveJudge.h"

#include "rovido/base/Export.h"

namespace RTP {

#pragma pack(push, 1)
// The 12-byte fixed RTP header as on the wire (multi-byte fields in network order).
struct _RTP_Header2 {
  uint8_t vpxcc;   // version (2 bits), padding, extension, CSRC count (4)
  uint8_t mpt;     // marker, payload type (7)
  uint16_t seq;
  uint32_t ts;
  uint32_t ssrc;
};
#pragma pack(pop)
static_assert(sizeof(_RTP_Header2) == 12);

// Why a received packet was not delivered.
enum class RtpRxResult {
  kAccepted,
  kBadHeader,      // version or payload type, or shorter than 12 bytes
  kBadLength,      // CSRC list or extension beyond the packet
  kBadPadding,
  kFirstPacket,
  kBadSequence,    // on probation, or a large jump not yet confirmed
  kForeignSsrc,    // another source than the one the stream holds to, which has not gone silent
  kLate,           // a duplicate, a replay or a packet behind one already taken: played, it would be out of order
};

// The payload type of a format tag: G.729 18, A-law 8, anything else 0.
ROVIDO_API uint8_t RtpPayloadType(uint16_t formatTag);

class ROVIDO_API clRtp {
 public:
  static constexpr uint16_t kMaxDropout = halvo::rtp::kRtpMaxDropout;
  static constexpr uint16_t kMaxMisorder = halvo::rtp::kRtpMaxMisorder;
  static constexpr uint32_t kMinSequential = halvo::rtp::RtpReceiveJudge::kMinSequential;
  // How long the source a stream holds to must have sent nothing before a
  // packet of another SSRC may start a new source (which is then proved as
  // the first one was): ten packet times of the usual 20 ms.
  static constexpr uint64_t kSourceSilentMs = 200;

  // Sending side per RFC 3550: a random SSRC and a random first sequence
  // number, so that two streams never share a keystream index and the first
  // index of a protected stream cannot be guessed.
  clRtp() { Init(); }
  clRtp(const clRtp&) = default;
  clRtp& operator=(const clRtp&) = default;
  virtual ~clRtp() = default;

  void Init();
  // Picks a new random SSRC (sequence and timestamp go on).
  void NewSsrc();
  void MarkerBitSet() { markerPending = true; }
  uint32_t UpdateRtpTimeStamp(uint32_t n) { return timestamp += n; }

  // Moves payloadLength bytes at buffer 12 bytes forward and writes the
  // header in front; returns payloadLength + 12 (0 for a null buffer). The
  // buffer must hold payloadLength + 12 bytes.
  uint32_t BuildRtpHeader(void* buffer, uint32_t payloadLength, uint16_t formatTag);
  uint32_t BuildRtpHeader(_RTP_Header2* header, uint16_t formatTag);

  // Checks a received packet; returns the payload inside it and its length,
  // or null with 0 when it is not to be delivered. nowMs (any monotonic
  // clock in milliseconds) tells whether the source held to went silent.
  const uint8_t* StripRtpHdr(const _RTP_Header2* packet, uint32_t length, uint32_t* payloadLength,
                             RtpRxResult* why = nullptr, uint64_t nowMs = 0);
  // The same, then moves the payload to the start of the buffer.
  uint8_t* StripRtpHdr(void* buffer, uint32_t length, uint32_t* payloadLength, RtpRxResult* why = nullptr,
                       uint64_t nowMs = 0);

  // Sending side.
  uint32_t sequence = 0;  // only the low 16 bits go on the wire
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  bool markerPending = true;

  // Receiving side: the suite's judgement of a received packet (the
  // source held to, its sequence record, late and missed packets), on the
  // stream's millisecond clock. The stream takes its refused and missed
  // counts from it.
  halvo::rtp::RtpReceiveJudge receive{kSourceSilentMs};
};

}  // namespace RTP
