// Carrying a changed channel record into an endpoint's streams that have not
// started: a started or already bound stream is refused rather than changed
// under the far end's feet.
#include <cstring>

#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/endpoint/ChannelRecord.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/endpoint/EndpointLookup.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "rovido/tsp/TspApi.h"

namespace {

// Brings the streams of an open endpoint into line with its channel's current record.
// _EpUpdateById finds the streams, reads the record once, runs the checks and only then applies
// addresses, formats, keys and silence settings. Addresses are set only on a stream that is not
// opened yet, and a started stream is refused altogether. Packet sizes come from the record, with
// 20 in place of a missing record or a size of 0, so 30 stays 30 and 0 becomes 20.
uint32_t PacketMs(const sRTPAddrInfo* record) { return record != nullptr && record->pcktMs != 0 ? record->pcktMs : 20; }

// True when the two addresses differ in port or IP address.
bool Differs(const sRTPAddrInfo* current, const sRTPAddrInfo* wanted) {
  // A stream without a known address counts as different, so a wanted address is then treated as a
  // change.
  if (current == nullptr) return true;
  if (RtpAddrGetPort(current) != RtpAddrGetPort(wanted)) return true;
  char a[96] = "", b[96] = "";
  RtpAddrToString(current, false, a, sizeof a);
  RtpAddrToString(wanted, false, b, sizeof b);
  return std::strcmp(a, b) != 0;
}

// The SRTP keys and silence settings an update carries; a refusal is not reported.
void TakeUpdatedSettings(void* stream, const sRTPAddrInfo* record) {
  // Settings the record does not carry leave the stream with those it already has; an update
  // cannot switch them off.
  if (RtpSrtpWanted(record->srtp)) _RtpStreamCryptoSet(stream, &record->srtp);
  if (record->sil.mode != 0) _RtpStreamSilenceSet(stream, &record->sil);
}

// The first refusal of the send stream (0: none).
int CheckSend(void* stream, const sRTPAddrInfo* local, const sRTPAddrInfo* remote) {
  if (_RtpStreamStarted(stream)) return EP_ERR_SEND_STARTED;
  // Not opened means no socket is bound yet, so a new address can still be taken and there is
  // nothing to compare.
  if (!_RtpStreamOpened(stream)) return 0;
  int error = 0;
  // A null address means the record names none, which is no change.
  if (local != nullptr && Differs(_RtpStreamAddrLocalGet(stream), local)) error = EP_ERR_SEND_ADDR_CHANGED;
  if (remote != nullptr && Differs(_RtpStreamAddrRemoteGet(stream), remote)) error = EP_ERR_SEND_ADDR_CHANGED;
  return error;
}

int CheckReceive(void* stream, const sRTPAddrInfo* local) {
  if (_RtpStreamStarted(stream)) return EP_ERR_RCV_STARTED;
  if (_RtpStreamOpened(stream) && local != nullptr && Differs(_RtpStreamAddrLocalGet(stream), local))
    return EP_ERR_RCV_ADDR_CHANGED;
  return 0;
}

void UpdateSend(void* stream, const EpChannelRecord& r, const sRTPAddrInfo* local) {
  const bool opened = _RtpStreamOpened(stream);
  const sRTPAddrInfo* sending = local != nullptr ? local : &r.rcvLocal;  // its settings even without a port
  // Skipping this on an opened stream loses nothing, as CheckSend has already found the addresses
  // equal.
  if (local != nullptr && !opened) _RtpStreamAddrLocalSet(stream, local);
  // Sending takes the application format in and puts the network format out; UpdateReceive has
  // them the other way round.
  if (r.App() != nullptr) _RtpStreamCodecInSet(stream, r.App(), PacketMs(sending));
  TakeUpdatedSettings(stream, sending);
  if (r.Remote() != nullptr && !opened) _RtpStreamAddrRemoteSet(stream, r.Remote());
  if (r.Network() != nullptr) _RtpStreamCodecOutSet(stream, r.Network(), PacketMs(&r.remote));
  // Applied after the local settings, so where both carry keys the far end's are the last ones
  // set.
  TakeUpdatedSettings(stream, &r.remote);
}

void UpdateReceive(void* stream, const EpChannelRecord& r) {
  if (r.RcvLocal() != nullptr && !_RtpStreamOpened(stream)) _RtpStreamAddrLocalSet(stream, r.RcvLocal());
  if (r.Network() != nullptr) _RtpStreamCodecInSet(stream, r.Network(), PacketMs(&r.remote));
  if (r.App() != nullptr) _RtpStreamCodecOutSet(stream, r.App(), PacketMs(&r.rcvLocal));
  TakeUpdatedSettings(stream, &r.rcvLocal);
}

}  // namespace

extern "C" {

uint32_t _EpUpdateById(void* endpoint, int32_t direction) {
  RtpErrorSet(0);
  uint32_t id = kEpNoChannel;
  if (!EpChannelIdOf(endpoint, &id) || id == kEpNoChannel) return static_cast<uint32_t>(RtpErrorSet(EP_ERR_HANDLE));
  // The direction is read as bits: 3 selects both streams, while 4 has neither bit and ends in the
  // refusal below.
  void* rcv = (direction & 1) != 0 ? EpStreamOfDirection(endpoint, 1) : nullptr;
  void* send = (direction & 2) != 0 ? EpStreamOfDirection(endpoint, 2) : nullptr;
  // One stream found is enough, so direction 3 on a receive-only endpoint updates just that
  // stream.
  if (rcv == nullptr && send == nullptr) {
    cltrace(RTP_TRACE_WARNING, "EP_ERR_PARAM_INVALID: EpUpdateById wrong type for EP: 0x%x dir: %d",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(endpoint)), direction);
    return static_cast<uint32_t>(RtpErrorSet(EP_ERR_PARAM_INVALID));
  }
  EpChannelRecord record;
  record.Read(id);
  _TspIdTraceAll(RTP_TRACE_INFO, id);
  // Without a send address of its own the send stream is given the receive address.
  const sRTPAddrInfo* sendLocal = record.SendLocal() != nullptr ? record.SendLocal() : record.RcvLocal();
  // Every check before any change: a refused update changes neither stream.
  const int sendError = send != nullptr ? CheckSend(send, sendLocal, record.Remote()) : 0;
  if (rcv != nullptr) {
    // If both streams refuse, the receive stream's code is reported, although the send check ran
    // first.
    if (const int error = CheckReceive(rcv, record.RcvLocal()); error != 0)
      return static_cast<uint32_t>(RtpErrorSet(error));
  }
  if (sendError != 0) return static_cast<uint32_t>(RtpErrorSet(sendError));
  if (send != nullptr) UpdateSend(send, record, sendLocal);
  if (rcv != nullptr) UpdateReceive(rcv, record);
  // Clears what lookups or refused settings may have left, so success returns 0 and the last error
  // agrees.
  return static_cast<uint32_t>(RtpErrorSet(0));
}

bool EpUpdateById(void* endpoint, int32_t direction) { return _EpUpdateById(endpoint, direction) == 0; }

}  // extern "C"
