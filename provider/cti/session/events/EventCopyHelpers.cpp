#include "provider/cti/session/events/EventCopyHelpers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/Utf.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/trace/OVQScope.h"

bool CopyFixedString(char* dst, size_t dstSize, const void* src, size_t srcSize) {
  if (!dst || dstSize == 0) return false;
  std::memset(dst, 0, dstSize);
  const char* s = static_cast<const char*>(src);
  if (!s) return srcSize == 0;
  size_t n = srcSize <= dstSize ? srcSize : dstSize - 1;
  for (size_t i = 0; i < n && s[i] != 0; ++i) dst[i] = s[i];
  dst[dstSize - 1] = 0;
  return srcSize <= dstSize;
}

bool SafeUnicodeStringCopy(char16_t* dst, size_t dstChars, const char16_t* src, size_t srcChars) {
  if (!dst || dstChars == 0) return false;
  std::memset(dst, 0, dstChars * sizeof(char16_t));
  if (!src) return srcChars == 0;
  bool fits = srcChars <= dstChars;
  size_t n = fits ? srcChars : dstChars - 1;
  for (size_t i = 0; i < n && src[i] != 0; ++i) dst[i] = src[i];
  dst[dstChars - 1] = 0;
  if (!fits) {
    OVQScope scope("SafeUnicodeStringCopy()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "Unicode String truncated from %d to %d", int(srcChars), int(dstChars));
    std::string text = halvo::Utf16ToUtf8(std::u16string(dst));
    scope.Trace(halvo::trace::kLevelDetailed, "Truncated Unicode string=%s", text.c_str());
  }
  return fits;
}

bool CopyFixedBytes(void* dst, size_t dstSize, const void* src, size_t srcSize) {
  if (!dst) return false;
  std::memset(dst, 0, dstSize);
  if (src) std::memcpy(dst, src, srcSize < dstSize ? srcSize : dstSize);
  return srcSize <= dstSize;
}

namespace {

void CopySipUrl(SIPUrlInfo& dst, const JyrMessageView& msg, const JYR_Struct& d) {
  using U = JyrLayout::SIPUrlInfo_t;
  if (d.dwOffset == 0 || d.dwSize == 0 || !msg.Has(d.dwOffset, U::FIXED)) return;
  size_t at = d.dwOffset;
  JYR_ByteArray user = msg.ByteArrayAt(at + U::user);
  JYR_ByteArray host = msg.ByteArrayAt(at + U::host);
  auto userBytes = msg.Bytes(user);
  auto hostBytes = msg.Bytes(host);
  CopyFixedString(dst.user, sizeof dst.user, userBytes.data(), userBytes.size());
  CopyFixedString(dst.host, sizeof dst.host, hostBytes.data(), hostBytes.size());
  dst.userLength = user.dwSize;
  dst.hostLength = host.dwSize;
  dst.port = msg.Dword(at + U::port);
  dst.transportType = msg.Dword(at + U::transportType);
  dst.urlType = msg.Dword(at + U::urlType);
}

}  // namespace

void CopyPartyDNSIPInfo(PartyDNSIPInfo& dst, const JyrMessageView& msg, size_t descriptorPos) {
  dst = PartyDNSIPInfo{};
  JYR_Struct record = msg.StructAt(descriptorPos);
  using P = JyrLayout::PartyDNInfo_t;
  if (record.dwOffset == 0 || record.dwSize == 0 || !msg.Has(record.dwOffset, P::FIXED)) return;
  CopySipUrl(dst.first, msg, msg.StructAt(record.dwOffset + P::firstSIPUrl));
  CopySipUrl(dst.second, msg, msg.StructAt(record.dwOffset + P::secondSIPUrl));
}

size_t CopyCString(char* dst, size_t dstSize, const char* src, size_t srcMax) {
  if (!dst || dstSize == 0) return 0;
  std::memset(dst, 0, dstSize);
  if (!src) return 0;
  size_t n = ::strnlen(src, srcMax < dstSize - 1 ? srcMax : dstSize - 1);
  std::memcpy(dst, src, n);
  return n;
}

bool jyrSafeStrCopy(char* dst, size_t dstSize, const char* src, size_t srcSize) {
  if (!src || !dst || dstSize == 0) {
    OVQScope scope("jyrSafeStrCopy()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "Invalid source or destination: pSrc_=0x%08X pDest_=0x%08X.",
                unsigned(reinterpret_cast<uintptr_t>(src)), unsigned(reinterpret_cast<uintptr_t>(dst)));
    return false;
  }
  CopyCString(dst, dstSize, src, srcSize);
  if (dstSize < srcSize) {
    OVQScope scope("jyrSafeStrCopy()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "String truncated from %d to %d. Rslt=%s", int(srcSize), int(dstSize), dst);
  }
  return true;
}

void dumpData(const BYTE* bytes, size_t count, const char* label) {
  if (count == 0 || !bytes) return;
  OVQScope scope("dumpData(): ", halvo::trace::kCategoryGeneral);
  std::string line;
  size_t inLine = 0;
  for (size_t i = 0; i < count; ++i) {
    char group[4];
    std::snprintf(group, sizeof group, "%02X ", bytes[i]);
    line += group;
    ++inLine;
    if (inLine == 200 || line.size() >= 600 || i + 1 == count) {
      scope.Trace(halvo::trace::kLevelDetailed, "%s : %s", label ? label : "", line.c_str());
      line.clear();
      inLine = 0;
    }
  }
}
