#pragma once
// Appenders for TAPI variable-size structures. Each adds one item behind the
// fixed part at the caller's write position and records its offset and size;
// when the structure is too small they keep counting dwNeededSize, write
// nothing and report LINEERR_STRUCTURETOOSMALL, so that after a run of
// appends dwNeededSize is the size of the whole structure.
#include <cstdint>

#include "platform/base/Types.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/VarStruct.h"

// structure: the start of the structure (its first words are VARSTRUCTHEADER).
// writePosition: the caller's pointer to the next free byte, advanced by a
// write; null to count only. Nothing is ever written outside dwTotalSize.
// wide: data is ANSI (UTF-8) text to be stored as UTF-16; length 0 takes the
// text's own length.
LONG lds_AddVariableLenData(void* structure, DWORD* offset, DWORD* size, const char* data, DWORD length,
                            bool wide, uint8_t** writePosition);
// A NUL-terminated UTF-16 text, stored with its terminator.
LONG lds_AddVariableLenWCString(void* structure, DWORD* offset, DWORD* size, const WCHAR* text,
                                uint8_t** writePosition);
// A NUL-terminated ANSI text, stored with its terminator.
LONG lds_AddVariableLenAsciiString(void* structure, DWORD* offset, DWORD* size, const char* text,
                                   uint8_t** writePosition);

// Flat "data only" copies into a block of the caller's (who owns its size).
// Copies the 4 bytes at value to buffer + *position and adds 4.
LONG lds_AppendDWordDataOnly(void* buffer, DWORD* position, const void* value);
// Copies the field that *offset and *size name in structure to buffer +
// *position, or an empty text (one zero byte, two when wide) when the field
// is empty or lies outside the structure's dwTotalSize.
LONG lds_AppendVarFieldDataOnly(const void* structure, void* buffer, DWORD* position, const DWORD* offset,
                                const DWORD* size, bool wide);
