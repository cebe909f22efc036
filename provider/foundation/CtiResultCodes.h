/*
 * Gives names to 32-bit result codes that share the high word 0x8CCC and differ in the low word,
 * from 0x0001 up to 0x011B. Nothing here runs: the names are compile-time constants, so they can
 * stand as case labels, and being inline they can be included by several sources without clashing
 * definitions. No value occurs twice, so one switch may list them all; a second name for an
 * existing value would stop such a switch from compiling. The groups follow what a code means to
 * the provider, not its number, so neighbouring values often belong to different groups.
 */
#pragma once
// The CTI server's result codes the provider acts on or traces, named once.
// Requests, rules and error maps test a code by these names; CtiErrorToString
// turns a code back into its name for traces.
#include "platform/base/Types.h"

// The top bit is set, so the literal is unsigned. Held in a signed 32-bit result the same bits
// read as -1932787711, so a test such as "greater than 0" gives different answers for the two
// types; compare as DWORD.
inline constexpr DWORD CTIERR_TIMEOUT = 0x8CCC0001;
// Media that has already ended has four codes: this one and the three at 0x00A2 to 0x00A4. A test
// for this value alone does not match the other three.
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
// Directly beside two codes of other groups: 0x005E is kCtiErrorOpenTemporary3 and 0x0060 is
// kCtiErrorDirectoryLoginFailed. A refused login and a failed one are therefore separate values
// and need separate tests.
inline constexpr DWORD CTIERR_DIRECTORY_LOGIN_NOT_ALLOWED = 0x8CCC005F;
inline constexpr DWORD CTIERR_INVALID_PARK_TYPE = 0x8CCC0080;
inline constexpr DWORD CTIERR_INVALID_DTMFDIGITS = 0x8CCC0097;
inline constexpr DWORD CTIERR_INCORRECT_MEDIA_CAPABILITY = 0x8CCC0098;
// The run 0x00A2 to 0x00A4 is bounded closely: 0x00A5 is CTIERR_OWNER_NOT_ALIVE and 0x00A0 is
// kCtiErrorDeviceAlreadyRegistered, so a range test must not be widened at either end.
inline constexpr DWORD CTIERR_MEDIA_ALREADY_TERMINATED_NONE = 0x8CCC00A2;
inline constexpr DWORD CTIERR_MEDIA_ALREADY_TERMINATED_STATIC = 0x8CCC00A3;
inline constexpr DWORD CTIERR_MEDIA_ALREADY_TERMINATED_DYNAMIC = 0x8CCC00A4;
inline constexpr DWORD CTIERR_OWNER_NOT_ALIVE = 0x8CCC00A5;
inline constexpr DWORD CTIERR_CRYPTO_CAPABILITY_MISMATCH = 0x8CCC00D4;

// Codes without a name in the trace table, named by what the provider does
// with them.
inline constexpr DWORD CTIERR_DEVICE_REGISTRATION_FAILED_NOT_SUPPORTED_MEDIATYPE = 0x8CCC00DE;
// Sits between CTIERR_DB_NO_MORE_DEVICES (0x0012) and CTIERR_DB_ILLEGAL_DEVICE_TYPE (0x0014), so
// the database codes cannot be tested as one range without taking this one in.
inline constexpr DWORD kCtiErrorDeviceAlreadyOpen = 0x8CCC0013;         // the handle is recovered
inline constexpr DWORD kCtiErrorDeviceAlreadyRegistered = 0x8CCC00A0;   // the handle is recovered
inline constexpr DWORD kCtiErrorLineAlreadyOpen = 0x8CCC0114;           // the handle is recovered
inline constexpr DWORD kCtiErrorDirectoryLoginFailed = 0x8CCC0060;
inline constexpr DWORD kCtiErrorRequestCancelled = 0x8CCC0069;
// Two codes share this meaning; code that handles the mismatch has to test both, as the digit in
// the name only tells them apart.
inline constexpr DWORD kCtiErrorPortSupportMismatch1 = 0x8CCC0116;
inline constexpr DWORD kCtiErrorPortSupportMismatch2 = 0x8CCC0117;
inline constexpr DWORD kCtiErrorDndUnavailable = 0x8CCC0099;
inline constexpr DWORD kCtiErrorSrtpNotAllowed = 0x8CCC011B;
// Provider-open results, named by the failure the provider records for them
// (the duplicate certificate is named by the open-completed event).
inline constexpr DWORD kCtiErrorOpenTemporary1 = 0x8CCC0075;  // tried again later
inline constexpr DWORD kCtiErrorOpenTemporary2 = 0x8CCC0063;
inline constexpr DWORD kCtiErrorOpenTemporary3 = 0x8CCC005E;
inline constexpr DWORD kCtiErrorOpenUnrecognizedPdu1 = 0x8CCC0051;
inline constexpr DWORD kCtiErrorOpenUnrecognizedPdu2 = 0x8CCC0052;
// There is no constant numbered 1 in this family; the other protocol version code is
// CTIERR_INCOMPATIBLE_PROTOCOL_VERSION, 0x0050. The two values between them, 0x0051 and 0x0052,
// are the unrecognized PDU codes.
inline constexpr DWORD kCtiErrorOpenIncompatibleProtocol2 = 0x8CCC0055;
inline constexpr DWORD kCtiErrorOpenInvalidCertificate = 0x8CCC00D8;
inline constexpr DWORD kCtiErrorOpenInvalidPort = 0x8CCC00D1;
inline constexpr DWORD kCtiErrorOpenUserNotAllowedSecure = 0x8CCC00D0;
inline constexpr DWORD kCtiErrorOpenCertificateCompromised = 0x8CCC00D9;

