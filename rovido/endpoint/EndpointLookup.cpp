#include "rovido/endpoint/EndpointLookup.h"

#include <mutex>

#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/stream/Stream.h"
#include "rovido/stream/session/Session.h"

using RTP::clRtpConn;
using RTP::clRtpSession;
using RTP::clRtpStream;

namespace {
using Guard = std::lock_guard<clThreadSync>;

clRtpHandleObject* Find(void* handle) { return handle != nullptr ? RtpHandleGet(handle) : nullptr; }
}  // namespace

void* EpStreamOfDirection(void* handle, int32_t direction) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  clRtpHandleObject* object = Find(handle);
  if (object == nullptr) {
    RtpErrorSet(EP_ERR_HANDLE);
    return nullptr;
  }
  void* found = nullptr;
  switch (object->GetHandleKind()) {
    case RTP_HANDLE_STREAM: {
      auto* stream = static_cast<clRtpStream*>(object);
      if (stream->Direction() == direction) return handle;
      // A registered stream's connection is alive: closing it unregisters its streams first.
      if (clRtpConn* conn = stream->Connection()) found = conn->StreamHandleOfDirection(direction);
      break;
    }
    case RTP_HANDLE_CONNECTION:
      found = static_cast<clRtpConn*>(object)->StreamHandleOfDirection(direction);
      break;
    case RTP_HANDLE_SESSION:
      found = static_cast<clRtpSession*>(object)->StreamHandleOfDirection(direction);
      break;
    default:
      RtpErrorSet(EP_ERR_HANDLE);
      return nullptr;
  }
  if (found == nullptr) RtpErrorSet(RTP_ERR_NO_STREAM);
  return found;
}

void* EpConnectionOf(void* handle) {
  Guard guard(RtpGlobalLock());
  clRtpHandleObject* object = Find(handle);
  if (object == nullptr) return nullptr;
  switch (object->GetHandleKind()) {
    case RTP_HANDLE_CONNECTION:
      return handle;
    case RTP_HANDLE_SESSION:
      return static_cast<clRtpSession*>(object)->FirstConnectionHandle();
    case RTP_HANDLE_STREAM: {
      clRtpConn* conn = static_cast<clRtpStream*>(object)->Connection();
      return conn != nullptr ? conn->Handle() : nullptr;
    }
    default:
      return nullptr;
  }
}

void* EpSessionOf(void* handle) {
  Guard guard(RtpGlobalLock());
  clRtpHandleObject* object = Find(handle);
  if (object == nullptr) return nullptr;
  clRtpConn* conn = nullptr;
  switch (object->GetHandleKind()) {
    case RTP_HANDLE_SESSION:
      return handle;
    case RTP_HANDLE_CONNECTION:
      conn = static_cast<clRtpConn*>(object);
      break;
    case RTP_HANDLE_STREAM:
      conn = static_cast<clRtpStream*>(object)->Connection();
      break;
    default:
      return nullptr;
  }
  clRtpSession* session = conn != nullptr ? conn->Session() : nullptr;
  return session != nullptr ? session->Handle() : nullptr;
}

bool EpHandleKnown(void* handle) {
  Guard guard(RtpGlobalLock());
  return Find(handle) != nullptr;
}

bool EpChannelIdOf(void* handle, uint32_t* id) {
  Guard guard(RtpGlobalLock());
  auto* object = dynamic_cast<clRtpTspIdObject*>(Find(handle));
  if (object == nullptr) return false;
  *id = object->TspId(0xFFFFFFFFu);
  return true;
}
