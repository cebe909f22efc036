#pragma once
// The silence detector that all plug-ins share, working on an RTPSIL record.
//
// The record's talking field holds the talking flag in bit 0 only. Its bits
// 16 to 30 are the fill position of a plug-in whose silence is a stored
// stream (G.729): the hangover counter has a field of its own, and a stream
// passes one record both to its input side's detector and to its sides'
// silence fills, so the position must not share the counter.
#include "platform/base/Types.h"
#include "rovido/records/MediaParams.h"

namespace halvo::codecs {

// Stores mode, hangover and threshold and sets talking, keeping the counter
// and the fill position of a given record; a new zeroed record when null.
RTPSIL* DetectorCreate(RTPSIL* detector, int32_t mode, int32_t hangover, int32_t threshold);
void DetectorDelete(RTPSIL* detector);

// One chunk of ms milliseconds that the plug-in judged silent or not; sets
// *changed when the detector switched. Returns whether the chunk is silent.
// Call only with a detector whose mode is not 0.
bool DetectorStep(RTPSIL& detector, int32_t ms, bool silent, bool* changed);

// The start of every plug-in's detect operation: clears *changed; false when
// there is no detector or it is off.
bool DetectorOn(const RTPSIL* detector, bool* changed);

// The detect operation of a plug-in that counts a chunk as silent only when
// it has no data.
bool DetectEmptyChunks(RTPSIL* detector, int32_t ms, bool* changed, const void* data, DWORD length);

// Writes length bytes of value when detector, buffer and length are given;
// returns the bytes written.
DWORD FillWith(const RTPSIL* detector, void* buffer, DWORD length, BYTE value);

// The fill position kept in the talking field (see above).
DWORD FillPosition(const RTPSIL& detector);
void SetFillPosition(RTPSIL& detector, DWORD position);

}  // namespace halvo::codecs
