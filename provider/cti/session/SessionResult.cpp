#include "provider/cti/session/SessionResult.h"

const char* CtiSessionResultName(DWORD code) {
  switch (code) {
    case kResultLinkLost: return "kResultLinkLost";
    case kResultOutOfMemory: return "kResultOutOfMemory";
    case kResultNoLink: return "kResultNoLink";
    case kResultLengthMismatch: return "kResultLengthMismatch";
    case kResultSendFailed: return "kResultSendFailed";
    case kResultUpdateRequired: return "kResultUpdateRequired";
    case kResultCertFetchFailed: return "kResultCertFetchFailed";
    case kResultCertFetchError: return "kResultCertFetchError";
    case kResultTlsSetupFailed: return "kResultTlsSetupFailed";
    case kResultNoTlsContext: return "kResultNoTlsContext";
    case kResultMessageTooLarge: return "kResultMessageTooLarge";
    case kResultSecureConnectFailed: return "kResultSecureConnectFailed";
    case kResultRefused: return "kResultRefused";
    case DWORD(kSyncWaitTimedOut): return "kSyncWaitTimedOut";
    default: return nullptr;
  }
}

const char* CtiResultName(DWORD code) {
  if (code == 0) return "0";
  if (const char* name = CtiSessionResultName(code)) return name;
  if (const char* name = jyrResultName(code)) return name;
  return CtiErrorToString(code);
}
