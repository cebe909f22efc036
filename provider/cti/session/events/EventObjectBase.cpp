#include "provider/cti/session/events/EventObjectBase.h"

#include "provider/cti/wire/SharedStructures.h"

void CopyPartyDNRecord(PartyDNRecordCopy& dst, const JyrMessageView& msg, size_t descriptorPos) {
  using P = JyrLayout::PartyDNInfo_t;
  CopyPartyDNSIPInfo(dst.sip, msg, descriptorPos);
  size_t at = ctiobj::RecordAt(msg, descriptorPos, P::FIXED);
  if (at == 0) return;
  ctiobj::Text(dst.partyString, msg, at + P::partyString);
  dst.dwNumberType = msg.Dword(at + P::dwNumberType);
}
