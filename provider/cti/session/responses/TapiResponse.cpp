/*
 * Builds failure responses from two sources: a message from the server, or a failure raised by the
 * provider itself. Both leave the request type and handles at their defaults, to be filled through
 * the setters.
 */
#include "provider/cti/session/responses/TapiResponse.h"

#include <cstring>

#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"

CTapiResponseFailure::CTapiResponseFailure(const JyrMessageView& msg)
    : CTapiResponse(0, msg.Dword(JYR_OFF_SEQUENCE)) {
  DWORD result = msg.Dword(JYR_OFF_RESULT);
  SetResult(int32_t(result));
  m_Body.result = result;
  m_Body.messageNumber = 0;
  m_Body.sequenceNumber = msg.Dword(JYR_OFF_SEQUENCE);
  CopyFixedString(m_Body.Description, sizeof m_Body.Description, msg, FailureResponse::OFF_Description);
}

CTapiResponseFailure::CTapiResponseFailure(DWORD result, int32_t apiId, DWORD sequenceNumber, const char* text)
    : CTapiResponse(apiId, sequenceNumber) {
  SetResult(int32_t(result));
  m_Body.result = result;
  m_Body.messageNumber = DWORD(apiId);
  m_Body.sequenceNumber = sequenceNumber;
  // The added 1 includes the terminating zero: "abc" is passed as 4 bytes. A null text leaves the
  // description empty.
  if (text) CopyFixedString(m_Body.Description, sizeof m_Body.Description, text, std::strlen(text) + 1);
}
