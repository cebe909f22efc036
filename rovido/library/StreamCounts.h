#pragma once
// Counts a stream keeps that a program using the library can report: what
// its person is told when the machine could not keep up with the audio.
#include <cstdint>

#include "rovido/base/Export.h"

extern "C" {
// The packets a receiving stream dropped since it opened because it had
// fallen its queue behind (the oldest go first). False, with 16202 as the
// last error, when stream names no stream.
ROVIDO_API bool _RtpStreamReceiveDropsGet(void* stream, uint64_t* dropped);
// The packets of a receiving stream's source that never reached it, from
// the gaps in their sequence numbers (lost on the way). False, with 16202
// as the last error, when stream names no stream.
ROVIDO_API bool _RtpStreamReceiveMissedGet(void* stream, uint64_t* missed);
// The short name of the index-th kind of received packet a stream drops
// ("bound", "unread", "socket", "sequence", "foreign", "ssrc", "late",
// "unprotect", "header", "inactive"); null past the last.
ROVIDO_API const char* _RtpStreamReceiveDropCauseName(uint32_t index);
// How many received packets of the index-th kind the stream dropped since it
// opened. False, with 16202 as the last error, when stream names no stream,
// with 16004 when index names no kind or count is null.
ROVIDO_API bool _RtpStreamReceiveDropCauseGet(void* stream, uint32_t index, uint64_t* count);
}
