// Socket addresses as text and back, in the forms of the Winsock
// conversions: "a.b.c.d:port", "[v6%scope]:port", the bare address when the
// port is 0.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rovido/base/trace/Trace.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/records/WinSockAddr.h"

namespace {
constexpr int kWsaEinval = 10022;
constexpr int kWsaEfault = 10014;

// The text of a stored address; false (with a Winsock error) for an unknown family.
bool Format(const uint8_t* addr, std::string* out, int* error) {
  char host[INET6_ADDRSTRLEN] = {};
  uint16_t port = WinSockAddrPort(addr);
  uint16_t family = WinSockAddrFamily(addr);
  if (family == kWinAfInet) {
    inet_ntop(AF_INET, addr + 4, host, sizeof host);
    *out = host;
    if (port) *out += ":" + std::to_string(port);
    return true;
  }
  if (family == kWinAfInet6) {
    inet_ntop(AF_INET6, addr + 8, host, sizeof host);
    std::string text = host;
    uint32_t scope;
    std::memcpy(&scope, addr + 24, 4);
    if (scope) text += "%" + std::to_string(scope);
    *out = port ? "[" + text + "]:" + std::to_string(port) : text;
    return true;
  }
  *error = kWsaEinval;
  return false;
}

// Writes text into the caller's buffer when it fits, else into a new one of
// the needed length plus one (the caller frees it with FreeIpString).
char* Deliver(const std::string& text, char* buffer, size_t size) {
  if (buffer && size) std::memset(buffer, 0, size);
  if (buffer && size > text.size()) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
  }
  char* made = static_cast<char*>(std::calloc(text.size() + 2, 1));
  if (made) std::memcpy(made, text.c_str(), text.size() + 1);
  return made;
}

char* ToText(const void* sockAddr, bool withPort, char* buffer, size_t size, const char* traceName) {
  if (!sockAddr) return nullptr;
  uint8_t copy[kWinSockAddrBytes];
  std::memcpy(copy, sockAddr, sizeof copy);
  if (!withPort) WinSockAddrSetPort(copy, 0);
  std::string text;
  int error = 0;
  if (!Format(copy, &text, &error)) {
    cltrace(RTP_TRACE_DEBUG, "%s: error %d while converting ???", traceName, error);
    return nullptr;
  }
  return Deliver(text, buffer, size);
}

bool ParsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno || end == text || *end || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// "a.b.c.d" or "a.b.c.d:port".
bool ParseV4(const std::string& text, uint8_t* out) {
  std::string host = text;
  uint16_t port = 0;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    if (!ParsePort(text.c_str() + colon + 1, &port)) return false;
  }
  uint8_t bytes[4];
  if (inet_pton(AF_INET, host.c_str(), bytes) != 1) return false;
  std::memset(out, 0, kWinSockAddrBytes);
  std::memcpy(out, &kWinAfInet, 2);
  WinSockAddrSetPort(out, port);
  std::memcpy(out + 4, bytes, 4);
  return true;
}

// "v6", "v6%scope", "[v6]", "[v6%scope]:port".
bool ParseV6(const std::string& text, uint8_t* out) {
  std::string host = text;
  uint16_t port = 0;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':' || !ParsePort(rest.c_str() + 1, &port)) return false;
    }
  }
  uint32_t scope = 0;
  size_t percent = host.find('%');
  if (percent != std::string::npos) {
    char* end = nullptr;
    unsigned long value = std::strtoul(host.c_str() + percent + 1, &end, 10);
    if (end == host.c_str() + percent + 1 || *end || value > 0xFFFFFFFFul) return false;
    scope = static_cast<uint32_t>(value);
    host.resize(percent);
  }
  uint8_t bytes[16];
  if (inet_pton(AF_INET6, host.c_str(), bytes) != 1) return false;
  std::memset(out, 0, kWinSockAddrBytes);
  std::memcpy(out, &kWinAfInet6, 2);
  WinSockAddrSetPort(out, port);
  std::memcpy(out + 8, bytes, 16);
  std::memcpy(out + 24, &scope, 4);
  return true;
}

// IPv4 first, then IPv6; traces and fails when neither reads the text.
bool Parse(const char* text, uint8_t* out) {
  if (ParseV4(text, out) || ParseV6(text, out)) return true;
  cltrace(RTP_TRACE_ERROR, "StringToAddrInfo: error %d while converting %s", kWsaEinval, text);
  return false;
}

ADDRINFOA* MakeAddrInfo(const char* text, bool ownLength) {
  if (!text) return nullptr;
  uint8_t parsed[kWinSockAddrBytes];
  if (!Parse(text, parsed)) return nullptr;
  ADDRINFOA* info = RtpNewAddrInfoNode(parsed, sizeof parsed, kWinSockAddrBytes);
  if (!info) return nullptr;
  info->ai_family = WinSockAddrFamily(parsed);
  info->ai_addrlen = ownLength ? WinSockAddrLength(parsed) : kWinSockAddrBytes;
  return info;
}
}  // namespace

char* SockAddrToString(const void* sockAddr, char* buffer, size_t size) {
  return ToText(sockAddr, true, buffer, size, "SockAddrToString");
}

