#pragma once
// The CTI session's results, in one place: 0, the CTI server's codes (from
// 0x8CCC0001, named by CtiErrorToString), the wire layer's (JyrResult.h) and
// the session's own below. CtiResultName names a code of any of the three.
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/cti/wire/JyrResult.h"
#include "provider/foundation/ProviderResults.h"

// The failure made for a message too large for the receive buffer.
inline constexpr DWORD kResultMessageTooLarge = 0x1000;
// A secure connect that reached no server (the link's socket error).
inline constexpr DWORD kResultSecureConnectFailed = 2;
// No request map, or the session is shutting down.
inline constexpr DWORD kResultRefused = 0xFFFFFFFF;
// A synchronous wait that ran out; every synchronous request builder turns
// it into CTIERR_TIMEOUT.
inline constexpr int16_t kSyncWaitTimedOut = 10001;

// What ctiConnect came to.
enum CtiConnectResult : int {
  kCtiConnectNoClient = 0,
  kCtiConnected = 1,
  kCtiConnectRetrying = 3,  // not connected; the connector retries
};

// The name of one of the session's own codes ("kResultLinkLost"), or nullptr.
const char* CtiSessionResultName(DWORD code);
// The name of any result the session hands out: its own, the wire layer's,
// or the CTI server's ("Unknown value" when none has it; "0" for success).
const char* CtiResultName(DWORD code);
