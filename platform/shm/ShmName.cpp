#include "platform/shm/ShmName.h"

#include <cstdint>
#include <cstdio>

#include "platform/base/Paths.h"

namespace halvo::shm {
namespace {
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool SafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}
}  // namespace

std::string PosixName(const std::string& name) {
  std::string base = name;
  for (const char* prefix : {"Global\\", "Local\\"}) {
    std::string p = prefix;
    if (base.compare(0, p.size(), p) == 0) {
      base.erase(0, p.size());
      break;
    }
  }
  std::string safe;
  safe.reserve(base.size());
  for (char c : base) safe.push_back(SafeChar(c) ? c : '_');
  // Long names keep their start and get a hash of the whole so they stay distinct.
  constexpr size_t kMaxPart = 200;
  if (safe.size() > kMaxPart) safe = safe.substr(0, kMaxPart - 17) + "." + Hex(Fnv1a(name));
  std::string out = "/halvo.";
  std::string root = RootDir();
  if (!root.empty()) out += Hex(Fnv1a(root)) + ".";
  return out + safe;
}
}  // namespace halvo::shm
