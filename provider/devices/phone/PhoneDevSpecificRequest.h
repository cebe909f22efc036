#pragma once
// The parameter block of a phone device-specific request, as an application
// sends it: a 32-bit request type at offset 0 and the type's members from
// offset 8. The block is checked against its size before anything is read;
// members a shorter block does not cover read as zero.
#include <cstdint>

#include "platform/base/Types.h"

namespace halvo::devices {

enum PhoneDevSpecificType : DWORD {
  kPhoneDevSpecificDataPassThrough = 1,
  kPhoneDevSpecificSetStatusMsgs = 2,
  kPhoneDevSpecificSetUnicodeDisplay = 3,
  kPhoneDevSpecificAcquire = 4,
  kPhoneDevSpecificDeacquire = 5,
  kPhoneDevSpecificGetRTPSnapshot = 6,
};

// Sizes of each type's block.
inline constexpr DWORD kDataPassThroughSize = 2008;
inline constexpr DWORD kSetStatusMsgsSize = 16;
inline constexpr DWORD kSetUnicodeDisplaySize = 224;
inline constexpr DWORD kAcquireSize = 24;
inline constexpr DWORD kGetRTPSnapshotSize = 8;
inline constexpr DWORD kDeviceDataBytes = 2000;
inline constexpr DWORD kUnicodeTextChars = 100;

// The first parameter of PHONE_DEVSPECIFIC: what the event tells.
inline constexpr DWORD kPhoneEventDeviceData = 1;
inline constexpr DWORD kPhoneEventSoftkey = 2;
inline constexpr DWORD kPhoneEventDeviceState = 3;
inline constexpr DWORD kPhoneEventRegistration = 4;
inline constexpr DWORD kPhoneEventSnapshotEnd = 6;

// Flags of the device-specific phone events an application asks for.
inline constexpr DWORD DEVSPECIFIC_DEVICE_DATA_PASSTHROUGH_EVENT = 0x1;
inline constexpr DWORD DEVSPECIFIC_DEVICE_SOFTKEY_PRESSED_EVENT = 0x2;
inline constexpr DWORD DEVSPECIFIC_DEVICE_STATE_EVENT = 0x4;
inline constexpr DWORD DEVSPECIFIC_DEVICE_PROPERTY_CHANGED_EVENT = 0x8;

struct PhoneDevSpecificRequest {
  DWORD type = 0;
  DWORD size = 0;  // the application's dwSize
  BYTE deviceData[kDeviceDataBytes] = {};
  DWORD statusMsgsFlags = 0;
  DWORD row = 0;
  DWORD column = 0;
  DWORD textSize = 0;
  // At most 99 characters and the terminator.
  char16_t unicodeText[kUnicodeTextChars] = {};
  // At most 15 characters and the terminator.
  char deviceName[16] = {};
};

// 0, or the result for a block that cannot be a request: PHONEERR_INVALPARAM
// (null or shorter than its type word), PHONEERR_OPERATIONUNAVAIL (unknown
// type). Size rules of single types are the device's.
LONG ParsePhoneDevSpecific(const void* params, DWORD size, PhoneDevSpecificRequest* request);

}  // namespace halvo::devices
