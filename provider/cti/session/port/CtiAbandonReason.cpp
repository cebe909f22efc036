#include "provider/cti/session/port/ICtiCompletion.h"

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
