#pragma once
// The 256-byte address record of the media library's exports, with the
// functions that build, copy and take it apart. Its first 48 bytes have the
// shape of the Windows addrinfo; ai_addr points at the record's own socket
// address (offset 48), which every copying function sets again.
#include <cstddef>
#include <cstdint>

#include "rovido/base/Export.h"
#include "rovido/records/MediaParams.h"

#pragma pack(push, 8)
// The Windows addrinfo layout (48 bytes; ai_canonname before ai_addr).
struct ADDRINFOA {
  int32_t ai_flags;
  int32_t ai_family;
  int32_t ai_socktype;
  int32_t ai_protocol;
  uint64_t ai_addrlen;
  char* ai_canonname;
  void* ai_addr;
  ADDRINFOA* ai_next;
};

struct sRTPAddrInfo {
  ADDRINFOA ai;
  alignas(8) uint8_t addr[128];  // socket address, Windows family numbers
  uint64_t sock;                 // UDP socket; all bits set when none
  uint32_t multicast;
  uint32_t dscp;
  sRTPInfo2 srtp;
  RTPSIL sil;
  uint32_t pcktMs;
};
#pragma pack(pop)

static_assert(sizeof(ADDRINFOA) == 48);
static_assert(offsetof(ADDRINFOA, ai_addrlen) == 16 && offsetof(ADDRINFOA, ai_canonname) == 24 &&
              offsetof(ADDRINFOA, ai_addr) == 32 && offsetof(ADDRINFOA, ai_next) == 40);
static_assert(sizeof(sRTPAddrInfo) == 256);
static_assert(offsetof(sRTPAddrInfo, addr) == 48 && offsetof(sRTPAddrInfo, sock) == 176 &&
              offsetof(sRTPAddrInfo, multicast) == 184 && offsetof(sRTPAddrInfo, dscp) == 188 &&
              offsetof(sRTPAddrInfo, srtp) == 192 && offsetof(sRTPAddrInfo, sil) == 232 &&
              offsetof(sRTPAddrInfo, pcktMs) == 252);

inline constexpr uint64_t kRtpInvalidSocket = ~uint64_t{0};

// True when the record's ai_addr points at its own socket address.
inline bool RtpAddrIsSelfPointing(const sRTPAddrInfo* a) { return a && a->ai.ai_addr == a->addr; }

// Decorated names (C++ overloads).
ROVIDO_API sRTPAddrInfo* RtpAddrGet();
ROVIDO_API sRTPAddrInfo* RtpAddrClear(sRTPAddrInfo* a);
ROVIDO_API bool RtpAddrCopy(sRTPAddrInfo* dst, const sRTPAddrInfo* src);
ROVIDO_API uint16_t RtpAddrGetPort(const sRTPAddrInfo* a);
ROVIDO_API uint16_t RtpAddrSetPort(sRTPAddrInfo* a, uint16_t port);
ROVIDO_API sRTPAddrInfo* RtpAddrGetFromSocket(uint64_t sock, sRTPAddrInfo* a);
ROVIDO_API sRTPAddrInfo* RtpAddrGetFromSockAddr(const void* sockAddr, sRTPAddrInfo* a);
ROVIDO_API sRTPAddrInfo* RtpAddrGetFromAddrInfo(const ADDRINFOA* info, sRTPAddrInfo* a);
ROVIDO_API sRTPAddrInfo* RtpAddrSetBy(sRTPAddrInfo* a, const void* data, size_t size, int keepPort);
ROVIDO_API void* AddrSetByRtpAddr(void* out, size_t size, const sRTPAddrInfo* a, int keepPort);
ROVIDO_API char* RtpAddrToString(const sRTPAddrInfo* a, bool withPort, char* buffer, size_t size);
ROVIDO_API char* RtpAddrPortToString(const sRTPAddrInfo* a, char* buffer, size_t size);
ROVIDO_API char* AddrInfoToString(const ADDRINFOA* info, char* buffer, size_t size);
ROVIDO_API sRTPAddrInfo* StringToRtpAddr(const char* text, sRTPAddrInfo* a);
ROVIDO_API char* SockAddrToString(const void* sockAddr, char* buffer, size_t size);
ROVIDO_API char* SockAddrInToString(const void* sockAddr, size_t length, char* buffer, size_t size);
ROVIDO_API char* SockAddrPortToString(const void* sockAddr, bool withPort, char* buffer, size_t size);
ROVIDO_API void* StringToSockAddr(const char* text, void* sockAddr);
ROVIDO_API ADDRINFOA* StringToAddrInfo(const char* text);
ROVIDO_API ADDRINFOA* StringToAddrInfo2(const char* text);
ROVIDO_API ADDRINFOA* CopyIpList(const ADDRINFOA* list);
// A new zeroed list node with its own zeroed address buffer of bufferBytes,
// holding the first copyBytes (at most bufferBytes) of addr; null when out of memory.
ROVIDO_API ADDRINFOA* RtpNewAddrInfoNode(const void* addr, size_t copyBytes, size_t bufferBytes);
ROVIDO_API void FreeAddrInfoList(ADDRINFOA* list);
ROVIDO_API bool IsValidAddress(const void* sockAddr);
// One operation under six names: gives back a block this library allocated.
ROVIDO_API void RtpAddrFree(void* p);
ROVIDO_API void FreeRtpAddr(void* p);
ROVIDO_API void FreeSockAddr(void* p);
ROVIDO_API void FreeIpString(void* p);
ROVIDO_API void FreeIpApiData(void* p);
ROVIDO_API void FreeAdaptersList(void* p);

