#include "platform/eventlog/EventLog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/base/Paths.h"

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

const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_AUDIT_FAILURE: return "audit failure";
    case EVENTLOG_AUDIT_SUCCESS: return "audit success";
    default: return "information";
  }
}

// The system log's socket: /dev/log, or HALVO_SYSLOG_SOCKET when that names
// an absolute path (tests give one that is missing or not served).
std::string SyslogSocketPath() {
  const char* path = std::getenv("HALVO_SYSLOG_SOCKET");
  return path != nullptr && path[0] == '/' ? path : "/dev/log";
}

// One message to the system log in its usual form ("<PRI>Mmm dd hh:mm:ss
// ident[pid]: text"), over a datagram socket or, where the log listens on a
// stream, a NUL-terminated record. False when it cannot be delivered.
bool SendToSyslog(const std::string& ident, WORD type, const std::string& message) {
  const std::string path = SyslogSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  const std::string record = "<" + std::to_string(LOG_USER | SyslogPriority(type)) + ">" + stamp + " " + ident +
                             "[" + std::to_string(getpid()) + "]: " + message;
  for (const int kind : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_UNIX, kind | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const bool otherKind = errno == EPROTOTYPE;
      ::close(fd);
      if (otherKind) continue;
      return false;
    }
    // A stream record ends with its NUL.
    const size_t size = record.size() + (kind == SOCK_STREAM ? 1 : 0);
    const ssize_t sent = ::send(fd, record.c_str(), size, MSG_NOSIGNAL);
    ::close(fd);
    return sent == static_cast<ssize_t>(size);
  }
  return false;
}

constexpr off_t kFallbackLogBytes = 8 * 1024 * 1024;

// Where the system log cannot be reached, a report still goes somewhere a
// person looks: $HALVO_ROOT/var/log/halvo/eventlog.log, or standard error
// when that file cannot be written.
void ReportWithoutSyslog(const halvo::EventLogRecord& record, const std::string& message) {
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string text = message;
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::string line = std::string(stamp) + " " + record.source + "[" + std::to_string(getpid()) + "] " +
                           TypeName(record.type) + ": " + text + "\n";
  const std::string dir = halvo::RootPath("var/log/halvo");
  if (halvo::MakeDirectories(dir)) {
    // Bounded as a system log would be: a full file becomes eventlog.log.1
    // (replacing the one before) and a new one begins.
    const std::string path = dir + "/eventlog.log";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size >= kFallbackLogBytes) ::rename(path.c_str(), (path + ".1").c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd >= 0) {
      const ssize_t written = ::write(fd, line.data(), line.size());
      ::close(fd);
      if (written == static_cast<ssize_t>(line.size())) return;
    }
  }
  const ssize_t shown = ::write(2, line.data(), line.size());
  (void)shown;  // nowhere left to say it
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
  char id[32];
  std::snprintf(id, sizeof id, "[event 0x%08X] ", static_cast<unsigned>(eventId));
  const std::string message = id + text;
  if (!SendToSyslog(source->name, type, message)) ReportWithoutSyslog(record, message);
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
