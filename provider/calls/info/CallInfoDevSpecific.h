#pragma once
// The device-specific part of a call's LINECALLINFO: a fixed part made of one
// block per extension-version tier, then the elements and texts those blocks
// describe. Every offset counts from the start of the LINECALLINFO.
#include <cstdint>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "provider/calls/info/CallInfoDevSpecificSource.h"

namespace halvo::calls {

inline constexpr DWORD kExtVersionValueMask = 0x3FFFFFFF;

// Low bits of the BlockDynamicData setting.
inline constexpr DWORD kBlockKeyBytes = 0x1;       // SRTP key and salt written as zero bytes
inline constexpr DWORD kBlockServerIds = 0x2;      // server call id (and data-only global ids) left out
inline constexpr DWORD kBlockCallingIpv4 = 0x4;    // calling party IPv4 address written as 0
inline constexpr DWORD kBlockIpv6 = 0x8;           // IPv6 descriptor left zero
inline constexpr DWORD kDataOnlySelection = 0xFFFFFF00;

// Tier fixed-part sizes by masked version: 0, 60, 124, 180, 196, 216, 260.
DWORD DevSpecificFixedSize(DWORD extVersion);

// Writes the device-specific part at dwUsedSize and accounts for it in
// dwUsedSize, dwDevSpecificOffset and dwDevSpecificSize. Returns 0 or
// LINEERR_STRUCTURETOOSMALL (then no part is left behind). Whenever anything
// is missing, dwNeededSize is the size of the complete structure, so one
// retry with it succeeds. Nothing is written at or beyond dwTotalSize.
LONG WriteCallInfoDevSpecific(LINECALLINFO* lci, DWORD extVersion, const CallInfoDevSpecificSource& source);

// Appends one SIP URL element (28 bytes) and its user and host texts (UTF-16)
// at *cursor. A URL type of 0 writes nothing. offset, size and cursor may be
// null: then the element is only counted in dwNeededSize.
LONG AddSIPUrlInfo(LINECALLINFO* lci, DWORD* offset, DWORD* size, const SipUrlView& url, uint8_t** cursor);

// Eight lowercase hexadecimal groups without leading zeros, no run of zero
// groups compressed; all zero is "::". out holds at least 40 characters.
void FormatCallInfoIPv6(const uint8_t* address16, char* out);

}  // namespace halvo::calls
