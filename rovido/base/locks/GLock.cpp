#include "rovido/base/locks/GLock.h"

#include "rovido/base/locks/Mutex.h"

clMutex& RtpGLockMutex() {
  // Made on first use and never destroyed, so threads still running at exit can use it.
  static clMutex* mutex = new clMutex();
  return *mutex;
}

int gLock() {
  int depth = RtpGLockMutex().Lock();
  return depth > 0 ? depth - 1 : 0;
}

int gTryToLock(int ms) { return RtpGLockMutex().TryToLock(ms < 0 ? 0u : static_cast<unsigned>(ms)); }

int gUnlock(int depth) {
  clMutex& mutex = RtpGLockMutex();
  int now = mutex.Unlock();
  // A negative depth would release for ever: it is taken as 0 (release once).
  while (depth > 0 && now > depth) {
    int next = mutex.Unlock();
    if (next == now) break;
    now = next;
  }
  return depth;
}

int gRelease() { return RtpGLockMutex().GetCount(); }

int gRestore(int depth) { return depth; }
