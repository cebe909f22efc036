#pragma once
// The four CTI handles: two 32-bit words, the call-control node first and the
// object on it second. The same two words travel on the wire (8 bytes).
#include <cstdint>

#include "platform/base/Types.h"

struct CtiDeviceHandle {
  DWORD vormelId = 0;
  DWORD deviceId = 0;
  bool IsSet() const { return vormelId != 0 || deviceId != 0; }
  uint64_t ToQword() const { return uint64_t(vormelId) | uint64_t(deviceId) << 32; }
  bool operator==(const CtiDeviceHandle&) const = default;
};

struct CtiLineHandle {
  DWORD vormelId = 0;
  DWORD lineId = 0;
  bool IsSet() const { return vormelId != 0 || lineId != 0; }
  uint64_t ToQword() const { return uint64_t(vormelId) | uint64_t(lineId) << 32; }
  bool operator==(const CtiLineHandle&) const = default;
};

struct CtiCallHandle {
  DWORD vormelId = 0;
  DWORD callLegId = 0;
  bool IsSet() const { return vormelId != 0 || callLegId != 0; }
  uint64_t ToQword() const { return uint64_t(vormelId) | uint64_t(callLegId) << 32; }
  bool operator==(const CtiCallHandle&) const = default;
};

struct CtiGlobalCallHandle {
  DWORD vormelId = 0;
  DWORD callId = 0;
  bool IsSet() const { return vormelId != 0 || callId != 0; }
  uint64_t ToQword() const { return uint64_t(vormelId) | uint64_t(callId) << 32; }
  bool operator==(const CtiGlobalCallHandle&) const = default;
};
