#pragma once
// TAPI line result codes (negative 32-bit values with the high bit set).
#include "platform/base/Types.h"

inline constexpr LONG LineErr(DWORD code) { return static_cast<LONG>(code); }

inline constexpr LONG LINEERR_INVALPARAM = LineErr(0x80000032);
inline constexpr LONG LINEERR_NOMEM = LineErr(0x80000044);
inline constexpr LONG LINEERR_OPERATIONFAILED = LineErr(0x80000048);
inline constexpr LONG LINEERR_OPERATIONUNAVAIL = LineErr(0x80000049);
inline constexpr LONG LINEERR_RESOURCEUNAVAIL = LineErr(0x8000004B);
inline constexpr LONG LINEERR_STRUCTURETOOSMALL = LineErr(0x8000004D);
