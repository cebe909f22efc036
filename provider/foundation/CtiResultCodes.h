#pragma once
// The CTI server's result codes the provider acts on or traces, named once.
// Requests, rules and error maps test a code by these names; CtiErrorToString
// turns a code back into its name for traces.
#include "platform/base/Types.h"

inline constexpr DWORD CTIERR_TIMEOUT = 0x8CCC0001;
inline constexpr DWORD CTIERR_MEDIA_ALREADY_TERMINATED = 0x8CCC0003;
inline constexpr DWORD CTIERR_ILLEGAL_HANDLE = 0x8CCC0004;
inline constexpr DWORD CTIERR_UNDEFINED_LINE = 0x8CCC0005;
inline constexpr DWORD CTIERR_ILLEGAL_CALLINGPARTY = 0x8CCC0006;
inline constexpr DWORD CTIERR_CALL_AREADY_EXISTS = 0x8CCC0007;
inline constexpr DWORD CTIERR_LINECONTROL_FAILURE = 0x8CCC0008;
inline constexpr DWORD CTIERR_ILLEGAL_CALLSTATE = 0x8CCC0009;
inline constexpr DWORD CTIERR_CALLHANDLE_NOTINCOMINGCALL = 0x8CCC000A;
inline constexpr DWORD CTIERR_TRANSFERFAILED_DESTINATION_BUSY = 0x8CCC000D;
inline constexpr DWORD CTIERR_TRANSFERFAILED_EXTERNALRESTRICTION = 0x8CCC000E;
inline constexpr DWORD CTIERR_HOLDFAILED = 0x8CCC000F;
inline constexpr DWORD CTIERR_RETRIEVEFAILED = 0x8CCC0011;
inline constexpr DWORD CTIERR_DB_NO_MORE_DEVICES = 0x8CCC0012;
inline constexpr DWORD CTIERR_DB_ILLEGAL_DEVICE_TYPE = 0x8CCC0014;
inline constexpr DWORD CTIERR_DB_ERROR = 0x8CCC0015;
inline constexpr DWORD CTIERR_CANNOT_TERMINATE_MEDIA_ON_PHONE = 0x8CCC0016;
inline constexpr DWORD CTIERR_UNKNOWN_GLOBAL_CALL_HANDLE = 0x8CCC0019;
inline constexpr DWORD CTIERR_DEVICE_NOT_OPEN = 0x8CCC001A;
inline constexpr DWORD CTIERR_ASSOCIATED_LINE_NOT_OPEN = 0x8CCC001B;
inline constexpr DWORD CTIERR_REDIRECT_CALLINFO_ERR = 0x8CCC0030;
inline constexpr DWORD CTIERR_REDIRECT_ERR = 0x8CCC0031;
inline constexpr DWORD CTIERR_MAX_NUMBER_OF_CTI_CONNECTIONS_REACHED = 0x8CCC0047;
inline constexpr DWORD CTIERR_INCOMPATIBLE_PROTOCOL_VERSION = 0x8CCC0050;
inline constexpr DWORD CTIERR_DIRECTORY_LOGIN_NOT_ALLOWED = 0x8CCC005F;
inline constexpr DWORD CTIERR_INVALID_PARK_TYPE = 0x8CCC0080;
inline constexpr DWORD CTIERR_INVALID_DTMFDIGITS = 0x8CCC0097;
inline constexpr DWORD CTIERR_INCORRECT_MEDIA_CAPABILITY = 0x8CCC0098;
inline constexpr DWORD CTIERR_MEDIA_ALREADY_TERMINATED_NONE = 0x8CCC00A2;
inline constexpr DWORD CTIERR_MEDIA_ALREADY_TERMINATED_STATIC = 0x8CCC00A3;
inline constexpr DWORD CTIERR_MEDIA_ALREADY_TERMINATED_DYNAMIC = 0x8CCC00A4;
inline constexpr DWORD CTIERR_OWNER_NOT_ALIVE = 0x8CCC00A5;
inline constexpr DWORD CTIERR_CRYPTO_CAPABILITY_MISMATCH = 0x8CCC00D4;

// Codes without a name in the trace table, named by what the provider does
// with them.
inline constexpr DWORD CTIERR_DEVICE_REGISTRATION_FAILED_NOT_SUPPORTED_MEDIATYPE = 0x8CCC00DE;
inline constexpr DWORD kCtiErrorDeviceAlreadyOpen = 0x8CCC0013;         // the handle is recovered
inline constexpr DWORD kCtiErrorDeviceAlreadyRegistered = 0x8CCC00A0;   // the handle is recovered
inline constexpr DWORD kCtiErrorLineAlreadyOpen = 0x8CCC0114;           // the handle is recovered
inline constexpr DWORD kCtiErrorDirectoryLoginFailed = 0x8CCC0060;
inline constexpr DWORD kCtiErrorRequestCancelled = 0x8CCC0069;
inline constexpr DWORD kCtiErrorPortSupportMismatch1 = 0x8CCC0116;
inline constexpr DWORD kCtiErrorPortSupportMismatch2 = 0x8CCC0117;
inline constexpr DWORD kCtiErrorDndUnavailable = 0x8CCC0099;
inline constexpr DWORD kCtiErrorSrtpNotAllowed = 0x8CCC011B;
