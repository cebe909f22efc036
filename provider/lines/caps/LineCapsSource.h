#pragma once
// What the capability and status writers read of a line, its device and the
// provider, taken as plain values so that the writers touch no live object.
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "provider/lines/caps/DevCapsExtSource.h"

namespace halvo::caps {

// Park DN and pickup-group lines share one form, intercom lines another.
enum class LineKind { Ordinary, ParkDn, PickupGroup, Intercom };

inline constexpr DWORD kDeviceTypeCtiPort = 72;
inline constexpr DWORD kDeviceTypeRoutePoint = 73;
inline constexpr DWORD kOpenModeFirstParty = 1;
inline constexpr DWORD kOpenModeThirdParty = 2;

struct LineCapsSource {
  LineKind kind = LineKind::Ordinary;
  std::string dn;               // directory number, at most 48 characters
  std::string deviceName;
  DWORD permanentLineId = 0;
  DWORD tapiDeviceId = 0;
  DWORD deviceType = 0;         // CTI device type of the line's device
  DWORD openMode = 0;           // CTI open mode of the device
  DWORD maxCalls = 0;
  bool mediaRegisteredPerCall = false;  // a route point that registers its media per call
  bool rtpMediaPath = true;     // the RTP media library path rather than the legacy wave path
  std::string instanceSuffix;
  std::string productVersion;
  std::string serverVersion;    // the call-control server's version text
  DevCapsExtSource ext;         // what the device-specific area reports
};

inline bool IsParkOrPickup(LineKind kind) { return kind == LineKind::ParkDn || kind == LineKind::PickupGroup; }

}  // namespace halvo::caps
