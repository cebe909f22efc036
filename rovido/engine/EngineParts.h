#pragma once
// The engine's calls into the library parts it opens and closes with itself:
// codec plug-ins, local address listing, counter publishing and the SRTP
// library.
#include "rovido/records/RtpAddrInfo.h"

void EngineCodecsLoad();
void EngineCodecsUnload();
// The local addresses of family (2, 23, 0 for both) as a library-built list.
ADDRINFOA* EngineLocalAddrList(int family);
void EnginePerfStart();
void EnginePerfStop();
// The SRTP library's initialisation status (0 success).
int EngineSrtpInit();
