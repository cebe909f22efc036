#pragma once
// Address texts as the provider reads them from its settings.
#include "platform/base/Types.h"

// A dotted IPv4 text into network order; false (and *out unchanged) when the
// text is not exactly one.
bool ParseIpv4(const char* text, DWORD* out);
// A numeric IPv6 text into its 16 bytes; false when it is not one.
bool ParseIpv6(const char* text, BYTE out[16]);
