#pragma once
// The media library's answer when a media id is registered already (the
// channel is in use), named once: the device's open and its media requests
// pass it on, and the line maps it.
#include "platform/base/Types.h"

inline constexpr DWORD kResultMediaIdInUse = 18101;
