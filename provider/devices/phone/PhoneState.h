#pragma once
// What a device keeps for its TAPI phone: the display texts, the lamps, the
// ring mode, the status-message masks and the lamp requests still waiting
// for the server's answer. Each group has its own lock; none of them
// is held while TAPI is called.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/Types.h"

namespace halvo::devices {

// CTI lamp mode "off", the mode of a lamp nobody set or reported.
inline constexpr DWORD kCtiLampOff = 1;
// Longest ASCII display text kept (the server sends at most 33 bytes).
inline constexpr size_t kDisplayTextChars = 32;
inline constexpr size_t kUnicodeDisplayChars = 100;

struct PhoneState {
  std::mutex displayLock;
  char displayText[kDisplayTextChars + 1] = {};
  char16_t unicodeDisplayText[kUnicodeDisplayChars] = {};

  std::mutex lampLock;
  std::map<DWORD, DWORD> lamps;  // button-lamp id -> CTI lamp mode
  // A lamp request is recorded before the server confirms it; a refusal
  // puts back the mode it replaced (unless an event changed it meanwhile).
  struct LampRequest {
    DWORD buttonLampId = 0;
    DWORD before = kCtiLampOff;
    DWORD requested = kCtiLampOff;
  };
  // Keyed by their own number, never by the TAPI id (TAPI reuses ids).
  std::map<uint64_t, LampRequest> lampRequests;
  uint64_t lastLampRequest = 0;

  std::mutex ringLock;
  DWORD ringMode = 1;  // CTI ring mode; TAPI sees it minus one

  std::mutex maskLock;
  DWORD phoneStates = 0;
  DWORD buttonModes = 0;
  DWORD buttonStates = 0;

  // Device state reported by the event thread (1 active ... 5 idle) and
  // whether state changes go to the application.
  std::mutex deviceStateLock;
  DWORD deviceState = 5;
  bool deviceStateEvents = false;
  // The last device data received from the phone (text, terminated).
  std::string deviceData;
};

}  // namespace halvo::devices

namespace halvo::devices {

// What the provider gives the phone capabilities: its information text and
// the BlockDynamicPhoneCapsData setting (bit 0: the packed data-only form).
struct PhoneCapsSettings {
  const char* providerInfo = "";
  DWORD blockDynamicPhoneCapsData = 0;
};

}  // namespace halvo::devices
