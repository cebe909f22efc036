// The endpoint's streams: closing, starting and stopping them, queueing
// buffers on them and their formats.
#include <cstdint>
#include <cstring>

#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/endpoint/EndpointLookup.h"
#include "rovido/stream/api/RtpStreamApi.h"

namespace {

// Lets callers close, start, stop, extend, read from and write to an endpoint through any handle
// that leads to it. The functions taking a handle and a direction (1 receive, 2 send, 3 both) find
// the stream with EpStreamOfDirection and hand the work to the stream interface. Those taking a
// stream handle work out its direction first and then go the same way. Results are booleans or
// pointers, and the reason for a failure is left in the shared last error, so it has to be read
// before the next call changes it.
constexpr int kWsaAddressInUse = 10048;

// Keeps the low 32 bits of the pointer, which is what %x prints: 0x7f0012345678 becomes
// 0x12345678. Good for matching trace lines, not for getting the handle back.
unsigned HandleBits(void* handle) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)); }

// Returns false so that a caller can trace, set the error and leave in one return statement.
bool WrongType(const char* call, void* handle, int32_t direction) {
  cltrace(RTP_TRACE_WARNING, "EP_ERR_PARAM_INVALID: %s wrong type for EP: 0x%x dir: %d", call, HandleBits(handle),
          direction);
  RtpErrorSet(EP_ERR_PARAM_INVALID);
  return false;
}

// A stream that is already started counts as success, so starting twice is harmless. When no
// stream is found, the error set by the lookup is left for the caller.
bool StartOne(void* handle, int32_t direction) {
  void* stream = EpStreamOfDirection(handle, direction);
  if (stream == nullptr) return false;
  return _RtpStreamStarted(stream) || _RtpStreamStart(stream);
}

bool StopOne(void* handle, int32_t direction) {
  void* stream = EpStreamOfDirection(handle, direction);
  return stream != nullptr && _RtpStreamStop(stream);
}

// The direction of a stream handle; 0 (with 17102) for any other handle.
int32_t DirectionOfStream(void* stream) {
  // 0 is the answer for a handle that is not a stream. The callers pass it on as a direction,
  // where the direction checks turn it down.
  const int32_t direction = _RtpStreamGetDirection(stream);
  if (direction == 0) RtpErrorSet(EP_ERR_HANDLE);
  return direction;
}

// A bind refused because the port is taken reads as the endpoint's own code.
bool PortInUseAsEndpointError(bool result) {
  // The argument is evaluated before this body runs, so the error read here is the one the start
  // or open has just left. The result itself passes through unchanged; only the error code is
  // translated.
  int error = 0;
  RtpErrorGetInto(&error);
  if (error == kWsaAddressInUse) RtpErrorSet(EP_ERR_PORT_IN_USE);
  return result;
}

bool CodecGet(clRtpCodec* side, WAVEFORMATEX* out) {
  if (side == nullptr || out == nullptr) return false;
  // Copies exactly one WAVEFORMATEX; extra format bytes that cbSize may announce are not carried
  // over.
  std::memcpy(out, &side->format, sizeof *out);
  return true;
}

}  // namespace

