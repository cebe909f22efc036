// Opening an endpoint: from explicit records, or from a channel's shared record.
#include <mutex>

#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/endpoint/ChannelRecord.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "rovido/stream/session/Session.h"

namespace {

const sRTPAddrInfo* IfSet(const sRTPAddrInfo* record) { return EpChannelRecord::Set(record); }

uint32_t PacketMs(const sRTPAddrInfo* record, uint32_t otherwise) {
  return record != nullptr && record->pcktMs != 0 ? record->pcktMs : otherwise;
}

// The local address of a new stream: the record's, or one the library chooses now.
bool SetLocal(void* stream, const sRTPAddrInfo* local) {
  return IfSet(local) != nullptr ? _RtpStreamAddrLocalSet(stream, local) : _RtpStreamAddrLocalSet(stream, nullptr);
}

// The SRTP keys and silence settings a record carries, when it carries them.
bool TakeSettings(void* stream, const sRTPAddrInfo* record) {
  if (record == nullptr) return true;
  if (RtpSrtpWanted(record->srtp) && !_RtpStreamCryptoSet(stream, &record->srtp)) return false;
  if (record->sil.mode != 0 && !_RtpStreamSilenceSet(stream, &record->sil)) return false;
  return true;
}

bool SetCodec(void* stream, bool inputSide, const WAVEFORMATEX* format, uint32_t ms) {
  if (format == nullptr) return true;  // a side without a format stays as opened
  return inputSide ? _RtpStreamCodecInSet(stream, format, ms) : _RtpStreamCodecOutSet(stream, format, ms);
}

// The receive stream: the network format comes in, the application format goes out.
bool OpenReceive(void* conn, const sRTPAddrInfo* local, const WAVEFORMATEX* network, const WAVEFORMATEX* app,
                 uint32_t fallbackMs, RtpEndpointCallback callback) {
  void* stream = _Rtp2StreamOpen(conn, 1, nullptr, callback);
  if (stream == nullptr) return false;
  local = IfSet(local);
  const uint32_t p = PacketMs(local, fallbackMs);
  return SetLocal(stream, local) && TakeSettings(stream, local) && SetCodec(stream, true, network, p) &&
         SetCodec(stream, false, app, p);
}

// The send stream: the application format comes in, the network format goes
// out to the remote, whose keys and silence settings replace the local ones.
// *ms receives the stream's local packet size.
bool OpenSend(void* conn, const sRTPAddrInfo* local, const WAVEFORMATEX* network, const WAVEFORMATEX* app,
              const sRTPAddrInfo* remote, RtpEndpointCallback callback, uint32_t* ms) {
  void* stream = _Rtp2StreamOpen(conn, 2, nullptr, callback);
  if (stream == nullptr) return false;
  local = IfSet(local);
  const uint32_t p = PacketMs(local, 20);
  *ms = p;
  return SetLocal(stream, local) && TakeSettings(stream, local) && SetCodec(stream, true, app, p) &&
         _RtpStreamAddrRemoteSet(stream, remote) && TakeSettings(stream, remote) &&
         SetCodec(stream, false, network, PacketMs(remote, p));
}

void SetChannelId(void* session, uint32_t id) {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  auto* object = static_cast<RTP::clRtpSession*>(RtpHandleCheck(session, RTP_HANDLE_SESSION));
  if (object != nullptr) object->SetTspIdTree(id);
}

}  // namespace

extern "C" {

void* _EpOpenAndSetId(int32_t direction, const sRTPAddrInfo* rcvLocal, const WAVEFORMATEX* network,
                      const WAVEFORMATEX* app, const sRTPAddrInfo* remote, const sRTPAddrInfo* sendLocal,
                      RtpEndpointCallback callback, uint32_t channelId) {
  RtpErrorSet(0);
  void* session = _RtpSessionOpen(nullptr);
  if (session == nullptr) return nullptr;
  void* conn = _RtpConnectionOpen(session, nullptr);
  bool opened = false;
  if (conn != nullptr) {
    if (network == nullptr) network = app;
    if (app == nullptr) app = network;
    remote = IfSet(remote);
    uint32_t sendMs = 20;
    switch (direction) {
      case 1:
        opened = OpenReceive(conn, rcvLocal, network, app, 20, callback);
        break;
      case 2:
      case 3:
        if (remote == nullptr) {
          cltrace(RTP_TRACE_WARNING, "EP_ERR_PARAM_INVALID: EpOpenAndSetId remote address not set for id: %d",
                  static_cast<int>(channelId));
          RtpErrorSet(EP_ERR_PARAM_INVALID);
          break;
        }
        if (direction == 2) {
          opened = OpenSend(conn, IfSet(sendLocal) != nullptr ? sendLocal : rcvLocal, network, app, remote, callback,
                            &sendMs);
        } else {
          opened = OpenSend(conn, sendLocal, network, app, remote, callback, &sendMs) &&
                   OpenReceive(conn, rcvLocal, network, app, PacketMs(remote, sendMs), callback);
        }
        break;
      default:
        cltrace(RTP_TRACE_WARNING, "EP_ERR_PARAM_INVALID: EpOpenAndSetId type not set for id: %d",
                static_cast<int>(channelId));
        RtpErrorSet(EP_ERR_PARAM_INVALID);
        break;
    }
  }
  if (opened) {
    SetChannelId(session, channelId);
    return conn;
  }
  // Nothing of a failed open stays; the caller learns what failed.
  int error = 0;
  RtpErrorGetInto(&error);
  _RtpSessionClose(session);
  RtpErrorSet(error);
  return nullptr;
}

void* _EpOpen(int32_t direction, const sRTPAddrInfo* local, const WAVEFORMATEX* network, const WAVEFORMATEX* app,
              const sRTPAddrInfo* remote, RtpEndpointCallback callback) {
  return _EpOpenAndSetId(direction, local, network, app, remote, nullptr, callback, kEpNoChannel);
}

void* EpOpen(int32_t direction, const sRTPAddrInfo* local, const WAVEFORMATEX* network, const WAVEFORMATEX* app,
             const sRTPAddrInfo* remote, RtpEndpointCallback callback) {
  return _EpOpen(direction, local, network, app, remote, callback);
}

void* _EpOpenById(uint32_t channelId, int32_t direction, RtpEndpointCallback callback) {
  RtpErrorSet(0);
  EpChannelRecord record;
  record.Read(channelId);
  return _EpOpenAndSetId(direction, record.RcvLocal(), record.Network(), record.App(), record.Remote(),
                         record.SendLocal(), callback, channelId);
}

void* EpOpenById(uint32_t channelId, int32_t direction, RtpEndpointCallback callback) {
  return _EpOpenById(channelId, direction, callback);
}

}  // extern "C"
