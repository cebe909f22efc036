#pragma once
// The four message-trace dispatchers: each chooses the dumper of a message
// by its number. Dumpers never change the message and never read outside
// the bytes they are given.
#include <cstddef>

#include "platform/base/Types.h"

// Wire form of a message as sent or as read (numbers with a wire dumper).
void jyrTraceWire(void* context, const BYTE* message, size_t length);
// Outgoing message: its out dumper, else jyrTrace.
void jyrTraceOut(void* context, const BYTE* message, size_t length);
// Parsed received message: its in dumper, else jyrTrace.
void jyrTraceIn(void* context, const BYTE* parsed, size_t length);
// Parsed form shared by both directions; numbers above 229 return at once.
void jyrTrace(void* context, const BYTE* parsed, size_t length);

inline constexpr DWORD JYR_TRACE_MAX_PARSED_NUMBER = 229;
