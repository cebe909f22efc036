// A channel record as another process may have left it: every block read
// into address records, texts and key buffers without a crash or over-read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rovido/base/trace/Trace.h"
#include "rovido/shared/TspIds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (_RovIdoTraceSet([](int, const char*) {}), true);
  (void)quiet;
  sTspIdRecord record{};
  std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
  for (const sTspIdAddrBlock* block : {&record.rcvOn, &record.sendFrom, &record.sendTo}) {
    sRTPAddrInfo a{};
    TspIdBlockToAddr(*block, &a, TSPID_BLOCK_ALL);
    char text[80];
    char* t = RtpAddrToString(&a, true, text, sizeof text);
    if (t && t != text) FreeIpString(t);
    uint8_t key[32];
    std::memcpy(key, a.srtp.key, RtpSrtpKeyBytes(a.srtp));
    std::memcpy(key + 16, a.srtp.salt, RtpSrtpSaltBytes(a.srtp));
    (void)TspIdBlockHasPort(*block);
  }
  return 0;
}
