/*
 * Fills a caller's PHONESTATUS from a PhoneStatusSource in one pass and keeps no state between
 * calls. The full size is worked out first, so that it can be reported even when the structure is
 * too small. The rest goes in stages: the size words, then the fixed part, and last the owner name
 * and device data, which are written together or not at all.
 */
#include "provider/devices/phone/PhoneStatusFill.h"

#include <algorithm>
#include <cstring>

#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/PhoneStructs.h"
#include "provider/devices/phone/PhoneCapsFill.h"
#include "provider/devices/phone/detail/UnalignedWord.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

namespace halvo::devices {
namespace {

constexpr DWORD kPhoneStatusFixedSize = sizeof(PHONESTATUS);
constexpr size_t kOwnerNameMax = 260;

using detail::PutWord;

}  // namespace

// Behind the fixed part come the owner name with its terminator, a header of two or three words,
// and the device text. With owner "/p", data "AB" and no encoding word, that makes 3 + 8 + 3 bytes
// beyond the fixed part.
LONG FillPhoneStatus(PHONESTATUS* status, const PhoneStatusSource& source) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CQuenfelTSPDevice::PhoneGetStatus()");
  if (status == nullptr) return PHONEERR_INVALPOINTER;
  const std::string owner = source.ownerName.substr(0, kOwnerNameMax - 1);
  const uint64_t ownerSize = owner.size() + 1;
  const bool withEncoding = MaskExtVersion(source.extVersion) >= kExtVersion6_0;
  const uint64_t headerSize = withEncoding ? 12 : 8;
  // One zero byte follows the text, or five in the form with an encoding word: "AB" takes 3 or 7
  // bytes.
  const uint64_t dataSize = source.deviceData.size() + (withEncoding ? 5 : 1);
  const uint64_t needed = kPhoneStatusFixedSize + ownerSize + headerSize + dataSize;
  const DWORD total = status->dwTotalSize;
  status->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(needed, 0xFFFFFFFFu));
  if (total < kPhoneStatusFixedSize) {
    // Only the three size words are the caller's to read.
    status->dwUsedSize = 0;
    return PHONEERR_STRUCTURETOOSMALL;
  }
  // Zeroing starts behind the three size words. The name and device-specific descriptors therefore
  // read as zero when the variable part does not fit.
  std::memset(reinterpret_cast<uint8_t*>(status) + 12, 0, kPhoneStatusFixedSize - 12);
  status->dwUsedSize = kPhoneStatusFixedSize;
  status->dwStatusFlags = source.inService ? PHONESTATUSFLAGS_CONNECTED : PHONESTATUSFLAGS_SUSPENDED;
  status->dwRingMode = source.ctiRingMode - 1;
  status->dwRingVolume = 0x8000;
  status->dwHandsetHookSwitchMode = PHONEHOOKSWITCHMODE_UNKNOWN;
  status->dwSpeakerHookSwitchMode = PHONEHOOKSWITCHMODE_UNKNOWN;
  status->dwHeadsetHookSwitchMode = PHONEHOOKSWITCHMODE_UNKNOWN;
  if (source.extVersion >= kExtVersion2_0) {
    status->dwPhoneFeatures = PHONEFEATURE_GETDISPLAY | PHONEFEATURE_GETLAMP | PHONEFEATURE_GETRING |
                              PHONEFEATURE_SETDISPLAY | PHONEFEATURE_SETLAMP;
  }
  if (total < needed) {
    scope.Trace(halvo::trace::kLevelDetailed, "dwTotalSize=%u < dwNeededSize=%u", total, status->dwNeededSize);
    return PHONEERR_STRUCTURETOOSMALL;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(status);
  std::memcpy(bytes + kPhoneStatusFixedSize, owner.c_str(), ownerSize);
  status->dwOwnerNameOffset = kPhoneStatusFixedSize;
  status->dwOwnerNameSize = static_cast<DWORD>(ownerSize);
  const DWORD devOffset = static_cast<DWORD>(kPhoneStatusFixedSize + ownerSize);
  const DWORD dataOffset = static_cast<DWORD>(devOffset + headerSize);
  PutWord(bytes + devOffset, static_cast<DWORD>(dataSize));
  // This offset counts from the start of the structure, not from the header.
  PutWord(bytes + devOffset + 4, dataOffset);
  if (withEncoding) PutWord(bytes + devOffset + 8, source.encoding);
  std::memset(bytes + dataOffset, 0, dataSize);
  std::memcpy(bytes + dataOffset, source.deviceData.data(), source.deviceData.size());
  status->dwDevSpecificOffset = devOffset;
  status->dwDevSpecificSize = static_cast<DWORD>(headerSize + dataSize);
  status->dwUsedSize = static_cast<DWORD>(needed);
  return 0;
}

}  // namespace halvo::devices
