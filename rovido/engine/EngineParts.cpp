#include "rovido/engine/EngineParts.h"

#include "rovido/codec/CodecManager.h"

void EngineCodecsLoad() { RtpCodecsLoadAll(); }
void EngineCodecsUnload() { RtpCodecsUnloadAll(); }

// Parts that other areas of the library provide; until an area is built in,
// the engine goes without it.
#if __has_include("rovido/net/LocalAddrs.h")
#include "rovido/net/LocalAddrs.h"
ADDRINFOA* EngineLocalAddrList(int family) { return GetIpList(nullptr, "1234", 1, family, 2, 17); }
#else
ADDRINFOA* EngineLocalAddrList(int) { return nullptr; }
#endif

#if __has_include("rovido/perf/RtpPerf.h")
#include "rovido/perf/RtpPerf.h"
void EnginePerfStart() { RtpPerfProcessStart(); }
void EnginePerfStop() { RtpPerfProcessStop(); }
#else
void EnginePerfStart() {}
void EnginePerfStop() {}
#endif

#if __has_include("rovido/srtp/Srtp.h")
#include "rovido/srtp/Srtp.h"
int EngineSrtpInit() { return srtp_init(); }
#else
int EngineSrtpInit() { return -1; }
#endif
