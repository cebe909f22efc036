/*
 * Decides, from a table with one row per TSPI member, whether a request may reach its line, call
 * or phone, and which error TAPI gets if not. Find supplies the row, and Refusal weighs it against
 * the service state and the lookup's outcome. The remaining functions hold tests that a row cannot
 * express, such as those on a transfer mode or a digit mode. Nothing here keeps changing state or
 * touches an object, so the answers depend on the arguments alone.
 */
#include "provider/core/gate/GateRules.h"

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/foundation/ProviderResults.h"

#include <iterator>

namespace gate {
namespace {

constexpr Family L = Family::Line;
constexpr Family P = Family::Phone;
constexpr bool S = true;   // refused out of service
constexpr bool C = true;   // refused for a conferenced call
constexpr bool A = true;   // asynchronous
// Stands for "no" in all three flag columns, so a flag's meaning comes from its position: the
// lineOpen row has S, N, N, which is refused out of service, not refused for a conferenced call,
// and synchronous.
constexpr bool N = false;

// These fill the bad handle column, the answer when the lookup finds nothing. Two call rows use a
// more specific code instead, because their handle is a consult or conference call.
constexpr LONG kBadLine = LINEERR_INVALLINEHANDLE;
constexpr LONG kBadCall = LINEERR_INVALCALLHANDLE;
constexpr LONG kBadLineId = LINEERR_BADDEVICEID;
constexpr LONG kBadPhone = PHONEERR_INVALPHONEHANDLE;
constexpr LONG kBadPhoneId = PHONEERR_BADDEVICEID;

// name, family, S, validates, bad handle result, C, asynchronous
constexpr Rule kRules[] = {
    {"TSPI_lineGetAddressCaps", L, N, Target::LineDevice, kBadLineId, N, N},
    {"TSPI_lineGetDevCaps", L, N, Target::LineDevice, kBadLineId, N, N},
    {"TSPI_lineNegotiateExtVersion", L, N, Target::LineDevice, kBadLineId, N, N},
    {"TSPI_lineOpen", L, S, Target::LineDevice, kBadLineId, N, N},
    {"TSPI_lineClose", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineDevSpecific", L, S, Target::Line, kBadLine, N, A},
    {"TSPI_lineDevSpecificFeature", L, S, Target::Line, kBadLine, N, A},
    {"TSPI_lineForward", L, S, Target::Line, kBadLine, N, A},
    {"TSPI_lineGetAddressID", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineGetAddressStatus", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineGetID", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineGetLineDevStatus", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineGetNumAddressIDs", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineMakeCall", L, S, Target::Line, kBadLine, N, A},
    {"TSPI_lineSelectExtVersion", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineSetDefaultMediaDetection", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineSetStatusMessages", L, N, Target::Line, kBadLine, N, N},
    {"TSPI_lineUnpark", L, S, Target::Line, kBadLine, N, A},
    {"TSPI_lineAccept", L, S, Target::Call, kBadCall, C, A},
    // The consult call is the one validated first; the conference call's own
    // check follows in the member.
    {"TSPI_lineAddToConference", L, S, Target::Call, LINEERR_INVALCONSULTCALLHANDLE, C, A},
    {"TSPI_lineAnswer", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_lineBlindTransfer", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_lineCloseCall", L, N, Target::Call, kBadCall, N, N},
    // The conferenced-call refusal depends on the transfer mode (member's own test).
    {"TSPI_lineCompleteTransfer", L, S, Target::Call, kBadCall, N, A},
    {"TSPI_lineConditionalMediaDetection", L, N, Target::None, 0, N, N},
    {"TSPI_lineDial", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_lineDrop", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_lineGenerateDigits", L, S, Target::Call, kBadCall, C, N},
    {"TSPI_lineGenerateTone", L, S, Target::Call, kBadCall, C, N},
    {"TSPI_lineGetCallAddressID", L, S, Target::Call, kBadCall, N, N},
    {"TSPI_lineGetCallInfo", L, S, Target::Call, kBadCall, N, N},
    {"TSPI_lineGetCallStatus", L, N, Target::Call, kBadCall, N, N},
    {"TSPI_lineHold", L, S, Target::Call, kBadCall, C, A},
    // The digit mode is tested before the conferenced-call refusal (member's own test).
    {"TSPI_lineMonitorDigits", L, S, Target::Call, kBadCall, N, N},
    {"TSPI_lineMonitorMedia", L, N, Target::None, 0, N, N},
    {"TSPI_lineMonitorTones", L, S, Target::Call, kBadCall, C, N},
    {"TSPI_linePark", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_linePrepareAddToConference", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_lineRedirect", L, S, Target::Call, kBadCall, C, A},
    // Requires the conferenced state instead of refusing it (member's own test).
    {"TSPI_lineRemoveFromConference", L, S, Target::Call, LINEERR_INVALCONFCALLHANDLE, N, A},
    {"TSPI_lineSetCallData", L, N, Target::None, 0, N, N},
    {"TSPI_lineSetupConference", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_lineSetupTransfer", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_lineUnhold", L, S, Target::Call, kBadCall, C, A},
    {"TSPI_phoneClose", P, N, Target::Phone, kBadPhone, N, N},
    {"TSPI_phoneDevSpecific", P, S, Target::Phone, kBadPhone, N, A},
    {"TSPI_phoneGetDevCaps", P, N, Target::PhoneDevice, kBadPhoneId, N, N},
    {"TSPI_phoneGetDisplay", P, S, Target::Phone, kBadPhone, N, N},
    {"TSPI_phoneGetLamp", P, S, Target::Phone, kBadPhone, N, N},
    {"TSPI_phoneGetRing", P, S, Target::Phone, kBadPhone, N, N},
    {"TSPI_phoneGetStatus", P, S, Target::Phone, kBadPhone, N, N},
    {"TSPI_phoneNegotiateExtVersion", P, N, Target::PhoneDevice, kBadPhoneId, N, N},
    {"TSPI_phoneOpen", P, S, Target::PhoneDevice, kBadPhoneId, N, N},
    {"TSPI_phoneSelectExtVersion", P, N, Target::Phone, kBadPhone, N, N},
    {"TSPI_phoneSetDisplay", P, S, Target::Phone, kBadPhone, N, A},
    {"TSPI_phoneSetLamp", P, S, Target::Phone, kBadPhone, N, A},
    {"TSPI_phoneSetStatusMessages", P, N, Target::Phone, kBadPhone, N, N},
};

}  // namespace

// Zero lets the request go on; any other value is returned by RunGate before the hand-off, so
// nothing has been registered or sent. The order of the tests decides which error wins. With a
// conferenced call found and the provider in service, lineAnswer gets LINEERR_INVALCALLSTATE,
// while lineGetCallInfo gets 0 because its row has N in that column.
LONG Refusal(const Rule& rule, bool inService, Lookup lookup, int32_t callState) {
  // Comes first because RunGate asks this before any lookup and passes NotFound as a placeholder.
  // Were the lookup tested earlier, lineOpen out of service would answer a bad device id instead
  // of an unavailable resource.
  if (rule.outOfServiceRefused && !inService) {
    return rule.family == Family::Phone ? PHONEERR_RESOURCEUNAVAIL : LINEERR_RESOURCEUNAVAIL;
  }
  if (rule.target == Target::None) return 0;
  // Must precede the general miss below, which would otherwise report the inactive line as a bad
  // device id.
  if (lookup == Lookup::InactiveLine && rule.target == Target::LineDevice) return kResultInactiveLine;
  if (lookup != Lookup::Found) return rule.invalidResult;
  // The call state counts only for call targets; lookups of other objects leave it at 0.
  if (rule.conferencedRefused && rule.target == Target::Call && callState == kConferencedState) {
    return LINEERR_INVALCALLSTATE;
  }
  return 0;
}

// The match is exact and case-sensitive, and null means no such row. The pointer refers to the
// constant table, so it stays valid and need not be freed. RuleOf dereferences the result
// untested, so a new member needs its row before it uses RuleOf.
const Rule* Find(std::string_view name) {
  for (const Rule& r : kRules) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const Rule* Begin() { return std::begin(kRules); }
const Rule* End() { return std::end(kRules); }

// Compares the whole value, not single bits: 0, which ends monitoring, and 0x2 pass, but 0x3 is
// refused although it contains the DTMF bit.
LONG MonitorDigitsModeResult(DWORD digitModes) {
  constexpr DWORD kDtmf = 0x2;
  return digitModes == 0 || digitModes == kDtmf ? 0 : LINEERR_INVALDIGITMODE;
}

// The modes are plain values, not flags to combine, so 0 and 3 are both refused.
TransferStep CompleteTransferStep(DWORD transferMode) {
  switch (transferMode) {
    case 1: return TransferStep::Transfer;
    case 2: return TransferStep::Join;
    default: return TransferStep::Refuse;
  }
}

// The state is tested first, so a call that is neither conferenced nor has a participant handle
// answers LINEERR_INVALCALLSTATE. This is the reverse of the table's conferenced-call refusal,
// which has to stay off in this member's row.
LONG RemoveFromConferenceResult(int32_t callState, bool participantHandleSet) {
  if (callState != kConferencedState) return LINEERR_INVALCALLSTATE;
  if (!participantHandleSet) return LINEERR_INVALCONFCALLHANDLE;
  return 0;
}

// A live call can still lack its CTI handle; the answer is then an unavailable operation, not the
// invalid call handle that a failed lookup gives.
LONG DropResult(bool ctiCallHandleSet) { return ctiCallHandleSet ? 0 : LINEERR_OPERATIONUNAVAIL; }

}  // namespace gate
