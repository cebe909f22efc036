#pragma once
// Stand-ins for the library foundation's trace, event and lock calls until
// that foundation is merged; the calls keep its names and shapes.
#include <mutex>

bool cltrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool clerror(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The gLock mutex and the global library lock.
std::recursive_mutex& LibraryGLock();
std::recursive_mutex& LibraryLock();
