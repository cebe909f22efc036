/*
 * Gives C callers access to sessions, connections and streams through opaque handles. Objects are
 * opened from the top down: a connection needs a session's handle and a stream needs a
 * connection's, and a new object gets its own handle before it is linked to its parent. Session
 * and connection calls hold the library lock throughout. Calls on an open stream go through
 * StreamRef instead, which holds a reference until the call ends but lets the library lock go
 * before the stream does its work. A false, null or 0 result also covers a handle that names no
 * such object.
 */
#include "rovido/stream/api/RtpStreamApi.h"

#include <mutex>
#include <new>

#include "rovido/base/LibraryState.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/codec/CodecManager.h"
#include "rovido/stream/Stream.h"
#include "rovido/stream/session/Session.h"

using RTP::clRtpConn;
using RTP::clRtpSession;
using RTP::clRtpStream;

namespace {

using Guard = std::lock_guard<clThreadSync>;

// A stream looked up by handle, kept from being freed while the call uses it.
class StreamRef {
 public:
  // When ReferenceDelivering finds the stream, the library lock is not taken here. Its result has
  // to carry a reference already, because the destructor releases it just like one taken by AddRef
  // below.
  explicit StreamRef(void* handle) {
    RtpErrorSet(0);
    stream_ = clRtpStream::ReferenceDelivering(handle);
    if (stream_ != nullptr) return;
    // Lookup and AddRef share one hold of the lock, so nobody who takes that lock can drop the
    // stream between them. The lock ends with the constructor, not with the StreamRef.
    Guard guard(RtpGlobalLock());
    stream_ = static_cast<clRtpStream*>(RtpHandleCheck(handle, RTP_HANDLE_STREAM));
    if (stream_ != nullptr) stream_->AddRef();
  }
  ~StreamRef() {
    if (stream_ != nullptr) stream_->Release();
  }
  // A copy would release the single reference a second time.
  StreamRef(const StreamRef&) = delete;
  StreamRef& operator=(const StreamRef&) = delete;
  clRtpStream* operator->() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }
  clRtpStream* get() const { return stream_; }

 private:
  clRtpStream* stream_ = nullptr;
};

// Registers object under a new handle; false (and the object is deleted) when that fails.
template <class T>
void* Register(T* object) {
  // Both failures return null and leave the object untouched: each caller in this file deletes it
  // itself.
  void* handle = RtpHandleNew();
  if (handle == nullptr || RtpHandleRegister(handle, object) == nullptr) return nullptr;
  object->SetHandle(handle);
  return handle;
}

// Tells one listener only, the nearest: the callback given for the stream, else the connection's,
// else the session's. With none of them nothing is called. The stream handle is passed as null
// because no stream came into being.
void ReportOpenFailure(uint32_t status, RtpDataCallback data, clRtpConn* conn) {
  if (data != nullptr) {
    data(nullptr, status, nullptr, 0, nullptr, false);
  } else if (conn != nullptr && conn->Callback() != nullptr) {
    conn->Callback()(conn->Handle(), nullptr, status, nullptr, 0, nullptr, false);
  } else if (conn != nullptr && conn->Session() != nullptr && conn->Session()->Callback() != nullptr) {
    clRtpSession* s = conn->Session();
    s->Callback()(s->Handle(), conn->Handle(), nullptr, status, nullptr, 0, nullptr, false);
  }
}

// Makes and registers a stream; null with the error set.
clRtpStream* CreateStream(int direction, const WAVEFORMATEX* src, uint32_t srcMs, const WAVEFORMATEX* dst,
                          uint32_t dstMs) {
  if (!RovIdoLibraryIsOpen()) {
    RtpErrorSet(RTP_ERR_NOT_OPEN);
    return nullptr;
  }
  auto* stream = new (std::nothrow) clRtpStream(direction, src, srcMs, dst, dstMs);
  if (stream == nullptr) {
    RtpErrorSet(8);
    return nullptr;
  }
  // The stream is not attached to a connection yet, so one that gets no handle can simply be
  // deleted.
  if (Register(stream) == nullptr) {
    delete stream;
    RtpErrorSet(RTP_ERR_NO_STREAM);
    return nullptr;
  }
  return stream;
}

}  // namespace

extern "C" {

void* _RtpSessionOpen(RtpSessionCallback callback) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  if (!RovIdoLibraryIsOpen()) {
    RtpErrorSet(RTP_ERR_NOT_OPEN);
    return nullptr;
  }
  auto* session = new (std::nothrow) clRtpSession(callback);
  if (session == nullptr) {
    RtpErrorSet(RTP_ERR_NO_MEMORY);
    return nullptr;
  }
  void* handle = Register(session);
  if (handle == nullptr) delete session;
  return handle;
}

