#include "platform/eventlog/EventLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <cstring>

namespace {

struct EventSource {
  std::string name;
};

// Guards the live sources, the capture pointer and the syslog ident.
std::mutex g_lock;
std::set<EventSource*> g_sources;
halvo::ScopedEventLogCapture* g_capture = nullptr;

// A handle is used only once it is found among the live sources (call with g_lock held).
EventSource* ToSource(HANDLE handle) {
  auto it = g_sources.find(static_cast<EventSource*>(handle));
  return it == g_sources.end() ? nullptr : *it;
}

int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

// A program that hosts a provider (which carries its own copy of this layer)
// names a file in HALVO_EVENTLOG_FILE to read the reports back: one line
// each, "source<TAB>type<TAB>event id<TAB>text".
void CopyToFile(const halvo::EventLogRecord& record, std::string text) {
  const char* path = std::getenv("HALVO_EVENTLOG_FILE");
  if (path == nullptr || path[0] != '/') return;
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  char head[32];
  std::snprintf(head, sizeof head, "\t%u\t0x%08X\t", static_cast<unsigned>(record.type),
                static_cast<unsigned>(record.eventId));
  const std::string line = record.source + head + text + "\n";
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;  // a report that cannot be copied still goes to syslog
  ::close(fd);
}

}  // namespace

HANDLE RegisterEventSource(const char* server, const char* sourceName) {
  if (server != nullptr && server[0] != '\0') return nullptr;
  if (sourceName == nullptr) return nullptr;
  auto* source = new EventSource;
  source->name = sourceName;
  std::lock_guard<std::mutex> guard(g_lock);
  g_sources.insert(source);
  return source;
}

BOOL ReportEvent(HANDLE handle, WORD type, WORD category, DWORD eventId, const void* /*userSid*/,
                 WORD numStrings, DWORD /*dataSize*/, const char** strings,
                 const void* /*rawData*/) {
  if (numStrings > 0 && strings == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(g_lock);
  EventSource* source = ToSource(handle);
  if (source == nullptr) return FALSE;

  halvo::EventLogRecord record;
  record.source = source->name;
  record.type = type;
  record.category = category;
  record.eventId = eventId;
  for (WORD i = 0; i < numStrings; ++i) record.strings.emplace_back(strings[i] ? strings[i] : "");

  if (g_capture != nullptr) {
    g_capture->Add(std::move(record));
    return TRUE;
  }
  std::string text;
  for (const std::string& s : record.strings) {
    if (!text.empty()) text += ' ';
    text += s;
  }
  CopyToFile(record, text);
  // openlog keeps the ident pointer; the source outlives the closelog below.
  openlog(source->name.c_str(), LOG_PID, LOG_USER);
  syslog(SyslogPriority(type), "[event 0x%08X] %s", eventId, text.c_str());
  closelog();
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  EventSource* source = ToSource(handle);
  if (source == nullptr) return FALSE;
  g_sources.erase(source);
  delete source;
  return TRUE;
}

namespace halvo {

ScopedEventLogCapture::ScopedEventLogCapture() {
  std::lock_guard<std::mutex> guard(g_lock);
  previous_ = g_capture;
  g_capture = this;
}

ScopedEventLogCapture::~ScopedEventLogCapture() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_capture == this) g_capture = previous_;
}

std::vector<EventLogRecord> ScopedEventLogCapture::Records() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

size_t ScopedEventLogCapture::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_.size();
}

void ScopedEventLogCapture::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  records_.clear();
}

void ScopedEventLogCapture::Add(EventLogRecord record) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back(std::move(record));
}

}  // namespace halvo

namespace halvo {

void ReportEventText(const char* sourceName, WORD type, DWORD eventId, const char* format, va_list args) {
  char text[1024] = {};
  std::vsnprintf(text, sizeof text, format, args);
  HANDLE source = RegisterEventSource(nullptr, sourceName);
  if (!source) return;
  const char* strings[1] = {text};
  ReportEvent(source, type, 0, eventId, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace halvo
