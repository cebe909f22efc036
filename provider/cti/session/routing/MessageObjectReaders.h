#pragma once
// Bounded readers the message objects copy their fields with. Every item a
// message names is looked up inside the message: a descriptor, count or
// element size that reaches beyond it reads as absent (or as the elements
// that do lie inside), never past the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/SharedStructures.h"

namespace ctiobj {

inline CtiDeviceHandle DeviceHandleAt(const JyrMessageView& m, size_t pos) { return {m.Dword(pos), m.Dword(pos + 4)}; }
inline CtiLineHandle LineHandleAt(const JyrMessageView& m, size_t pos) { return {m.Dword(pos), m.Dword(pos + 4)}; }
inline CtiCallHandle CallHandleAt(const JyrMessageView& m, size_t pos) { return {m.Dword(pos), m.Dword(pos + 4)}; }
inline CtiGlobalCallHandle GlobalHandleAt(const JyrMessageView& m, size_t pos) {
  return {m.Dword(pos), m.Dword(pos + 4)};
}

// The line and call handles that call events start with, and the call's
// vormelId again where the data part keeps one.
template <class Data>
void CallHandlesAt32(Data& d, const JyrMessageView& m) {
  d.lineHandle = LineHandleAt(m, JYR_OFF_EVENT_HANDLE);
  d.callHandle = CallHandleAt(m, JYR_OFF_EVENT_CALL);
  if constexpr (requires { d.vormelId; }) d.vormelId = d.callHandle.vormelId;
}

// 1 for 0xFFFFFFFF only / 1 for any non-zero word.
inline BYTE FlagTrue(const JyrMessageView& m, size_t pos) { return m.Dword(pos) == 0xFFFFFFFF ? 1 : 0; }
inline BYTE FlagNonZero(const JyrMessageView& m, size_t pos) { return m.Dword(pos) != 0 ? 1 : 0; }

inline bool Present(const JYR_ByteArray& d) { return d.dwOffset != 0 && d.dwSize != 0; }
inline bool Present(const JYR_Struct& d) { return d.dwOffset != 0 && d.dwSize != 0; }

// The string item whose descriptor stands at pos, into a fixed buffer.
template <size_t N>
bool Text(char (&dst)[N], const JyrMessageView& m, size_t pos) {
  return CopyFixedString(dst, N, m, pos);
}
// The same, leaving the buffer empty unless offset and size are both non-zero.
template <size_t N>
void TextIfPresent(char (&dst)[N], const JyrMessageView& m, size_t pos) {
  if (Present(m.ByteArrayAt(pos))) {
    CopyFixedString(dst, N, m, pos);
  } else {
    std::memset(dst, 0, N);
  }
}

// A run of string items whose descriptors stand side by side from pos on
// (8 bytes each), into the buffers in the order given.
template <class... Buffers>
void TextsAt(const JyrMessageView& m, size_t pos, Buffers&... dst) {
  ((Text(dst, m, pos), pos += 8), ...);
}
// A run of words side by side from pos on (4 bytes each).
template <class... Words>
  requires(std::is_same_v<Words, DWORD> && ...)
void DwordsAt(const JyrMessageView& m, size_t pos, Words&... dst) {
  ((dst = m.Dword(pos), pos += 4), ...);
}

// A 16-bit text array item at pos (element count = length).
template <size_t N>
bool Unicode(char16_t (&dst)[N], const JyrMessageView& m, size_t pos) {
  JYR_Array d = m.ArrayAt(pos);
  if (d.dwOffset == 0 || d.dwElementSize != 2) {
    std::memset(dst, 0, sizeof dst);
    return true;
  }
  // The characters that lie inside the message; the copy reads at most N of
  // them, so only those are staged, on the stack rather than in a heap string.
  const uint64_t inside = m.Has(d.dwOffset, 0) ? (m.Length() - d.dwOffset) / 2 : 0;
  const size_t count = size_t(d.dwElementCount < inside ? d.dwElementCount : inside);
  char16_t staged[N];
  const size_t staging = count < N ? count : N;
  for (size_t i = 0; i < staging; ++i) staged[i] = char16_t(jyrLoad16(m.Data() + d.dwOffset + 2 * i));
  return SafeUnicodeStringCopy(dst, N, staged, count);
}
template <size_t N>
void UnicodeIfPresent(char16_t (&dst)[N], const JyrMessageView& m, size_t pos) {
  JYR_Array d = m.ArrayAt(pos);
  if (d.dwOffset != 0 && d.dwSize != 0) {
    Unicode(dst, m, pos);
  } else {
    std::memset(dst, 0, sizeof dst);
  }
}

// A byte block item at pos; returns the bytes kept.
template <size_t N>
size_t Bytes(BYTE (&dst)[N], const JyrMessageView& m, size_t pos) {
  auto b = m.Bytes(m.ByteArrayAt(pos));
  CopyFixedBytes(dst, N, b.data(), b.size());
  return b.size() < N ? b.size() : N;
}

// The nested record a JYR_Struct at pos names, when present and wholly
// inside the message: its offset, else 0.
inline size_t RecordAt(const JyrMessageView& m, size_t pos, size_t minSize) {
  JYR_Struct d = m.StructAt(pos);
  if (!Present(d) || !m.Has(d.dwOffset, minSize)) return 0;
  return d.dwOffset;
}

// The elements of the array at pos that can be read: at most `capacity`,
// only whole elements inside the message, and none when the element size is
// smaller than the record the reader expects.
struct ArrayRange {
  size_t offset = 0;
  size_t elementSize = 0;
  size_t count = 0;        // usable elements
  DWORD announced = 0;     // the message's element count
};
inline ArrayRange ArrayAt(const JyrMessageView& m, size_t pos, size_t minElementSize, size_t capacity) {
  ArrayRange r;
  JYR_Array d = m.ArrayAt(pos);
  r.announced = d.dwElementCount;
  if (d.dwOffset == 0 || int32_t(d.dwElementCount) <= 0 || d.dwElementSize < minElementSize || d.dwElementSize == 0 ||
      d.dwOffset > m.Length()) {
    return r;
  }
  size_t fit = (m.Length() - d.dwOffset) / d.dwElementSize;
  size_t n = d.dwElementCount;
  if (n > fit) n = fit;
  if (n > capacity) n = capacity;
  r.offset = d.dwOffset;
  r.elementSize = d.dwElementSize;
  r.count = n;
  return r;
}

}  // namespace ctiobj
