/*
 * Turns an application's raw byte block into a PhoneDevSpecificRequest. The type word selects a
 * block size, the bytes are copied into a zeroed local image, and the members are read from that
 * image, so a short block never causes a read past the caller's memory.
 */
#include "provider/devices/phone/PhoneDevSpecificRequest.h"

#include <algorithm>
#include <cstring>

#include "platform/tapi/PhoneErr.h"

namespace halvo::devices {
namespace {

// 0 doubles as the mark of an unknown type, so every supported type needs a size other than 0.
DWORD BlockSize(DWORD type) {
  switch (type) {
    case kPhoneDevSpecificDataPassThrough: return kDataPassThroughSize;
    case kPhoneDevSpecificSetStatusMsgs: return kSetStatusMsgsSize;
    case kPhoneDevSpecificSetUnicodeDisplay: return kSetUnicodeDisplaySize;
    case kPhoneDevSpecificAcquire:
    case kPhoneDevSpecificDeacquire: return kAcquireSize;
    case kPhoneDevSpecificGetRTPSnapshot: return kGetRTPSnapshotSize;
    default: return 0;
  }
}

DWORD WordAt(const BYTE* image, size_t offset) {
  DWORD value;
  std::memcpy(&value, image + offset, sizeof value);
  return value;
}

}  // namespace

LONG ParsePhoneDevSpecific(const void* params, DWORD size, PhoneDevSpecificRequest* request) {
  if (params == nullptr || request == nullptr || size < sizeof(DWORD)) return PHONEERR_INVALPARAM;
  *request = PhoneDevSpecificRequest{};
  std::memcpy(&request->type, params, sizeof(DWORD));
  // The size as given, not cut to the block size, so that the device can still apply exact-size
  // rules.
  request->size = size;
  const DWORD blockSize = BlockSize(request->type);
  if (blockSize == 0) return PHONEERR_OPERATIONUNAVAIL;

  // The block over a zeroed image of its type: what it does not cover stays 0.
  BYTE image[kDataPassThroughSize] = {};
  // The image has the size of the largest block, so each type's copy fits.
  std::memcpy(image, params, std::min(size, blockSize));
  switch (request->type) {
    case kPhoneDevSpecificDataPassThrough:
      std::memcpy(request->deviceData, image + 8, kDeviceDataBytes);
      break;
    case kPhoneDevSpecificSetStatusMsgs:
      request->statusMsgsFlags = WordAt(image, 8);
      break;
    case kPhoneDevSpecificSetUnicodeDisplay: {
      request->row = WordAt(image, 8);
      request->column = WordAt(image, 12);
      request->textSize = WordAt(image, 16);
      // textSize is in bytes: 300 would be 150 characters and is cut to 99, which end at image
      // byte 218 of 224. The request's textSize itself is not cut.
      const size_t chars = std::min<size_t>(request->textSize / 2, kUnicodeTextChars - 1);
      std::memcpy(request->unicodeText, image + 20, chars * sizeof(char16_t));
      // A terminator inside the text ends it there.
      break;
    }
    case kPhoneDevSpecificAcquire:
    case kPhoneDevSpecificDeacquire:
      // Copies 15 bytes; the last one stays zero and ends the name.
      std::memcpy(request->deviceName, image + 8, sizeof request->deviceName - 1);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace halvo::devices
