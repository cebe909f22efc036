#include "provider/cti/wire/MessageTracer.h"

#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageTable.h"

namespace {
const JyrMessageEntry* EntryOf(const JyrMessageView& msg) {
  if (!msg.Has(0, JYR_HEADER_SIZE)) return nullptr;
  return jyrFindMessageEntry(msg.PduNumber());
}
}  // namespace

void jyrTraceWire(void*, const BYTE* message, size_t length) {
  const JyrMessageView msg(message, length);
  const JyrMessageEntry* entry = EntryOf(msg);
  if (entry && entry->wireDumper) entry->wireDumper(msg);
}

void jyrTrace(void*, const BYTE* parsed, size_t length) {
  const JyrMessageView msg(parsed, length);
  const JyrMessageEntry* entry = EntryOf(msg);
  if (!entry || entry->number > JYR_TRACE_MAX_PARSED_NUMBER) return;
  if (entry->parsedDumper) entry->parsedDumper(msg);
}

void jyrTraceOut(void* context, const BYTE* message, size_t length) {
  const JyrMessageView msg(message, length);
  const JyrMessageEntry* entry = EntryOf(msg);
  if (entry && entry->outDumper) entry->outDumper(msg);
  else jyrTrace(context, message, length);
}

void jyrTraceIn(void* context, const BYTE* parsed, size_t length) {
  const JyrMessageView msg(parsed, length);
  const JyrMessageEntry* entry = EntryOf(msg);
  if (entry && entry->inDumper) entry->inDumper(msg);
  else jyrTrace(context, parsed, length);
}
