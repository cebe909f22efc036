#include "provider/cti/session/requests/PendingRecords.h"

#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "provider/trace/OVQScope.h"

namespace {
// A response on a fast link comes back within tens of microseconds; watching
// for it that long costs less than putting the thread to sleep and waking it.
constexpr unsigned kSyncSpinMicroseconds = 100;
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
  DWORD r = halvo::sync::WaitForSingleObjectSpinning(m_Event, milliseconds, kSyncSpinMicroseconds);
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
