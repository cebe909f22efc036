#include "rovido/engine/Engine.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/base/Tick.h"
#include "platform/threadpool/ThreadPool.h"
#include "rovido/base/LibraryState.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/EngineParts.h"
#include "rovido/engine/LocalAddrTable.h"
#include "rovido/qos/RtpQos.h"
#include "rovido/shared/PortPool.h"
#include "rovido/timers/HighResTimer.h"

namespace {

// Serialises whole opens and closes: a close lets the library lock go while
// it waits for deferred deletions, and no open may slip in meanwhile.
std::recursive_mutex gOpenClose;
// The session list's head; sessions link in behind it, newest first.
cl2List gSessions;
std::atomic<bool> gSrtpReady{false};

void InitSrtpOnce() {
  if (gSrtpReady) return;
  const int status = EngineSrtpInit();
  if (status != 0) {
    clerror("SRTP_INIT FAILED - error = %d", status);
    return;
  }
  cltrace(RTP_TRACE_INFO, "SRTP_INIT PASSED");
  gSrtpReady = true;
}

void TraceOpened() {
  if (!RtpTraceWanted(RTP_TRACE_ALWAYS) || RtpLocalAddrCount() == 0) return;
  std::string addresses;
  for (int i = 0; i < RtpLocalAddrCount(); ++i) {
    sRTPAddrInfo entry{};
    char text[128] = "";
    if (RtpLocalAddrAt(i, &entry) && RtpAddrToString(&entry, false, text, sizeof text) != nullptr) {
      addresses += '\n';
      addresses += text;
    }
  }
  const unsigned count = RtpPortsCount();
  const unsigned first = RtpPoolFirstPort();
  const unsigned lastIndex = count != 0 ? count - 1 : 0;
  cltrace(RTP_TRACE_ALWAYS, "RTP Library init (OK):\nports: %d\nport[00000]=%05d\nport[%05d]=%05d\naddresses:%s",
          count, first, lastIndex, first + 2 * lastIndex, addresses.c_str());
}

bool Open(unsigned short firstPort, unsigned short portCount, const sRTPAddrInfo* record, int family) {
  std::lock_guard<std::recursive_mutex> serial(gOpenClose);
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  if (RtpPortPoolIsOpen()) {
    int pending = 0;
    RtpErrorGetInto(&pending);
    return pending == 0;
  }
  RtpErrorSet(0);  // the socket layer needs no start-up here
  RtpLocalAddrTableClear();
  RTP::Internal::RtpTimersSetDefaultResolution();
  EngineCodecsLoad();
  if (RtpLocalAddrTableBuild(record, family) == 0) {
    clerror("RTP Library init (FAILED): no addresses available.");
    EngineCodecsUnload();
    RtpErrorSet(RTP_ERR_NO_ADDRESS);
    return false;
  }
  if (!RtpPortPoolOpen(firstPort, portCount)) {
    int error = 0;
    RtpErrorGetInto(&error);
    EngineCodecsUnload();
    RtpLocalAddrTableClear();
    RtpErrorSet(error != 0 ? error : RTP_ERR_NOT_OPEN);
    return false;
  }
  RovIdoLibrarySetOpen(true);
  TraceOpened();
  EnginePerfStart();
  _RtpQosOpen();
  InitSrtpOnce();
  return true;
}

}  // namespace

bool RtpEngineOpen(unsigned short firstPort, unsigned short portCount, const sRTPAddrInfo* record) {
  return Open(firstPort, portCount, record, 0);
}

bool RtpEngineOpenByFamily(unsigned short firstPort, unsigned short portCount, int family) {
  return Open(firstPort, portCount, nullptr, family);
}

bool RtpEngineIsOpen() {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  return RtpPortPoolIsOpen();
}

bool RtpEngineSrtpReady() { return gSrtpReady; }

void RtpSessionListAdd(clRtpEngineSession* session) {
  if (session == nullptr) return;
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  gSessions.SetFirst(session);
}

bool RtpEngineClose() {
  std::lock_guard<std::recursive_mutex> serial(gOpenClose);
  std::unique_lock<clThreadSync> guard(RtpGlobalLock());
  if (!RtpPortPoolIsOpen()) {
    RtpErrorSet(RTP_ERR_NOT_OPEN);
    return false;
  }
  RovIdoLibrarySetOpen(false);  // new objects are refused from here on
  while (auto* session = static_cast<clRtpEngineSession*>(gSessions.GetFirst(true))) {
    session->CloseFromEngine();
    sched_yield();
  }
  // The closed objects' deferred deletions run now, once the timers have
  // stopped, instead of after a fixed wait that they could outlast (and
  // never run at all once the timers stopped). They and the pool's items
  // take the library lock: all of this runs without it.
  guard.unlock();
  RtpTimersStop();
  RtpTimersRunPending();
  halvo::ProcessThreadPool().Drain();
  guard.lock();
  RtpHandleClearAll();
  EngineCodecsUnload();
  RtpPortPoolClose();
  EnginePerfStop();
  _RtpQosClose();
  RtpLocalAddrTableClear();
  return true;
}
