#include "platform/tapi/host/ThreadCensus.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace halvo::tapi {

std::set<pid_t> ProcessThreads() {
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

std::string ThreadName(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(thread));
  std::ifstream in(path);
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace halvo::tapi
