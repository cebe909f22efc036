/*
 * Derives the party texts and the LINECALLINFO party flags from views of the CTI parties. The
 * setters pick a number by hunt, external and presentation rules, store it, and compute the flags
 * from the stored texts, so the stores have to come before PartyIdFlags. The returned
 * LINECALLINFOSTATE bit covers just the texts whose store result is collected; the others change
 * silently. For the connected group, HasFarEnd tells whether a state has a far end,
 * ChooseConnectedParty picks its side, and SetConnectedId takes that party's view.
 */
#include "provider/calls/info/TapiPartyIds.h"

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/cti/wire/JyrCallStates.h"

namespace halvo::calls {

// Address and name add up: with both present the result is ADDRESS | NAME. Only UNKNOWN is
// removed, so a BLOCKED bit would stay beside them; the setters that pass blocked have emptied the
// reported texts first.
DWORD PartyIdFlags(bool blocked, bool hasAddress, bool hasName) {
  DWORD flags = blocked ? LINECALLPARTYID_BLOCKED : LINECALLPARTYID_UNKNOWN;
  if (hasAddress) flags = (flags & ~LINECALLPARTYID_UNKNOWN) | LINECALLPARTYID_ADDRESS;
  if (hasName) flags = (flags & ~LINECALLPARTYID_UNKNOWN) | LINECALLPARTYID_NAME;
  return flags;
}

DWORD TapiPartyIds::SetCallerId(LINECALLINFO& info, const CtiPartyView& calling, bool externalParty) {
  bool changed = false;
  if (calling.pi == 0) {
    // Hiding the number is reported by the flags, not as a change of the id.
    StoreText(callerId, {});
    StoreText(externalCallerId, {});
    StoreText(modifiedCallerParty, {});
    StoreText(callingHuntPilotDN, {});
    StoreText(callingHuntPilotPartition, {});
  } else {
    if (externalParty) {
      changed |= StoreText(externalCallerId, calling.number);
    } else {
      // A hunt member replaces the caller's number as soon as one is given; patternUsage is not
      // consulted here, unlike in SetConnectedId.
      changed |= StoreText(callerId, calling.huntMemberDN.empty() ? calling.unmodified : calling.huntMemberDN);
    }
    // Changes to the transformed number and the hunt pilot are stored but do not raise the
    // CALLERID bit.
    StoreText(modifiedCallerParty, calling.number);
    StoreText(callingHuntPilotDN, calling.huntPilotDN);
    StoreText(callingHuntPilotPartition, calling.huntPilotPartition);
  }
  if (calling.namePi == 0) {
    StoreText(callerIdName, {});
  } else {
    changed |= StoreText(callerIdName, calling.name);
  }
  // Read after the stores, so a hidden number no longer counts. The transformed number alone is
  // enough for ADDRESS here.
  const bool hasAddress =
      !TextOf(callerId).empty() || !TextOf(externalCallerId).empty() || !TextOf(modifiedCallerParty).empty();
  // BLOCKED needs both presentations to be 0. With pi 0, namePi 1 and the name "Ann", the flags
  // are NAME alone.
  info.dwCallerIDFlags =
      PartyIdFlags(calling.pi == 0 && calling.namePi == 0, hasAddress, !TextOf(callerIdName).empty());
  return changed ? LINECALLINFOSTATE_CALLERID : 0;
}

DWORD TapiPartyIds::SetCalledId(LINECALLINFO& info, const CtiPartyView& called, std::string_view calledPartyNumber) {
  bool changed = StoreText(calledId, called.huntMemberDN.empty() ? called.unmodified : called.huntMemberDN);
  StoreText(modifiedCalledParty, called.number);
  changed |= StoreText(calledIdName, called.name);
  // The pilot belongs to one particular called number. For another called party the pilot stored
  // earlier is kept, not emptied.
  if (called.unmodified == calledPartyNumber) {
    StoreText(calledHuntPilotDN, called.huntPilotDN);
    StoreText(calledHuntPilotPartition, called.huntPilotPartition);
  }
  info.dwCalledIDFlags = PartyIdFlags(false, !TextOf(calledId).empty(), !TextOf(calledIdName).empty());
  return changed ? LINECALLINFOSTATE_CALLEDID : 0;
}

namespace {

// A connected name that announces a park slot is shown without its brackets.
void StoreConnectedName(char (&field)[kTapiNameSize], std::string_view name, bool* changed) {
  constexpr std::string_view kParkPrefix = "Park Number:";
  char cleaned[kTapiNameSize] = {};
  size_t length = 0;
  // Cuts at the first NUL or at 99 characters, whichever comes first; without a NUL, find gives
  // npos and the minimum is 99. This bound also keeps the writes into cleaned inside the array.
  const std::string_view limited = name.substr(0, std::min(name.find('\0'), kTapiNameSize - 1));
  const bool park = limited.substr(0, kParkPrefix.size()) == kParkPrefix;
  for (char c : limited) {
    // "Park Number:(1234)" becomes "Park Number:1234"; a name without the prefix keeps its
    // brackets.
    if (park && (c == '(' || c == ')')) continue;
    cleaned[length++] = c;
  }
  *changed |= StoreText(field, std::string_view(cleaned, length));
}

}  // namespace

DWORD TapiPartyIds::SetConnectedId(LINECALLINFO& info, const CtiPartyView& party, bool externalParty) {
  // Both the internal and the reported id use this number, so they agree whenever the reported one
  // is written.
  const std::string_view shown = party.HuntRule() ? party.huntMemberDN : party.unmodified;
  // The internal group is filled before the presentation checks and its changes are not reported,
  // so a restricted far end can still be matched.
  StoreText(internalConnectedId, shown);
  StoreText(internalConnectedIdName, party.name);
  StoreText(internalConnectedHuntPilotDN, party.huntPilotDN);
  StoreText(internalConnectedHuntPilotPartition, party.huntPilotPartition);
  bool changed = false;
  if (party.pi == 0) {
    StoreText(connectedId, {});
    StoreText(externalConnectedId, {});
    StoreText(connectedHuntPilotDN, {});
    StoreText(connectedHuntPilotPartition, {});
    StoreText(connectedIdPartition, {});
  } else {
    if (externalParty) {
      changed |= StoreText(externalConnectedId, party.number);
    } else {
      changed |= StoreText(connectedId, shown);
    }
    changed |= StoreText(modifiedConnectedParty, party.number);
    changed |= StoreText(connectedHuntPilotDN, party.huntPilotDN);
    changed |= StoreText(connectedHuntPilotPartition, party.huntPilotPartition);
  }
  if (party.namePi == 0) {
    StoreText(connectedIdName, {});
  } else {
    // The brackets are removed before the comparison, so the same park announcement delivered
    // twice reports no second change. The internal name above keeps the brackets.
    StoreConnectedName(connectedIdName, party.name, &changed);
  }
  const bool hasAddress = !TextOf(connectedId).empty() || !TextOf(externalConnectedId).empty();
  info.dwConnectedIDFlags =
      PartyIdFlags(party.pi == 0 && party.namePi == 0, hasAddress, !TextOf(connectedIdName).empty());
  return changed ? LINECALLINFOSTATE_CONNECTEDID : 0;
}

DWORD TapiPartyIds::ClearConnectedId(LINECALLINFO& info) {
  // A second call after a clear stops here and returns 0, so the change is reported once.
  if (TextOf(connectedId).empty() && TextOf(connectedIdName).empty()) return 0;
  StoreText(connectedId, {});
  StoreText(connectedIdName, {});
  StoreText(externalConnectedId, {});
  StoreText(modifiedConnectedParty, {});
  StoreText(connectedIdPartition, {});
  info.dwConnectedIDFlags = LINECALLPARTYID_UNKNOWN;
  return LINECALLINFOSTATE_CONNECTEDID;
}

DWORD TapiPartyIds::SetRedirectionId(LINECALLINFO& info, const CtiPartyView& called) {
  // The result of the store is kept even when the number is hidden: a redirection that becomes
  // restricted is reported as a change, unlike a caller's.
  bool changed = StoreText(redirectionId, called.pi == 0 ? std::string_view{} : called.unmodified);
  StoreText(modifiedRedirectionParty, called.number);
  changed |= StoreText(redirectionIdName, called.namePi == 0 ? std::string_view{} : called.name);
  info.dwRedirectionIDFlags = PartyIdFlags(called.pi == 0 && called.namePi == 0, !TextOf(redirectionId).empty(),
                                           !TextOf(redirectionIdName).empty());
  return changed ? LINECALLINFOSTATE_REDIRECTIONID : 0;
}

DWORD TapiPartyIds::SetRedirectingId(LINECALLINFO& info, const CtiPartyView& lastRedirecting) {
  bool changed = StoreText(redirectingId, lastRedirecting.unmodified);
  StoreText(modifiedRedirectingParty, lastRedirecting.number);
  changed |= StoreText(redirectingIdName, lastRedirecting.name);
  // Blocked is passed as false, so this side reads UNKNOWN, ADDRESS, NAME or the last two
  // together.
  info.dwRedirectingIDFlags =
      PartyIdFlags(false, !TextOf(redirectingId).empty(), !TextOf(redirectingIdName).empty());
  return changed ? LINECALLINFOSTATE_REDIRECTINGID : 0;
}

bool HasFarEnd(DWORD ctiCallState) {
  switch (ctiCallState) {
    case 8:   // connected
    case 10:  // on hold
    case 11:  // on hold pending
    case 12:  // transfer on hold
    case 21:  // conferenced
      return true;
    default:
      return false;
  }
}

ConnectedChoice ChooseConnectedParty(const ConnectedContext& c) {
  // In a conference with a valid parent the calling number alone decides, and names are not
  // compared.
  if (c.ctiCallState == JyrCallState::Conferenced && c.validConferenceParent) {
    if (c.callingForCompare != c.lineDN) return {ConnectedSide::Calling, "SetTapiConnectedID - 1"};
    return {ConnectedSide::Called, "SetTapiConnectedID - 2"};
  }
  // Number and name together are tried before the number alone, because both sides can carry the
  // line's number. With "1000" on both sides, line name "Bob", called name "Ann" and calling name
  // "Bob", this test fails and the next one picks the called side.
  if (c.calledForCompare == c.lineDN && c.calledName == c.lineName) {
    return {ConnectedSide::Calling, "SetTapiConnectedID - 3-1"};
  }
  if (c.callingForCompare == c.lineDN && c.callingName == c.lineName) {
    return {ConnectedSide::Called, "SetTapiConnectedID - 3-2"};
  }
  // Without a full match the called number decides. The last return also covers a call in which
  // neither side is this line.
  if (c.calledForCompare == c.lineDN) return {ConnectedSide::Calling, "SetTapiConnectedID - 5"};
  return {ConnectedSide::Called, "SetTapiConnectedID - 6"};
}

}  // namespace halvo::calls
