#pragma once
// The server's lamp modes, named once: the phone's lamp requests and events
// and the line's device-specific lamp request translate TAPI's mode bits to
// and from these.
#include "platform/base/Types.h"

namespace JyrLampMode {

inline constexpr DWORD Off = 1;
inline constexpr DWORD Steady = 2;
inline constexpr DWORD Wink = 3;
inline constexpr DWORD Flutter = 4;
inline constexpr DWORD Flash = 5;

}  // namespace JyrLampMode
