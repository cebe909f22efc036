#include "rovido/codec/CodecDirectory.h"

#include <cstdlib>
#include <cstring>

#include "platform/module/Module.h"

std::string RtpCodecDirectory() {
  const char* configured = std::getenv("HALVO_CODEC_DIR");
  if (configured != nullptr && configured[0] == '/') {
    std::string dir = configured;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  const std::string self = halvo::ModulePathFromAddress(reinterpret_cast<const void*>(&RtpCodecDirectory));
  const auto slash = self.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : self.substr(0, slash);
}

std::string RtpCodecPathFor(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return "";
  if (fileName[0] == '/') return fileName;
  if (std::strchr(fileName, '/') != nullptr || std::strcmp(fileName, ".") == 0 || std::strcmp(fileName, "..") == 0)
    return "";
  const std::string dir = RtpCodecDirectory();
  if (dir.empty()) return "";
  return (dir == "/" ? "" : dir) + "/" + fileName;
}
