#pragma once
// The provider's reading of the address texts in its settings. Everything
// that checks such a text before it is stored uses these, so that what is
// accepted is what the provider can connect to.
#include <cstdint>

#include "platform/base/Types.h"

// A dotted IPv4 text into network order; false (and *out unchanged) when the
// text is not exactly one (a part with a leading zero is not).
bool ParseIpv4(const char* text, DWORD* out);
// A numeric IPv6 text (with an optional zone) into its 16 bytes; false (and
// out unchanged) otherwise.
bool ParseIpv6(const char* text, uint8_t out[16]);
