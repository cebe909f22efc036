#include "rovido/engine/LocalAddrTable.h"

#include <netinet/in.h>

#include <cstring>
#include <mutex>
#include <new>

#include "rovido/base/LibraryState.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/engine/EngineParts.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/shared/PortPool.h"

namespace {

clRtpAddr gTable[kRtpLocalAddrMax];
int gCount = 0;
int gFamily = 0;

using Guard = std::lock_guard<clThreadSync>;

bool SameAddress(const sRTPAddrInfo& a, const sRTPAddrInfo& b) {
  const uint16_t family = WinSockAddrFamily(a.addr);
  if (family != WinSockAddrFamily(b.addr)) return false;
  if (family == kWinAfInet) return std::memcmp(a.addr + 4, b.addr + 4, 4) == 0;
  if (family == kWinAfInet6) return std::memcmp(a.addr + 8, b.addr + 8, 16) == 0;
  return false;
}

bool IsMulticast(const sRTPAddrInfo& a) {
  const uint16_t family = WinSockAddrFamily(a.addr);
  if (family == kWinAfInet) return (a.addr[4] & 0xF0) == 0xE0;
  if (family == kWinAfInet6) return a.addr[8] == 0xFF;
  return false;
}

}  // namespace

void RtpLocalAddrTableSet(const sRTPAddrInfo* record, int index) {
  if (record == nullptr) return;
  if (index < 0 || index >= kRtpLocalAddrMax) index = 0;
  Guard guard(RtpGlobalLock());
  clRtpAddr& entry = gTable[index];
  RtpAddrCopy(&entry.addr, record);
  entry.addr.ai.ai_socktype = 2;  // datagram
  entry.addr.ai.ai_protocol = 17;  // UDP
  entry.addr.multicast = 0;
  entry.addr.dscp = 0;
  std::memset(&entry.addr.srtp, 0, sizeof entry.addr.srtp);
  std::memset(&entry.addr.sil, 0, sizeof entry.addr.sil);
  entry.addr.pcktMs = 0;
  entry.addr.sock = kRtpInvalidSocket;
  entry.fromPool = false;
  RtpAddrSetPort(&entry.addr, 65535);
}

void RtpLocalAddrTableClear() {
  Guard guard(RtpGlobalLock());
  for (auto& entry : gTable) {
    std::memset(&entry.addr, 0, sizeof entry.addr);
    entry.fromPool = false;
  }
  gCount = 0;
}

int RtpLocalAddrTableBuild(const sRTPAddrInfo* record, int family) {
  Guard guard(RtpGlobalLock());
  RtpLocalAddrTableClear();
  if (record != nullptr) {
    RtpLocalAddrTableSet(record, 0);
    gCount = 1;
    gFamily = kRtpTableFromGivenAddr;
    return gCount;
  }
  gFamily = family;
  if (family != 0 && family != kWinAfInet && family != kWinAfInet6) return 0;
  ADDRINFOA* list = EngineLocalAddrList(family);
  for (const ADDRINFOA* node = list; node != nullptr && gCount < kRtpLocalAddrMax; node = node->ai_next) {
    sRTPAddrInfo entry{};
    if (RtpAddrGetFromAddrInfo(node, &entry) == nullptr) continue;
    RtpLocalAddrTableSet(&entry, gCount++);
  }
  FreeAddrInfoList(list);
  return gCount;
}

int RtpLocalAddrCount() {
  Guard guard(RtpGlobalLock());
  return gCount;
}

int RtpLocalAddrFamily() {
  Guard guard(RtpGlobalLock());
  return gFamily;
}

bool RtpLocalAddrAt(int index, sRTPAddrInfo* out) {
  Guard guard(RtpGlobalLock());
  if (out == nullptr || index < 0 || index >= gCount) return false;
  return RtpAddrCopy(out, &gTable[index].addr);
}

int RtpLocalAddrIndexOfFamily(int family) {
  Guard guard(RtpGlobalLock());
  for (int i = 0; i < gCount; ++i)
    if (gTable[i].addr.ai.ai_family == family) return i;
  return -1;
}

bool RtpLocalAddrIsKnown(const sRTPAddrInfo* record) {
  if (record == nullptr) return false;
  Guard guard(RtpGlobalLock());
  for (int i = 0; i < gCount; ++i)
    if (gTable[i].addr.ai.ai_family == record->ai.ai_family && SameAddress(gTable[i].addr, *record)) return true;
  return false;
}

bool RtpLocalAddrIsUsable(const sRTPAddrInfo* record) {
  if (record == nullptr) return false;
  if (IsMulticast(*record)) return true;
  Guard guard(RtpGlobalLock());
  const unsigned port = WinSockAddrPort(record->addr);
  const unsigned first = RtpPoolFirstPort();
  const unsigned count = RtpPortsCount();
  if (count == 0 || port < first || port >= first + 2u * count) return false;
  bool family = false, socktype = false;
  for (int i = 0; i < gCount; ++i) {
    family = family || (record->ai.ai_family != 0 && gTable[i].addr.ai.ai_family == record->ai.ai_family);
    socktype = socktype || (record->ai.ai_socktype > 0 && gTable[i].addr.ai.ai_socktype == record->ai.ai_socktype);
  }
  return family && socktype && record->ai.ai_protocol == 17 && RtpLocalAddrIsKnown(record);
}

clRtpAddr* RtpLocalAddrForStream(clRtpAddr* record, bool takePort) {
  Guard guard(RtpGlobalLock());
  clRtpAddr* made = nullptr;
  if (record == nullptr) {
    made = new (std::nothrow) clRtpAddr();
    if (made == nullptr) return nullptr;
    record = made;
  }
  RtpAddrCopy(&record->addr, &gTable[0].addr);
  record->fromPool = false;
  if (takePort) {
    const unsigned short port = RtpPortAllocate();
    if (port == 0) {
      delete made;
      return nullptr;
    }
    RtpAddrSetPort(&record->addr, port);
    record->fromPool = true;
  }
  return record;
}

void RtpLocalAddrTableRebuildForSwitch() {
  Guard guard(RtpGlobalLock());
  if (!RovIdoLibraryIsOpen() || gFamily == kRtpTableFromGivenAddr) return;
  RtpLocalAddrTableBuild(nullptr, gFamily);
}
