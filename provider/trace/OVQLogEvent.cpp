/*
 * Sends printf-style messages to the event log under a source name taken from the running
 * executable. The name is settled once, in the constructor; each report then formats its text,
 * maps the severity to an event type and id, and opens and closes the event source around a single
 * record. A lock serialises the reports.
 */
#include "provider/trace/OVQLogEvent.h"

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Singleton.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/eventlog/EventLog.h"

namespace {

// The executable's base name without directory and extension, or "" when unknown.
void ExecutableBaseName(char* out, size_t size) {
  out[0] = '\0';
  char exe[4096];
  // readlink writes no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  const char* base = strrchr(exe, '/');
  base = base != nullptr ? base + 1 : exe;
  size_t len = strlen(base);
  const char* dot = strrchr(base, '.');
  // Only the last extension goes: tool.v2.bin gives tool.v2. A leading dot does not start an
  // extension, so .tool stays whole.
  if (dot != nullptr && dot != base) len = static_cast<size_t>(dot - base);
  if (len >= size) len = size - 1;
  memcpy(out, base, len);
  out[len] = '\0';
}

}  // namespace

OVQLogEvent* OVQLogEvent::Instance() {
  return ACE_Singleton<OVQLogEvent, ACE_Recursive_Thread_Mutex>::instance();
}

OVQLogEvent::OVQLogEvent() {
  snprintf(sourceName_, sizeof sourceName_, "%s", "Halvo Anonymous Application");
  char base[sizeof sourceName_];
  ExecutableBaseName(base, sizeof base);
  if (base[0] != '\0') snprintf(sourceName_, sizeof sourceName_, "%s", base);
}

void OVQLogEvent::Report(int severity, const char* format, ...) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  char text[255] = {};
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  WORD type = EVENTLOG_INFORMATION_TYPE;
  DWORD id = kEventInformation;
  if (severity <= 3) {
    type = EVENTLOG_ERROR_TYPE;
    id = kEventError;
  } else if (severity <= 5) {
    type = EVENTLOG_WARNING_TYPE;
    id = kEventWarning;
  }
  HANDLE source = RegisterEventSource(nullptr, sourceName_);
  // Without an event source the message is dropped and the caller is not told.
  if (source == nullptr) return;
  const char* strings[1] = {text};
  ReportEvent(source, type, 0, id, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}
