/*
 * Gathers small stateless services for the rest of the provider: event log entries, registry
 * writes that are skipped when nothing changed, address text in both directions, UUID text, hex
 * traces and a permission mapping. The functions share no data and need no order of calls among
 * themselves. The registry helpers work on a key object the caller owns, and the address functions
 * fill memory the caller supplies.
 */
#include "provider/core/ProviderHelpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/Uuid.h"
#include "platform/eventlog/EventLog.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/foundation/CRegistry.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

DWORD EventLogIdForType(WORD type) {
  if (type == EVENTLOG_WARNING_TYPE) return 0xA0000002;
  if (type == EVENTLOG_INFORMATION_TYPE) return 0x60000001;
  // Errors and every type not tested above share this id.
  return 0xC0000003;
}

void WriteEventLogEntry(CQuenfelTSP*, WORD type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  halvo::ReportEventText("Halvo TSP", type, EventLogIdForType(type), format, args);
  va_end(args);
}

int SetDWORDIfChanged(CRegistry& reg, const char* name, DWORD value) {
  DWORD stored = 0;
  // A failed read falls through to the write, so a missing value is created even when the wanted
  // value equals the 0 that stored starts with.
  if (reg.GetDWORD(&stored, name) == 0 && stored == value) return 0;
  return reg.SetDWORD(value, name);
}

int SetStringIfChanged(CRegistry& reg, const char* name, const char* text) {
  char stored[kRegistryMaxValue] = {};
  if (reg.GetString(stored, sizeof stored, name, false) == 0 && std::strcmp(stored, text) == 0) return 0;
  return reg.SetString(text, name, false);
}

CRegistry& OpenedKey(CRegistry& key, const char* path) {
  // The result of the open is dropped, so the key may come back closed. On a key that is already
  // open, path is ignored.
  if (!key.IsOpen()) key.OpenSubkey(path);
  return key;
}

char* CQuenfelTSP::inet_ntop(int family, const void* address, char* buffer, size_t length) {
  OVQScope scope("CQuenfelTSP::inet_ntop()", kCategoryGeneral);
  if (!address || !buffer || length == 0) return nullptr;
  // The families are compared as the numbers 2 and 23 because AF_INET6 of the Linux headers is 10,
  // not 23.
  if (family == 2) {
    scope.Trace(kLevelDetailed, "af == AF_INET");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, address, 4);
    // NI_NUMERICHOST formats the digits without a name lookup; a buffer too short for them makes
    // the call fail.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, buffer, static_cast<socklen_t>(length),
                    nullptr, 0, NI_NUMERICHOST) != 0) {
      return nullptr;
    }
    return buffer;
  }
  if (family != 23) return nullptr;
  scope.Trace(kLevelDetailed, "af == AF_INET6");
  const auto* b = static_cast<const unsigned char*>(address);
  char text[48] = {};
  static const unsigned char zero[16] = {};
  if (std::memcmp(b, zero, 16) == 0) {
    std::snprintf(text, sizeof text, "::");
  } else {
    size_t used = 0;
    for (int g = 0; g < 8; ++g) {
      char group[8];
      std::snprintf(group, sizeof group, "%02x%02x:", b[2 * g], b[2 * g + 1]);
      const char* p = group;
      // At most three zeros are skipped, so a digit always remains: "0db8:" becomes "db8:" and
      // "0000:" becomes "0:". Eight groups take at most 40 characters, which fits text.
      for (int k = 0; k < 3 && *p == '0'; ++k) ++p;
      const size_t n = std::strlen(p);
      std::memcpy(text + used, p, n);
      used += n;
    }
    text[used - 1] = 0;  // the last colon
  }
  scope.Trace(kLevelDetailed, "Ipv6Buf = %s", text);
  // The caller's length bounds the copy; a text that does not fit is refused.
  if (std::strlen(text) + 1 > length) return nullptr;
  std::memcpy(buffer, text, std::strlen(text) + 1);
  return buffer;
}

int CQuenfelTSP::inet_pton1(int family, const char* text, void* out) {
  if (!text || !out || (family != 2 && family != 23)) return -1;
  if (family == 2) {
    DWORD a = 0;
    if (!ParseIpv4(text, &a)) return -1;
    std::memcpy(out, &a, 4);
    return 1;
  }
  return ParseIpv6(text, static_cast<uint8_t*>(out)) ? 1 : -1;
}

std::string CQuenfelTSP::MakeUuidString() {
  OVQScope scope("CQuenfelTSP::MakeUuidString()", kCategoryGeneral);
  halvo::Uuid id{};
  const bool made = halvo::CreateUuid(id);
  scope.Trace(kLevelDetailed, "UuidCreate with, hr = %d", made ? 0 : 1);
  // An empty string tells the caller that no UUID was made.
  if (!made) return {};
  std::string text = halvo::UuidToString(id);
  scope.Trace(kLevelDetailed, "UuidToString with, hr = %d", 0);
  return text;
}

void CQuenfelTSP::TraceHexData(OVQScope& scope, const void* data, const char* label, size_t length) {
  const auto* b = static_cast<const unsigned char*>(data);
  // One trace line holds at most 200 bytes: 450 bytes give lines of 200, 200 and 50, and a length
  // of 0 gives none.
  for (size_t start = 0; start < length; start += 200) {
    const size_t n = length - start < 200 ? length - start : 200;
    std::string hex;
    hex.reserve(n * 3);
    char byte[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(byte, sizeof byte, "%02X ", b[start + i]);
      hex += byte;
    }
    scope.Trace(kLevelDetailed, "%s = %s", label, hex.c_str());
  }
}

void CQuenfelTSP::MapDeviceFeatureToUserPerm(DWORD features, DWORD* permissions) {
  OVQScope scope("CQuenfelTSP::MapDeviceFeatureToUserPerm()", kCategoryGeneral);
  DWORD mapped = 0;
  // Only the two lowest bits pass: features 0x7 map to 3, and 0x4 maps to 0.
  if (features & 0x1) mapped |= 1;
  if (features & 0x2) mapped |= 2;
  if (permissions) *permissions = mapped;
  scope.Trace(kLevelDetailed, "deviceSupportedFeature[0x%08X] mappedFeature[0x%08X]", features, mapped);
}
