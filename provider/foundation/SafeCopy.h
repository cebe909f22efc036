#pragma once
// Bounded copies that never write beyond the destination size they are given
// and report a cut with an error trace and a false result.
#include <cstddef>

#include "platform/base/Types.h"

// Clears dst and copies at most srcSize characters (stopping at a NUL), then
// terminates at dstSize - 1. The sizes compared are the buffer sizes, not the
// text lengths: true when dstSize >= srcSize; else dstSize - 1 characters are
// kept, two error lines written, false. A dstSize of 0 writes nothing.
bool SafeStringCopy(char* dst, size_t dstSize, const char* src, size_t srcSize);
// The same for UTF-16 text, counts in characters.
bool safeUnicodeStrCopy(WCHAR* dst, size_t dstCount, const WCHAR* src, size_t srcCount);
// Copies srcSize bytes, or the first dstSize bytes and false when they do not fit.
bool SafeMemCopy(void* dst, size_t dstSize, const void* src, size_t srcSize);
// Copies min(length, 100) characters of a counted text into a 100-byte
// buffer and terminates it at length, or at 99 when length >= 100.
void SafeStrCopyMax100(char* dst, const char* src, DWORD length);
