// Text and raw bytes from outside read as addresses: never a crash or over-read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "rovido/base/trace/Trace.h"
#include "rovido/records/RtpAddrInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (_RovIdoTraceSet([](int, const char*) {}), true);
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  uint8_t addr[128];
  if (StringToSockAddr(text.c_str(), addr)) {
    char out[8];
    char* t = SockAddrToString(addr, out, sizeof out);
    if (t != out) FreeIpString(t);
  }
  uint8_t raw[128] = {};
  std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
  char out[80];
  SockAddrInToString(raw, size < sizeof raw ? size : sizeof raw, out, sizeof out);
  sRTPAddrInfo a{};
  RtpAddrSetBy(&a, raw, size >= 128 ? 128 : size >= 28 ? 28 : size >= 16 ? 16 : 4, 1);
  RtpAddrToString(&a, true, out, sizeof out);
  return 0;
}
