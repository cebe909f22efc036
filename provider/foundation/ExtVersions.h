#pragma once
// The device-specific extension version word, named once: its two flag bits,
// the mask that leaves the version, and the versions that add a tier of
// device-specific data or a request. Versions are compared without flags.
#include "platform/base/Types.h"

inline constexpr DWORD kExtFlagUserRtpControl = 0x80000000;   // the application controls the RTP streams
inline constexpr DWORD kExtFlagDelayedDeviceOpen = 0x40000000;  // the device opens at the first media request
inline constexpr DWORD kExtVersionMask = 0x3FFFFFFF;

inline constexpr DWORD ExtVersionOf(DWORD word) { return word & kExtVersionMask; }

inline constexpr DWORD kExtVersion2_0 = 0x00020000;
inline constexpr DWORD kExtVersion2_1 = 0x00020001;
inline constexpr DWORD kExtVersion2_3 = 0x00020003;
inline constexpr DWORD kExtVersion3_0 = 0x00030000;
inline constexpr DWORD kExtVersion4_0 = 0x00040000;
inline constexpr DWORD kExtVersion4_1 = 0x00040001;
inline constexpr DWORD kExtVersion5_0 = 0x00050000;
inline constexpr DWORD kExtVersion6_0 = 0x00060000;
inline constexpr DWORD kExtVersion6_1 = 0x00060001;
inline constexpr DWORD kExtVersion7_0 = 0x00070000;
inline constexpr DWORD kExtVersion8_0 = 0x00080000;
inline constexpr DWORD kExtVersion8_1 = 0x00080001;
inline constexpr DWORD kExtVersion9_0 = 0x00090000;
inline constexpr DWORD kExtVersion9_1 = 0x00090001;
inline constexpr DWORD kExtVersionA_0 = 0x000A0000;
inline constexpr DWORD kExtVersionB_0 = 0x000B0000;
// The highest version the provider offers.
inline constexpr DWORD kHighestExtVersion = kExtVersionB_0;
