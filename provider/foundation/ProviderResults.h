#pragma once
// The provider's own results, defined once. Beside TAPI's LINEERR_ and
// PHONEERR_ values and the CTI server's codes (0x8CCC0001 upwards) there are
// two spaces: the internal codes that the session and the provider pass
// among themselves (0xA0000001 upwards), and the device-specific results
// that complete TAPI requests (0xC0000001 upwards).
#include "platform/base/Types.h"

// ---- internal codes ---------------------------------------------------------
inline constexpr DWORD kResultLinkLost = 0xA0000001;  // request aborted by a lost connection
inline constexpr DWORD kResultOutOfMemory = 0xA0000002;  // creation failed or out of memory
inline constexpr DWORD kResultNoLink = 0xA0000003;
inline constexpr DWORD kResultLengthMismatch = 0xA0000005;  // a message whose length disagrees with its header
inline constexpr DWORD kResultServerFailed = 0xA0000006;    // the server failed: the provider must reconnect
inline constexpr DWORD kResultSendFailed = 0xA0000007;      // send or connect failed
inline constexpr DWORD kResultUpdateRequired = 0xA0000008;  // automatic update required
inline constexpr DWORD kResultCertFetchFailed = 0xA0000009;
inline constexpr DWORD kResultCertFetchError = 0xA000000A;
inline constexpr DWORD kResultTlsSetupFailed = 0xA000000D;
inline constexpr DWORD kResultNoTlsContext = 0xA000000E;

// ---- device-specific results ------------------------------------------------
// 0xC0000001 to 0xC0000008 and 0xC000000A to 0xC000000E carry a server's
// refusal through to the application (the CTI error mapping).
inline constexpr LONG kDevSpecificResult01 = static_cast<LONG>(0xC0000001);
inline constexpr LONG kDevSpecificResult02 = static_cast<LONG>(0xC0000002);
inline constexpr LONG kDevSpecificResult03 = static_cast<LONG>(0xC0000003);
inline constexpr LONG kDevSpecificResult04 = static_cast<LONG>(0xC0000004);
inline constexpr LONG kDevSpecificResult05 = static_cast<LONG>(0xC0000005);
inline constexpr LONG kDevSpecificResult06 = static_cast<LONG>(0xC0000006);
inline constexpr LONG kDevSpecificResult07 = static_cast<LONG>(0xC0000007);
inline constexpr LONG kResultAlreadyRecording = static_cast<LONG>(0xC0000008);
inline constexpr LONG kResultAlreadyInState = static_cast<LONG>(0xC0000009);  // nothing would change
inline constexpr LONG kDevSpecificResult0A = static_cast<LONG>(0xC000000A);
inline constexpr LONG kDevSpecificResult0B = static_cast<LONG>(0xC000000B);
inline constexpr LONG kDevSpecificResult0C = static_cast<LONG>(0xC000000C);
inline constexpr LONG kDevSpecificResult0D = static_cast<LONG>(0xC000000D);
inline constexpr LONG kDevSpecificResult0E = static_cast<LONG>(0xC000000E);
// A TAPI device id of a line made inactive by the memory optimisation.
inline constexpr LONG kResultInactiveLine = static_cast<LONG>(0xC000000F);
// The server refused the port support the application asked for.
inline constexpr LONG kResultPortSupportMismatch = static_cast<LONG>(0xC0000010);
// The server does not allow SRTP for the call.
inline constexpr LONG kResultSrtpNotAllowed = static_cast<LONG>(0xC0000011);
