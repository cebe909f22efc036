#pragma once
// The library-level functions of the RTP interface: open and close, the
// shared port pool's functions, the local address table, two trace dumps and
// the channel id of sessions, connections and streams.
#include <cstdint>

#include "platform/registry/Registry.h"
#include "rovido/base/Export.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/records/RtpAddrInfo.h"

// An object that carries a channel id (sessions, connections and streams).
class ROVIDO_API clRtpTspIdObject : public clRtpHandleObject {
 public:
  explicit clRtpTspIdObject(int kind) : clRtpHandleObject(kind) {}
  // 0xFFFFFFFF reads; any other value sets. Returns the id in force.
  uint32_t TspId(uint32_t id) {
    if (id != 0xFFFFFFFFu) tspId_ = id;
    return tspId_;
  }

 private:
  uint32_t tspId_ = 0xFFFFFFFFu;
};

extern "C" {
ROVIDO_API int _RovIdoOpen2(unsigned short firstPort, unsigned short pairs, int family, const sRTPAddrInfo* record);
ROVIDO_API int _RovIdoOpen(unsigned short firstPort, unsigned short pairs, const sRTPAddrInfo* record);
ROVIDO_API int _RovIdoOpenByRegistry(HKEY root, const char* path);
ROVIDO_API int _RovIdoOpenDefault();
ROVIDO_API bool _RovIdoClose();

ROVIDO_API unsigned short _RtpPortReserve();
ROVIDO_API void _RtpPortFree(unsigned short port);
ROVIDO_API unsigned short _RtpPortsFirst();
ROVIDO_API unsigned short _RtpPortsAll();
ROVIDO_API unsigned short _RtpPortsInUse();
ROVIDO_API unsigned short _RtpPortAtIdx(unsigned index);
ROVIDO_API sRTPAddrInfo* _RovIdoGetFirstAddrByFamily(int family, sRTPAddrInfo* out);
ROVIDO_API int _EpLocalAddrGetAll(sRTPAddrInfo* array, int32_t* byteCount);
ROVIDO_API sRTPAddrInfo* _EpLocalAddrPortGet();
ROVIDO_API sRTPAddrInfo* _EpLocalAddrPortGetByIdx(int index);
ROVIDO_API sRTPAddrInfo* _EpLocalAddrPortGetByFamily(int family);
ROVIDO_API void _EpLocalAddrPortFree(sRTPAddrInfo* record);

ROVIDO_API void _RtpTraceAllPorts();
ROVIDO_API uint32_t _RtpGetTspId(void* handle);
ROVIDO_API uint32_t _RtpSetTspId(void* handle, uint32_t id);
}
