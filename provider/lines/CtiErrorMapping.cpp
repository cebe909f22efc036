#include "provider/lines/CtiErrorMapping.h"

#include <array>
#include <cstddef>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/LineTrace.h"

namespace {

constexpr DWORD kFirstMappedCtiError = 0x8CCC0001;
constexpr DWORD kLastMappedCtiError = 0x8CCC0112;
constexpr size_t kTableSize = kLastMappedCtiError - kFirstMappedCtiError + 1;

struct MappedGroup {
  DWORD result;
  std::array<DWORD, 27> codes;  // the largest group has 27 codes; unused slots are 0
};

constexpr DWORD E(LONG error) { return static_cast<DWORD>(error); }

constexpr MappedGroup kGroups[] = {
    {E(LINEERR_CALLUNAVAIL), {0x8CCC00C4, 0x8CCC00F9}},
    {E(LINEERR_CONFERENCEFULL), {0x8CCC0046}},
    {E(LINEERR_INVALADDRESS), {0x8CCC0034, 0x8CCC0040, 0x8CCC0074, 0x8CCC0082}},
    {E(LINEERR_INVALCALLSTATE), {0x8CCC0009, 0x8CCC0038, 0x8CCC003F, 0x8CCC0042, 0x8CCC0108}},
    {E(LINEERR_INVALLINEHANDLE), {0x8CCC0071}},
    {E(LINEERR_INVALPARAM), {0x8CCC0028, 0x8CCC0029, 0x8CCC002A, 0x8CCC002B, 0x8CCC0073, 0x8CCC00B4}},
    {E(LINEERR_OPERATIONFAILED),
     {0x8CCC0001, 0x8CCC007A, 0x8CCC007B, 0x8CCC007C, 0x8CCC0081, 0x8CCC00DB, 0x8CCC00DC, 0x8CCC00DD, 0x8CCC00DE,
      0x8CCC00E1, 0x8CCC00E2, 0x8CCC00E4, 0x8CCC00E7, 0x8CCC00E9, 0x8CCC00EA, 0x8CCC00EB, 0x8CCC00ED, 0x8CCC00F7,
      0x8CCC00F8, 0x8CCC00FA, 0x8CCC00FB, 0x8CCC00FE, 0x8CCC00FF, 0x8CCC0101, 0x8CCC010A, 0x8CCC010B, 0x8CCC0112}},
    {E(LINEERR_OPERATIONUNAVAIL),
     {0x8CCC000E, 0x8CCC0045, 0x8CCC0072, 0x8CCC0099, 0x8CCC009D, 0x8CCC00F5, 0x8CCC00FD, 0x8CCC010C}},
    {E(LINEERR_RESOURCEUNAVAIL), {0x8CCC0049, 0x8CCC007D, 0x8CCC00B0, 0x8CCC00F3, 0x8CCC00F4}},
    {E(kDevSpecificResult01), {0x8CCC00CA}},
    {E(kDevSpecificResult02), {0x8CCC00CB}},
    {E(kDevSpecificResult03), {0x8CCC00CC}},
    {E(kDevSpecificResult04), {0x8CCC00CD}},
    {E(kDevSpecificResult05), {0x8CCC00CE}},
    {E(kDevSpecificResult06), {0x8CCC00DF, 0x8CCC00EC}},
    {E(kDevSpecificResult07), {0x8CCC00E3, 0x8CCC00E5, 0x8CCC00E6, 0x8CCC00EE, 0x8CCC0109}},
    {E(kResultAlreadyRecording), {0x8CCC00E8}},
    {E(kDevSpecificResult0A), {0x8CCC00F1}},
    {E(kDevSpecificResult0B), {0x8CCC00F2}},
    {E(kDevSpecificResult0C), {0x8CCC00F6}},
    {E(kDevSpecificResult0D), {0x8CCC0103}},
    {E(kDevSpecificResult0E), {0x8CCC0104}},
};

// The direct lookup table, indexed by the code minus the first mapped code.
constexpr std::array<DWORD, kTableSize> BuildTable() {
  std::array<DWORD, kTableSize> table{};
  for (const MappedGroup& group : kGroups) {
    for (DWORD code : group.codes) {
      if (code != 0) table[code - kFirstMappedCtiError] = group.result;
    }
  }
  return table;
}

constexpr std::array<DWORD, kTableSize> kCtiErrorTable = BuildTable();

}  // namespace

DWORD MapCtiToTspErrorCode(DWORD ctiError) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::MapCtiToTspErrorCode(), CTI error code - 0x%08X", ctiError);
  if (ctiError < kFirstMappedCtiError || ctiError > kLastMappedCtiError) return 0;
  return kCtiErrorTable[ctiError - kFirstMappedCtiError];
}

LONG MapCtiErrorOr(DWORD ctiError, LONG defaultResult) {
  const DWORD mapped = MapCtiToTspErrorCode(ctiError);
  return mapped != 0 ? static_cast<LONG>(mapped) : defaultResult;
}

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
  if (clearType == 1) mode = LINEDISCONNECTMODE_TEMPFAILURE;
  return mode;
}
