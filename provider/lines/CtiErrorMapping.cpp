/*
 * Translates the CTI server's numeric codes into results and disconnect modes that TAPI
 * understands. Error codes are listed in groups by result, and the groups are unfolded at compile
 * time into a flat table, so a lookup is a range check and one index. A 0 from the table means no
 * mapping, and MapCtiErrorOr turns it into the caller's default. Failed line requests and
 * disconnect causes don't use the table; each has its own rules.
 */
#include "provider/lines/CtiErrorMapping.h"

#include <array>
#include <cstddef>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/LineTrace.h"

namespace {

// These two must be the lowest and highest codes in kGroups, since they set both the table's size
// and the range that lookups accept.
constexpr DWORD kFirstMappedCtiError = CTIERR_TIMEOUT;
constexpr DWORD kLastMappedCtiError = kCtiErrorOperationFailed25;
constexpr size_t kTableSize = kLastMappedCtiError - kFirstMappedCtiError + 1;

// One TAPI-side result and the CTI codes that lead to it. A group of two codes leaves 25 zero
// slots, which BuildTable skips; a 28th code does not compile until the array is enlarged.
struct MappedGroup {
  DWORD result;
  std::array<DWORD, 27> codes;  // the largest group has 27 codes; unused slots are 0
};

// Keeps the bit pattern of a negative LONG in a DWORD, so that MapCtiErrorOr gets the same result
// back when it casts.
constexpr DWORD E(LONG error) { return static_cast<DWORD>(error); }

// A code should stand in one group only: when it is repeated, the later group silently overwrites
// the earlier one.
constexpr MappedGroup kGroups[] = {
    {E(LINEERR_CALLUNAVAIL), {kCtiErrorCallUnavailable1, kCtiErrorCallUnavailable2}},
    {E(LINEERR_CONFERENCEFULL), {kCtiErrorConferenceFull}},
    {E(LINEERR_INVALADDRESS),
     {kCtiErrorInvalidAddress1, kCtiErrorInvalidAddress2, kCtiErrorInvalidAddress3, kCtiErrorInvalidAddress4}},
    {E(LINEERR_INVALCALLSTATE),
     {CTIERR_ILLEGAL_CALLSTATE, kCtiErrorInvalidCallState1, kCtiErrorInvalidCallState2, kCtiErrorInvalidCallState3,
      kCtiErrorInvalidCallState4}},
    {E(LINEERR_INVALLINEHANDLE), {kCtiErrorInvalidLineHandle}},
    {E(LINEERR_INVALPARAM),
     {kCtiErrorInvalidParameter1, kCtiErrorInvalidParameter2, kCtiErrorInvalidParameter3, kCtiErrorInvalidParameter4,
      kCtiErrorInvalidParameter5, kCtiErrorInvalidParameter6}},
    {E(LINEERR_OPERATIONFAILED),
     {CTIERR_TIMEOUT, kCtiErrorOperationFailed1, kCtiErrorOperationFailed2, kCtiErrorOperationFailed3,
      kCtiErrorOperationFailed4, kCtiErrorOperationFailed5, kCtiErrorOperationFailed6, kCtiErrorOperationFailed7,
      CTIERR_DEVICE_REGISTRATION_FAILED_NOT_SUPPORTED_MEDIATYPE, kCtiErrorOperationFailed8, kCtiErrorOperationFailed9,
      kCtiErrorOperationFailed10, kCtiErrorOperationFailed11, kCtiErrorOperationFailed12, kCtiErrorOperationFailed13,
      kCtiErrorOperationFailed14, kCtiErrorOperationFailed15, kCtiErrorOperationFailed16, kCtiErrorOperationFailed17,
      kCtiErrorOperationFailed18, kCtiErrorOperationFailed19, kCtiErrorOperationFailed20, kCtiErrorOperationFailed21,
      kCtiErrorOperationFailed22, kCtiErrorOperationFailed23, kCtiErrorOperationFailed24, kCtiErrorOperationFailed25}},
    {E(LINEERR_OPERATIONUNAVAIL),
     {CTIERR_TRANSFERFAILED_EXTERNALRESTRICTION, kCtiErrorOperationUnavailable1, kCtiErrorOperationUnavailable2,
      kCtiErrorDndUnavailable, kCtiErrorEarlyOfferUnavailable, kCtiErrorOperationUnavailable3,
      kCtiErrorOperationUnavailable4, kCtiErrorOperationUnavailable5}},
    {E(LINEERR_RESOURCEUNAVAIL),
     {kCtiErrorResourceUnavailable1, kCtiErrorResourceUnavailable2, kCtiErrorResourceUnavailable3,
      kCtiErrorResourceUnavailable4, kCtiErrorResourceUnavailable5}},
    {E(kDevSpecificResult01), {kCtiErrorDevSpecific01}},
    {E(kDevSpecificResult02), {kCtiErrorDevSpecific02}},
    {E(kDevSpecificResult03), {kCtiErrorDevSpecific03}},
    {E(kDevSpecificResult04), {kCtiErrorDevSpecific04}},
    {E(kDevSpecificResult05), {kCtiErrorDevSpecific05}},
    {E(kDevSpecificResult06), {kCtiErrorDevSpecific06a, kCtiErrorDevSpecific06b}},
    {E(kDevSpecificResult07),
     {kCtiErrorDevSpecific07a, kCtiErrorDevSpecific07b, kCtiErrorDevSpecific07c, kCtiErrorDevSpecific07d,
      kCtiErrorDevSpecific07e}},
    {E(kResultAlreadyRecording), {kCtiErrorAlreadyRecording}},
    {E(kDevSpecificResult0A), {kCtiErrorDevSpecific0A}},
    {E(kDevSpecificResult0B), {kCtiErrorDevSpecific0B}},
    {E(kDevSpecificResult0C), {kCtiErrorDevSpecific0C}},
    {E(kDevSpecificResult0D), {kCtiErrorDevSpecific0D}},
    {E(kDevSpecificResult0E), {kCtiErrorDevSpecific0E}},
};

// The direct lookup table, indexed by the code minus the first mapped code.
constexpr std::array<DWORD, kTableSize> BuildTable() {
  // Zero-filled first, so codes inside the range that no group names read as unmapped.
  std::array<DWORD, kTableSize> table{};
  for (const MappedGroup& group : kGroups) {
    for (DWORD code : group.codes) {
      // An unused slot must be skipped, as 0 minus the first code would wrap to an index far
      // outside the table. A code listed outside the range fails the constant evaluation, and so
      // the build.
      if (code != 0) table[code - kFirstMappedCtiError] = group.result;
    }
  }
  return table;
}

constexpr std::array<DWORD, kTableSize> kCtiErrorTable = BuildTable();

}  // namespace

