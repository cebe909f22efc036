#pragma once
// Finding the objects of an endpoint from any handle of its tree. Each
// returns a handle (checked again by the call that uses it), never an object.
#include <cstdint>

// The stream of exactly that direction: the stream itself, else the first of
// its connection's, a connection's, or the first found along a session's
// connections. Null with 17102 for a null or unknown handle, 16102 when
// there is no such stream. Clears the last error first.
void* EpStreamOfDirection(void* handle, int32_t direction);
// The connection an endpoint call adds to: the handle itself, a session's
// first connection or a stream's connection; null when there is none.
void* EpConnectionOf(void* handle);
// The session of any handle of the tree; null when there is none.
void* EpSessionOf(void* handle);
// True when the handle names a session, connection or stream.
bool EpHandleKnown(void* handle);
// The channel id of the handle's object; false for a null or unknown handle.
bool EpChannelIdOf(void* handle, uint32_t* id);
