#pragma once
// The object-level half of the RTP interface: sessions, connections and
// streams by opaque handle. Every function clears the caller's last error,
// checks that the handle names an object of the right kind (16200 session,
// 16201 connection, 16202 stream) and calls the engine. Callbacks never run
// on the calling thread.
#include <cstdint>

#include "platform/wave/WaveFormat.h"
#include "rovido/base/Export.h"
#include "rovido/codec/RtpCodec.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/stream/RtpCallbacks.h"

// Reported through the callbacks when the two formats of a stream cannot be converted.
inline constexpr uint32_t kRtpErrNotConvertible = 1630;

extern "C" {
ROVIDO_API void* _RtpSessionOpen(RtpSessionCallback callback);
ROVIDO_API bool _RtpSessionClose(void* session);
ROVIDO_API RtpSessionCallback _RtpSessionCallback(void* session, RtpSessionCallback callback);
ROVIDO_API void* _RtpConnectionOpen(void* session, RtpConnCallback callback);
ROVIDO_API bool _RtpConnectionClose(void* connection);

// Direction 1 (receive) takes the network format on its source side and the
// application format on its destination side; other directions the reverse.
ROVIDO_API void* _RtpStreamOpen(void* connection, int32_t direction, const WAVEFORMATEX* networkFormat,
                                uint32_t networkMs, const WAVEFORMATEX* appFormat, uint32_t appMs,
                                RtpDataCallback callback, const sRTPAddrInfo* record);
ROVIDO_API void* _Rtp2StreamOpen(void* connection, int32_t direction, RtpDataCallback callback,
                                 RtpEndpointCallback endpoint);
ROVIDO_API bool _RtpStreamClose(void* stream);

ROVIDO_API int32_t _RtpStreamGetDirection(void* stream);
ROVIDO_API RtpDataCallback _RtpStreamDataCallback(void* stream, RtpDataCallback callback);
ROVIDO_API RtpSilenceCallback _RtpStreamSilenceCallback(void* stream, RtpSilenceCallback callback);
ROVIDO_API sRTPAddrInfo* _RtpStreamAddrLocalGet(void* stream);
ROVIDO_API sRTPAddrInfo* _RtpStreamAddrRemoteGet(void* stream);
ROVIDO_API bool _RtpStreamAddrLocalSet(void* stream, const sRTPAddrInfo* record);
ROVIDO_API bool _RtpStreamAddrRemoteSet(void* stream, const sRTPAddrInfo* record);
ROVIDO_API uint32_t _RtpStreamPcktInSizeMsGet(void* stream);
ROVIDO_API uint32_t _RtpStreamPcktOutSizeMsGet(void* stream);
ROVIDO_API bool _RtpStreamPcktInSizeMsSet(void* stream, uint32_t ms);
ROVIDO_API bool _RtpStreamPcktOutSizeMsSet(void* stream, uint32_t ms);
ROVIDO_API clRtpCodec* _RtpStreamCodecInGet(void* stream);
ROVIDO_API clRtpCodec* _RtpStreamCodecOutGet(void* stream);
ROVIDO_API bool _RtpStreamCodecInSet(void* stream, const WAVEFORMATEX* format, uint32_t ms);
ROVIDO_API bool _RtpStreamCodecOutSet(void* stream, const WAVEFORMATEX* format, uint32_t ms);
ROVIDO_API RTPSIL* _RtpStreamSilenceGet(void* stream);
ROVIDO_API bool _RtpStreamSilenceSet(void* stream, const RTPSIL* settings);
ROVIDO_API sRTPInfo2* _RtpStreamCryptoGet(void* stream);
ROVIDO_API bool _RtpStreamCryptoSet(void* stream, const sRTPInfo2* info);

ROVIDO_API bool _RtpStreamStart(void* stream);
ROVIDO_API bool _RtpStreamOpenAndBuffer(void* stream);
ROVIDO_API bool _RtpStartStream(void* stream);
ROVIDO_API bool _RtpStreamOpened(void* stream);
ROVIDO_API bool _RtpStreamStarted(void* stream);
ROVIDO_API bool _RtpStreamStop(void* stream);
ROVIDO_API uint32_t _RtpStreamRead(void* stream, void* buffer, uint32_t length);
ROVIDO_API bool _RtpStreamReadEx(void* stream, void* buffer, uint32_t length, void* param, RtpDataCallback callback);
ROVIDO_API bool _RtpStreamReadEx2(void* stream, void* buffer, uint32_t length, void* param, RtpDataCallback callback,
                                  RtpEndpointCallback endpoint);
ROVIDO_API uint32_t _RtpStreamWrite(void* stream, void* buffer, uint32_t length);
ROVIDO_API bool _RtpStreamWriteEx(void* stream, void* buffer, uint32_t length, void* param, RtpDataCallback callback);
ROVIDO_API bool _RtpStreamWriteEx2(void* stream, void* buffer, uint32_t length, void* param, RtpDataCallback callback,
                                   RtpEndpointCallback endpoint);
}
