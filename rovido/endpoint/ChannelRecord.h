#pragma once
// A consumer's copy of one channel's shared record: the addresses of both
// local sides and of the far end with their settings and SRTP keys, and the
// two codecs. What cannot be read stays zero. The copy holds call keys, so it
// is wiped when it goes.
#include <cstdint>

#include "platform/wave/WaveFormat.h"
#include "rovido/records/RtpAddrInfo.h"

struct EpChannelRecord {
  sRTPAddrInfo rcvLocal{};
  sRTPAddrInfo sendLocal{};
  sRTPAddrInfo remote{};
  WAVEFORMATEX app{};      // the channel's local codec
  WAVEFORMATEX network{};  // the channel's remote codec

  EpChannelRecord() = default;
  ~EpChannelRecord();
  EpChannelRecord(const EpChannelRecord&) = delete;
  EpChannelRecord& operator=(const EpChannelRecord&) = delete;

  // Reads id's record through this process's view of the records, opening
  // that view first when the process has none.
  void Read(uint32_t id);

  // The parts that count: an address with a port, a codec with a tag; null otherwise.
  const sRTPAddrInfo* RcvLocal() const { return Set(&rcvLocal); }
  const sRTPAddrInfo* SendLocal() const { return Set(&sendLocal); }
  const sRTPAddrInfo* Remote() const { return Set(&remote); }
  const WAVEFORMATEX* App() const { return app.wFormatTag != 0 ? &app : nullptr; }
  const WAVEFORMATEX* Network() const { return network.wFormatTag != 0 ? &network : nullptr; }

  static const sRTPAddrInfo* Set(const sRTPAddrInfo* record);
};

// The records view this process opened for its endpoints is closed (the
// library's close); a view the provider opened in this process stays.
void EpReleaseChannelRecords();
