#pragma once
// The process-wide switches and tuning values of the RTP interface. They are
// plain values read by the stream engine at each use; each setter returns the
// value in force afterwards.
#include <cstdint>

#include "rovido/base/Export.h"

using RovIdoPerfCallback = void (*)();

// The tuning values as the stream engine reads them (the last error untouched).
struct RtpTuning {
  uint32_t perfSettings;
  bool missedCheck;
  int pcktFract4Silence;
  int maxRtpPacketSizeMs;
  int maxLateSrcPckts;
};
ROVIDO_API RtpTuning RtpTuningGet();

extern "C" {
ROVIDO_API int _RovIdoSetNmbTimersMax(int count);
ROVIDO_API int _RovIdoGetNmbTimersMax();
ROVIDO_API bool _RovIdoEnableLinkLocalAddrs(bool enable);
ROVIDO_API bool _RovIdoIsLinkLocalAddrsEnabled();
ROVIDO_API bool _RovIdoEnableTunnelAddrs(bool enable);
ROVIDO_API bool _RovIdoIsTunnelAddrsEnabled();
ROVIDO_API uint32_t _RtpGlobalsSetPerfSettings(uint32_t settings);
ROVIDO_API uint32_t _RtpGlobalsGetPerfSettings();
ROVIDO_API RovIdoPerfCallback _RovIdoSetPerfCallback(RovIdoPerfCallback callback);
ROVIDO_API RovIdoPerfCallback _RovIdoGetPerfCallback();
ROVIDO_API bool _RtpGlobalsEnableMissedRtpInPacketsCheck(bool enable);
ROVIDO_API bool _RtpGlobalsGetMissedRtpInPacketsCheck();
ROVIDO_API int _RtpGlobalsSetPcktFract4Silence(int value);
ROVIDO_API int _RtpGlobalsGetPcktFract4Silence();
ROVIDO_API int _RtpGlobalsSetMaxRtpPacketSizeMs(int value);
ROVIDO_API int _RtpGlobalsGetMaxRtpPacketSizeMs();
ROVIDO_API int _RtpGlobalsSetMaxNmbOfLateSrcPckts(int value);
ROVIDO_API int _RtpGlobalsGetMaxNmbOfLateSrcPckts();
ROVIDO_API int _RtpGlobalsPerfSetWaitMissedRtpPckts(int value);
ROVIDO_API int _RtpGlobalsPerfGetWaitMissedRtpPckts();
ROVIDO_API int _RtpGlobalsPerfSetWaitTransBytes(int value);
ROVIDO_API int _RtpGlobalsPerfGetWaitTransBytes();
}
