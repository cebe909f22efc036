#pragma once
// TAPI variable-size structures: a fixed part that begins with the three size
// words, followed by room for strings and data that the fixed part refers to
// by offset (from the start of the structure) and size.
#include <cstddef>

#include "platform/base/Types.h"

// The three words every variable-size structure begins with.
struct VARSTRUCTHEADER {
  DWORD dwTotalSize;   // bytes the caller provided
  DWORD dwNeededSize;  // bytes the complete structure needs
  DWORD dwUsedSize;    // bytes holding valid data
};
static_assert(sizeof(VARSTRUCTHEADER) == 12);

// Formats of a VARSTRING's text.
inline constexpr DWORD STRINGFORMAT_ASCII = 0x00000001;
inline constexpr DWORD STRINGFORMAT_DBCS = 0x00000002;
inline constexpr DWORD STRINGFORMAT_UNICODE = 0x00000003;
inline constexpr DWORD STRINGFORMAT_BINARY = 0x00000004;

struct VARSTRING {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwStringFormat;
  DWORD dwStringSize;
  DWORD dwStringOffset;
};
using LPVARSTRING = VARSTRING*;
static_assert(sizeof(VARSTRING) == 24);
static_assert(offsetof(VARSTRING, dwStringFormat) == 12);
static_assert(offsetof(VARSTRING, dwStringSize) == 16);
static_assert(offsetof(VARSTRING, dwStringOffset) == 20);
