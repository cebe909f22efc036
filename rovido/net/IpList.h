#pragma once
// Address lists built by the media library (chains of ADDRINFOA given back
// with FreeAddrInfoList): resolved names, the host's local addresses, and the
// local addresses that face a destination.
#include "rovido/base/Export.h"
#include "rovido/records/RtpAddrInfo.h"

// Resolves host for service, or (flags bit 0, passive) lists the local
// addresses of family (0 both, 2 IPv4, 23 IPv6). Null on failure.
ROVIDO_API ADDRINFOA* GetIpList(const char* host, const char* service, int flags, int family, int socktype,
                                int protocol);
ROVIDO_API ADDRINFOA* GetIpList(const char* host, int port, int flags, int family, int socktype, int protocol);

// The local addresses of up, non-loopback adapters, in adapter and address order.
ROVIDO_API ADDRINFOA* GetLocalIpListByAdapterAddresses(int family);
// The first IPv4 address of each Ethernet adapter (family 0 or 2 only).
ROVIDO_API ADDRINFOA* GetLocalIpListByAdapterInfos(int family);
ROVIDO_API ADDRINFOA* GetLocalIpListByAdapters(int family);

// The local addresses that face host (resolved; its first address judged).
ROVIDO_API ADDRINFOA* GetBestLocalIpFor(const char* host, int socktype);
ROVIDO_API ADDRINFOA* GetBestLocalIpFor(const ADDRINFOA* dest);
// All unicast addresses of the adapter with that interface index and the destination's length.
ROVIDO_API ADDRINFOA* FindLocalIpByDestIpAndAdapterIdx(const ADDRINFOA* dest, unsigned index);
// The first IPv4 address of the adapter with that index.
ROVIDO_API ADDRINFOA* FindLocalIpByDestIpAndAdapterIdx2(const ADDRINFOA* dest, unsigned index);

// Fixed-argument forms: S takes a service text, N a port number (0: none).
ROVIDO_API ADDRINFOA* GetIp4List(const char* host, const char* service, int flags, int socktype, int protocol);
ROVIDO_API ADDRINFOA* GetIp6List(const char* host, const char* service, int flags, int socktype, int protocol);
ROVIDO_API ADDRINFOA* GetIp4ListUdp(const char* host, const char* service, int flags);
ROVIDO_API ADDRINFOA* GetIp4ListTcp(const char* host, const char* service, int flags);
ROVIDO_API ADDRINFOA* GetIp6ListUdp(const char* host, const char* service, int flags);
ROVIDO_API ADDRINFOA* GetIp6ListTcp(const char* host, const char* service, int flags);
ROVIDO_API ADDRINFOA* GetIpListUdpLocal(int family, const char* service);
ROVIDO_API ADDRINFOA* GetIpListTcpLocal(int family, const char* service);
ROVIDO_API ADDRINFOA* GetIp4ListUdpLocal(const char* service);
ROVIDO_API ADDRINFOA* GetIp4ListTcpLocal(const char* service);
ROVIDO_API ADDRINFOA* GetIp6ListUdpLocal(const char* service);
ROVIDO_API ADDRINFOA* GetIp6ListTcpLocal(const char* service);

extern "C" {
ROVIDO_API ADDRINFOA* _GetIpListS(const char* host, const char* service, int flags, int family, int socktype,
                                  int protocol);
ROVIDO_API ADDRINFOA* _GetIpListN(const char* host, int port, int flags, int family, int socktype, int protocol);
ROVIDO_API ADDRINFOA* _GetIp4ListS(const char* host, const char* service, int flags, int socktype, int protocol);
ROVIDO_API ADDRINFOA* _GetIp4ListN(const char* host, int port, int flags, int socktype, int protocol);
ROVIDO_API ADDRINFOA* _GetIp6ListS(const char* host, const char* service, int flags, int socktype, int protocol);
ROVIDO_API ADDRINFOA* _GetIp6ListN(const char* host, int port, int flags, int socktype, int protocol);
ROVIDO_API ADDRINFOA* _GetIp4ListUdpS(const char* host, const char* service, int flags);
ROVIDO_API ADDRINFOA* _GetIp4ListUdpN(const char* host, int port, int flags);
ROVIDO_API ADDRINFOA* _GetIp4ListTcpS(const char* host, const char* service, int flags);
ROVIDO_API ADDRINFOA* _GetIp4ListTcpN(const char* host, int port, int flags);
ROVIDO_API ADDRINFOA* _GetIp6ListUdpS(const char* host, const char* service, int flags);
ROVIDO_API ADDRINFOA* _GetIp6ListUdpN(const char* host, int port, int flags);
ROVIDO_API ADDRINFOA* _GetIp6ListTcpS(const char* host, const char* service, int flags);
ROVIDO_API ADDRINFOA* _GetIp6ListTcpN(const char* host, int port, int flags);
ROVIDO_API ADDRINFOA* _GetIpListUdpLocalS(int family, const char* service);
ROVIDO_API ADDRINFOA* _GetIpListUdpLocalN(int family, int port);
ROVIDO_API ADDRINFOA* _GetIpListTcpLocalS(int family, const char* service);
ROVIDO_API ADDRINFOA* _GetIpListTcpLocalN(int family, int port);
ROVIDO_API ADDRINFOA* _GetIp4ListUdpLocalS(const char* service);
ROVIDO_API ADDRINFOA* _GetIp4ListUdpLocalN(int port);
ROVIDO_API ADDRINFOA* _GetIp4ListTcpLocalS(const char* service);
ROVIDO_API ADDRINFOA* _GetIp4ListTcpLocalN(int port);
ROVIDO_API ADDRINFOA* _GetIp6ListUdpLocalS(const char* service);
ROVIDO_API ADDRINFOA* _GetIp6ListUdpLocalN(int port);
ROVIDO_API ADDRINFOA* _GetIp6ListTcpLocalS(const char* service);
ROVIDO_API ADDRINFOA* _GetIp6ListTcpLocalN(int port);
ROVIDO_API ADDRINFOA* _GetLocalIpListByAdapters(int family);
ROVIDO_API ADDRINFOA* _GetBestLocalIpForByHost(const char* host, int socktype);
ROVIDO_API ADDRINFOA* _GetBestLocalIpForName(const char* host, int socktype);
ROVIDO_API ADDRINFOA* _GetBestLocalIpForByAddrInfo(const ADDRINFOA* dest);
ROVIDO_API ADDRINFOA* _GetBestLocalIpForAddr(const ADDRINFOA* dest);
}
