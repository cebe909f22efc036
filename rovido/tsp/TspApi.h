#pragma once
// The TSP interface: what the provider calls to open the media library and
// the shared per-channel records, register its media channels, reserve their
// ports and store what the call's media events tell it. Functions taking a
// channel id return the calling thread's last error after the call (0 on
// success), except the register call.
#include <cstdint>

#include "platform/registry/Registry.h"
#include "platform/wave/WaveFormat.h"
#include "rovido/base/Export.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/records/MediaParams.h"
#include "rovido/records/RtpAddrInfo.h"



// The layer without the library (the endpoint interface also opens it).
bool InitTspApiLayer(unsigned short lines);
bool InitTspApiLayerByRegistry(HKEY root, const char* path);

extern "C" {
ROVIDO_API bool _TspApiInit(RovIdoTraceSink sink, unsigned short firstPort, unsigned short lines, int family,
                            const sRTPAddrInfo* addr);
ROVIDO_API bool _TspApiInitByRegistry(RovIdoTraceSink sink, HKEY root, const char* path);
ROVIDO_API bool _TspApiInitDefault(RovIdoTraceSink sink);
ROVIDO_API bool _TspApiClose();
ROVIDO_API bool _IsTspApiLayerUp();

// The id (or the id made up for 0xFFFFFFFF) on success; the error code on
// failure, 0xFFFFFFFF when the layer is not initialised. Ids in the range of
// the error codes (16000 to 18999) are refused with 18003, so a result can
// always be told from an id.
ROVIDO_API uint32_t _TspIdRegister(uint32_t id);
ROVIDO_API uint32_t _TspIdUnregister(uint32_t id);

ROVIDO_API uint32_t _TspIdLocalAddrPortReserve(uint32_t id, int dir);
ROVIDO_API uint32_t _TspIdLocalAddrPortRcvReserve(uint32_t id);
ROVIDO_API uint32_t _TspIdLocalAddrPortSendReserve(uint32_t id);
ROVIDO_API uint32_t _TspIdLocalAddrPortReserveByIdx(uint32_t id, int index, int dir);
ROVIDO_API uint32_t _TspIdLocalAddrPortReserveByFamily(uint32_t id, int family, int dir);
ROVIDO_API uint32_t _TspIdLocalAddrPortGetReserved(uint32_t id, sRTPAddrInfo* out, int family, int dir);
ROVIDO_API uint32_t _TspIdLocalAddrResetByFamily(uint32_t id, int family, int dir);
ROVIDO_API uint32_t _TspIdLocalAddrPortFree(uint32_t id, int dir);
ROVIDO_API uint32_t _TspIdLocalAddrPortRcvFree(uint32_t id);
ROVIDO_API uint32_t _TspIdLocalAddrPortSendFree(uint32_t id);
ROVIDO_API uint32_t _TspIdLocalAddrPortGet(uint32_t id, sRTPAddrInfo* out, int dir);
ROVIDO_API uint32_t _TspIdLocalAddrPortRcvGet(uint32_t id, sRTPAddrInfo* out);
ROVIDO_API uint32_t _TspIdLocalAddrPortSendGet(uint32_t id, sRTPAddrInfo* out);
ROVIDO_API uint32_t _TspIdRemoteAddrPortSet(uint32_t id, const sRTPAddrInfo* addr);
ROVIDO_API uint32_t _TspIdRemoteAddrPortGet(uint32_t id, sRTPAddrInfo* out);
ROVIDO_API uint32_t _TspIdRemoteAddrPortFree(uint32_t id);

ROVIDO_API uint32_t _TspIdLocalAddrParamsSet(uint32_t id, int dir, const RTPSIL* sil, uint32_t dscp,
                                             const sRTPInfo2* srtp, uint32_t packetMs);
ROVIDO_API uint32_t _TspIdLocalAddrSilenceSet(uint32_t id, int dir, const RTPSIL* sil);
ROVIDO_API uint32_t _TspIdRemoteAddrSilenceSet(uint32_t id, const RTPSIL* sil);
ROVIDO_API uint32_t _TspIdLocalAddrSrtpSet(uint32_t id, int dir, const sRTPInfo2* srtp);
ROVIDO_API uint32_t _TspIdRemoteAddrSrtpSet(uint32_t id, const sRTPInfo2* srtp);
ROVIDO_API uint32_t TspIdDscpSet(uint32_t id, uint32_t dscp);
ROVIDO_API uint32_t TspIdPcktSizeSet(uint32_t id, uint32_t ms);

ROVIDO_API uint32_t _TspIdLocalCodecGet(uint32_t id, WAVEFORMATEX* out);
ROVIDO_API uint32_t _TspIdLocalCodecSet(uint32_t id, const WAVEFORMATEX* format);
ROVIDO_API uint32_t _TspIdRemoteCodecGet(uint32_t id, WAVEFORMATEX* out);
ROVIDO_API uint32_t _TspIdRemoteCodecSet(uint32_t id, const WAVEFORMATEX* format);

ROVIDO_API void _TspIdTraceAll(int level, uint32_t id);
ROVIDO_API int _TspLocalAddrGetAll(sRTPAddrInfo* array, int32_t* byteCount);
}
