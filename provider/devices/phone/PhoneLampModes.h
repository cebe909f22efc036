#pragma once
// Lamp modes and button-lamp ids of phones: the server numbers feature
// buttons from 1 and lamp modes 1 to 5; TAPI sees button-lamp ids of
// feature + 11 (low 16 bits) and instance (high 16 bits) and its own mode bits.
#include "platform/base/Types.h"

namespace halvo::devices {

inline constexpr DWORD kButtonLampIdBase = 11;
inline constexpr DWORD kMessageWaitingFeature = 15;
inline constexpr DWORD kCallFeature = 9;

inline constexpr DWORD MakeButtonLampID(DWORD feature, DWORD instance) {
  return ((feature + kButtonLampIdBase) & 0xFFFF) | (instance << 16);
}
// CTI lamp mode (1 off ... 5 flash) -> PHONELAMPMODE_*.
DWORD MapCtiLampModeToTapiLampMode(DWORD ctiMode);
// PHONELAMPMODE_* -> CTI lamp mode; anything unknown is off (1).
DWORD MapTapiLampModeToCtiLampMode(DWORD tapiMode);
// The button id TAPI sees for a keypad key (14 is '*' as 10, 15 is '#' as 11).
inline constexpr DWORD KeypadButtonId(DWORD key) { return key == 14 ? 10 : key == 15 ? 11 : key; }

}  // namespace halvo::devices
