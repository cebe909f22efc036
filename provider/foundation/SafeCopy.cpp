/*
 * Copies text and memory into buffers of a stated size, cutting what does not fit. The two string
 * copies clear the whole destination, copy through CopyUpTo() and set the last element to NUL,
 * while SafeMemCopy() only moves bytes. These three write an OVQScope error trace and return false
 * on a cut; SafeStrCopyMax100() cuts silently at its fixed limit.
 */
#include "provider/foundation/SafeCopy.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/Utf.h"
#include "provider/trace/OVQScope.h"

namespace {

// Copies up to count characters, stopping after a NUL, like strncpy without the padding.
template <class Char>
void CopyUpTo(Char* dst, const Char* src, size_t count) {
  // The NUL itself is not copied; both callers have cleared dst first, which leaves a shorter text
  // terminated.
  for (size_t i = 0; i < count && src[i] != 0; ++i) dst[i] = src[i];
}

}  // namespace

bool SafeStringCopy(char* dst, size_t dstSize, const char* src, size_t srcSize) {
  if (dst == nullptr || dstSize == 0) {
    // Nothing can be written, not even a terminator.
    if (srcSize == 0) return true;
    OVQScope scope("SafeStringCopy()", 1);
    scope.Error("String truncated from %d to %d", static_cast<int>(srcSize), static_cast<int>(dstSize));
    return false;
  }
  std::memset(dst, 0, dstSize);
  // A null source counts as empty text: dst is already cleared, and the result is true whatever
  // srcSize says.
  if (src == nullptr) return true;
  if (dstSize >= srcSize) {
    CopyUpTo(dst, src, srcSize);
    dst[dstSize - 1] = '\0';
    return true;
  }
  CopyUpTo(dst, src, dstSize - 1);
  dst[dstSize - 1] = '\0';
  OVQScope scope("SafeStringCopy()", 1);
  scope.Error("String truncated from %d to %d", static_cast<int>(srcSize), static_cast<int>(dstSize));
  scope.Error("Truncated string=%s", dst);
  return false;
}

bool safeUnicodeStrCopy(WCHAR* dst, size_t dstCount, const WCHAR* src, size_t srcCount) {
  if (dst == nullptr || dstCount == 0) {
    if (srcCount == 0) return true;
    OVQScope scope("safeUnicodeStrCopy()", 1);
    scope.Error("Unicode String truncated from %d to %d", static_cast<int>(srcCount), static_cast<int>(dstCount));
    return false;
  }
  std::fill(dst, dst + dstCount, WCHAR{0});
  if (src == nullptr) return true;
  if (srcCount <= dstCount) {
    CopyUpTo(dst, src, srcCount);
    dst[dstCount - 1] = 0;
    return true;
  }
  CopyUpTo(dst, src, dstCount - 1);
  dst[dstCount - 1] = 0;
  OVQScope scope("safeUnicodeStrCopy()", 1);
  scope.Error("Unicode String truncated from %d to %d", static_cast<int>(srcCount), static_cast<int>(dstCount));
  // The trace line is 8-bit text, so the kept UTF-16 part is converted; the temporary string lives
  // until the call returns.
  scope.Error("Truncated Unicode string=%s", halvo::Utf16ToUtf8(std::u16string_view(dst, halvo::Utf16Length(dst, dstCount))).c_str());
  return false;
}

bool SafeMemCopy(void* dst, size_t dstSize, const void* src, size_t srcSize) {
  // A null on either side succeeds only when there was nothing to copy.
  if (dst == nullptr || src == nullptr) return srcSize == 0;
  if (dstSize >= srcSize) {
    if (srcSize != 0) std::memcpy(dst, src, srcSize);
    return true;
  }
  if (dstSize != 0) std::memcpy(dst, src, dstSize);
  OVQScope scope("SafeMemCopy()", 1);
  scope.Error("Data truncated from %d to %d", static_cast<int>(srcSize), static_cast<int>(dstSize));
  return false;
}

void SafeStrCopyMax100(char* dst, const char* src, DWORD length) {
  if (dst == nullptr) return;
  if (src == nullptr) {
    dst[0] = '\0';
    return;
  }
  const DWORD count = std::min<DWORD>(length, 100);
  std::memcpy(dst, src, count);
  // With length 5 the NUL goes to dst[5]; with 250, 100 characters are copied and the last,
  // dst[99], gives way to the NUL.
  dst[length < 100 ? length : 99] = '\0';
}
