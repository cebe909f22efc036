#include "platform/tapi/host/ThreadCensus.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

}  // namespace

// A listing of /proc/self/task ends early when the thread it has just listed
// ends meanwhile: the threads made after that one are left out. A thread
// that ends is followed in the list by threads made later (a provider's
// worker joined at shutdown by the thread it left running), so one listing
// cannot say that no thread is left. Listings are taken until two agree.
std::set<pid_t> ProcessThreads() {
  constexpr int kListings = 8;
  std::set<pid_t> last = ListTasks();
  std::set<pid_t> all = last;
  for (int i = 1; i < kListings; ++i) {
    std::set<pid_t> next = ListTasks();
    if (next == last) return next;
    all.insert(next.begin(), next.end());
    last = std::move(next);
  }
  // Threads coming and going all the while: whichever was seen.
  return all;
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
