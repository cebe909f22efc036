#pragma once
// The callback forms through which a stream hands buffers back to the
// application. Handles are opaque; a buffer comes back once, on a pool
// thread, through the first callback set among A, B, C and D.
#include <cstdint>

// A: the endpoint callback (connection handle, stream handle, status, buffer,
// length, user parameter, silence flag, request kind: 1 read, 2 write).
using RtpEndpointCallback = void (*)(void* connection, void* stream, uint32_t status, void* buffer, uint32_t length,
                                     void* param, bool silence, int32_t kind);
// B: the stream's data callback.
using RtpDataCallback = void (*)(void* stream, uint32_t status, void* buffer, uint32_t length, void* param,
                                 bool silence);
// C: the connection callback.
using RtpConnCallback = void (*)(void* connection, void* stream, uint32_t status, void* buffer, uint32_t length,
                                 void* param, bool silence);
// D: the session callback.
using RtpSessionCallback = void (*)(void* session, void* connection, void* stream, uint32_t status, void* buffer,
                                    uint32_t length, void* param, bool silence);
// Called when a stream's silence detector switches between talking and silence.
using RtpSilenceCallback = void (*)(void* stream, bool silent);
