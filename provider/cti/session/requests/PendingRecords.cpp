#include "provider/cti/session/requests/PendingRecords.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "provider/trace/OVQScope.h"

namespace {

// A response on a fast link comes back within tens of microseconds; watching
// for it that long costs less than putting the thread to sleep and waking
// it, but only while the responder gets a processor meanwhile. On a loaded
// machine the spin steals the time the answer needs. So the spin adapts:
// a wait answered within its spin keeps the spin; one that had to sleep
// anyway halves it, down to none; without a spin, every 64th wait tries a
// short one again.
constexpr unsigned kSyncSpinMaxMicroseconds = 100;
constexpr unsigned kSyncSpinRetryMicroseconds = 25;
constexpr unsigned kSyncSpinRetryEvery = 64;
std::atomic<unsigned> g_SpinMicroseconds{kSyncSpinMaxMicroseconds};
std::atomic<unsigned> g_WaitsWithoutSpin{0};

unsigned SpinForThisWait() {
  unsigned spin = g_SpinMicroseconds.load(std::memory_order_relaxed);
  if (spin != 0) return spin;
  return g_WaitsWithoutSpin.fetch_add(1, std::memory_order_relaxed) % kSyncSpinRetryEvery == 0
             ? kSyncSpinRetryMicroseconds
             : 0;
}

void LearnFromWait(unsigned spin, bool answeredWithinSpin) {
  if (spin == 0) return;
  g_SpinMicroseconds.store(answeredWithinSpin ? std::max(spin, kSyncSpinRetryMicroseconds) : spin / 2,
                           std::memory_order_relaxed);
}

}  // namespace

CSynchResponseObject::CSynchResponseObject(DWORD sequenceNumber, DWORD requestMessageNumber)
    : CResponseObject(kPendingSynchronous, sequenceNumber, requestMessageNumber),
      m_Event(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

CSynchResponseObject::~CSynchResponseObject() {
  if (m_Event) CloseHandle(m_Event);
}

int16_t CSynchResponseObject::wait(DWORD milliseconds) {
  OVQScope scope("CSynchResponseObject::wait()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Waiting to receive synchronous response or timeout %d", int(milliseconds));
  const unsigned spin = SpinForThisWait();
  const auto start = std::chrono::steady_clock::now();
  DWORD r = halvo::sync::WaitForSingleObjectSpinning(m_Event, milliseconds, spin);
  if (spin != 0) {
    LearnFromWait(spin, r == WAIT_OBJECT_0 && std::chrono::steady_clock::now() - start <=
                                                   std::chrono::microseconds(spin));
  }
  if (r == WAIT_OBJECT_0) return 0;
  if (r == WAIT_TIMEOUT) {
    scope.Trace(halvo::trace::kLevelDetailed, "Response timed out. Sequence number %d", int(getSequenceNumber()));
    return kSyncWaitTimedOut;
  }
  scope.Error("Unknown error - %d while waiting for Response. Sequence number %d", int(r), int(getSequenceNumber()));
  return -1;
}

int CSynchResponseObject::notify() {
  SetEvent(m_Event);
  return 0;
}

int CSynchResponseObject::notify(halvo::sync::WakeBatch& wakes) {
  halvo::sync::SetEventWakingLater(m_Event, wakes);
  return 0;
}
