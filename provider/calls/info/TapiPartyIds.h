#pragma once
// The party ids a call reports to TAPI (caller, called, connected,
// redirection, redirecting) and how each is derived from what the CTI server
// last delivered. Every derivation compares, stores bounded and returns the
// LINECALLINFOSTATE bit its change causes (0 when nothing reported changed).
#include <cstddef>
#include <string_view>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"

namespace halvo::calls {

inline constexpr size_t kTapiNumberSize = 49;
inline constexpr size_t kTapiNameSize = 100;
inline constexpr size_t kTapiPartitionSize = 64;

// Stores text into a field of N bytes: at most N-1 bytes, always terminated,
// the rest zeroed. True when the stored text differs from the one before.
template <size_t N>
bool StoreText(char (&field)[N], std::string_view text);
// The field's text, read no further than its size.
template <size_t N>
std::string_view TextOf(const char (&field)[N]);

// One CTI party as the derivation reads it.
struct CtiPartyView {
  std::string_view unmodified;   // the number as dialled / untransformed
  std::string_view number;       // the transformed number
  std::string_view name;
  DWORD pi = 0xFFFFFFFF;         // presentation of the number (0: restricted)
  DWORD namePi = 0xFFFFFFFF;     // presentation of the name
  DWORD patternUsage = 0;        // 4: reached through a hunt pilot
  std::string_view huntMemberDN;
  std::string_view huntPilotDN;
  std::string_view huntPilotPartition;
  // The hunt member stands for the party when the party came through a hunt pilot.
  bool HuntRule() const { return patternUsage == 4 && !huntMemberDN.empty(); }
};

struct TapiPartyIds {
  char callerId[kTapiNumberSize] = {};
  char callerIdName[kTapiNameSize] = {};
  char externalCallerId[kTapiNumberSize] = {};
  char modifiedCallerParty[kTapiNumberSize] = {};
  char callingHuntPilotDN[kTapiNumberSize] = {};
  char callingHuntPilotPartition[kTapiPartitionSize] = {};

  char calledId[kTapiNumberSize] = {};
  char calledIdName[kTapiNameSize] = {};
  char modifiedCalledParty[kTapiNumberSize] = {};
  char calledHuntPilotDN[kTapiNumberSize] = {};
  char calledHuntPilotPartition[kTapiPartitionSize] = {};

  // The far end whatever its presentation (the conference code matches on it).
  char internalConnectedId[kTapiNumberSize] = {};
  char internalConnectedIdName[kTapiNameSize] = {};
  char internalConnectedHuntPilotDN[kTapiNumberSize] = {};
  char internalConnectedHuntPilotPartition[kTapiPartitionSize] = {};
  char connectedId[kTapiNumberSize] = {};
  char connectedIdName[kTapiNameSize] = {};
  char externalConnectedId[kTapiNumberSize] = {};
  char modifiedConnectedParty[kTapiNumberSize] = {};
  char connectedHuntPilotDN[kTapiNumberSize] = {};
  char connectedHuntPilotPartition[kTapiPartitionSize] = {};
  char connectedIdPartition[kTapiPartitionSize] = {};

  char redirectionId[kTapiNumberSize] = {};
  char redirectionIdName[kTapiNameSize] = {};
  char modifiedRedirectionParty[kTapiNumberSize] = {};
  char redirectingId[kTapiNumberSize] = {};
  char redirectingIdName[kTapiNameSize] = {};
  char modifiedRedirectingParty[kTapiNumberSize] = {};

  // Caller. externalParty: the far end is an external endpoint whose
  // transformed number is to be shown.
  DWORD SetCallerId(LINECALLINFO& info, const CtiPartyView& calling, bool externalParty);
  // Called (not subject to presentation). calledPartyNumber is the CTI called
  // number that the hunt pilot belongs to.
  DWORD SetCalledId(LINECALLINFO& info, const CtiPartyView& called, std::string_view calledPartyNumber);
  // Connected: the far end P of a connected, held or conferenced call.
  DWORD SetConnectedId(LINECALLINFO& info, const CtiPartyView& party, bool externalParty);
  // The call left the states that have a far end.
  DWORD ClearConnectedId(LINECALLINFO& info);
  // The called party as the redirection (presentation applies).
  DWORD SetRedirectionId(LINECALLINFO& info, const CtiPartyView& called);
  // The last redirecting party (no presentation rules).
  DWORD SetRedirectingId(LINECALLINFO& info, const CtiPartyView& lastRedirecting);
};

// The party flags: BLOCKED when both PIs are 0, else UNKNOWN; ADDRESS and
// NAME replace UNKNOWN when the texts are there.
DWORD PartyIdFlags(bool blocked, bool hasAddress, bool hasName);

// Which CTI party is the far end of a call with a far end.
enum class ConnectedSide { Calling, Called };
struct ConnectedChoice {
  ConnectedSide side;
  const char* trace;  // the decision, as traced
};
struct ConnectedContext {
  DWORD ctiCallState = 0;
  bool validConferenceParent = false;  // the parent exists and is remote-in-use or held
  std::string_view lineDN, lineName;
  std::string_view callingForCompare, calledForCompare;  // hunt member or unmodified number
  std::string_view callingName, calledName;
};
ConnectedChoice ChooseConnectedParty(const ConnectedContext& context);
// The CTI states that have a far end: connected, conferenced, held, hold pending, transfer hold.
bool HasFarEnd(DWORD ctiCallState);

}  // namespace halvo::calls

#include "provider/calls/info/TapiPartyIdsText.inl"
