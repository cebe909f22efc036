#include "platform/tapi/host/ThreadCensus.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace halvo::tapi {
namespace {

// Field 22 of the thread's stat line. The name (field 2) may hold spaces and
// parentheses, so the fields are counted from its last ')'. False when the
// thread has ended.
bool StartTicks(pid_t thread, unsigned long long& ticks) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  const char* p = std::strrchr(line, ')');
  if (p == nullptr) return false;
  // After ')' come a space and field 3, and so on: field 22 follows the 20th space.
  for (int field = 3; field <= 22; ++field) {
    p = std::strchr(p + 1, ' ');
    if (p == nullptr) return false;
  }
  char* end = nullptr;
  ticks = std::strtoull(p + 1, &end, 10);
  return end != p + 1;
}

}  // namespace

std::set<CensusThread> ProcessThreads() {
  std::set<CensusThread> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    CensusThread thread;
    thread.id = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (StartTicks(thread.id, thread.startTicks)) out.insert(thread);
  }
  closedir(dir);
  return out;
}

std::set<CensusThread> ThreadsNotIn(const std::set<CensusThread>& before, const std::set<CensusThread>& now) {
  std::set<CensusThread> out;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(out, out.end()));
  return out;
}

std::string ThreadName(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(thread));
  std::ifstream in(path);
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace halvo::tapi
