#pragma once
// The process-wide map from the handles callers hold to the library's
// objects. Its lock is the global library lock.
#include "rovido/base/Export.h"
#include "rovido/base/locks/ThreadSync.h"

// Kinds of object named by a handle.
enum : int { RTP_HANDLE_SESSION = 2, RTP_HANDLE_CONNECTION = 3, RTP_HANDLE_STREAM = 4 };

// What every object reachable by a handle carries: its kind.
class ROVIDO_API clRtpHandleObject {
 public:
  explicit clRtpHandleObject(int kind) : kind_(kind) {}
  virtual ~clRtpHandleObject() = default;
  int GetHandleKind() const { return kind_; }

 private:
  int kind_;
};

// The global library lock (re-entrant).
ROVIDO_API clThreadSync& RtpGlobalLock();

// A new handle value: never 0, never one in use.
ROVIDO_API void* RtpHandleNew();
// Registers object under handle while the library is open; the handle, or null.
ROVIDO_API void* RtpHandleRegister(void* handle, clRtpHandleObject* object);
// The object of handle; null when the library is closed or the handle unknown.
ROVIDO_API clRtpHandleObject* RtpHandleGet(void* handle);
// Removes handle (also after the library closed); its object, or null.
ROVIDO_API clRtpHandleObject* RtpHandleRemove(void* handle);
// Forgets every handle (the library's close, under the global library lock).
ROVIDO_API void RtpHandleClearAll();
// Frees the table and the global lock: the last step of the library's unload.
void RtpHandleTableRelease();
// The object of handle when it is of kind; otherwise null with the kind's
// error (16200 session, 16201 connection, 16202 stream) or error as given.
ROVIDO_API clRtpHandleObject* RtpHandleCheck(void* handle, int kind, int error = 0);
