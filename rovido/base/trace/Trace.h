#pragma once
// The media library's trace: one line with a level prefix, to the host's
// sink (or standard output without one), and errors, warnings and "always"
// lines also to the event log under the source "HALVORTP".
#include "rovido/base/Export.h"

// Levels 0 error, 1 always, 2 warning, 3 info, 4 debug.
enum : int { RTP_TRACE_ERROR = 0, RTP_TRACE_ALWAYS = 1, RTP_TRACE_WARNING = 2, RTP_TRACE_INFO = 3, RTP_TRACE_DEBUG = 4 };

using RovIdoTraceSink = void (*)(int level, const char* text);

// The 10-character prefix of a level (levels above 4 count as 4, below 0 as 0).
const char* RtpTracePrefix(int level);
// True when a line of level would be written (one comparison).
bool RtpTraceWanted(int level);

bool cltrace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool cltrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool clerror(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool clsyserror(unsigned long code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ExcptHandler(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool PrintExternalTrace(int level, const char* text);
// clerror "<where> <step> error: <code> - <system text>" with the thread's last error.
void RtpTraceStepFailure(const char* where, const char* step);

extern "C" {
ROVIDO_API RovIdoTraceSink _RovIdoTraceSet(RovIdoTraceSink sink);
ROVIDO_API RovIdoTraceSink _RovIdoTraceGet();
ROVIDO_API int _RovIdoTraceLevelSet(int level);
ROVIDO_API int EpApiTraceLevelSet(int level);
ROVIDO_API int _RovIdoTraceLevelGet();
ROVIDO_API int _RovIdoEventLevelSet(int level);
ROVIDO_API int _RovIdoEventLevelGet();
ROVIDO_API bool _cltrace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
}
