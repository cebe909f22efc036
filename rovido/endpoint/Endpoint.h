#pragma once
// The endpoint interface: what an audio consumer uses to terminate the audio
// of one media channel. An endpoint is one connection in a session of its
// own with a receive stream, a send stream or both; its handle is the
// connection's. It is opened from explicit records or from the channel's
// shared record that the provider filled in another process, takes buffers
// to fill (read) and to send (write), and hands each back once, on a pool
// thread, through the endpoint callback. Most calls also take a session or
// stream handle and find the stream of the asked direction.
//
// Plain exports carry a leading underscore; the other names are the same
// operations under the names consumers call. Results are left as the calling
// thread's last error (EpApiGetLastError).
#include <cstdint>

#include "platform/registry/Registry.h"
#include "platform/wave/WaveFormat.h"
#include "rovido/base/Export.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/stream/RtpCallbacks.h"

// The channel id of an endpoint opened from explicit records.
inline constexpr uint32_t kEpNoChannel = 0xFFFFFFFFu;

extern "C" {
// Library open and close; true on success.
ROVIDO_API bool EpApiInit(RovIdoTraceSink sink, unsigned short firstPort, unsigned short pairs, int family,
                          const sRTPAddrInfo* record);
ROVIDO_API bool EpApiInitByRegistry(RovIdoTraceSink sink, HKEY root, const char* path);
ROVIDO_API bool EpApiInitDefault(RovIdoTraceSink sink);
ROVIDO_API bool EpApiClose();

// Opens: the connection handle, or null with the error set and nothing left open.
ROVIDO_API void* _EpOpenAndSetId(int32_t direction, const sRTPAddrInfo* rcvLocal, const WAVEFORMATEX* network,
                                 const WAVEFORMATEX* app, const sRTPAddrInfo* remote, const sRTPAddrInfo* sendLocal,
                                 RtpEndpointCallback callback, uint32_t channelId);
ROVIDO_API void* EpOpen(int32_t direction, const sRTPAddrInfo* local, const WAVEFORMATEX* network,
                        const WAVEFORMATEX* app, const sRTPAddrInfo* remote, RtpEndpointCallback callback);
ROVIDO_API void* _EpOpen(int32_t direction, const sRTPAddrInfo* local, const WAVEFORMATEX* network,
                         const WAVEFORMATEX* app, const sRTPAddrInfo* remote, RtpEndpointCallback callback);
ROVIDO_API void* EpOpenById(uint32_t channelId, int32_t direction, RtpEndpointCallback callback);
ROVIDO_API void* _EpOpenById(uint32_t channelId, int32_t direction, RtpEndpointCallback callback);

// Carries a changed channel record into the streams not started yet.
ROVIDO_API bool EpUpdateById(void* endpoint, int32_t direction);
// The same, returning the last error (0 on success).
ROVIDO_API uint32_t _EpUpdateById(void* endpoint, int32_t direction);

ROVIDO_API void* EpAdd(void* handle, int32_t direction, const sRTPAddrInfo* local, const WAVEFORMATEX* network,
                       const WAVEFORMATEX* app, const sRTPAddrInfo* remote, RtpDataCallback callback);
ROVIDO_API void* _EpAdd(void* handle, int32_t direction, const sRTPAddrInfo* local, const WAVEFORMATEX* network,
                        const WAVEFORMATEX* app, const sRTPAddrInfo* remote, RtpDataCallback callback);

ROVIDO_API bool EpClose(void* handle, int32_t direction);
ROVIDO_API bool _EpClose(void* handle, int32_t direction);
ROVIDO_API bool EpStreamClose(void* handle, int32_t direction);
ROVIDO_API bool EpStart(void* handle, int32_t direction, void* ignoredCallback);
ROVIDO_API bool _EpStart(void* handle, int32_t direction);
ROVIDO_API bool EpStop(void* handle, int32_t direction);
ROVIDO_API bool _EpStop(void* handle, int32_t direction);
ROVIDO_API bool EpStreamStart(void* stream, void* ignored);
ROVIDO_API bool EpStreamStop(void* stream);
// Receive side in two steps: the socket opened with packets held, then pumped.
ROVIDO_API bool _EpStreamOpen(void* handle, int32_t direction, void* ignored);
ROVIDO_API bool _EpStartStream(void* handle, int32_t direction, void* ignored);
ROVIDO_API bool EpStreamOpen(void* stream, void* ignoredCallback);
ROVIDO_API bool EpStartStream(void* stream, void* ignoredCallback);

ROVIDO_API bool EpRead(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback);
ROVIDO_API bool _EpRead(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback);
ROVIDO_API bool EpStreamRead(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback);
ROVIDO_API bool EpWrite(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback);
ROVIDO_API bool _EpWrite(void* handle, void* buffer, uint32_t length, void* param, RtpEndpointCallback callback);
ROVIDO_API bool EpStreamWrite(void* handle, void* buffer, uint32_t length, void* param,
                              RtpEndpointCallback callback);

ROVIDO_API void* EpGetStreamHandle(void* handle, int32_t streamType, int32_t direction);
ROVIDO_API void* _EpGetStreamHandleByDir(void* handle, int32_t direction);
ROVIDO_API uint32_t _EpGetIdByHandle(void* handle);

ROVIDO_API bool EpStreamCodecInGet(void* stream, WAVEFORMATEX* out);
ROVIDO_API bool EpStreamCodecOutGet(void* stream, WAVEFORMATEX* out);
ROVIDO_API bool EpStreamCodecInSet(void* stream, const WAVEFORMATEX* format, uint32_t ms);
ROVIDO_API bool EpStreamCodecOutSet(void* stream, const WAVEFORMATEX* format, uint32_t ms);
}
