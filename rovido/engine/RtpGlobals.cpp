#include "rovido/engine/RtpGlobals.h"

#include <atomic>

#include "rovido/base/RtpError.h"
#include "rovido/engine/LocalAddrTable.h"
#include "rovido/net/Adapters.h"
#include "rovido/perf/RtpPerf.h"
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
// The other settings: stored as given, read back; both clear the error.
template <class T>
T Store(std::atomic<T>& setting, T value) {
  RtpErrorSet(0);
  setting = value;
  return setting;
}
template <class T>
T Get(const std::atomic<T>& setting) {
  RtpErrorSet(0);
  return setting;
}
// The address switches leave the error alone; the table follows them at once.
bool SetSwitch(void (*set)(bool), bool enable) {
  set(enable);
  RtpLocalAddrTableRebuildForSwitch();
  return enable;
}
}  // namespace

RtpTuning RtpTuningGet() {
  return RtpTuning{gPerfSettings.load(), gMissedCheck.load(), gPcktFract4Silence.load(), gMaxRtpPacketSizeMs.load(),
                   gMaxLateSrcPckts.load()};
}

extern "C" {
int _RovIdoSetNmbTimersMax(int count) { return RovIdoSetNmbTimersMax(count); }
int _RovIdoGetNmbTimersMax() { return RovIdoGetNmbTimersMax(); }

bool _RovIdoEnableLinkLocalAddrs(bool enable) { return SetSwitch(RtpSetLinkLocalAddrsEnabled, enable); }
bool _RovIdoIsLinkLocalAddrsEnabled() { return RtpLinkLocalAddrsEnabled(); }
bool _RovIdoEnableTunnelAddrs(bool enable) { return SetSwitch(RtpSetTunnelAddrsEnabled, enable); }
bool _RovIdoIsTunnelAddrsEnabled() { return RtpTunnelAddrsEnabled(); }

uint32_t _RtpGlobalsSetPerfSettings(uint32_t settings) { return Store(gPerfSettings, settings); }
uint32_t _RtpGlobalsGetPerfSettings() { return Get(gPerfSettings); }
RovIdoPerfCallback _RovIdoSetPerfCallback(RovIdoPerfCallback callback) {
  RtpErrorSet(0);
  if (callback != nullptr) gPerfCallback = callback;
  return gPerfCallback;
}
RovIdoPerfCallback _RovIdoGetPerfCallback() { return Get(gPerfCallback); }
bool _RtpGlobalsEnableMissedRtpInPacketsCheck(bool enable) { return Store(gMissedCheck, enable); }
bool _RtpGlobalsGetMissedRtpInPacketsCheck() { return Get(gMissedCheck); }
int _RtpGlobalsSetPcktFract4Silence(int value) { return SetNonNegative(gPcktFract4Silence, value); }
int _RtpGlobalsGetPcktFract4Silence() { return Get(gPcktFract4Silence); }
int _RtpGlobalsSetMaxRtpPacketSizeMs(int value) { return SetNonNegative(gMaxRtpPacketSizeMs, value); }
int _RtpGlobalsGetMaxRtpPacketSizeMs() { return Get(gMaxRtpPacketSizeMs); }
int _RtpGlobalsSetMaxNmbOfLateSrcPckts(int value) { return SetNonNegative(gMaxLateSrcPckts, value); }
int _RtpGlobalsGetMaxNmbOfLateSrcPckts() { return Get(gMaxLateSrcPckts); }
// The counters publish in these steps: what is set here is what they use.
int _RtpGlobalsPerfSetWaitMissedRtpPckts(int value) {
  const int stored = SetNonNegative(gWaitMissedRtpPckts, value);
  RtpPerfSetWaitMissedRtpPckts(static_cast<unsigned>(stored));
  return stored;
}
int _RtpGlobalsPerfGetWaitMissedRtpPckts() { return Get(gWaitMissedRtpPckts); }
int _RtpGlobalsPerfSetWaitTransBytes(int value) {
  const int stored = SetNonNegative(gWaitTransBytes, value);
  RtpPerfSetWaitTransBytes(static_cast<unsigned>(stored));
  return stored;
}
int _RtpGlobalsPerfGetWaitTransBytes() { return Get(gWaitTransBytes); }
}
