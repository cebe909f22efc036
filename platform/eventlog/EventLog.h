#pragma once
// Event sources and reports in the shape the system expects. Reports go to
// the system log (/dev/log) with the source name as ident; where it cannot
// be reached, to $HALVO_ROOT/var/log/halvo/eventlog.log, or to standard
// error when that file cannot be written.
// Tests can capture them instead, or name another socket for the system log
// in HALVO_SYSLOG_SOCKET.
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Opens an event source; server must be null (local only). Null on failure.
HANDLE RegisterEventSource(const char* server, const char* sourceName);
// Writes one event; the strings are joined with blanks behind the event id.
// userSid and rawData are accepted for shape only and are not written.
BOOL ReportEvent(HANDLE source, WORD type, WORD category, DWORD eventId, const void* userSid,
                 WORD numStrings, DWORD dataSize, const char** strings, const void* rawData);
BOOL DeregisterEventSource(HANDLE source);

namespace halvo {

// Formats a text of at most 1023 characters and reports it as one event of
// the source (opened and closed for this report); nothing when the source
// cannot be opened.
void ReportEventText(const char* sourceName, WORD type, DWORD eventId, const char* format, va_list args);

struct EventLogRecord {
  std::string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::string> strings;
};

// While alive, every report goes to this object instead of syslog (one at a
// time, process-wide; the newest capture wins).
class ScopedEventLogCapture {
 public:
  ScopedEventLogCapture();
  ~ScopedEventLogCapture();
  ScopedEventLogCapture(const ScopedEventLogCapture&) = delete;
  ScopedEventLogCapture& operator=(const ScopedEventLogCapture&) = delete;

  std::vector<EventLogRecord> Records() const;
  size_t Count() const;
  void Clear();

  void Add(EventLogRecord record);  // called by ReportEvent

 private:
  mutable std::mutex lock_;
  std::vector<EventLogRecord> records_;
  ScopedEventLogCapture* previous_ = nullptr;
};

}  // namespace halvo
