#include "rovido/qos/RtpQos.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include "rovido/base/trace/Trace.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/records/WinSockAddr.h"

namespace {

constexpr int kAlways = 1, kDebug = 4;
constexpr int kFamilyIpv4 = 2, kFamilyIpv6 = 23;

std::mutex gQosLock;
bool gOpen = false;

// The byte keeps its two low (ECN) bits; the DSCP replaces whatever was
// above them, so an earlier marking never leaves stale bits behind.
int Marked(int current, DWORD value) { return (current & 0x03) | static_cast<int>((value & 0x3F) << 2); }

}  // namespace

bool _RtpQosOpen() {
  std::lock_guard<std::mutex> guard(gQosLock);
  if (!gOpen) {
    gOpen = true;
    cltrace(kAlways, "%s %s %d(0x%x)", "_RtpQosOpen", "handle:", 1, 1);
  }
  return gOpen;
}

void _RtpQosClose() {
  std::lock_guard<std::mutex> guard(gQosLock);
  if (!gOpen) return;
  cltrace(kAlways, "%s %s %d(0x%x)", "_RtpQosClose", "handle:", 1, 1);
  gOpen = false;
}

bool RtpQosIsOpen() {
  std::lock_guard<std::mutex> guard(gQosLock);
  return gOpen;
}

DWORD RtpQosMarkSocket(int64_t socket, int family, DWORD value) {
  if (socket < 0 || socket > INT32_MAX) return kRtpQosNoFlow;
  const int fd = static_cast<int>(socket);
  int level = 0, option = 0;
  const char* name = nullptr;
  if (family == kFamilyIpv4) {
    level = IPPROTO_IP;
    option = IP_TOS;
    name = "IP_TOS";
  } else if (family == kFamilyIpv6) {
    level = IPPROTO_IPV6;
    option = IPV6_TCLASS;
    name = "IPV6_TCLASS";
  } else {
    return kRtpQosNoFlow;
  }
  int current = 0;
  socklen_t length = sizeof current;
  if (getsockopt(fd, level, option, &current, &length) != 0) {
    cltrace(kDebug, "TCPIP stack does not support %s, socket: 0x%x error: %d", name, fd, errno);
    return kRtpQosNoFlow;
  }
  const int wanted = Marked(current, value);
  if (setsockopt(fd, level, option, &wanted, sizeof wanted) != 0) {
    cltrace(kDebug, "%s: 0x%x failed for socket: 0x%x error: %d", name, wanted, fd, errno);
    return kRtpQosNoFlow;
  }
  int now = 0;
  length = sizeof now;
  if (getsockopt(fd, level, option, &now, &length) != 0) {
    cltrace(kDebug, "TCPIP stack does not support %s, socket: 0x%x error: %d", name, fd, errno);
    return kRtpQosNoFlow;
  }
  cltrace(kDebug, "%s: 0x%x set for socket: 0x%x", name, now, fd);
  return kRtpQosMarked;
}

DWORD _RtpQosAddSocket(int64_t socket, const sRTPAddrInfo* destination, DWORD value) {
  if (destination == nullptr) return kRtpQosNoFlow;
  return RtpQosMarkSocket(socket, WinSockAddrFamily(destination->addr), value);
}

bool _RtpQosRemoveSocket(int64_t, DWORD) { return false; }
