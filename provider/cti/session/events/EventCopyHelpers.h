#pragma once
// Records shared by the event objects and the bounded copies that fill them.
// An event object keeps copies only, never a pointer into the received message.
#include <cstddef>
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrMessageView.h"

struct SIPUrlInfo {
  char user[100] = {};
  DWORD userLength = 0;
  char host[100] = {};
  DWORD hostLength = 0;
  DWORD port = 0;
  DWORD transportType = 1;
  DWORD urlType = 0;
};

struct PartyDNSIPInfo {
  SIPUrlInfo first;
  SIPUrlInfo second;
};

// Zero-fills dst; copies srcSize bytes when they fit (stopping at a NUL),
// else dstSize - 1; always terminates. True when nothing was cut.
bool CopyFixedString(char* dst, size_t dstSize, const void* src, size_t srcSize);
// The same for 16-bit characters; a cut is traced. True when nothing was cut.
bool SafeUnicodeStringCopy(char16_t* dst, size_t dstChars, const char16_t* src, size_t srcChars);
// Zero-fills dst and copies min(srcSize, dstSize) bytes. True when nothing was cut.
bool CopyFixedBytes(void* dst, size_t dstSize, const void* src, size_t srcSize);
// Reads the party DN information record the descriptor at descriptorPos of
// the message points to; an absent or out-of-range record leaves the default.
void CopyPartyDNSIPInfo(PartyDNSIPInfo& dst, const JyrMessageView& msg, size_t descriptorPos);
// Copies the C string src (no more than srcMax characters of it, stopping at
// its NUL) into dst: at most dstSize - 1 characters, the rest zero, so dst is
// always terminated. A null src leaves dst empty. Returns the characters copied.
size_t CopyCString(char* dst, size_t dstSize, const char* src, size_t srcMax = SIZE_MAX);
template <size_t N>
size_t CopyCString(char (&dst)[N], const char* src) {
  return CopyCString(dst, N, src);
}
// The traced copy of the protocol client. False only for a null pointer.
bool jyrSafeStrCopy(char* dst, size_t dstSize, const char* src, size_t srcSize);
// Writes a byte block to the trace, 200 bytes a line.
void dumpData(const BYTE* bytes, size_t count, const char* label);

// The view's string item as a bounded copy into a fixed buffer.
inline bool CopyFixedString(char* dst, size_t dstSize, const JyrMessageView& msg, size_t descriptorPos) {
  JYR_ByteArray d = msg.ByteArrayAt(descriptorPos);
  auto bytes = msg.Bytes(d);
  return CopyFixedString(dst, dstSize, bytes.data(), bytes.size());
}
