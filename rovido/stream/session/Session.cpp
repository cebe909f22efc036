/*
 * Builds, searches and closes the tree of sessions, connections and streams. Connections join a
 * session before streams are attached, because a stream is given the session's handle and callback
 * at that moment. Handle searches go down the tree, each level under its own lock. Close goes the
 * same way, and a null handle marks an object as closed. A timer record then deletes it under the
 * library lock.
 */
#include "rovido/stream/session/Session.h"

#include <sched.h>

#include <atomic>
#include <mutex>

#include "platform/threadpool/ThreadPool.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/perf/RtpPerf.h"
#include "rovido/stream/Stream.h"
#include "rovido/timers/HighResTimer.h"

namespace RTP {
namespace {

using Guard = std::lock_guard<clThreadSync>;

// Deletes its owner once, from a timer record on a pool thread, then itself.
template <class Owner>
struct DeferredDelete : Internal::_clTimerCallback {
  DeferredDelete(Owner* o, int ms) : _clTimerCallback(ms, &Run, false), owner(o) { Elapsed(ms); }
  static void Run(Internal::_clTimerCallback* record) {
    auto* self = static_cast<DeferredDelete*>(record);
    {
      Guard guard(RtpGlobalLock());
      // Close schedules while it holds the library lock, so a record that comes due early waits
      // here until that Close is done.
      delete self->owner;
    }
    delete self;
  }
  Owner* owner;
};

// Schedules owner's deletion after ms. Without a running timer the object is
// deleted at once: it is unregistered and unlinked, and nothing on a pool
// thread reaches a session or a connection except through its handle.
template <class Owner>
void ScheduleDelete(Owner* owner, int ms) {
  auto* record = new DeferredDelete<Owner>(owner, ms);
  // Zero means the timer took the record, which now deletes both the owner and itself, so neither
  // pointer may be used afterwards.
  if (RtpTimerAddCallback(record) == 0) return;
  record->owner = nullptr;
  delete record;
  delete owner;
}

std::atomic<unsigned> gSessionsAlive{0};
std::atomic<unsigned> gConnsAlive{0};

}  // namespace

unsigned clRtpSession::Alive() { return gSessionsAlive; }
unsigned clRtpConn::Alive() { return gConnsAlive; }

clRtpSession::clRtpSession(RtpSessionCallback callback)
    : clRtpTspIdObject(RTP_HANDLE_SESSION), m_callback(callback) {
  RtpPerfAddSessions(1);
  ++gSessionsAlive;
  RtpSessionListAdd(this);
}

clRtpSession::~clRtpSession() {
  RtpPerfAddSessions(-1);
  --gSessionsAlive;
  m_connections.Clean(false);
}

void clRtpSession::AddConnection(clRtpConn* conn) {
  Guard guard(m_lock);
  conn->SetSession(this);
  m_connections.SetFirst(conn);
}

void clRtpSession::SetTspIdTree(uint32_t id) {
  TspId(id);
  for (auto* c = static_cast<clRtpConn*>(m_connections.GetAfter()); c != nullptr;
       c = static_cast<clRtpConn*>(c->GetAfter()))
    c->SetTspIdTree(id);
}

// New connections are linked at the front: after adding A and then B, this returns B's handle.
void* clRtpSession::FirstConnectionHandle() {
  Guard guard(m_lock);
  auto* c = static_cast<clRtpConn*>(m_connections.GetAfter());
  return c != nullptr ? c->Handle() : nullptr;
}

void* clRtpSession::StreamHandleOfDirection(int direction) {
  Guard guard(m_lock);
  for (auto* c = static_cast<clRtpConn*>(m_connections.GetAfter()); c != nullptr;
       c = static_cast<clRtpConn*>(c->GetAfter()))
    if (void* found = c->StreamHandleOfDirection(direction)) return found;
  return nullptr;
}

bool clRtpSession::Close() {
  Guard library(RtpGlobalLock());
  {
    Guard guard(m_lock);
    // A second Close stops here, so the deletion is scheduled only once.
    if (m_handle == nullptr) return false;
    Remove();  // out of the process session list
    RtpHandleRemove(m_handle);
    m_handle = nullptr;
    while (auto* conn = static_cast<clRtpConn*>(m_connections.GetFirst(true))) {
      // This takes the library lock again on the same thread, so that lock must allow re-entry.
      // Without a timer conn is deleted inside the call and must not be used after it.
      conn->Close();
      sched_yield();
    }
  }
  ScheduleDelete(this, 1000);  // may delete at once: the own lock is let go first
  return true;
}

clRtpConn::clRtpConn(RtpConnCallback callback) : clRtpTspIdObject(RTP_HANDLE_CONNECTION), m_callback(callback) {
  RtpPerfAddConnections(1);
  ++gConnsAlive;
}

clRtpConn::~clRtpConn() {
  RtpPerfAddConnections(-1);
  --gConnsAlive;
  m_streams.Clean(false);
}

void clRtpConn::AttachStream(clRtpStream* stream) {
  Guard guard(m_lock);
  // A stream attached before AddConnection gets null for both session values, and AddConnection
  // does not pass them on later.
  clRtpSession* session = m_session;
  stream->Attach(this, m_handle, m_callback, session != nullptr ? session->Handle() : nullptr,
                 session != nullptr ? session->Callback() : nullptr);
  m_streams.SetFirst(stream);
}

void clRtpConn::DetachStream(clRtpStream* stream) {
  Guard guard(m_lock);
  stream->Remove();
}

void clRtpConn::SetTspIdTree(uint32_t id) {
  TspId(id);
  for (auto* s = static_cast<clRtpStream*>(m_streams.GetAfter()); s != nullptr;
       s = static_cast<clRtpStream*>(s->GetAfter()))
    s->TspId(id);
}

void* clRtpConn::StreamHandleOfDirection(int direction) {
  Guard guard(m_lock);
  for (auto* s = static_cast<clRtpStream*>(m_streams.GetAfter()); s != nullptr;
       s = static_cast<clRtpStream*>(s->GetAfter()))
    if (s->Direction() == direction && s->Handle() != nullptr) return s->Handle();
  return nullptr;
}

bool clRtpConn::Close() {
  Guard library(RtpGlobalLock());
  {
    Guard guard(m_lock);
    if (m_handle == nullptr) return false;
    Remove();  // out of the session's list
    RtpHandleRemove(m_handle);
    m_handle = nullptr;
    while (auto* stream = static_cast<clRtpStream*>(m_streams.GetFirst(false))) {
      stream->Close();  // unlinks itself
      // A stream left at the front would come back from GetFirst without end, so it is unlinked
      // here.
      if (m_streams.GetFirst(false) == stream) stream->Remove();
      sched_yield();
    }
  }
  // Called after m_lock is released, because a deletion at once destroys that lock. The session
  // waits 1000 ms, so its connections come due before the session they still point to.
  ScheduleDelete(this, 500);
  return true;
}

}  // namespace RTP
