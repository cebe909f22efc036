#include "rovido/engine/RtpApi.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "rovido/base/LibraryState.h"
#include "rovido/base/RegHelpers.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/Engine.h"
#include "rovido/engine/LocalAddrTable.h"
#include "rovido/shared/PortPool.h"
#include "rovido/timers/HighResTimer.h"

namespace {

using Guard = std::lock_guard<clThreadSync>;

sRTPAddrInfo* NewRecordWithPort(int index) {
  Guard guard(RtpGlobalLock());
  auto* record = static_cast<sRTPAddrInfo*>(::operator new(sizeof(sRTPAddrInfo), std::nothrow));
  if (record == nullptr) {
    RtpErrorSet(RTP_ERR_NO_MEMORY);
    return nullptr;
  }
  std::memset(record, 0, sizeof *record);
  RtpLocalAddrAt(index, record);
  RtpAddrSetPort(record, RtpPortAllocate());  // 0 when none is free
  return record;
}

}  // namespace

extern "C" {

int _RovIdoOpen2(unsigned short firstPort, unsigned short pairs, int family, const sRTPAddrInfo* record) {
  if (RovIdoLibraryIsOpen()) {
    RtpErrorSet(RTP_ERR_ALREADY_OPEN);
    return 1;
  }
  RtpErrorSet(0);
  bool opened = false;
  if (record != nullptr) {
    sRTPAddrInfo local;
    std::memcpy(&local, record, sizeof local);
    local.ai.ai_addr = local.addr;  // the copy points at its own address
    local.ai.ai_canonname = nullptr;
    local.ai.ai_next = nullptr;
    opened = RtpEngineOpen(firstPort, pairs, &local);
  } else if (family != 0) {
    opened = RtpEngineOpenByFamily(firstPort, pairs, family);
  } else {
    opened = RtpEngineOpen(firstPort, pairs, nullptr);
  }
  if (!opened) return 0;
  if (!RtpTimersStart()) {
    // Without timers nothing can run: the engine is closed again rather than
    // left open behind a failed open.
    RtpEngineClose();
    RtpErrorSet(RTP_ERR_NO_TIMER);
    return 0;
  }
  return 1;
}

int _RovIdoOpen(unsigned short firstPort, unsigned short pairs, const sRTPAddrInfo* record) {
  return _RovIdoOpen2(firstPort, pairs, 0, record);
}

int _RovIdoOpenByRegistry(HKEY root, const char* path) {
  if (RovIdoLibraryIsOpen()) {
    RtpErrorSet(RTP_ERR_ALREADY_OPEN);
    return 1;
  }
  RtpErrorSet(0);
  if (root == nullptr || path == nullptr) {
    cltrace(RTP_TRACE_WARNING, "RTP_ERR_PARAM_INVALID: RovIdoOpenByRegistry hRoot: %p tRegKeyPath: %s",
            static_cast<void*>(root), path != nullptr ? path : "<null>");
    RtpErrorSet(RTP_ERR_PARAM_INVALID);
    return 0;
  }
  unsigned short first = 0, pairs = 0;
  // Checks the range as well: a count that would run past port 65535 is refused.
  const int sized = RtpPoolSizeFromRegistry(root, path, &first, &pairs);
  if (sized != 0) {
    RtpErrorSet(sized);
    return 0;
  }
  DWORD family = 0;
  if (!RtpRegReadDword(root, path, "RTPDefaultAddrFamily", &family)) family = 0;
  char text[66] = "";
  unsigned bytes = sizeof text;
  sRTPAddrInfo given{};
  const sRTPAddrInfo* record = nullptr;
  if (RtpRegReadDefaultAddr(root, path, text, &bytes) && text[0] != '\0') {
    text[sizeof text - 1] = '\0';
    if (StringToRtpAddr(text, &given) != nullptr) record = &given;
  }
  RtpErrorSet(0);  // a missing optional value is no error
  return _RovIdoOpen2(first, pairs, static_cast<int>(family), record);
}

int _RovIdoOpenDefault() {
  const RtpRegKey key = RtpLibraryRegKey();
  if (_RovIdoOpenByRegistry(key.root, key.path) != 0) return 1;
  return _RovIdoOpen2(kRtpDefaultFirstPort, kRtpDefaultPortCount, 0, nullptr);
}

bool _RovIdoClose() {
  RtpErrorSet(0);
  return RtpEngineClose();
}

unsigned short _RtpPortReserve() {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  return RtpPortAllocate();
}

void _RtpPortFree(unsigned short port) {
  Guard guard(RtpGlobalLock());
  if (RtpPortPoolIsOpen()) RtpPortGiveBack(port);
}

unsigned short _RtpPortsFirst() {
  RtpErrorSet(0);
  return RtpPoolFirstPort();
}

unsigned short _RtpPortsAll() {
  RtpErrorSet(0);
  return RtpPortsCount();
}

unsigned short _RtpPortsInUse() {
  RtpErrorSet(0);
  return RtpPoolInUse();
}

unsigned short _RtpPortAtIdx(unsigned index) { return RtpPortAtIndex(index); }

sRTPAddrInfo* _RovIdoGetFirstAddrByFamily(int family, sRTPAddrInfo* out) {
  RtpErrorSet(0);
  if (out == nullptr) {
    cltrace(RTP_TRACE_WARNING, "RTP_ERR_PARAM_INVALID: RovIdoGetFirstAddrByFamily family: %d pRtpAddr: %p", family,
            static_cast<void*>(out));
    RtpErrorSet(RTP_ERR_PARAM_INVALID);
    return nullptr;
  }
  Guard guard(RtpGlobalLock());
  const int index = RtpLocalAddrIndexOfFamily(family);
  if (index < 0) return nullptr;
  RtpLocalAddrAt(index, out);
  return out;
}

int _EpLocalAddrGetAll(sRTPAddrInfo* array, int32_t* byteCount) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  const int count = RtpLocalAddrCount();
  const int32_t needed = count * static_cast<int32_t>(sizeof(sRTPAddrInfo));
  if (array == nullptr || byteCount == nullptr || *byteCount < needed) {
    if (byteCount != nullptr) *byteCount = needed;
    RtpErrorSet(EP_ERR_PARAM_INVALID);
    return count;
  }
  for (int i = 0; i < count; ++i) RtpLocalAddrAt(i, &array[i]);
  return count;
}

