#pragma once
// Shared steps of the request builders: encoding a record into the request's
// message buffer, the time-out rule of the synchronous builders, and the
// bounded copies of caller strings that are cut at a length.
#include <cstring>
#include <string>
#include <vector>

#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/port/CtiRequest.h"
#include "provider/cti/session/requests/PendingRecords.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/trace/OVQScope.h"

namespace ctireq {

// Encodes the record with its encoder; 0, or the encoder's error (the data
// does not fit one message).
template <class Record, class Put>
DWORD Encode(CCtiMsgBuffer& buffer, Record& record, Put put) {
  JyrWriter out(buffer.m_Data, CCtiMsgBuffer::m_Capacity);
  DWORD r = put(record, out);
  if (r != 0) return r;
  buffer.m_Length = DWORD(JYR_HEADER_SIZE + record.header.dwFixedSize + record.header.dwVariableSize);
  return 0;
}

// The encoded message as a request for the port.
inline CtiRequest Built(DWORD messageNumber, const CCtiMsgBuffer& buffer) {
  return CtiRequest(messageNumber, std::vector<BYTE>(buffer.m_Data, buffer.m_Data + buffer.m_Length));
}

// A synchronous wait that ran out is a time-out for the caller.
inline bool TimedOut(DWORD result, OVQScope& scope, const char* text) {
  if (result != DWORD(kSyncWaitTimedOut)) return false;
  scope.Trace(halvo::trace::kLevelDetailed, "%s", text);
  return true;
}

// The caller's string cut at `length` (or at its NUL); the caller's buffer
// is left as it is.
inline std::string Cut(const char* text, DWORD length) {
  if (!text) return {};
  size_t n = 0;
  while (n < length && text[n] != 0) ++n;
  return std::string(text, n);
}

// strlen bounded by what one message can carry.
inline size_t BoundedLength(const char* text) {
  return text ? strnlen(text, JYR_MESSAGE_BUFFER_SIZE) : 0;
}

}  // namespace ctireq
