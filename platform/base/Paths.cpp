#include "platform/base/Paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace halvo {
std::string RootDir() {
  const char* root = std::getenv("HALVO_ROOT");
  std::string r = root ? root : "";
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

std::string RootPath(const std::string& relative) { return RootDir() + "/" + relative; }

bool MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  // Mostly the folder is there already: one look instead of two calls per component.
  struct stat existing{};
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return true;
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    if (!partial.empty()) {
      if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
      struct stat st{};
      if (stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    pos = next + 1;
  }
  return true;
}
}  // namespace halvo
