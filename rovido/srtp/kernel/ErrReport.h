#pragma once
// The library's error stream and its debug modules. Lines go to a sink that
// the host points at its trace; nothing written here ever carries key material.
#include <cstdint>

#include "rovido/srtp/SrtpStatus.h"

// Levels of err_report.
enum err_reporting_level_t : int32_t {
  err_level_emergency = 0,
  err_level_alert,
  err_level_critical,
  err_level_error,
  err_level_warning,
  err_level_notice,
  err_level_info,
  err_level_debug,
  err_level_none
};

// A debug module: its lines are written only while it is on.
struct debug_module_t {
  int32_t on;
  const char* name;
};

// Where the error stream's lines go (level, text without trailing newline handling).
using err_report_sink_t = void (*)(int level, const char* text);

extern int32_t err_level;

// Opens the error stream: the installed sink, or standard output while the host installed none.
err_status_t err_reporting_init(const char* ident);
// Installs the sink of the error stream (null: standard output again); the media library points it at its trace.
void err_reporting_set_sink(err_report_sink_t sink);
// Writes the formatted line when level is at most err_level and the stream is set.
void err_report(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes text to the stream whatever err_level says (the kernel's status report).
void err_report_always(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "<module>: " and the formatted message at the debug level when the module is on.
#define debug_print(mod, format, ...)                                               \
  do {                                                                                \
    if ((mod).on) err_report(err_level_debug, "%s: " format, (mod).name, ##__VA_ARGS__); \
  } while (0)
