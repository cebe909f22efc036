#include "bench/media/FirstSendHook.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "bench/rigs/ProcessUsage.h"

namespace {

std::atomic<int64_t> gFirst[65536];
// The port each descriptor was last connected to: a connected socket's
// sends carry no address, and are noted under this port.
constexpr int kDescriptors = 1 << 16;
std::atomic<uint16_t> gConnected[kDescriptors];

uint16_t PortOf(const sockaddr* to, socklen_t length) {
  if (to == nullptr) return 0;
  if (to->sa_family == AF_INET && length >= sizeof(sockaddr_in))
    return ntohs(reinterpret_cast<const sockaddr_in*>(to)->sin_port);
  if (to->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))
    return ntohs(reinterpret_cast<const sockaddr_in6*>(to)->sin6_port);
  return 0;
}

}  // namespace

// The C library's connect, with the port a descriptor is connected to noted.
extern "C" int connect(int fd, const sockaddr* to, socklen_t toLength) {
  using Real = int (*)(int, const sockaddr*, socklen_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
  const int result = real(fd, to, toLength);
  if (fd >= 0 && fd < kDescriptors) gConnected[fd].store(result == 0 ? PortOf(to, toLength) : 0, std::memory_order_relaxed);
  return result;
}

// The C library's sendto, with the first send to each port noted: one
// relaxed load per datagram once the port has its time. A send without an
// address goes to the port its socket is connected to.
extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* to,
                          socklen_t toLength) {
  using Real = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendto"));
  uint16_t port = PortOf(to, toLength);
  if (to == nullptr && fd >= 0 && fd < kDescriptors) port = gConnected[fd].load(std::memory_order_relaxed);
  if (port != 0 && gFirst[port].load(std::memory_order_relaxed) == 0) {
    int64_t unset = 0;
    gFirst[port].compare_exchange_strong(unset, halvo::bench::MonotonicNs(), std::memory_order_relaxed);
  }
  return real(fd, buffer, length, flags, to, toLength);
}

namespace halvo::bench {

std::vector<FirstSend> FirstSends() {
  std::vector<FirstSend> out;
  for (unsigned p = 1; p < 65536; ++p) {
    const int64_t at = gFirst[p].load(std::memory_order_relaxed);
    if (at != 0) out.push_back({static_cast<uint16_t>(p), at});
  }
  return out;
}

}  // namespace halvo::bench