// Returns 0 both for a code outside the range and for a gap within it, so callers must treat 0 as
// "not mapped", not as success.
DWORD MapCtiToTspErrorCode(DWORD ctiError) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::MapCtiToTspErrorCode(), CTI error code - 0x%08X", ctiError);
  // This check must come before the subtraction, which is unsigned and would wrap for a lower
  // code.
  if (ctiError < kFirstMappedCtiError || ctiError > kLastMappedCtiError) return 0;
  return kCtiErrorTable[ctiError - kFirstMappedCtiError];
}

LONG MapCtiErrorOr(DWORD ctiError, LONG defaultResult) {
  const DWORD mapped = MapCtiToTspErrorCode(ctiError);
  return mapped != 0 ? static_cast<LONG>(mapped) : defaultResult;
}

// Deliberately narrower than the table: CTIERR_TIMEOUT gives LINEERR_OPERATIONFAILED there but
// LINEERR_INVALLINESTATE here, as does every code not tested below.
LONG LineRequestFailureResult(DWORD ctiError) {
  if (ctiError == kCtiErrorDndUnavailable || ctiError == kCtiErrorFeatureUnavailable2 ||
      ctiError == kCtiErrorOperationUnavailable1) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  // Compares by value, so a code lying between the two ends counts too, whatever its name.
  if (ctiError >= kCtiErrorInvalidParameter1 && ctiError <= kCtiErrorInvalidParameter4) return LINEERR_INVALPARAM;
  return LINEERR_INVALLINESTATE;
}

// The result is a LINEDISCONNECTMODE_ value, not an error code. A cause without a case, such as
// 18, gives LINEDISCONNECTMODE_UNKNOWN.
DWORD MapCtiCauseCodetoTspErrorCode(DWORD cause, DWORD clearType) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::MapCtiCauseCodetoTspErrorCode(), CTI cause code - 0x%08X", cause);
  DWORD mode = LINEDISCONNECTMODE_UNKNOWN;
  switch (cause) {
    case 0:
    case 16: mode = LINEDISCONNECTMODE_NORMAL; break;
    case 1: mode = LINEDISCONNECTMODE_BADADDRESS; break;
    case 3: mode = LINEDISCONNECTMODE_UNREACHABLE; break;
    case 17: mode = LINEDISCONNECTMODE_BUSY; break;
    case 19: mode = LINEDISCONNECTMODE_NOANSWER; break;
    case 21: mode = LINEDISCONNECTMODE_REJECT; break;
    case 42:
    case 125: mode = LINEDISCONNECTMODE_CONGESTION; break;
    case 57: mode = LINEDISCONNECTMODE_INCOMPATIBLE; break;
    default: break;
  }
  // Comes after the switch because clear type 1 overrides whatever the cause selected: cause 17
  // gives BUSY, but with clear type 1 it gives TEMPFAILURE.
  if (clearType == 1) mode = LINEDISCONNECTMODE_TEMPFAILURE;
  return mode;
}
