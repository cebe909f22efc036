#include "rovido/engine/RtpGlobals.h"

#include <atomic>

#include "rovido/base/RtpError.h"
#include "rovido/engine/LocalAddrTable.h"
#include "rovido/net/Adapters.h"
#include "rovido/timers/HighResTimer.h"

namespace {
// Atomic so that pool threads may read what an interface thread sets.
std::atomic<uint32_t> gPerfSettings{2};
std::atomic<RovIdoPerfCallback> gPerfCallback{nullptr};
std::atomic<bool> gMissedCheck{false};
std::atomic<int> gPcktFract4Silence{200};
std::atomic<int> gMaxRtpPacketSizeMs{70};
std::atomic<int> gMaxLateSrcPckts{100};
std::atomic<int> gWaitMissedRtpPckts{100};
std::atomic<int> gWaitTransBytes{2000};

// The rule of the tuning values: 0 or more is stored, a negative value is not.
int SetNonNegative(std::atomic<int>& setting, int value) {
  RtpErrorSet(0);
  if (value >= 0) setting = value;
  return setting;
}
int Get(const std::atomic<int>& setting) {
  RtpErrorSet(0);
  return setting;
}
}  // namespace

extern "C" {
int _RovIdoSetNmbTimersMax(int count) { return RovIdoSetNmbTimersMax(count); }
int _RovIdoGetNmbTimersMax() { return RovIdoGetNmbTimersMax(); }

bool _RovIdoEnableLinkLocalAddrs(bool enable) {
  RtpSetLinkLocalAddrsEnabled(enable);
  RtpLocalAddrTableRebuildForSwitch();
  return enable;
}
bool _RovIdoIsLinkLocalAddrsEnabled() { return RtpLinkLocalAddrsEnabled(); }
bool _RovIdoEnableTunnelAddrs(bool enable) {
  RtpSetTunnelAddrsEnabled(enable);
  RtpLocalAddrTableRebuildForSwitch();
  return enable;
}
bool _RovIdoIsTunnelAddrsEnabled() { return RtpTunnelAddrsEnabled(); }

uint32_t _RtpGlobalsSetPerfSettings(uint32_t settings) {
  RtpErrorSet(0);
  gPerfSettings = settings;
  return gPerfSettings;
}
uint32_t _RtpGlobalsGetPerfSettings() {
  RtpErrorSet(0);
  return gPerfSettings;
}
RovIdoPerfCallback _RovIdoSetPerfCallback(RovIdoPerfCallback callback) {
  RtpErrorSet(0);
  if (callback != nullptr) gPerfCallback = callback;
  return gPerfCallback;
}
RovIdoPerfCallback _RovIdoGetPerfCallback() {
  RtpErrorSet(0);
  return gPerfCallback;
}
bool _RtpGlobalsEnableMissedRtpInPacketsCheck(bool enable) {
  RtpErrorSet(0);
  gMissedCheck = enable;
  return enable;
}
bool _RtpGlobalsGetMissedRtpInPacketsCheck() {
  RtpErrorSet(0);
  return gMissedCheck;
}
int _RtpGlobalsSetPcktFract4Silence(int value) { return SetNonNegative(gPcktFract4Silence, value); }
int _RtpGlobalsGetPcktFract4Silence() { return Get(gPcktFract4Silence); }
int _RtpGlobalsSetMaxRtpPacketSizeMs(int value) { return SetNonNegative(gMaxRtpPacketSizeMs, value); }
int _RtpGlobalsGetMaxRtpPacketSizeMs() { return Get(gMaxRtpPacketSizeMs); }
int _RtpGlobalsSetMaxNmbOfLateSrcPckts(int value) { return SetNonNegative(gMaxLateSrcPckts, value); }
int _RtpGlobalsGetMaxNmbOfLateSrcPckts() { return Get(gMaxLateSrcPckts); }
int _RtpGlobalsPerfSetWaitMissedRtpPckts(int value) { return SetNonNegative(gWaitMissedRtpPckts, value); }
int _RtpGlobalsPerfGetWaitMissedRtpPckts() { return Get(gWaitMissedRtpPckts); }
int _RtpGlobalsPerfSetWaitTransBytes(int value) { return SetNonNegative(gWaitTransBytes, value); }
int _RtpGlobalsPerfGetWaitTransBytes() { return Get(gWaitTransBytes); }
}
