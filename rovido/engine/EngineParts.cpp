#include "rovido/engine/EngineParts.h"

#include "rovido/codec/CodecManager.h"
#include "rovido/net/IpList.h"
#include "rovido/perf/RtpPerf.h"
#include "rovido/srtp/Srtp.h"

void EngineCodecsLoad() { RtpCodecsLoadAll(); }
void EngineCodecsUnload() { RtpCodecsUnloadAll(); }
ADDRINFOA* EngineLocalAddrList(int family) { return GetIpList(nullptr, "1234", 1, family, 2, 17); }
void EnginePerfStart() { RtpPerfProcessStart(); }
void EnginePerfStop() { RtpPerfProcessStop(); }

int EngineSrtpInit() { return static_cast<int>(srtp_init()); }