bool _RtpSessionClose(void* handle) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  auto* session = static_cast<clRtpSession*>(RtpHandleCheck(handle, RTP_HANDLE_SESSION));
  return session != nullptr && session->Close();
}

// A null callback makes this a query. Otherwise the new callback is stored first, so the return
// value is the one now in force and not the one it replaced.
RtpSessionCallback _RtpSessionCallback(void* handle, RtpSessionCallback callback) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  auto* session = static_cast<clRtpSession*>(RtpHandleCheck(handle, RTP_HANDLE_SESSION));
  if (session == nullptr) return nullptr;
  if (callback != nullptr) session->SetCallback(callback);
  return session->Callback();
}

void* _RtpConnectionOpen(void* handle, RtpConnCallback callback) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  auto* session = static_cast<clRtpSession*>(RtpHandleCheck(handle, RTP_HANDLE_SESSION));
  if (session == nullptr || !RovIdoLibraryIsOpen()) return nullptr;
  auto* conn = new (std::nothrow) clRtpConn(callback);
  if (conn == nullptr) {
    RtpErrorSet(RTP_ERR_NO_MEMORY);
    return nullptr;
  }
  void* connHandle = Register(conn);
  if (connHandle == nullptr) {
    delete conn;
    return nullptr;
  }
  // Linked last: the failure paths above can drop the connection without having to undo anything
  // in the session.
  session->AddConnection(conn);
  return connHandle;
}

bool _RtpConnectionClose(void* handle) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  auto* conn = static_cast<clRtpConn*>(RtpHandleCheck(handle, RTP_HANDLE_CONNECTION));
  return conn != nullptr && conn->Close();
}

void* _RtpStreamOpen(void* connHandle, int32_t direction, const WAVEFORMATEX* networkFormat, uint32_t networkMs,
                     const WAVEFORMATEX* appFormat, uint32_t appMs, RtpDataCallback callback,
                     const sRTPAddrInfo* record) {
  RtpErrorSet(0);
  clRtpConn* conn = nullptr;
  clRtpStream* stream = nullptr;
  {
    Guard guard(RtpGlobalLock());
    conn = static_cast<clRtpConn*>(RtpHandleCheck(connHandle, RTP_HANDLE_CONNECTION));
    // A bad connection handle ends here with null alone; the callback is not told, unlike in
    // _Rtp2StreamOpen.
    if (conn == nullptr) return nullptr;
    // A missing format counts as not convertible, so it takes the same error and the same way to
    // the callbacks.
    if (networkFormat == nullptr || appFormat == nullptr || !RtpCodecsConvertible(networkFormat, appFormat)) {
      RtpErrorSet(static_cast<int>(kRtpErrNotConvertible));
    } else if (direction == 1) {
      stream = CreateStream(direction, networkFormat, networkMs, appFormat, appMs);
    } else {
      // With networkMs 20 and appMs 60, a sending stream gets 60 ms on its source side and 20 ms
      // on its destination side; a receiving one gets 20 and 60.
      stream = CreateStream(direction, appFormat, appMs, networkFormat, networkMs);
    }
    if (stream != nullptr) {
      stream->AddRef();
      // The record means different things by direction: the address to receive on for 1, where
      // null is passed on as well, and the far end for 2, whose local address comes from the pool.
      // Other directions ignore it.
      if (direction == 1) {
        stream->SetAddrIn(record);
      } else if (direction == 2) {
        stream->SetLocalFromPool();
        if (record != nullptr) stream->SetRemote(record);
      }
      conn->AttachStream(stream);
      if (callback != nullptr) stream->DataCallback(callback);
      stream->Release();
      return stream->Handle();
    }
  }
  // Reached only without a stream. If CreateStream failed, the caller learns it from the null
  // result and the last error; only the format failure also goes to a callback.
  int error = 0;
  RtpErrorGetInto(&error);
  // The callbacks run outside the library lock.
  if (error == static_cast<int>(kRtpErrNotConvertible)) ReportOpenFailure(kRtpErrNotConvertible, callback, conn);
  return nullptr;
}

