#include "provider/cti/wire/JyrGetMessage.h"

#include <algorithm>

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/MessageTable.h"

DWORD jyrGetMessage(void* context, const BYTE* raw, size_t rawLength, BYTE* parsed, size_t parsedSize) {
  size_t parsedLength = 0;
  return jyrGetMessage(context, raw, rawLength, parsed, parsedSize, &parsedLength);
}

DWORD jyrGetMessage(void* /*context*/, const BYTE* raw, size_t rawLength, BYTE* parsed, size_t parsedSize,
                    size_t* parsedLength) {
  *parsedLength = 0;
  if (!raw || !parsed || rawLength < JYR_HEADER_SIZE || parsedSize < JYR_HEADER_SIZE) return JYR_RESULT_MALFORMED;
  JyrParser in(raw, rawLength, parsed, parsedSize);
  jyrGetHeader(in);
  *parsedLength = JYR_HEADER_SIZE;

  // Items must lie inside the message the header announces, and the header
  // must not announce more than was received (sums in 64 bits).
  const JYR_Header header = jyrReadHeader(raw);
  const uint64_t announced = uint64_t(JYR_HEADER_SIZE) + header.dwFixedSize + header.dwVariableSize;
  const bool complete = announced <= rawLength;
  if (complete) in.SetRawLength(static_cast<size_t>(announced));

  const JyrMessageEntry* entry = jyrFindMessageEntry(header.dwPDUNumber);
  if (!entry || !entry->decoder) return JYR_RESULT_NO_DECODER;
  if (!complete) return JYR_RESULT_MALFORMED;
  const DWORD result = entry->decoder(in);
  if (in.Malformed()) return JYR_RESULT_MALFORMED;
  // The copy reaches at least to the end of the fixed part it decoded.
  *parsedLength = std::max(in.Next(), size_t(JYR_HEADER_SIZE));
  return result;
}
