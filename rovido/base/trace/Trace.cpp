#include "rovido/base/trace/Trace.h"

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "rovido/base/RtpError.h"
#include "rovido/base/SysHelpers.h"
#include "rovido/base/trace/EventReport.h"

namespace {
constexpr size_t kLineBytes = 8192;  // at most 8190 characters, prefix included
constexpr int kMaxLevel = 4;

// Plain settings read without a lock; a change applies to lines begun after it.
std::atomic<int> gTraceLevel{0};
std::atomic<int> gEventLevel{0};
std::atomic<RovIdoTraceSink> gSink{nullptr};

int ClampLevel(int level) { return level < 0 ? 0 : level > kMaxLevel ? kMaxLevel : level; }

// The debugger's output has no counterpart here; lines go to the sink or standard output.
void DebuggerOutput(const char*) {}

struct Line {
  char text[kLineBytes];
  size_t used = 0;
};

void Start(Line& line, int level) {
  line.used = static_cast<size_t>(std::snprintf(line.text, sizeof line.text, "%s", RtpTracePrefix(level)));
}

void Append(Line& line, const char* fmt, va_list args) {
  size_t room = kLineBytes - 1 - line.used;  // keeps the line within 8190 characters
  int n = std::vsnprintf(line.text + line.used, room, fmt, args);
  if (n > 0) line.used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

void Deliver(const Line& line, int level) {
  DebuggerOutput(line.text);
  RovIdoTraceSink sink = gSink.load(std::memory_order_acquire);
  if (sink) {
    sink(level, line.text);
  } else {
    std::fprintf(stdout, "%s\n", line.text);
  }
}

void ToEventLog(const Line& line, int level, bool always) {
  if (level == RTP_TRACE_ERROR) {
    ReportEvent2(line.text, 1, 0, nullptr);
  } else if (level == RTP_TRACE_ALWAYS) {
    ReportEvent2(line.text, 4, 0, nullptr);
  } else if (level == RTP_TRACE_WARNING) {
    ReportEvent2(line.text, 2, 0, nullptr);
  } else if (always || level <= gEventLevel.load(std::memory_order_relaxed)) {
    ReportEvent2(line.text, 4, 0, nullptr);
  }
}

bool VTrace(int level, const char* fmt, va_list args) {
  level = ClampLevel(level);
  if (!RtpTraceWanted(level)) return true;
  Line line;
  Start(line, level);
  if (fmt) Append(line, fmt, args);
  Deliver(line, level);
  ToEventLog(line, level, false);
  return true;
}

bool VError(const char* fmt, va_list args) {
  Line line;
  Start(line, RTP_TRACE_ERROR);
  if (fmt) Append(line, fmt, args);
  Deliver(line, RTP_TRACE_ERROR);
  ToEventLog(line, RTP_TRACE_ERROR, true);
  return true;
}
}  // namespace

const char* RtpTracePrefix(int level) {
  static const char* const kPrefixes[] = {"[error]   ", "[always]  ", "[warning] ", "[info]    ", "[debug]   "};
  return kPrefixes[ClampLevel(level)];
}

bool RtpTraceWanted(int level) { return level <= gTraceLevel.load(std::memory_order_relaxed); }

bool cltrace(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  bool ok = VTrace(level, fmt, args);
  va_end(args);
  return ok;
}

bool _cltrace(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  bool ok = VTrace(level, fmt, args);
  va_end(args);
  return ok;
}

bool cltrace(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  bool ok = VTrace(RTP_TRACE_DEBUG, fmt, args);
  va_end(args);
  return ok;
}

bool clerror(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  bool ok = VError(fmt, args);
  va_end(args);
  return ok;
}

bool clsyserror(unsigned long code, const char* fmt, ...) {
  Line line;
  Start(line, RTP_TRACE_ERROR);
  va_list args;
  va_start(args, fmt);
  if (fmt) Append(line, fmt, args);
  va_end(args);
  char* text = GetSysErrMsg(code);
  size_t room = kLineBytes - 1 - line.used;
  int n = std::snprintf(line.text + line.used, room, " : (%lu:0x%lx) %s", code, code, text);
  if (n > 0) line.used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
  FreeSysErrMsg(text);
  Deliver(line, RTP_TRACE_ERROR);
  ToEventLog(line, RTP_TRACE_ERROR, true);
  return true;
}

void ExcptHandler(const char* fmt, ...) {
  char text[512];
  text[0] = '\0';
  if (fmt) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
  }
  clerror("\n\n<EXCEPTION>\n%s<\\EXCEPTION>\n", text);
}

void RtpTraceStepFailure(const char* where, const char* step) {
  int code = _RtpGetLastError();
  char* text = GetSysErrMsg(static_cast<unsigned long>(code));
  clerror("%s %s error: %d - %s", where, step, code, text);
  FreeSysErrMsg(text);
}

bool PrintExternalTrace(int level, const char* text) {
  if (text) DebuggerOutput(text);
  RovIdoTraceSink sink = gSink.load(std::memory_order_acquire);
  if (!sink) return false;
  sink(level, text ? text : "");
  return true;
}

RovIdoTraceSink _RovIdoTraceSet(RovIdoTraceSink sink) {
  if (sink) gSink.store(sink, std::memory_order_release);
  return gSink.load(std::memory_order_acquire);
}

RovIdoTraceSink _RovIdoTraceGet() { return gSink.load(std::memory_order_acquire); }

int _RovIdoTraceLevelSet(int level) {
  level = ClampLevel(level);
  gTraceLevel.store(level, std::memory_order_relaxed);
  return level;
}

int EpApiTraceLevelSet(int level) { return _RovIdoTraceLevelSet(level); }

int _RovIdoTraceLevelGet() { return gTraceLevel.load(std::memory_order_relaxed); }

int _RovIdoEventLevelSet(int level) {
  level = ClampLevel(level);
  gEventLevel.store(level, std::memory_order_relaxed);
  return level;
}

int _RovIdoEventLevelGet() { return gEventLevel.load(std::memory_order_relaxed); }
