#include "platform/tapi/host/ThreadCensus.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace halvo::tapi {
namespace {

std::set<pid_t> ListTasks() {
  std::set<pid_t> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    out.insert(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
  }
  closedir(dir);
  return out;
}

// How many threads the process has now, as the kernel counts them; 0 when
// it does not say.
size_t ThreadCount() {
  FILE* file = std::fopen("/proc/self/status", "re");
  if (file == nullptr) return 0;
  char line[256];
  size_t count = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "Threads:", 8) == 0) {
      count = std::strtoul(line + 8, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return count;
}

// A listing of /proc/self/task ends early when the thread it has just listed
// ends meanwhile: the threads made after that one are left out. A thread
// that ends is followed in the list by threads made later (a provider's
// worker joined at shutdown by the thread it left running), so one listing
// cannot say that no thread is left, nor can two that agree (both may stop
// at threads ending one after the other). A listing is whole when it holds
// as many threads as the kernel counts before and after it; until one is,
// every thread any listing saw is kept (those that ended drop out when
// their start time cannot be read).
std::set<pid_t> WholeListing() {
  constexpr int kListings = 64;
  std::set<pid_t> all;
  for (int i = 0; i < kListings; ++i) {
    const size_t before = ThreadCount();
    std::set<pid_t> next = ListTasks();
    const size_t after = ThreadCount();
    all.insert(next.begin(), next.end());
    if (before != 0 && before == after && next.size() == after) break;
  }
  return all;
}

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
  for (pid_t id : WholeListing()) {
    CensusThread thread;
    thread.id = id;
    if (StartTicks(id, thread.startTicks)) out.insert(thread);
  }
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
