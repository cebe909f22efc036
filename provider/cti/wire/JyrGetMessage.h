#pragma once
// Decoding one received message into its parsed copy.
#include <cstddef>

#include "platform/base/Types.h"

// Copies the header of the raw message into the parsed buffer, chooses the
// decoder by dwPDUNumber and lets it build the parsed copy. Returns
//   0                         the message was decoded;
//   JYR_RESULT_NO_DECODER     the header was copied, the number has no decoder;
//   JYR_RESULT_MALFORMED      the message contradicts itself (fewer than 32
//                             bytes, more announced than received, an item
//                             outside the message, or a parsed copy that
//                             would not fit); only the header, when it was
//                             received, is defined in the parsed buffer.
// The parsed buffer should hold jyrParsedBufferSizeFor(rawLength) bytes
// (JYR_PARSED_BUFFER_SIZE for anything the receive buffer holds); a smaller
// one makes large messages come out malformed, never overrun.
DWORD jyrGetMessage(void* context, const BYTE* raw, size_t rawLength, BYTE* parsed, size_t parsedSize);
// The same, also giving the number of defined bytes of the parsed copy: the
// whole copy after a successful decode, the header alone otherwise (0 when
// not even the header arrived). Dumpers and consumers read no further.
DWORD jyrGetMessage(void* context, const BYTE* raw, size_t rawLength, BYTE* parsed, size_t parsedSize,
                    size_t* parsedLength);
