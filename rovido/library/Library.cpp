// The media library as one shared object: its parts are linked in whole.
// What follows is its unload hook: no thread of the library may run its
// code once the object is unmapped.
#include "platform/threadpool/ThreadPool.h"
#include "rovido/timers/HighResTimer.h"

namespace {

__attribute__((destructor)) void RovIdoUnload() {
  RtpTimersStop();                  // nothing to do after a proper close
  halvo::ShutdownProcessThreadPool();  // runs what is queued, joins the threads
}

}  // namespace
