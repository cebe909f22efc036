#include "rovido/net/Adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "rovido/records/WinSockAddr.h"

namespace {
std::atomic<bool> gLinkLocal{true};
std::atomic<bool> gTunnel{true};
std::mutex gSourceLock;
std::function<std::vector<RtpAdapter>()>* gSource = nullptr;

uint32_t TypeOf(const char* name, unsigned flags) {
  if (flags & IFF_LOOPBACK) return RTP_IF_TYPE_LOOPBACK;
  char path[96];
  std::snprintf(path, sizeof path, "/sys/class/net/%s/type", name);
  unsigned hw = 0;
  if (FILE* f = std::fopen(path, "r")) {
    if (std::fscanf(f, "%u", &hw) != 1) hw = 0;
    std::fclose(f);
  }
  switch (hw) {
    case ARPHRD_ETHER:
      return RTP_IF_TYPE_ETHERNET;
    case ARPHRD_LOOPBACK:
      return RTP_IF_TYPE_LOOPBACK;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823:  // IPv6 GRE
    case ARPHRD_NONE:
      return RTP_IF_TYPE_TUNNEL;
    default:
      return RTP_IF_TYPE_OTHER;
  }
}

std::vector<RtpAdapter> HostAdapters() {
  std::vector<RtpAdapter> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    RtpAdapter* adapter = nullptr;
    for (auto& a : adapters)
      if (a.name == i->ifa_name) adapter = &a;
    if (!adapter) {
      adapters.emplace_back();
      adapter = &adapters.back();
      adapter->name = i->ifa_name;
      adapter->type = TypeOf(i->ifa_name, i->ifa_flags);
      adapter->up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
    }
    if (!i->ifa_addr) continue;
    socklen_t length = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::vector<uint8_t> stored(kWinSockAddrBytes);
    if (!SysToWinSockAddr(i->ifa_addr, length, stored.data())) continue;
    uint32_t index = if_nametoindex(i->ifa_name);
    if (i->ifa_addr->sa_family == AF_INET) adapter->ipv4Index = index;
    if (i->ifa_addr->sa_family == AF_INET6) adapter->ipv6Index = index;
    adapter->unicast.push_back(std::move(stored));
  }
  freeifaddrs(list);
  return adapters;
}
}  // namespace

std::vector<RtpAdapter> RtpListAdapters() {
  std::lock_guard<std::mutex> hold(gSourceLock);
  if (gSource) return (*gSource)();
  return HostAdapters();
}

void RtpSetAdapterSourceForTest(std::function<std::vector<RtpAdapter>()> source) {
  std::lock_guard<std::mutex> hold(gSourceLock);
  delete gSource;
  gSource = source ? new std::function<std::vector<RtpAdapter>()>(std::move(source)) : nullptr;
}

bool RtpLinkLocalAddrsEnabled() { return gLinkLocal.load(); }
void RtpSetLinkLocalAddrsEnabled(bool enabled) { gLinkLocal.store(enabled); }
bool RtpTunnelAddrsEnabled() { return gTunnel.load(); }
void RtpSetTunnelAddrsEnabled(bool enabled) { gTunnel.store(enabled); }
