/*
 * Holds the party values that go beyond the basic TAPI ids: Unicode name, locale, partition,
 * number type and SIP URL. Each setter takes the CTI view of one party, compares it with that
 * party's slot and writes what differs. Reported changes are OR-ed into two masks owned by the
 * caller, states for LINECALLINFOSTATE bits and dev for device-specific ones, so several setters
 * can share them. Presentation indicators empty the name and partition of the caller, connected
 * and redirection parties, but are not consulted for the called and redirecting ones.
 */
#include "provider/calls/info/TapiPartyExtensions.h"

#include <algorithm>
#include <cstring>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/info/TapiPartyIds.h"
#include "provider/calls/info/TapiPartyIdsText.inl"

namespace halvo::calls {
namespace {

// Copies at most N - 1 characters and terminates; true when the field changed.
template <size_t N>
bool StoreWide(char16_t (&field)[N], const char16_t* text) {
  // The zero fill ends the text and also clears everything behind it, so comparing the whole field
  // does not see remains of a longer name. With N = 4, "abcde" is kept as "abc" and a terminator.
  char16_t next[N] = {};
  if (text != nullptr) {
    for (size_t i = 0; i + 1 < N && text[i] != 0; ++i) next[i] = text[i];
  }
  if (std::memcmp(field, next, sizeof(next)) == 0) return false;
  std::memcpy(field, next, sizeof(next));
  return true;
}

bool StoreSip(TapiSipUrl& field, const TapiSipUrl* record) {
  static const TapiSipUrl kEmpty;
  // A missing record is treated as a default TapiSipUrl, so clearing a field that is already in
  // that state reports no change.
  const TapiSipUrl& next = record != nullptr ? *record : kEmpty;
  if (field.SameAddress(next)) return false;
  field = next;
  return true;
}

void StoreNumberType(DWORD& field, DWORD type, DWORD* dev) {
  if (field == type) return;
  field = type;
  *dev |= kCallInfoChangeNumberTypeBit;
}

// A restricted name is emptied without a change bit; a presented one reports its change.
void StoreName(char16_t (&field)[kUnicodeNameChars], const CtiPartyExtView& p, DWORD bit, DWORD* states) {
  if (p.namePi == 0) {
    StoreWide(field, nullptr);
  } else if (StoreWide(field, p.nameUnicode)) {
    *states |= bit;
  }
}

// A restricted party's partition is emptied without a change bit.
void StorePartition(char (&field)[64], std::string_view partition, bool presented, DWORD* dev) {
  if (!presented) {
    StoreText(field, {});
  } else if (StoreText(field, partition)) {
    *dev |= kCallInfoChangePartition;
  }
}

// Both the number and the name must be restricted; if either is presented, the setters leave the
// party's id flags as they stand.
bool Blocked(const CtiPartyExtView& p) { return p.pi == 0 && p.namePi == 0; }

// Bounded view of a SIP text by its own length field.
const char* SipText(const char (&text)[kSipTextSize]) { return text[0] == '\0' ? nullptr : text; }

}  // namespace

bool TapiSipUrl::SameAddress(const TapiSipUrl& o) const {
  if (userLength != o.userLength || hostLength != o.hostLength || port != o.port || transportType != o.transportType) {
    return false;
  }
  // The lengths are known to be equal here, so one pair serves both sides. They are capped at the
  // array size because a length field could exceed it, and bytes behind the length do not count as
  // a difference.
  const size_t u = std::min<size_t>(userLength, kSipTextSize);
  const size_t h = std::min<size_t>(hostLength, kSipTextSize);
  return std::memcmp(user, o.user, u) == 0 && std::memcmp(host, o.host, h) == 0;
}

SipUrlView TapiSipUrl::View() const {
  // The view points into this object's own arrays, so it is valid only while the object lives and
  // shows later changes to the texts. An empty text becomes null, which readers of SipUrlView
  // count as empty.
  SipUrlView v;
  // The texts are terminated within their fields by whoever filled them.
  v.user = SipText(user);
  v.host = SipText(host);
  v.port = port;
  v.transportType = transportType;
  v.urlType = urlType;
  return v;
}

void TapiPartyExtensions::SetCaller(LINECALLINFO& info, const CtiPartyExtView& calling, DWORD* states, DWORD* dev) {
  TapiPartyExtension& t = party[kCaller];
  StoreNumberType(t.numberType, calling.numberType, dev);
  if (StoreSip(t.sip, calling.sip)) *dev |= kCallInfoChangeSipUrl;
  StoreName(t.nameUnicode, calling, LINECALLINFOSTATE_CALLERID, states);
  // The assignment replaces all caller id flags, not just one bit.
  if (Blocked(calling)) info.dwCallerIDFlags = LINECALLPARTYID_BLOCKED;
  t.locale = calling.locale;
  // The hunt member's partition whenever a member is known, whatever the pattern usage.
  StorePartition(t.partition, calling.huntMemberDN.empty() ? calling.partition : calling.huntMemberPartition,
                 calling.pi != 0, dev);
}

void TapiPartyExtensions::SetCalled(const CtiPartyExtView& called, DWORD* states, DWORD* dev) {
  TapiPartyExtension& t = party[kCalled];
  StoreNumberType(t.numberType, called.numberType, dev);
  StorePartition(t.partition, called.partition, true, dev);
  // The called party is not subject to presentation indicators.
  if (StoreWide(t.nameUnicode, called.nameUnicode)) *states |= LINECALLINFOSTATE_CALLEDID;
  t.locale = called.locale;
  if (StoreSip(t.sip, called.sip)) *dev |= kCallInfoChangeSipUrl;
}

void TapiPartyExtensions::SetConnected(LINECALLINFO& info, const CtiPartyExtView& p, DWORD* states, DWORD* dev) {
  TapiPartyExtension& t = party[kConnected];
  StoreNumberType(t.numberType, p.numberType, dev);
  // The internal copies of name, partition and SIP URL are stored whatever pi and namePi say, and
  // their changes set no bit. Only the party slot follows the restrictions.
  StoreWide(internalConnectedNameUnicode, p.nameUnicode);
  StoreName(t.nameUnicode, p, LINECALLINFOSTATE_CONNECTEDID, states);
  if (Blocked(p)) info.dwConnectedIDFlags = LINECALLPARTYID_BLOCKED;
  t.locale = p.locale;
  // The hunt member's partition is chosen by HuntRule() here, whereas SetCaller goes by whether a
  // member DN is present.
  const std::string_view partition = p.HuntRule() ? p.huntMemberPartition : p.partition;
  StoreText(internalConnectedPartition, partition);
  StorePartition(t.partition, partition, p.pi != 0, dev);
  StoreSip(internalConnectedSip, p.sip);
  // With pi 0 the SIP URL is emptied without a change bit, like the partition. SetCaller and
  // SetRedirection store theirs regardless of pi.
  if (p.pi == 0) {
    StoreSip(t.sip, nullptr);
  } else if (StoreSip(t.sip, p.sip)) {
    *dev |= kCallInfoChangeSipUrl;
  }
}

void TapiPartyExtensions::ClearConnected(DWORD* dev) {
  TapiPartyExtension& t = party[kConnected];
  // Name, partition, number type and locale go back to their empty values silently; only a SIP URL
  // that was really removed is reported. The internal connected copies are not touched.
  StoreWide(t.nameUnicode, nullptr);
  StoreText(t.partition, {});
  t.numberType = 0;
  t.locale = 1;
  if (StoreSip(t.sip, nullptr)) *dev |= kCallInfoChangeSipUrl;
}

void TapiPartyExtensions::SetRedirection(LINECALLINFO& info, const CtiPartyExtView& called, DWORD* states,
                                         DWORD* dev) {
  TapiPartyExtension& t = party[kRedirection];
  StoreNumberType(t.numberType, called.numberType, dev);
  // pi governs the partition and namePi the name, so a party with pi 0 and namePi 1 loses its
  // partition but keeps its name and is not flagged as blocked.
  StorePartition(t.partition, called.partition, called.pi != 0, dev);
  if (StoreSip(t.sip, called.sip)) *dev |= kCallInfoChangeSipUrl;
  StoreName(t.nameUnicode, called, LINECALLINFOSTATE_REDIRECTIONID, states);
  if (Blocked(called)) info.dwRedirectionIDFlags = LINECALLPARTYID_BLOCKED;
  t.locale = called.locale;
}

void TapiPartyExtensions::SetRedirecting(const CtiPartyExtView& lastRedirecting, DWORD* states, DWORD* dev) {
  TapiPartyExtension& t = party[kRedirecting];
  StoreNumberType(t.numberType, lastRedirecting.numberType, dev);
  // The constant true skips the restriction, so a changed partition is stored and reported
  // whatever pi holds.
  StorePartition(t.partition, lastRedirecting.partition, true, dev);
  if (StoreSip(t.sip, lastRedirecting.sip)) *dev |= kCallInfoChangeSipUrl;
  if (StoreWide(t.nameUnicode, lastRedirecting.nameUnicode)) *states |= LINECALLINFOSTATE_REDIRECTINGID;
  t.locale = lastRedirecting.locale;
}

}  // namespace halvo::calls
