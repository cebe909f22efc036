#pragma once
// Socket addresses in the form exported and shared records keep them: the
// system's sockaddr_in / sockaddr_in6 layout with the Windows family numbers
// (2 IPv4, 23 IPv6), in a 128-byte storage. Converted at the socket call.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kWinAfInet = 2;
inline constexpr uint16_t kWinAfInet6 = 23;
inline constexpr size_t kWinSockAddrBytes = 128;
inline constexpr size_t kWinSockAddrIn6Bytes = 28;
inline constexpr size_t kWinSockAddrInBytes = 16;

// The family word of a stored address.
uint16_t WinSockAddrFamily(const void* addr);
// The port of a stored address in host order (both families keep it at bytes 2 and 3).
uint16_t WinSockAddrPort(const void* addr);
void WinSockAddrSetPort(void* addr, uint16_t port);
// The address's own length: 16 IPv4, 28 IPv6, 0 for any other family.
size_t WinSockAddrLength(const void* addr);

// Into the system's form; false for a family other than 2 and 23.
bool WinToSysSockAddr(const void* addr, sockaddr_storage* out, socklen_t* length);
// From the system's form into 128 zero-filled bytes; false for other families.
bool SysToWinSockAddr(const sockaddr* addr, socklen_t length, void* out);
