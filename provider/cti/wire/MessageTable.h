#pragma once
// The message-number table: one entry per message number that has a decoder
// or a dumper, assembled once from the family files (MessageFamilies.h).
//
// ---------------------------------------------------------------------------
// How to add a message
// ---------------------------------------------------------------------------
// In your family file (messages/<Family>.cpp), list one JyrMessageEntry per
// number and return them from <Family>Entries():
//
//   static const JyrMessageEntry kEntries[] = {
//     // number, name,                  decoder,                      wire dumper (jyrTraceWire),
//     //   out dumper (jyrTraceOut), in dumper (jyrTraceIn), parsed dumper (jyrTrace)
//     {9,  "ProviderCloseRequest",  nullptr,                     &ProviderCloseRequest::Trace,
//          nullptr, nullptr, nullptr},
//     {10, "ProviderCloseResponse", &jyrGetProviderCloseResponse, &ProviderCloseResponse::Trace,
//          nullptr, nullptr, &ProviderCloseResponse::jyrTrace},
//   };
//   std::span<const JyrMessageEntry> ProviderSessionMessagesEntries() { return kEntries; }
//
// Leave a slot null when the message has no such operation: jyrGetMessage
// then answers JYR_RESULT_NO_DECODER, jyrTraceOut/jyrTraceIn fall back to
// the parsed dumper (jyrTrace), which ignores numbers above 229. A number may
// appear in one family only (a test checks this).
//
// A dumper receives a bounded JyrMessageView of the message (wire bytes,
// outgoing message or parsed copy), opens its own scope in category 0x200
// and writes its lines at level 0x20000 (see MessageTracer.h and
// TraceFormatters.h for the shared field formatters).
// ---------------------------------------------------------------------------
#include <span>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/JyrPrimitives.h"

using JyrDecoderFn = DWORD (*)(JyrParser& in);
using JyrDumperFn = void (*)(const JyrMessageView& msg);

struct JyrMessageEntry {
  DWORD number;
  const char* name;           // structure name, e.g. "ProviderOpenRequest"
  JyrDecoderFn decoder;       // jyrGet<Structure>, or null
  JyrDumperFn wireDumper;     // <Structure>::Trace, or null
  JyrDumperFn outDumper;      // <Structure>::jyrTraceOut, or null
  JyrDumperFn inDumper;       // <Structure>::jyrTraceIn, or null
  JyrDumperFn parsedDumper;   // <Structure>::jyrTrace, or null
};

inline constexpr DWORD JYR_TABLE_SLOTS = JYR_MAX_PDU_NUMBER + 1;  // 279

// The entry of a message number, or null when the number has none.
const JyrMessageEntry* jyrFindMessageEntry(DWORD number);
// Numbers that more than one family claims (empty when the table is sound).
std::span<const DWORD> jyrDuplicateMessageNumbers();