char* SockAddrInToString(const void* sockAddr, size_t length, char* buffer, size_t size) {
  if (!sockAddr) return nullptr;
  // Only the given length of the address is read.
  uint8_t copy[kWinSockAddrBytes] = {};
  std::memcpy(copy, sockAddr, length < sizeof copy ? length : sizeof copy);
  if (length < 2 || length < WinSockAddrLength(copy)) {
    cltrace(RTP_TRACE_DEBUG, "SockAddrInToString: error %d while converting ???", kWsaEfault);
    return nullptr;
  }
  return ToText(copy, true, buffer, size, "SockAddrInToString");
}

char* SockAddrPortToString(const void* sockAddr, bool withPort, char* buffer, size_t size) {
  return ToText(sockAddr, withPort, buffer, size, "SockAddrToString");
}

char* RtpAddrToString(const sRTPAddrInfo* a, bool withPort, char* buffer, size_t size) {
  if (!a) return nullptr;
  return ToText(a->addr, withPort, buffer, size, "SockAddrToString");
}

char* RtpAddrPortToString(const sRTPAddrInfo* a, char* buffer, size_t size) {
  if (!a || !a->ai.ai_addr) return nullptr;
  return ToText(a->ai.ai_addr, true, buffer, size, "SockAddrToString");
}

char* AddrInfoToString(const ADDRINFOA* info, char* buffer, size_t size) {
  if (!info || !info->ai_addr) return nullptr;
  uint8_t copy[kWinSockAddrBytes] = {};
  size_t bytes = info->ai_addrlen < sizeof copy ? static_cast<size_t>(info->ai_addrlen) : sizeof copy;
  std::memcpy(copy, info->ai_addr, bytes);
  return ToText(copy, true, buffer, size, "SockAddrToString");
}

void* StringToSockAddr(const char* text, void* sockAddr) {
  if (!text) return sockAddr;
  uint8_t parsed[kWinSockAddrBytes];
  if (!Parse(text, parsed)) return nullptr;
  bool made = !sockAddr;
  if (made && !(sockAddr = std::calloc(1, kWinSockAddrBytes))) return nullptr;
  std::memcpy(sockAddr, parsed, sizeof parsed);
  return sockAddr;
}

sRTPAddrInfo* StringToRtpAddr(const char* text, sRTPAddrInfo* a) {
  if (!text) return nullptr;
  uint8_t parsed[kWinSockAddrBytes];
  if (!Parse(text, parsed)) return nullptr;
  if (!a && !(a = RtpAddrGet())) return nullptr;
  std::memcpy(a->addr, parsed, sizeof parsed);
  a->ai.ai_addrlen = kWinSockAddrBytes;
  a->ai.ai_family = WinSockAddrFamily(parsed);
  a->ai.ai_addr = a->addr;
  return a;
}

ADDRINFOA* StringToAddrInfo(const char* text) { return MakeAddrInfo(text, false); }
ADDRINFOA* StringToAddrInfo2(const char* text) { return MakeAddrInfo(text, true); }

ADDRINFOA* CopyIpList(const ADDRINFOA* list) {
  ADDRINFOA* head = nullptr;
  ADDRINFOA** tail = &head;
  for (const ADDRINFOA* node = list; node; node = node->ai_next) {
    size_t bytes = node->ai_addr ? static_cast<size_t>(node->ai_addrlen < kWinSockAddrBytes ? node->ai_addrlen
                                                                                           : kWinSockAddrBytes)
                                 : 0;
    ADDRINFOA* copy = RtpNewAddrInfoNode(node->ai_addr, bytes, kWinSockAddrBytes);
    char* name = node->ai_canonname ? strdup(node->ai_canonname) : nullptr;
    if (!copy || (node->ai_canonname && !name)) {
      FreeAddrInfoList(copy);
      std::free(name);
      FreeAddrInfoList(head);
      return nullptr;
    }
    void* addr = copy->ai_addr;
    *copy = *node;
    copy->ai_next = nullptr;
    copy->ai_canonname = name;
    copy->ai_addr = addr;
    *tail = copy;
    tail = &copy->ai_next;
  }
  return head;
}

ADDRINFOA* RtpNewAddrInfoNode(const void* addr, size_t copyBytes, size_t bufferBytes) {
  auto* node = static_cast<ADDRINFOA*>(std::calloc(1, sizeof(ADDRINFOA)));
  void* buffer = std::calloc(1, bufferBytes ? bufferBytes : 1);
  if (!node || !buffer) {
    std::free(node);
    std::free(buffer);
    return nullptr;
  }
  if (addr && copyBytes) std::memcpy(buffer, addr, copyBytes < bufferBytes ? copyBytes : bufferBytes);
  node->ai_addr = buffer;
  return node;
}

void FreeAddrInfoList(ADDRINFOA* list) {
  // Iteratively, so a long list cannot exhaust the stack.
  while (list) {
    ADDRINFOA* next = list->ai_next;
    std::free(list->ai_canonname);
    std::free(list->ai_addr);
    std::free(list);
    list = next;
  }
}
