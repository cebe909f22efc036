#include "provider/cti/session/port/ICtiCompletion.h"

#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/requests/RequestMap.h"

const char* CtiAbandonReasonText(CtiAbandonReason reason) {
  switch (reason) {
    case CtiAbandonReason::LinkLost:
      return "the link to the CTI server went down";
    case CtiAbandonReason::NumberReused:
      return "its sequence number was reused";
    case CtiAbandonReason::Stopped:
      return "the session stopped";
  }
  return "unknown";
}

DWORD CtiAbandonResult(CtiAbandonReason reason) {
  switch (reason) {
    case CtiAbandonReason::LinkLost:
      return kResultLinkLost;
    case CtiAbandonReason::NumberReused:
      return kResultNumberReused;
    case CtiAbandonReason::Stopped:
      return kResultRefused;
  }
  return kResultRefused;
}