// Plain names.
extern "C" {
ROVIDO_API sRTPAddrInfo* _RtpAddrGet();
ROVIDO_API sRTPAddrInfo* _RtpAddrClear(sRTPAddrInfo* a);
ROVIDO_API bool _RtpAddrCopy(sRTPAddrInfo* dst, const sRTPAddrInfo* src);
ROVIDO_API uint16_t _RtpAddrGetPort(const sRTPAddrInfo* a);
ROVIDO_API uint16_t _RtpAddrSetPort(sRTPAddrInfo* a, uint16_t port);
ROVIDO_API sRTPAddrInfo* _RtpAddrGetFromSocket(uint64_t sock, sRTPAddrInfo* a);
ROVIDO_API sRTPAddrInfo* _RtpAddrGetFromSockAddr(const void* sockAddr, sRTPAddrInfo* a);
ROVIDO_API sRTPAddrInfo* _RtpAddrGetFromAddrInfo(const ADDRINFOA* info, sRTPAddrInfo* a);
ROVIDO_API sRTPAddrInfo* _RtpAddrSetBy(sRTPAddrInfo* a, const void* data, size_t size, int keepPort);
ROVIDO_API void* _AddrSetByRtpAddr(void* out, size_t size, const sRTPAddrInfo* a, int keepPort);
ROVIDO_API char* _RtpAddrToString(const sRTPAddrInfo* a, bool withPort, char* buffer, size_t size);
ROVIDO_API char* _RtpAddrPortToString(const sRTPAddrInfo* a, char* buffer, size_t size);
ROVIDO_API char* _AddrInfoToString(const ADDRINFOA* info, char* buffer, size_t size);
ROVIDO_API sRTPAddrInfo* _StringToRtpAddr(const char* text, sRTPAddrInfo* a);
ROVIDO_API char* _SockAddrToString(const void* sockAddr, char* buffer, size_t size);
ROVIDO_API void* _StringToSockAddr(const char* text, void* sockAddr);
ROVIDO_API ADDRINFOA* _StringToAddrInfo(const char* text);
ROVIDO_API ADDRINFOA* _CopyIpList(const ADDRINFOA* list);
ROVIDO_API void _FreeAddrInfoList(ADDRINFOA* list);
ROVIDO_API bool _IsValidAddress(const void* sockAddr);
ROVIDO_API void _RtpAddrFree(void* p);
ROVIDO_API void _FreeRtpAddr(void* p);
ROVIDO_API void _FreeSockAddr(void* p);
ROVIDO_API void _FreeIpString(void* p);
ROVIDO_API void _FreeIpApiData(void* p);
ROVIDO_API void _FreeAdaptersList(void* p);
}