// Opens a stream with no formats, no addresses and 20 ms on both sides; the setters below can
// supply these. Without formats there is nothing to check for convertibility.
void* _Rtp2StreamOpen(void* connHandle, int32_t direction, RtpDataCallback callback, RtpEndpointCallback endpoint) {
  RtpErrorSet(0);
  clRtpConn* conn = nullptr;
  {
    Guard guard(RtpGlobalLock());
    conn = static_cast<clRtpConn*>(RtpHandleCheck(connHandle, RTP_HANDLE_CONNECTION));
    if (conn != nullptr) {
      clRtpStream* stream = CreateStream(direction, nullptr, 20, nullptr, 20);
      if (stream != nullptr) {
        conn->AttachStream(stream);
        if (callback != nullptr) stream->DataCallback(callback);
        if (endpoint != nullptr) stream->SetEndpointCallback(endpoint);
        return stream->Handle();
      }
      // Replaces the more exact error CreateStream has set, so the callbacks get this one code for
      // each way it can fail.
      RtpErrorSet(RTP_ERR_STREAM_OPEN);
    }
  }
  int error = 0;
  RtpErrorGetInto(&error);
  // A callback given by the caller is told even if the connection handle was bad; conn is then
  // null, which ReportOpenFailure allows for.
  if (callback != nullptr || conn != nullptr) ReportOpenFailure(static_cast<uint32_t>(error), callback, conn);
  return nullptr;
}

// The reference in s keeps the object alive until Close has returned, even if closing gives up the
// others.
bool _RtpStreamClose(void* handle) {
  StreamRef s(handle);
  return s && s->Close();
}

// 0 is neither receive (1) nor send (2), so it marks a bad handle.
int32_t _RtpStreamGetDirection(void* handle) {
  StreamRef s(handle);
  return s ? s->Direction() : 0;
}

RtpDataCallback _RtpStreamDataCallback(void* handle, RtpDataCallback callback) {
  StreamRef s(handle);
  return s ? s->DataCallback(callback) : nullptr;
}

RtpSilenceCallback _RtpStreamSilenceCallback(void* handle, RtpSilenceCallback callback) {
  StreamRef s(handle);
  return s ? s->SilenceCallback(callback) : nullptr;
}

sRTPAddrInfo* _RtpStreamAddrLocalGet(void* handle) {
  StreamRef s(handle);
  return s ? s->Local() : nullptr;
}

sRTPAddrInfo* _RtpStreamAddrRemoteGet(void* handle) {
  StreamRef s(handle);
  return s ? s->Remote() : nullptr;
}

bool _RtpStreamAddrLocalSet(void* handle, const sRTPAddrInfo* record) {
  StreamRef s(handle);
  if (!s) return false;
  if (record != nullptr) {
    sRTPAddrInfo copy = *record;
    // The copied pointer would still lead to wherever the caller's record pointed. It is turned to
    // the copy's own address bytes, so that the two agree.
    copy.ai.ai_addr = copy.addr;
    s->SetAddrIn(&copy);
  } else {
    // No record means a local address from the pool, as for a newly opened sending stream.
    s->SetLocalFromPool();
  }
  return true;
}

bool _RtpStreamAddrRemoteSet(void* handle, const sRTPAddrInfo* record) {
  StreamRef s(handle);
  if (!s) return false;
  // There is no default for the far end, so null is refused and the address already set stays.
  if (record == nullptr) {
    RtpErrorSet(RTP_ERR_REMOTE_ADDRESS);
    return false;
  }
  s->SetRemote(record);
  return true;
}

// In and out are seen from the stream: in is the source side, which is the network for a receiving
// stream and the application for a sending one.
uint32_t _RtpStreamPcktInSizeMsGet(void* handle) {
  StreamRef s(handle);
  return s ? s->Source().packetMs : 0;
}

uint32_t _RtpStreamPcktOutSizeMsGet(void* handle) {
  StreamRef s(handle);
  return s ? s->Destination().packetMs : 0;
}

// The flag picks the side, true for source and false for destination. A true result says only that
// the handle was good.
bool _RtpStreamPcktInSizeMsSet(void* handle, uint32_t ms) {
  StreamRef s(handle);
  if (!s) return false;
  s->SetPacketMs(true, ms);
  return true;
}

bool _RtpStreamPcktOutSizeMsSet(void* handle, uint32_t ms) {
  StreamRef s(handle);
  if (!s) return false;
  s->SetPacketMs(false, ms);
  return true;
}

// Returns a pointer to the stream's codec record, not a copy. The reference taken here ends on
// return, so the caller has to keep the stream open while using it.
clRtpCodec* _RtpStreamCodecInGet(void* handle) {
  StreamRef s(handle);
  return s ? &s->Source().codec : nullptr;
}

