// The plain exported names of the address functions.
#include "rovido/records/RtpAddrInfo.h"

sRTPAddrInfo* _RtpAddrGet() { return RtpAddrGet(); }
sRTPAddrInfo* _RtpAddrClear(sRTPAddrInfo* a) { return RtpAddrClear(a); }
bool _RtpAddrCopy(sRTPAddrInfo* dst, const sRTPAddrInfo* src) { return RtpAddrCopy(dst, src); }
uint16_t _RtpAddrGetPort(const sRTPAddrInfo* a) { return RtpAddrGetPort(a); }
uint16_t _RtpAddrSetPort(sRTPAddrInfo* a, uint16_t port) { return RtpAddrSetPort(a, port); }
sRTPAddrInfo* _RtpAddrGetFromSocket(uint64_t sock, sRTPAddrInfo* a) { return RtpAddrGetFromSocket(sock, a); }
sRTPAddrInfo* _RtpAddrGetFromSockAddr(const void* s, sRTPAddrInfo* a) { return RtpAddrGetFromSockAddr(s, a); }
sRTPAddrInfo* _RtpAddrGetFromAddrInfo(const ADDRINFOA* i, sRTPAddrInfo* a) { return RtpAddrGetFromAddrInfo(i, a); }
sRTPAddrInfo* _RtpAddrSetBy(sRTPAddrInfo* a, const void* data, size_t size, int keepPort) {
  return RtpAddrSetBy(a, data, size, keepPort);
}
void* _AddrSetByRtpAddr(void* out, size_t size, const sRTPAddrInfo* a, int keepPort) {
  return AddrSetByRtpAddr(out, size, a, keepPort);
}
char* _RtpAddrToString(const sRTPAddrInfo* a, bool withPort, char* buffer, size_t size) {
  return RtpAddrToString(a, withPort, buffer, size);
}
char* _RtpAddrPortToString(const sRTPAddrInfo* a, char* buffer, size_t size) {
  return RtpAddrPortToString(a, buffer, size);
}
char* _AddrInfoToString(const ADDRINFOA* info, char* buffer, size_t size) {
  return AddrInfoToString(info, buffer, size);
}
sRTPAddrInfo* _StringToRtpAddr(const char* text, sRTPAddrInfo* a) { return StringToRtpAddr(text, a); }
char* _SockAddrToString(const void* s, char* buffer, size_t size) { return SockAddrToString(s, buffer, size); }
void* _StringToSockAddr(const char* text, void* s) { return StringToSockAddr(text, s); }
ADDRINFOA* _StringToAddrInfo(const char* text) { return StringToAddrInfo(text); }
ADDRINFOA* _CopyIpList(const ADDRINFOA* list) { return CopyIpList(list); }
void _FreeAddrInfoList(ADDRINFOA* list) { FreeAddrInfoList(list); }
bool _IsValidAddress(const void* s) { return IsValidAddress(s); }
void _RtpAddrFree(void* p) { RtpAddrFree(p); }
void _FreeRtpAddr(void* p) { RtpAddrFree(p); }
void _FreeSockAddr(void* p) { RtpAddrFree(p); }
void _FreeIpString(void* p) { RtpAddrFree(p); }
void _FreeIpApiData(void* p) { RtpAddrFree(p); }
void _FreeAdaptersList(void* p) { RtpAddrFree(p); }
