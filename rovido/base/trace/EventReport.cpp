#include "rovido/base/trace/EventReport.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "rovido/base/trace/Trace.h"

namespace {
constexpr unsigned long kEventId = 0xC0000001ul;
constexpr size_t kEventLineBytes = 8192;

std::mutex gSourceLock;
HANDLE gSource = nullptr;

HANDLE Source() {
  std::lock_guard<std::mutex> guard(gSourceLock);
  if (gSource == nullptr) gSource = RegisterEventSource(nullptr, "HALVORTP");
  return gSource;
}

bool VReport(unsigned short type, unsigned long dataBytes, void* data, const char* fmt, va_list args) {
  if (!fmt) return false;
  char line[kEventLineBytes];
  // Each type carries its own level's prefix (an error prefix on a warning would mislabel it).
  int level = type == 1 ? RTP_TRACE_ERROR : type == 2 ? RTP_TRACE_WARNING : RTP_TRACE_INFO;
  int used = std::snprintf(line, sizeof line, "%s", RtpTracePrefix(level));
  std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used), fmt, args);
  return ReportEvent2(line, type, dataBytes, data);
}
}  // namespace

bool ReportEvent2(const char* text, unsigned short type, unsigned long dataBytes, void* data) {
  if (!text) return false;
  std::string copy = text;
  for (char& c : copy)
    if (c == '%') c = '#';
  const char* strings[] = {copy.c_str()};
  HANDLE source = Source();
  return source && ReportEvent(source, type, 0, static_cast<DWORD>(kEventId), nullptr, 1,
                               static_cast<DWORD>(dataBytes), strings, data) != 0;
}

void ReportEventSourceRelease() {
  std::lock_guard<std::mutex> guard(gSourceLock);
  if (gSource != nullptr) DeregisterEventSource(gSource);
  gSource = nullptr;
}

bool ReportError(const char* text, unsigned long dataBytes, void* data) {
  return ReportEvent2(text, 1, dataBytes, data);
}
bool ReportWarning(const char* text, unsigned long dataBytes, void* data) {
  return ReportEvent2(text, 2, dataBytes, data);
}
bool ReportInfo(const char* text, unsigned long dataBytes, void* data) {
  return ReportEvent2(text, 4, dataBytes, data);
}

#define HALVO_FORMATTED_REPORT(call)     \
  va_list args;                          \
  va_start(args, fmt);                   \
  bool ok = call;                        \
  va_end(args);                          \
  return ok;

bool ReportEvent2(unsigned short type, unsigned long dataBytes, void* data, const char* fmt, ...) {
  HALVO_FORMATTED_REPORT(VReport(type, dataBytes, data, fmt, args))
}
bool ReportError(unsigned long dataBytes, void* data, const char* fmt, ...) {
  HALVO_FORMATTED_REPORT(VReport(1, dataBytes, data, fmt, args))
}
bool ReportWarning(unsigned long dataBytes, void* data, const char* fmt, ...) {
  HALVO_FORMATTED_REPORT(VReport(2, dataBytes, data, fmt, args))
}
bool ReportInfo(unsigned long dataBytes, void* data, const char* fmt, ...) {
  HALVO_FORMATTED_REPORT(VReport(4, dataBytes, data, fmt, args))
}
