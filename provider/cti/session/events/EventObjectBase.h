#pragma once
// The shape every event object shares: the base with the message number as
// its ApiID, then one plain data part that workers copy by value. A data part
// with a Read member fills itself from the message; event classes that only
// read their data part that way are declared with HALVO_EVENT_CLASS.
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/session/routing/MessageObjectReaders.h"
#include "provider/cti/wire/JyrMessageView.h"

template <class Data>
class CTapiApiEventOf : public CTapiApiObject {
 public:
  explicit CTapiApiEventOf(const JyrMessageView& msg) : CTapiApiObject(int32_t(msg.PduNumber())) {
    if constexpr (requires { m_Data.Read(msg); }) m_Data.Read(msg);
  }
  Data m_Data{};
};

#define HALVO_EVENT_CLASS(Name, Data)               \
  class Name : public CTapiApiEventOf<Data> {       \
   public:                                          \
    using CTapiApiEventOf::CTapiApiEventOf;         \
  };

// The numbers and names of the four parties (calling, called, original
// called, last redirecting) as many events keep them.
struct CtiPartyNames {
  char CallingParty[49] = {};
  char CallingPartyName[100] = {};
  char CalledParty[49] = {};
  char CalledPartyName[100] = {};
  char OriginalCalledParty[49] = {};
  char OriginalCalledPartyName[100] = {};
  char LastRedirectingParty[49] = {};
  char LastRedirectingPartyName[100] = {};
  // The eight string items where the message lays them side by side from pos on.
  void ReadSideBySide(const JyrMessageView& msg, size_t pos) {
    ctiobj::TextsAt(msg, pos, CallingParty, CallingPartyName, CalledParty, CalledPartyName, OriginalCalledParty,
                    OriginalCalledPartyName, LastRedirectingParty, LastRedirectingPartyName);
  }
};

// A party DN information record as several events keep it: the SIP URL
// information, and where the class says so the party string and number type.
struct PartyDNRecordCopy {
  PartyDNSIPInfo sip;
  char partyString[64] = {};
  DWORD dwNumberType = 0;
};
// Reads the party DN information record at descriptor pos (absent: defaults).
void CopyPartyDNRecord(PartyDNRecordCopy& dst, const JyrMessageView& msg, size_t descriptorPos);
