#include "rovido/pending/Foundation.h"

bool cltrace(int, const char*, ...) { return true; }
bool clerror(const char*, ...) { return true; }
bool ReportError(const char*, ...) { return true; }
std::recursive_mutex& LibraryGLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::recursive_mutex& LibraryLock() {
  static std::recursive_mutex lock;
  return lock;
}
