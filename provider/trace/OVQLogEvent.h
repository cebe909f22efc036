#pragma once
// Reports the trace library's own failures to the event log (one reporter per process).
#include <mutex>

class OVQLogEvent {
 public:
  static constexpr unsigned kEventError = 0xE0000003;
  static constexpr unsigned kEventWarning = 0xA0000002;
  static constexpr unsigned kEventInformation = 0x60000001;

  // The process's reporter, created on first use and destroyed at process exit.
  static OVQLogEvent* Instance();

  OVQLogEvent();
  OVQLogEvent(const OVQLogEvent&) = delete;
  OVQLogEvent& operator=(const OVQLogEvent&) = delete;

  // Severity 0 to 3: error; 4 and 5: warning; 6 and above: information.
  void Report(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));

  const char* SourceName() const { return sourceName_; }

 private:
  char sourceName_[80] = {};
  std::recursive_mutex lock_;
};
