#include "provider/cti/session/threads/ReceiveDecisions.h"

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"

namespace {

bool Holds(size_t length, size_t offset) { return length >= 4 && offset <= length - 4; }

}  // namespace

CtiFrameDecision DecideOversizedFrame(const BYTE* kept, size_t keptLength) {
  CtiFrameDecision d;
  if (!Holds(keptLength, JYR_OFF_PDU)) return d;
  const DWORD number = jyrLoad32(kept + JYR_OFF_PDU);
  if (number == ProviderOpenCompletedEvent::PDU) {
    if (!Holds(keptLength, ProviderOpenCompletedEvent::OFF_dwSequenceNumber)) return d;
    d.action = CtiFrameAction::kFailProviderOpen;
    d.sequenceNumber = jyrLoad32(kept + ProviderOpenCompletedEvent::OFF_dwSequenceNumber);
  } else if (!IsOversizedEventNumber(number) && Holds(keptLength, JYR_OFF_SEQUENCE)) {
    d.action = CtiFrameAction::kFailRequest;
    d.sequenceNumber = jyrLoad32(kept + JYR_OFF_SEQUENCE);
  }
  return d;
}

CtiFrameDecision DecideMalformedFrame(const CtiMessageObjectEntry& entry, const BYTE* raw, size_t length) {
  CtiFrameDecision d;
  if (entry.route == CtiRoute::Response && entry.number != ProviderOpenCompletedEvent::PDU &&
      Holds(length, JYR_OFF_SEQUENCE)) {
    d.action = CtiFrameAction::kFailRequest;
    d.sequenceNumber = jyrLoad32(raw + JYR_OFF_SEQUENCE);
  }
  return d;
}
