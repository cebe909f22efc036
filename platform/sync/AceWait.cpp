#include "platform/sync/AceWait.h"

#include <cerrno>

namespace halvo {

ACE_Time_Value AceTimeFromMs(int64_t milliseconds) {
  ACE_Time_Value value;
  value.msec(static_cast<long>(milliseconds));
  return value;
}

DWORD AceWait(ACE_Event_Base& event, int64_t milliseconds) {
  int rc;
  if (milliseconds < 0 || milliseconds == static_cast<int64_t>(INFINITE)) {
    rc = event.wait();
  } else {
    ACE_Time_Value relative = AceTimeFromMs(milliseconds);
    rc = event.wait(&relative, 0);
  }
  if (rc == 0) return WAIT_OBJECT_0;
  return errno == ETIME || errno == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
}

}  // namespace halvo
