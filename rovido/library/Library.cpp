// The media library as one shared object: its parts are linked in whole.
// What follows is its unload hook: no thread of the library may run its
// code once the object is unmapped, and nothing it made for the process may
// stay on the heap (an unmapped library's objects can no longer be reached,
// so a host that loads and unloads it would leak them each time).
#include "platform/registry/Registry.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Waitable.h"
#include "platform/threadpool/ThreadPool.h"
#include "platform/timers/TestClock.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/base/trace/EventReport.h"
#include "rovido/codec/CodecManager.h"
#include "rovido/perf/RtpPerf.h"
#include "rovido/shared/PortPool.h"
#include "rovido/shared/TspIds.h"
#include "rovido/srtp/kernel/CryptoKernel.h"
#include "rovido/timers/HighResTimer.h"

namespace {

__attribute__((destructor)) void RovIdoUnload() {
  RtpTimersStop();                  // nothing to do after a proper close
  halvo::ShutdownProcessThreadPool();  // runs what is queued, joins the threads
  // From here on no thread of the library runs: its process-wide objects go.
  RtpTimersRelease();
  crypto_kernel_shutdown();
  RtpCodecsRelease();
  RtpPerfRelease();
  RtpPortPoolRelease();
  TspIdRecordMutexRelease();
  ReportEventSourceRelease();
  RtpHandleTableRelease();  // the global library lock: the others took it
  // The library's own copy of the platform layer.
  halvo::ReleaseProcessThreadPool();
  halvo::ReleaseRegistryConnections();
  halvo::sync::ReleaseHandleTable();
  halvo::sync::ReleaseWaitLock();
  halvo::timers::ReleaseTimersForUnload();
}

}  // namespace