sRTPAddrInfo* _EpLocalAddrPortGet() { return _EpLocalAddrPortGetByIdx(0); }

sRTPAddrInfo* _EpLocalAddrPortGetByIdx(int index) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  const int count = RtpLocalAddrCount();
  if (index < 0 || index >= count) {
    cltrace(RTP_TRACE_WARNING, "EP_ERR_PARAM_INVALID: EpLocalAddrPortGetByIdx nmb: %d idx: %d", count, index);
    RtpErrorSet(EP_ERR_PARAM_INVALID);
    return nullptr;
  }
  return NewRecordWithPort(index);
}

sRTPAddrInfo* _EpLocalAddrPortGetByFamily(int family) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  const int index = RtpLocalAddrIndexOfFamily(family);
  if (index < 0) {
    RtpErrorSet(EP_ERR_NO_FAMILY_ADDRESS);
    return nullptr;
  }
  return NewRecordWithPort(index);
}

void _EpLocalAddrPortFree(sRTPAddrInfo* record) {
  if (record == nullptr) return;
  {
    Guard guard(RtpGlobalLock());
    if (RtpPortPoolIsOpen()) RtpPortGiveBack(RtpAddrGetPort(record));
  }
  ::operator delete(record);
}

void _RtpTraceAllPorts() {
  std::string line = "Ports pool:";
  {
    Guard guard(RtpGlobalLock());
    if (!RtpPortPoolIsOpen()) {
      RtpErrorSet(RTP_ERR_NOT_OPEN);
    } else {
      const unsigned count = RtpPortsCount();
      for (unsigned i = 0; i < count; ++i) line += " " + std::to_string(RtpPortAtIndex(i));
    }
  }
  cltrace(_RovIdoTraceLevelGet(), "%s", line.c_str());
}

uint32_t _RtpGetTspId(void* handle) { return _RtpSetTspId(handle, 0xFFFFFFFFu); }

uint32_t _RtpSetTspId(void* handle, uint32_t id) {
  RtpErrorSet(0);
  Guard guard(RtpGlobalLock());
  auto* object = dynamic_cast<clRtpTspIdObject*>(RtpHandleGet(handle));
  if (object == nullptr) {
    RtpErrorSet(RTP_ERR_NOT_FOUND);
    return 0xFFFFFFFFu;
  }
  return object->TspId(id);
}

}  // extern "C"