clRtpCodec* _RtpStreamCodecOutGet(void* handle) {
  StreamRef s(handle);
  return s ? &s->Destination().codec : nullptr;
}

bool _RtpStreamCodecInSet(void* handle, const WAVEFORMATEX* format, uint32_t ms) {
  StreamRef s(handle);
  if (!s) return false;
  // Null is stopped here, before the stream's present codec is touched.
  if (format == nullptr) {
    RtpErrorSet(RTP_ERR_CODEC_NOT_SET);
    return false;
  }
  s->SetSourceCodec(format, ms);
  return true;
}

bool _RtpStreamCodecOutSet(void* handle, const WAVEFORMATEX* format, uint32_t ms) {
  StreamRef s(handle);
  if (!s) return false;
  if (format == nullptr) {
    RtpErrorSet(RTP_ERR_CODEC_NOT_SET);
    return false;
  }
  s->SetDestinationCodec(format, ms);
  return true;
}

RTPSIL* _RtpStreamSilenceGet(void* handle) {
  StreamRef s(handle);
  return s ? s->Silence() : nullptr;
}

bool _RtpStreamSilenceSet(void* handle, const RTPSIL* settings) {
  StreamRef s(handle);
  if (!s) return false;
  s->SetSilence(settings);
  return true;
}

sRTPInfo2* _RtpStreamCryptoGet(void* handle) {
  StreamRef s(handle);
  return s ? s->Crypto().InfoPtr() : nullptr;
}

// Stores the settings only; a running SRTP session keeps its key until CreateSrtpSession next
// runs. A null info changes nothing and still returns true.
bool _RtpStreamCryptoSet(void* handle, const sRTPInfo2* info) {
  StreamRef s(handle);
  if (!s) return false;
  if (info != nullptr) {
    Guard guard(s->Lock());
    s->Crypto().SetInfo(*info);
  }
  return true;
}

bool _RtpStreamStart(void* handle) {
  StreamRef s(handle);
  return s && s->Start();
}

bool _RtpStreamOpenAndBuffer(void* handle) {
  StreamRef s(handle);
  return s && s->OpenAndBuffer();
}

bool _RtpStartStream(void* handle) {
  StreamRef s(handle);
  return s && s->StartBuffered();
}

// Opened and started are separate states: the receive path queues packets in either, so audio can
// be waiting before the stream is started.
bool _RtpStreamOpened(void* handle) {
  StreamRef s(handle);
  return s && s->Opened();
}

bool _RtpStreamStarted(void* handle) {
  StreamRef s(handle);
  return s && s->Started();
}

bool _RtpStreamStop(void* handle) {
  StreamRef s(handle);
  if (!s) return false;
  s->Stop();
  return true;
}

// A 0 can mean a bad handle as well as nothing read.
uint32_t _RtpStreamRead(void* handle, void* buffer, uint32_t length) {
  StreamRef s(handle);
  return s ? s->Read(buffer, length) : 0;
}

// The request is queued and filled by a later receive tick, so the buffer has to stay valid after
// this call returns.
bool _RtpStreamReadEx(void* handle, void* buffer, uint32_t length, void* param, RtpDataCallback callback) {
  StreamRef s(handle);
  return s && s->QueueRead(buffer, length, param, callback, nullptr);
}

bool _RtpStreamReadEx2(void* handle, void* buffer, uint32_t length, void* param, RtpDataCallback callback,
                       RtpEndpointCallback endpoint) {
  StreamRef s(handle);
  return s && s->QueueRead(buffer, length, param, callback, endpoint);
}

uint32_t _RtpStreamWrite(void* handle, void* buffer, uint32_t length) {
  StreamRef s(handle);
  return s ? s->Write(buffer, length) : 0;
}

// Same as _RtpStreamWriteEx2 without an endpoint callback; true means the stream took the request.
bool _RtpStreamWriteEx(void* handle, void* buffer, uint32_t length, void* param, RtpDataCallback callback) {
  StreamRef s(handle);
  return s && s->QueueWrite(buffer, length, param, callback, nullptr);
}

bool _RtpStreamWriteEx2(void* handle, void* buffer, uint32_t length, void* param, RtpDataCallback callback,
                        RtpEndpointCallback endpoint) {
  StreamRef s(handle);
  return s && s->QueueWrite(buffer, length, param, callback, endpoint);
}

}  // extern "C"
