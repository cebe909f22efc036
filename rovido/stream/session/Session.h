#pragma once
// Sessions and connections: the tree above the streams. A session holds
// connections, a connection holds streams; they group streams so that they
// can be closed together and hand their streams callbacks and handles.
// Closing unregisters at once and deletes later, from a timer record, so that
// pool threads still working on an object finish first.
//
// Lock order: the global library lock, then a session, a connection, a
// stream. Every close takes the library lock first, so an application
// closing objects and the engine closing the library cannot deadlock.
#include <cstdint>

#include "rovido/base/Export.h"
#include "rovido/base/list/List.h"
#include "rovido/base/locks/ThreadSync.h"
#include "rovido/engine/Engine.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/stream/RtpCallbacks.h"

namespace RTP {

class clRtpConn;
class clRtpStream;

class ROVIDO_API clRtpSession : public clRtpEngineSession, public clRtpTspIdObject {
 public:
  explicit clRtpSession(RtpSessionCallback callback);
  ~clRtpSession() override;
  clRtpSession(const clRtpSession&) = delete;
  clRtpSession& operator=(const clRtpSession&) = delete;

  void* Handle() const { return m_handle; }
  void SetHandle(void* handle) { m_handle = handle; }
  clThreadSync& Lock() { return m_lock; }
  RtpSessionCallback Callback() const { return m_callback; }
  void SetCallback(RtpSessionCallback callback) { m_callback = callback; }
  // Links conn at the front of the connection list (under the session's lock).
  void AddConnection(clRtpConn* conn);
  // Sets the channel id of the session and of everything in it.
  void SetTspIdTree(uint32_t id);
  // The handle of the first connection in list order, or null.
  void* FirstConnectionHandle();
  // The handle of the first stream of exactly that direction, searching the
  // connections in list order; null when none has one.
  void* StreamHandleOfDirection(int direction);

  // Unregisters, closes the connections and schedules the deletion (1000 ms);
  // false for a session without a handle.
  bool Close();
  void CloseFromEngine() override { Close(); }
  // Sessions not yet deleted, in the process (for tests).
  static unsigned Alive();

 private:
  void* m_handle = nullptr;
  clThreadSync m_lock;
  cl2List m_connections;
  RtpSessionCallback m_callback;
};

class ROVIDO_API clRtpConn : public cl2List, public clRtpTspIdObject {
 public:
  explicit clRtpConn(RtpConnCallback callback);
  ~clRtpConn() override;
  clRtpConn(const clRtpConn&) = delete;
  clRtpConn& operator=(const clRtpConn&) = delete;

  void* Handle() const { return m_handle; }
  void SetHandle(void* handle) { m_handle = handle; }
  clThreadSync& Lock() { return m_lock; }
  clRtpSession* Session() const { return m_session; }
  void SetSession(clRtpSession* session) { m_session = session; }
  RtpConnCallback Callback() const { return m_callback; }
  // The stream takes the connection's and session's handles and callbacks
  // and is linked at the front of the stream list.
  void AttachStream(clRtpStream* stream);
  // Unlinks a stream (its close).
  void DetachStream(clRtpStream* stream);
  void SetTspIdTree(uint32_t id);
  // The handle of the first stream of exactly that direction, or null.
  void* StreamHandleOfDirection(int direction);

  // Unregisters, closes the streams and schedules the deletion (500 ms).
  bool Close();
  // Connections not yet deleted, in the process (for tests).
  static unsigned Alive();

 private:
  void* m_handle = nullptr;
  clThreadSync m_lock;
  cl2List m_streams;
  clRtpSession* m_session = nullptr;
  RtpConnCallback m_callback;
};

}  // namespace RTP