// Refusals the provider knows by what it makes of them: the TAPI result the
// CTI error mapping gives them (numbered within a result), or the meaning
// that result has for the provider.
inline constexpr DWORD kCtiErrorCallUnavailable1 = 0x8CCC00C4;
inline constexpr DWORD kCtiErrorCallUnavailable2 = 0x8CCC00F9;
inline constexpr DWORD kCtiErrorConferenceFull = 0x8CCC0046;
inline constexpr DWORD kCtiErrorInvalidAddress1 = 0x8CCC0034;
inline constexpr DWORD kCtiErrorInvalidAddress2 = 0x8CCC0040;
inline constexpr DWORD kCtiErrorInvalidAddress3 = 0x8CCC0074;
inline constexpr DWORD kCtiErrorInvalidAddress4 = 0x8CCC0082;
inline constexpr DWORD kCtiErrorInvalidCallState1 = 0x8CCC0038;
inline constexpr DWORD kCtiErrorInvalidCallState2 = 0x8CCC003F;
inline constexpr DWORD kCtiErrorInvalidCallState3 = 0x8CCC0042;
inline constexpr DWORD kCtiErrorInvalidCallState4 = 0x8CCC0108;
// Not the same value as CTIERR_ILLEGAL_HANDLE (0x0004), so a check for one does not catch the
// other. The five codes from 0x0071 to 0x0075 fall into five families: line handle, operation
// unavailable, parameter, address and temporary open failure. That is why a family has to be
// tested code by code.
inline constexpr DWORD kCtiErrorInvalidLineHandle = 0x8CCC0071;
inline constexpr DWORD kCtiErrorInvalidParameter1 = 0x8CCC0028;
inline constexpr DWORD kCtiErrorInvalidParameter2 = 0x8CCC0029;
inline constexpr DWORD kCtiErrorInvalidParameter3 = 0x8CCC002A;
inline constexpr DWORD kCtiErrorInvalidParameter4 = 0x8CCC002B;
inline constexpr DWORD kCtiErrorInvalidParameter5 = 0x8CCC0073;
inline constexpr DWORD kCtiErrorInvalidParameter6 = 0x8CCC00B4;
// The largest family, and one with gaps that other meanings fill: 0x00E2 and 0x00E4 are numbers 9
// and 10, while 0x00E3 between them is kCtiErrorDevSpecific07a. Treating 0x00E1 to 0x00ED as one
// range would swallow the device-specific codes.
inline constexpr DWORD kCtiErrorOperationFailed1 = 0x8CCC007A;
inline constexpr DWORD kCtiErrorOperationFailed2 = 0x8CCC007B;
inline constexpr DWORD kCtiErrorOperationFailed3 = 0x8CCC007C;
inline constexpr DWORD kCtiErrorOperationFailed4 = 0x8CCC0081;
inline constexpr DWORD kCtiErrorOperationFailed5 = 0x8CCC00DB;
inline constexpr DWORD kCtiErrorOperationFailed6 = 0x8CCC00DC;
inline constexpr DWORD kCtiErrorOperationFailed7 = 0x8CCC00DD;
inline constexpr DWORD kCtiErrorOperationFailed8 = 0x8CCC00E1;
inline constexpr DWORD kCtiErrorOperationFailed9 = 0x8CCC00E2;
inline constexpr DWORD kCtiErrorOperationFailed10 = 0x8CCC00E4;
inline constexpr DWORD kCtiErrorOperationFailed11 = 0x8CCC00E7;
inline constexpr DWORD kCtiErrorOperationFailed12 = 0x8CCC00E9;
inline constexpr DWORD kCtiErrorOperationFailed13 = 0x8CCC00EA;
inline constexpr DWORD kCtiErrorOperationFailed14 = 0x8CCC00EB;
inline constexpr DWORD kCtiErrorOperationFailed15 = 0x8CCC00ED;
inline constexpr DWORD kCtiErrorOperationFailed16 = 0x8CCC00F7;
inline constexpr DWORD kCtiErrorOperationFailed17 = 0x8CCC00F8;
inline constexpr DWORD kCtiErrorOperationFailed18 = 0x8CCC00FA;
inline constexpr DWORD kCtiErrorOperationFailed19 = 0x8CCC00FB;
inline constexpr DWORD kCtiErrorOperationFailed20 = 0x8CCC00FE;
inline constexpr DWORD kCtiErrorOperationFailed21 = 0x8CCC00FF;
inline constexpr DWORD kCtiErrorOperationFailed22 = 0x8CCC0101;
inline constexpr DWORD kCtiErrorOperationFailed23 = 0x8CCC010A;
inline constexpr DWORD kCtiErrorOperationFailed24 = 0x8CCC010B;
inline constexpr DWORD kCtiErrorOperationFailed25 = 0x8CCC0112;
inline constexpr DWORD kCtiErrorOperationUnavailable1 = 0x8CCC0045;
inline constexpr DWORD kCtiErrorOperationUnavailable2 = 0x8CCC0072;
// Named for its own meaning although it stands among the numbered operation-unavailable codes, so
// the numbering passes over it, from 2 at 0x0072 to 3 at 0x00F5.
inline constexpr DWORD kCtiErrorEarlyOfferUnavailable = 0x8CCC009D;
inline constexpr DWORD kCtiErrorOperationUnavailable3 = 0x8CCC00F5;
inline constexpr DWORD kCtiErrorOperationUnavailable4 = 0x8CCC00FD;
inline constexpr DWORD kCtiErrorOperationUnavailable5 = 0x8CCC010C;
inline constexpr DWORD kCtiErrorResourceUnavailable1 = 0x8CCC0049;
inline constexpr DWORD kCtiErrorResourceUnavailable2 = 0x8CCC007D;
inline constexpr DWORD kCtiErrorResourceUnavailable3 = 0x8CCC00B0;
inline constexpr DWORD kCtiErrorResourceUnavailable4 = 0x8CCC00F3;
inline constexpr DWORD kCtiErrorResourceUnavailable5 = 0x8CCC00F4;
// Passed on to the application as the device-specific result of the same
// number (kDevSpecificResult01 ...).
inline constexpr DWORD kCtiErrorDevSpecific01 = 0x8CCC00CA;
inline constexpr DWORD kCtiErrorDevSpecific02 = 0x8CCC00CB;
inline constexpr DWORD kCtiErrorDevSpecific03 = 0x8CCC00CC;
inline constexpr DWORD kCtiErrorDevSpecific04 = 0x8CCC00CD;
inline constexpr DWORD kCtiErrorDevSpecific05 = 0x8CCC00CE;
// A trailing small letter separates several codes that share one result number: 06a and 06b both
// stand for 06, and 07a to 07e for 07. The mapping is many to one, so the result alone does not
// tell which code arrived.
inline constexpr DWORD kCtiErrorDevSpecific06a = 0x8CCC00DF;
inline constexpr DWORD kCtiErrorDevSpecific06b = 0x8CCC00EC;
inline constexpr DWORD kCtiErrorDevSpecific07a = 0x8CCC00E3;
inline constexpr DWORD kCtiErrorDevSpecific07b = 0x8CCC00E5;
inline constexpr DWORD kCtiErrorDevSpecific07c = 0x8CCC00E6;
inline constexpr DWORD kCtiErrorDevSpecific07d = 0x8CCC00EE;
inline constexpr DWORD kCtiErrorDevSpecific07e = 0x8CCC0109;
// Carries no result number in its name, unlike its neighbours, so the number has to be looked up
// where the code is mapped.
inline constexpr DWORD kCtiErrorAlreadyRecording = 0x8CCC00E8;
// The numbers are hexadecimal, so 0A to 0E are ten to fourteen; the capital letter is a digit
// here, not a variant mark like the small letters above.
inline constexpr DWORD kCtiErrorDevSpecific0A = 0x8CCC00F1;
inline constexpr DWORD kCtiErrorDevSpecific0B = 0x8CCC00F2;
inline constexpr DWORD kCtiErrorDevSpecific0C = 0x8CCC00F6;
inline constexpr DWORD kCtiErrorDevSpecific0D = 0x8CCC0103;
inline constexpr DWORD kCtiErrorDevSpecific0E = 0x8CCC0104;
// Refusals that mean the feature is not there (line and phone requests).
inline constexpr DWORD kCtiErrorFeatureUnavailable1 = 0x8CCC004A;
inline constexpr DWORD kCtiErrorFeatureUnavailable2 = 0x8CCC0086;
