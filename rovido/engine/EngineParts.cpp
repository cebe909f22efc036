#include "rovido/engine/EngineParts.h"

#include "rovido/codec/CodecManager.h"
#include "rovido/net/IpList.h"
#include "rovido/perf/RtpPerf.h"

void EngineCodecsLoad() { RtpCodecsLoadAll(); }
void EngineCodecsUnload() { RtpCodecsUnloadAll(); }
ADDRINFOA* EngineLocalAddrList(int family) { return GetIpList(nullptr, "1234", 1, family, 2, 17); }
void EnginePerfStart() { RtpPerfProcessStart(); }
void EnginePerfStop() { RtpPerfProcessStop(); }

// Parts that other areas of the library provide; until an area is built in,
// the engine goes without it.
#if __has_include("rovido/srtp/Srtp.h")
#include "rovido/srtp/Srtp.h"
int EngineSrtpInit() { return srtp_init(); }
#else
int EngineSrtpInit() { return -1; }
#endif
