/*
 * Builds the PHONECAPS answer in the caller's own buffer from front to back: the cleared fixed
 * part, three texts, then the device-specific part. dwUsedSize is the write cursor that the steps
 * read and move on, while dwNeededSize tells the caller how large the buffer of a retry must be.
 * The device-specific part has to come last, because its packed form takes the standard form off
 * the end and goes into the same place. FillExt therefore runs before FillExtDataOnly, which reads
 * the written words back.
 */
#include "provider/devices/phone/PhoneCapsFill.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneStructs.h"
#include "provider/devices/phone/detail/UnalignedWord.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/VarStructAppend.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

namespace halvo::devices {
namespace {

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

constexpr DWORD kPhoneCapsFixedSize = sizeof(PHONECAPS);
// A size in bytes: eight 32-bit words at offsets 0 to 28.
constexpr DWORD kWordsFrom91 = 32;
constexpr size_t kDataOnlyBlock = 1024;

uint8_t* Bytes(PHONECAPS* caps) { return reinterpret_cast<uint8_t*>(caps); }

// Adds in 64 bits and stops at the DWORD maximum: 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFF, where a
// wrapped sum of 0x10 would make any buffer look large enough.
void AddNeeded(PHONECAPS* caps, uint64_t size) {
  caps->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(uint64_t{caps->dwNeededSize} + size, 0xFFFFFFFFu));
}

using detail::GetWord;
using detail::PutWord;

// Appends one UTF-16 text behind the used part while it fits.
void AppendText(PHONECAPS* caps, DWORD* size, DWORD* offset, const std::string& text) {
  // The helper moves position past what it stored, so the distance from the start of the structure
  // is the new used size, and the next text begins where this one ended.
  uint8_t* position = Bytes(caps) + caps->dwUsedSize;
  lds_AddVariableLenData(caps, offset, size, text.c_str(), 0, true, &position);
  caps->dwUsedSize = static_cast<DWORD>(position - Bytes(caps));
}

// Returns bytes. Version 9.0 itself still belongs to the 8-byte tier; only versions above it get
// 32. Callers rule out versions below 6.0 first, since those would get 4 here as well.
DWORD FixedWordsSize(DWORD masked) {
  if (masked > kExtVersion9_0) return kWordsFrom91;
  if (masked >= kExtVersion8_0) return 8;
  return 4;
}

std::string Ipv6Text(const BYTE address[16]) {
  // INET6_ADDRSTRLEN includes the terminator, so the longest address text fits. A failed
  // conversion gives an empty text, not an error.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, address, buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

// The standard device-specific part: fixed words, then the IPv6 text.
LONG FillExt(PHONECAPS* caps, DWORD extVersion, const PhoneCapsSource& source, OVQScope& scope) {
  caps->dwDevSpecificSize = caps->dwDevSpecificOffset = 0;
  const DWORD start = caps->dwUsedSize;
  const DWORD masked = MaskExtVersion(extVersion);
  if (masked < kExtVersion6_0) return 0;
  const DWORD fixed = FixedWordsSize(masked);
  AddNeeded(caps, fixed);
  scope.Trace(kLevelDetailed, "device-specific fixed size %u, dwNeededSize=%u, dwTotalSize=%u", fixed,
              caps->dwNeededSize, caps->dwTotalSize);
  const std::string ipv6Text = masked > kExtVersion9_0 ? Ipv6Text(source.ipv6Address) : std::string();
  // At this point dwNeededSize includes the fixed words but not the IPv6 text, so passing this
  // test makes the memset below fit; whether the text fits as well is decided by the append
  // further down.
  if (caps->dwTotalSize < caps->dwNeededSize) {
    // The text is counted too, so that one retry with dwNeededSize fits.
    if (masked > kExtVersion9_0) AddNeeded(caps, ipv6Text.size() + 1);
    caps->dwUsedSize = start;
    return PHONEERR_STRUCTURETOOSMALL;
  }
  uint8_t* words = Bytes(caps) + start;
  std::memset(words, 0, fixed);
  uint8_t* variable = words + fixed;
  // The words start right behind UTF-16 texts, so their address need not be a multiple of 4;
  // PutWord is used instead of a DWORD pointer for that reason.
  PutWord(words, source.locale);
  if (masked >= kExtVersion8_0) PutWord(words + 4, source.routePoint ? 0 : 1);
  if (masked > kExtVersion9_0) {
    PutWord(words + 8, source.activeIpAddrMode);
    PutWord(words + 12, source.ipv4Address);
    const std::string& text = ipv6Text;
    scope.Trace(kLevelDetailed, "RegisteredIPv6Address[P]= %s", text.c_str());
    DWORD textOffset = 0;
    DWORD textSize = 0;
    // The text goes directly behind the 32 fixed bytes. Its offset and size are collected in
    // locals first and then stored as the words at 16 and 20, where FillExtDataOnly looks for
    // them.
    const LONG added = lds_AddVariableLenData(caps, &textOffset, &textSize, text.c_str(), 0, false, &variable);
    if (added != 0) {
      // The words already written stay outside the used part, and the device-specific offset and
      // size are still 0, so the caller sees no half-filled part.
      caps->dwUsedSize = start;
      return PHONEERR_STRUCTURETOOSMALL;
    }
    PutWord(words + 16, textOffset);
    PutWord(words + 20, textSize);
    PutWord(words + 24, source.applicationPolicy);
    PutWord(words + 28, source.userPolicy);
  }
  const DWORD size = static_cast<DWORD>(variable - words);
  if (size != 0) {
    caps->dwDevSpecificOffset = start;
    caps->dwDevSpecificSize = size;
    caps->dwUsedSize = start + size;
  }
  return 0;
}

bool Fits(const PHONECAPS* caps) { return caps->dwTotalSize >= caps->dwNeededSize; }

// The packed form: the same values one after the other, no descriptors.
LONG FillExtDataOnly(PHONECAPS* caps, DWORD extVersion, DWORD block) {
  // Assembled in a separate buffer because the result is copied over the standard part that the
  // text is still read from.
  uint8_t packed[kDataOnlyBlock] = {};
  DWORD length = 0;
  LONG result = 0;
  const DWORD masked = MaskExtVersion(extVersion);
  // These stay zero when FillExt wrote no standard part, which also leaves the text offset and
  // size below at 0.
  uint8_t words[kWordsFrom91] = {};
  const DWORD fixed = masked >= kExtVersion6_0 ? FixedWordsSize(masked) : 0;
  // Only a standard part that was written is read back.
  if (fixed != 0 && caps->dwDevSpecificSize >= fixed) std::memcpy(words, Bytes(caps) + caps->dwDevSpecificOffset, fixed);
  // Only bit 0 selects packed data. With other bits alone, length stays 0 and the device-specific
  // part is dropped at the end.
  if ((block & 1) != 0) {
    if (masked >= kExtVersion6_0) {
      result = Fits(caps) ? lds_AppendDWordDataOnly(packed, &length, words) : PHONEERR_STRUCTURETOOSMALL;
    }
    if (masked >= kExtVersion8_0) {
      result = Fits(caps) ? lds_AppendDWordDataOnly(packed, &length, words + 4) : PHONEERR_STRUCTURETOOSMALL;
    }
    if (masked > kExtVersion9_0) {
      result = 0;
      if (Fits(caps)) {
        lds_AppendDWordDataOnly(packed, &length, words + 8);
        lds_AppendDWordDataOnly(packed, &length, words + 12);
      } else {
        result = PHONEERR_STRUCTURETOOSMALL;
      }
      const DWORD textOffset = GetWord(words + 16);
      const DWORD textSize = GetWord(words + 20);
      // Eight bytes stay reserved for the two policy words, so the text may end at byte 1016 at
      // most. A text that fails these checks is left out and the policies follow the addresses
      // directly.
      if (!Fits(caps)) {
        result = PHONEERR_STRUCTURETOOSMALL;
      } else if (textOffset != 0 && textSize != 0 && uint64_t{textOffset} + textSize <= caps->dwTotalSize &&
                 length + textSize <= kDataOnlyBlock - 8) {
        std::memcpy(packed + length, Bytes(caps) + textOffset, textSize);
        length += textSize;
      }
      if (Fits(caps)) {
        lds_AppendDWordDataOnly(packed, &length, words + 24);
        lds_AppendDWordDataOnly(packed, &length, words + 28);
      } else {
        result = PHONEERR_STRUCTURETOOSMALL;
      }
    }
  }
  // Steps back to where the standard part began, which holds only because that part is the last
  // thing in the used area. If FillExt wrote nothing, the size is 0 and the cursor stays put.
  caps->dwUsedSize -= caps->dwDevSpecificSize;
  if (length != 0) {
    caps->dwDevSpecificOffset = caps->dwUsedSize;
    caps->dwDevSpecificSize = length;
    // The packed form is never longer than the standard part it replaces.
    std::memcpy(Bytes(caps) + caps->dwUsedSize, packed, length);
    caps->dwUsedSize += length;
  } else {
    caps->dwDevSpecificOffset = caps->dwDevSpecificSize = 0;
  }
  return result;
}

}  // namespace

LONG FillPhoneCaps(PHONECAPS* caps, DWORD extVersion, const PhoneCapsSource& source) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::PhoneGetDevCaps() [0x%08X]", source.permanentPhoneId);
  if (caps == nullptr) {
    scope.Error("lpPhoneCaps is NULL");
    return PHONEERR_OPERATIONFAILED;
  }
  // Set before the size check, so that even a caller whose buffer cannot hold the fixed part
  // learns a size to retry with.
  caps->dwNeededSize = kPhoneCapsFixedSize;
  if (caps->dwTotalSize < kPhoneCapsFixedSize) {
    caps->dwUsedSize = 0;
    scope.Error("totalSize < sizeof(m_BasePhoneCaps)");
    return PHONEERR_STRUCTURETOOSMALL;
  }
  // dwTotalSize is the caller's input and lies inside the area cleared next, so it is kept aside
  // and put back.
  const DWORD total = caps->dwTotalSize;
  std::memset(caps, 0, kPhoneCapsFixedSize);
  caps->dwTotalSize = total;
  caps->dwNeededSize = kPhoneCapsFixedSize;
  caps->dwUsedSize = kPhoneCapsFixedSize;
  caps->dwStringFormat = 1;  // STRINGFORMAT_ASCII
  caps->dwPermanentPhoneID = source.permanentPhoneId;
  caps->dwPhoneStates = source.phoneStates;
  caps->dwHookSwitchDevs = source.hookSwitchDevs;
  caps->dwHandsetHookSwitchModes = source.handsetHookSwitchModes;
  caps->dwMonitoredHandsetHookSwitchModes = source.monitoredHandsetHookSwitchModes;
  caps->dwDisplayNumRows = source.displayNumRows;
  caps->dwDisplayNumColumns = source.displayNumColumns;
  caps->dwNumRingModes = source.numRingModes;
  caps->dwPhoneFeatures = source.phoneFeatures;

  AppendText(caps, &caps->dwPhoneInfoSize, &caps->dwPhoneInfoOffset, source.phoneInfo);
  AppendText(caps, &caps->dwPhoneNameSize, &caps->dwPhoneNameOffset, source.phoneName);
  AppendText(caps, &caps->dwProviderInfoSize, &caps->dwProviderInfoOffset, source.providerInfo);

  LONG result = FillExt(caps, extVersion, source, scope);
  if (source.blockDynamicPhoneCapsData != 0) result = FillExtDataOnly(caps, extVersion, source.blockDynamicPhoneCapsData);
  scope.Trace(kLevelDetailed, "dwNeededSize=%u dwUsedSize=%u result=0x%08X", caps->dwNeededSize, caps->dwUsedSize,
              static_cast<unsigned>(result));
  return result;
}

}  // namespace halvo::devices
