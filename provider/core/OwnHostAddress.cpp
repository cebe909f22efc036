#include "provider/core/OwnHostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <map>
#include <mutex>

namespace halvo::provider {
namespace {

struct KeptAnswers {
  std::mutex lock;
  std::map<std::string, std::string> dotted;  // by host name; a process has one or two
};

KeptAnswers& Kept() {
  static KeptAnswers kept;
  return kept;
}

}  // namespace

bool ResolveFirstIpv4(const std::string& host, std::string* dotted, int* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const int r = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (r != 0 || !found) {
    *error = r;
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(found);
  if (!ok) {
    *error = EAI_FAIL;
    return false;
  }
  *dotted = text;
  return true;
}

bool OwnHostAddress(const std::string& host, std::string* dotted, int* error, HostResolver resolve) {
  KeptAnswers& kept = Kept();
  {
    std::lock_guard<std::mutex> guard(kept.lock);
    if (auto it = kept.dotted.find(host); it != kept.dotted.end()) {
      *dotted = it->second;
      return true;
    }
  }
  // Asked outside the lock: a slow name service holds up no other start.
  if (!resolve(host, dotted, error)) return false;
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.dotted.emplace(host, *dotted);
  return true;
}

}  // namespace halvo::provider
