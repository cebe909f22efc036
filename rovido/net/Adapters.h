#pragma once
// The host's network adapters as the address discovery sees them: type,
// state, per-family interface index and unicast addresses in system order.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rovido/base/Export.h"

// Adapter types in the numbering the discovery rules use.
enum : uint32_t { RTP_IF_TYPE_OTHER = 1, RTP_IF_TYPE_ETHERNET = 6, RTP_IF_TYPE_LOOPBACK = 24, RTP_IF_TYPE_TUNNEL = 131 };

struct RtpAdapter {
  std::string name;
  uint32_t type = RTP_IF_TYPE_OTHER;
  bool up = false;
  uint32_t ipv4Index = 0;  // 0 when the adapter has no IPv4
  uint32_t ipv6Index = 0;  // 0 when the adapter has no IPv6
  // Unicast addresses, each a 128-byte stored socket address (Windows family numbers).
  std::vector<std::vector<uint8_t>> unicast;
};

// The adapters of the host (from getifaddrs), or of the source a test installed.
ROVIDO_API std::vector<RtpAdapter> RtpListAdapters();
// Installs a stand-in source of adapters; an empty function restores the host's.
ROVIDO_API void RtpSetAdapterSourceForTest(std::function<std::vector<RtpAdapter>()> source);

// The two switches of local address discovery, both on at start.
ROVIDO_API bool RtpLinkLocalAddrsEnabled();
ROVIDO_API void RtpSetLinkLocalAddrsEnabled(bool enabled);
ROVIDO_API bool RtpTunnelAddrsEnabled();
ROVIDO_API void RtpSetTunnelAddrsEnabled(bool enabled);