extern "C" {

void* _EpGetStreamHandleByDir(void* handle, int32_t direction) { return EpStreamOfDirection(handle, direction); }
void* EpGetStreamHandle(void* handle, int32_t, int32_t direction) { return EpStreamOfDirection(handle, direction); }

uint32_t _EpGetIdByHandle(void* handle) {
  // kEpNoChannel stands both for an unknown handle and for an endpoint opened without a channel;
  // the caller cannot tell them apart from the id.
  uint32_t id = kEpNoChannel;
  return EpChannelIdOf(handle, &id) ? id : kEpNoChannel;
}

bool _EpClose(void* handle, int32_t direction) {
  RtpErrorSet(0);
  // Checked before the direction, so an unknown handle gives EP_ERR_HANDLE even when the direction
  // is wrong too. A second close of the same endpoint ends here.
  if (!EpHandleKnown(handle)) {
    RtpErrorSet(EP_ERR_HANDLE);
    return false;
  }
  if (direction == 1 || direction == 2) {
    void* stream = EpStreamOfDirection(handle, direction);
    return stream != nullptr && _RtpStreamClose(stream);
  }
  // Both directions means the whole session goes, not just its two streams one after the other.
  if (direction == 3) {
    void* session = EpSessionOf(handle);
    return session != nullptr && _RtpSessionClose(session);
  }
  RtpErrorSet(EP_ERR_PARAM_INVALID);
  return false;
}
bool EpClose(void* handle, int32_t direction) { return _EpClose(handle, direction); }
bool EpStreamClose(void* handle, int32_t direction) { return _EpClose(handle, direction); }

bool _EpStart(void* handle, int32_t direction) {
  RtpErrorSet(0);
  if (direction == 1 || direction == 2) return StartOne(handle, direction);
  if (direction == 3) {
    // Both results are stored before they are combined, because a direct || would skip the receive
    // side once the send side had started. One started side is enough for true, so 3 also works on
    // an endpoint with a single stream.
    const bool send = StartOne(handle, 2);
    const bool rcv = StartOne(handle, 1);
    return send || rcv;
  }
  return WrongType("EpStart", handle, direction);
}
bool EpStart(void* handle, int32_t direction, void*) { return _EpStart(handle, direction); }

bool _EpStop(void* handle, int32_t direction) {
  if (direction == 1 || direction == 2) return StopOne(handle, direction);
  if (direction == 3) {
    // As in _EpStart, both sides are tried whatever the first one answers, and one stopped side
    // makes the call succeed.
    const bool send = StopOne(handle, 2);
    const bool rcv = StopOne(handle, 1);
    return send || rcv;
  }
  return WrongType("EpStop", handle, direction);
}
bool EpStop(void* handle, int32_t direction) { return _EpStop(handle, direction); }

// First half of a two-step start, for the receive side only: the stream is opened and buffers but
// does not count as started until _EpStartStream or a read starts it.
bool _EpStreamOpen(void* handle, int32_t direction, void*) {
  if (direction != 1) return WrongType("EpStreamOpen", handle, direction);
  void* stream = EpStreamOfDirection(handle, 1);
  if (stream == nullptr) return false;
  return _RtpStreamStarted(stream) || _RtpStreamOpenAndBuffer(stream);
}

bool _EpStartStream(void* handle, int32_t direction, void*) {
  if (direction != 1) return WrongType("EpStartStream", handle, direction);
  void* stream = EpStreamOfDirection(handle, 1);
  if (stream == nullptr) return false;
  return _RtpStreamStarted(stream) || _RtpStartStream(stream);
}

bool EpStreamStart(void* stream, void*) {
  // Given a handle that is not a stream, the direction is 0: _EpStart clears the EP_ERR_HANDLE set
  // on the way, and WrongType leaves EP_ERR_PARAM_INVALID as the final error.
  return PortInUseAsEndpointError(_EpStart(stream, DirectionOfStream(stream)));
}
bool EpStreamStop(void* stream) { return _EpStop(stream, DirectionOfStream(stream)); }
bool EpStreamOpen(void* stream, void*) {
  return PortInUseAsEndpointError(_EpStreamOpen(stream, DirectionOfStream(stream), nullptr));
}
bool EpStartStream(void* stream, void*) {
  return PortInUseAsEndpointError(_EpStartStream(stream, DirectionOfStream(stream), nullptr));
}

bool _EpRead(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback) {
  void* stream = EpStreamOfDirection(handle, 1);
  if (stream == nullptr) return false;
  // A stream that was opened but not started is started by its first read. One that is not even
  // opened skips this, and its buffers are queued to wait for a later start.
  if (_RtpStreamOpened(stream) && !_RtpStreamStarted(stream) && !_RtpStartStream(stream)) return false;
  return _RtpStreamReadEx2(stream, buffer, length, param, nullptr, callback);
}
bool EpRead(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback) {
  return _EpRead(handle, buffer, length, param, callback);
}
bool EpStreamRead(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback) {
  return _EpRead(handle, buffer, length, param, callback);
}

bool _EpWrite(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback) {
  void* stream = EpStreamOfDirection(handle, 2);
  // Unlike _EpRead this does not start anything, so buffers written early wait until the send
  // stream is started.
  return stream != nullptr && _RtpStreamWriteEx2(stream, buffer, length, param, nullptr, callback);
}
bool EpWrite(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback) {
  return _EpWrite(handle, buffer, length, param, callback);
}
bool EpStreamWrite(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback) {
  return _EpWrite(handle, buffer, length, param, callback);
}

bool EpStreamCodecInGet(void* stream, WAVEFORMATEX* out) { return CodecGet(_RtpStreamCodecInGet(stream), out); }
bool EpStreamCodecOutGet(void* stream, WAVEFORMATEX* out) { return CodecGet(_RtpStreamCodecOutGet(stream), out); }
bool EpStreamCodecInSet(void* stream, const WAVEFORMATEX* format, uint32_t ms) {
  return _RtpStreamCodecInSet(stream, format, ms);
}
bool EpStreamCodecOutSet(void* stream, const WAVEFORMATEX* format, uint32_t ms) {
  return _RtpStreamCodecOutSet(stream, format, ms);
}

void* _EpAdd(void* handle, int32_t direction, const sRTPAddrInfo* local, const WAVEFORMATEX* network,
             const WAVEFORMATEX* app, const sRTPAddrInfo* remote, RtpDataCallback callback) {
  RtpErrorSet(0);
  // Any handle of the endpoint will do, a stream's included, since the new stream is put on the
  // connection behind it.
  void* conn = EpConnectionOf(handle);
  if (conn == nullptr) {
    RtpErrorSet(EP_ERR_HANDLE);
    return nullptr;
  }
  switch (direction) {
    case 1:
      // A receive stream is given the local address and a send stream the remote one; the other
      // address is ignored for a single direction.
      return _RtpStreamOpen(conn, 1, network, 20, app, 20, callback, local);
    case 2:
      return _RtpStreamOpen(conn, 2, network, 20, app, 20, callback, remote);
    case 3:
      if (_RtpStreamOpen(conn, 2, network, 20, app, 20, callback, remote) == nullptr) return nullptr;
      // For both directions the connection is returned, while directions 1 and 2 return the new
      // stream.
      return _RtpStreamOpen(conn, 1, network, 20, app, 20, callback, local) != nullptr ? conn : nullptr;
    default:
      return nullptr;
  }
}
void* EpAdd(void* handle, int32_t direction, const sRTPAddrInfo* local, const WAVEFORMATEX* network,
            const WAVEFORMATEX* app, const sRTPAddrInfo* remote, RtpDataCallback callback) {
  return _EpAdd(handle, direction, local, network, app, remote, callback);
}

}  // extern "C"
