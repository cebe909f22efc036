#include "rovido/srtp/kernel/ErrReport.h"

#include <cstdarg>
#include <cstdio>

int32_t err_level = err_level_none;

namespace {
void StandardOutputSink(int, const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

err_report_sink_t g_installedSink = nullptr;  // chosen by the host
bool g_initialised = false;                   // no stream until err_reporting_init

err_report_sink_t Stream() {
  if (!g_initialised) return nullptr;
  return g_installedSink ? g_installedSink : StandardOutputSink;
}

void Write(const char* format, va_list args) {
  err_report_sink_t sink = Stream();
  if (!sink) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  sink(err_level_alert, line);
}
}  // namespace

err_status_t err_reporting_init(const char*) {
  g_initialised = true;
  return err_status_ok;
}

void err_reporting_set_sink(err_report_sink_t sink) { g_installedSink = sink; }

void err_report(int level, const char* format, ...) {
  err_report_sink_t sink = Stream();
  if (level > err_level || !sink) return;
  va_list args;
  va_start(args, format);
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink(level, line);
}

void err_report_always(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}
