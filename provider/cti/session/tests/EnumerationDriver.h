#pragma once
// Gathers whole enumerations the way the provider's device list does: open,
// fetch until the server says no more, close; then the lines of every device.
#include <vector>

#include "provider/cti/session/CtiInterface.h"

namespace halvo::test {

struct GatheredPopulation {
  DeviceInfoFetchResult devices;
  std::vector<LineInfoFetchResult> lines;  // per device, in device order
  DWORD result = 0;
};

// A fetch loop ends after this many batches even when the server keeps
// answering "more" with records.
inline constexpr int kMaxFetchRounds = 1000000;

inline DWORD GatherDevices(CCtiInterface& cti, DWORD group, DeviceInfoFetchResult* devices) {
  DWORD handle = 0;
  DWORD r = cti.SendGetDeviceInfoRequest(group, &handle);
  if (r != 0) return r;
  DWORD lastIndex = 0;
  int rounds = 0;
  do {
    r = cti.SendGetDeviceInfoFetchRequest(handle, devices, &lastIndex);
  } while (r == 0 && devices->more && ++rounds < kMaxFetchRounds);
  DWORD c = cti.SendGetDeviceInfoCloseRequest(handle);
  return r != 0 ? r : c;
}

inline DWORD GatherLines(CCtiInterface& cti, const char* deviceName, LineInfoFetchResult* lines) {
  DWORD handle = 0;
  DWORD r = cti.SendDeviceGetLineInfoRequest(deviceName, &handle);
  if (r != 0) return r;
  int rounds = 0;
  do {
    r = cti.SendGetLineInfoFetchRequest(handle, lines);
  } while (r == 0 && lines->more && ++rounds < kMaxFetchRounds);
  DWORD c = cti.SendGetLineInfoCloseRequest(handle);
  return r != 0 ? r : c;
}

inline GatheredPopulation GatherAll(CCtiInterface& cti) {
  GatheredPopulation p;
  p.result = GatherDevices(cti, 1, &p.devices);
  if (p.result != 0) return p;
  p.lines.resize(p.devices.devices.size());
  for (size_t i = 0; i < p.devices.devices.size() && p.result == 0; ++i) {
    p.result = GatherLines(cti, p.devices.devices[i].DeviceName, &p.lines[i]);
  }
  return p;
}

}  // namespace halvo::test
