/*
 * Finds the destination of a consult call in the caller's LINECALLPARAMS and writes it to the CTI
 * address as terminated text. The called party area is tried first when the caller asks for it; a
 * device-specific area of the expected size is read after it and overwrites what it wrote. Both
 * areas are checked against dwTotalSize before they are read. With neither usable, the address
 * keeps what it held on entry.
 */
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/base/Utf.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/lines/conference/LineConferenceSupport.h"
#include "provider/trace/OVQScope.h"

namespace halvo::lines::conference {

namespace {

constexpr size_t kMaxDestinationChars = 48;

// True when [offset, offset + size) lies inside the structure.
bool AreaInside(const LINECALLPARAMS& params, DWORD offset, DWORD size) {
  // The sum is taken in 64 bits so that it cannot wrap: offset 0xFFFFFFF0 with size 0x20 gives
  // 0x100000010, which is refused, where 32 bits would give 0x10.
  const uint64_t end = uint64_t(offset) + uint64_t(size);
  return size != 0 && offset >= sizeof(DWORD) && end <= params.dwTotalSize;
}

void PutDestination(CtiCallAddressInfo* address, const char* text, size_t length) {
  // The cut leaves the terminator at index 48 at the latest, so DestAddress needs 49 bytes.
  if (length > kMaxDestinationChars) length = kMaxDestinationChars;
  std::memcpy(address->DestAddress, text, length);
  address->DestAddress[length] = 0;
}

}  // namespace

void ConsultDestination(const LINECALLPARAMS* params, DWORD extVersion, bool useCalledParty,
                        CtiCallAddressInfo* address) {
  OVQScope scope(1, "ConsultDestination()");
  if (params == nullptr || params->dwTotalSize < sizeof(LINECALLPARAMS)) return;
  const auto* base = reinterpret_cast<const BYTE*>(params);
  if (useCalledParty && AreaInside(*params, params->dwCalledPartyOffset, params->dwCalledPartySize)) {
    // The called party is a 16-bit text of dwCalledPartySize bytes.
    const size_t units = params->dwCalledPartySize / sizeof(char16_t);
    std::u16string wide(units, u'\0');
    // Copied rather than read in place, as the offset need not be aligned for char16_t; of 7 bytes
    // the first 6 are taken.
    std::memcpy(wide.data(), base + params->dwCalledPartyOffset, units * sizeof(char16_t));
    const size_t length = halvo::Utf16Length(wide.c_str(), units);
    const std::string text = halvo::Utf16ToUtf8(std::u16string_view(wide.data(), length));
    PutDestination(address, text.data(), text.size());
  }
  if ((extVersion & 0x3FFFFFFF) < kDevSpecificCalledPartyMinVersion || params->dwDevSpecificSize == 0) return;
  if (params->dwDevSpecificSize != kDevSpecificCalledPartySize ||
      !AreaInside(*params, params->dwDevSpecificOffset, params->dwDevSpecificSize)) {
    scope.Trace(halvo::trace::kLevelDetailed,
                "Ignoring the DevSpecificData as the size does not match to sizeof(CallParamsDevSpecificData)");
    return;
  }
  const char* text = reinterpret_cast<const char*>(base + params->dwDevSpecificOffset);
  PutDestination(address, text, strnlen(text, kMaxDestinationChars));
  scope.Trace(halvo::trace::kLevelDetailed, "CalledParty = %s", address->DestAddress);
}

}  // namespace halvo::lines::conference
