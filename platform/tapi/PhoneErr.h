#pragma once
// TAPI phone result codes (0x9000xxxx as negative 32-bit values).
#include "platform/base/Types.h"

inline constexpr LONG PhoneErr(DWORD code) { return static_cast<LONG>(code); }

inline constexpr LONG PHONEERR_ALLOCATED = PhoneErr(0x90000001);
inline constexpr LONG PHONEERR_BADDEVICEID = PhoneErr(0x90000002);
inline constexpr LONG PHONEERR_INCOMPATIBLEAPIVERSION = PhoneErr(0x90000003);
inline constexpr LONG PHONEERR_INCOMPATIBLEEXTVERSION = PhoneErr(0x90000004);
inline constexpr LONG PHONEERR_INUSE = PhoneErr(0x90000006);
inline constexpr LONG PHONEERR_INVALBUTTONLAMPID = PhoneErr(0x90000009);
inline constexpr LONG PHONEERR_INVALBUTTONMODE = PhoneErr(0x9000000A);
inline constexpr LONG PHONEERR_INVALBUTTONSTATE = PhoneErr(0x9000000B);
inline constexpr LONG PHONEERR_INVALDEVICECLASS = PhoneErr(0x9000000D);
inline constexpr LONG PHONEERR_INVALEXTVERSION = PhoneErr(0x9000000E);
inline constexpr LONG PHONEERR_INVALLAMPMODE = PhoneErr(0x90000011);
inline constexpr LONG PHONEERR_INVALPARAM = PhoneErr(0x90000012);
inline constexpr LONG PHONEERR_INVALPHONEHANDLE = PhoneErr(0x90000013);
inline constexpr LONG PHONEERR_INVALPHONESTATE = PhoneErr(0x90000014);
inline constexpr LONG PHONEERR_INVALPOINTER = PhoneErr(0x90000015);
inline constexpr LONG PHONEERR_INVALRINGMODE = PhoneErr(0x90000017);
inline constexpr LONG PHONEERR_NODEVICE = PhoneErr(0x90000018);
inline constexpr LONG PHONEERR_NODRIVER = PhoneErr(0x90000019);
inline constexpr LONG PHONEERR_NOMEM = PhoneErr(0x9000001A);
inline constexpr LONG PHONEERR_NOTOWNER = PhoneErr(0x9000001B);
inline constexpr LONG PHONEERR_OPERATIONFAILED = PhoneErr(0x9000001C);
inline constexpr LONG PHONEERR_OPERATIONUNAVAIL = PhoneErr(0x9000001D);
inline constexpr LONG PHONEERR_RESOURCEUNAVAIL = PhoneErr(0x9000001F);
inline constexpr LONG PHONEERR_REQUESTOVERRUN = PhoneErr(0x90000020);
inline constexpr LONG PHONEERR_STRUCTURETOOSMALL = PhoneErr(0x90000021);
inline constexpr LONG PHONEERR_UNINITIALIZED = PhoneErr(0x90000022);
inline constexpr LONG PHONEERR_REINIT = PhoneErr(0x90000023);
