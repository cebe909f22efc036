// Digits and tones into a call through the CTI server, the mapping between
// digit characters and CTI DTMF codes, and the DTMF events of a call.
#include <algorithm>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/Messages.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/LineTrace.h"

namespace {

// Outgoing digit strings are translated whole into codes and then sent in lists through
// m_CtiInterface, while incoming codes are translated back and delivered to TAPI only for a call
// that monitors DTMF. Digits and tones share one refusal test, and a failed send of either is
// logged and returned as LINEERR_OPERATIONFAILED. The result of a digit playout arrives as an
// event of its own and is handed to the call.
constexpr size_t kDtmfListSlots = 1024;
constexpr DWORD kMinDigitDurationMs = 100;
constexpr DWORD kMaxDigitDurationMs = 1000;

}  // namespace

// Only upper-case letters map, so 'B' gives 10 + 1 = 11 while 'b' is logged and gives
// kUnknownDtmfCode.
DWORD CQuenfelTSPLine::CharToCtiDtmf(char digit) {
  if (digit >= '0' && digit <= '9') return DWORD(digit - '0');
  if (digit >= 'A' && digit <= 'D') return DWORD(10 + digit - 'A');
  if (digit == '*') return 14;
  if (digit == '#') return 15;
  OVQScope scope("CQuenfelTSPLine::CharToCtiDtmf()", kCategoryGeneral);
  scope.Error("Unknown DTMF character[%c]", digit);
  return kUnknownDtmfCode;
}

// Inverse of CharToCtiDtmf: 12 gives 'C' and 0 gives the character '0'. The return value 0 is the
// null character and means no digit, so callers must test for it.
char CQuenfelTSPLine::CtiDtmfToChar(DWORD code) {
  if (code >= 10 && code <= 13) return char('A' + (code - 10));
  if (code == 14) return '*';
  if (code == 15) return '#';
  // A code outside the table is no digit an application could be told of.
  if (code > 9) return 0;
  return char('0' + code);
}

// A route point is refused only while its ports are not registered per call.
bool CQuenfelTSPLine::RefusesCallMedia() const {
  return IsParkOrPickupDN() || IsIntercomDN() ||
         (GetDeviceType() == kCtiDeviceTypeRoutePoint && !IsPerCallPortRegistration());
}

LONG CQuenfelTSPLine::GenerateDigits(const CtiCallHandle& callHandle, DWORD digitMode, LPCWSTR digits,
                                     DWORD duration) {
  OVQScope scope("CQuenfelTSPLine::GenerateDigits()", kCategoryGeneral);
  if (RefusesCallMedia()) return LINEERR_OPERATIONUNAVAIL;
  if (digitMode == LINEDIGITMODE_PULSE) return LINEERR_INVALDIGITMODE;
  // Zero passes through unchanged; other values are pulled into range, so 50 becomes 100 and 5000
  // becomes 1000.
  if (duration != 0) duration = std::clamp(duration, kMinDigitDurationMs, kMaxDigitDurationMs);
  if (m_CtiInterface == nullptr) return LINEERR_OPERATIONFAILED;
  // A count followed by the code slots, as the request takes them.
  std::vector<DWORD> list(1 + kDtmfListSlots, 0);
  auto send = [&](size_t count) -> bool {
    list[0] = DWORD(count);
    // The list is reused, so the slots behind the count are cleared. With 1030 digits the second
    // list holds 6 codes, and without this the rest would still carry codes of the first.
    std::fill(list.begin() + 1 + count, list.end(), 0);
    const DWORD result = m_CtiInterface->CtiLineCallPlayDTMF(GetCtiLineHandle(), callHandle, list.data(), duration);
    if (result != 0) {
      scope.Error("CtiLineCallPlayDTMF() failed with 0x%08X [%s]", result, CtiErrorToString(result));
      return false;
    }
    return true;
  };
  // Every character is checked before the first list leaves: a string the
  // far end would only partly receive is refused whole.
  std::vector<DWORD> codes;
  for (size_t i = 0; digits != nullptr && digits[i] != 0; ++i) {
    // The range test must come before the narrowing cast, which could turn a wide character such
    // as 0x0131 into 0x31, the digit '1'.
    const DWORD code = digits[i] > 0x7F ? kUnknownDtmfCode : CharToCtiDtmf(static_cast<char>(digits[i]));
    if (code == kUnknownDtmfCode) return LINEERR_INVALDIGITS;
    codes.push_back(code);
  }
  size_t filled = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    list[1 + filled] = codes[i];
    scope.Trace(kLevelDetailed, "dtmfList.dtmfList[%d] = 0x%08X", int(filled), codes[i]);
    // A full list leaves at once and filling restarts at the first slot. If a later list fails,
    // the earlier ones have already been sent.
    if (++filled == kDtmfListSlots) {
      if (!send(filled)) return LINEERR_OPERATIONFAILED;
      filled = 0;
    }
  }
  // Sends the remainder. A null or empty string, or an exact multiple of 1024 digits, leaves
  // nothing here and succeeds.
  if (filled != 0 && !send(filled)) return LINEERR_OPERATIONFAILED;
  return 0;
}

LONG CQuenfelTSPLine::GenerateTone(const CtiCallHandle& callHandle, DWORD tone) {
  OVQScope scope("CQuenfelTSPLine::GenerateTone()", kCategoryGeneral);
  if (RefusesCallMedia()) return LINEERR_OPERATIONUNAVAIL;
  if (m_CtiInterface == nullptr) return LINEERR_OPERATIONFAILED;
  const DWORD result = m_CtiInterface->CtiLineCallPlayTone(GetCtiLineHandle(), callHandle, tone, 1);
  if (result != 0) {
    scope.Error("CtiLineCallPlayTone() failed with 0x%08X [%s]", result, CtiErrorToString(result));
    return LINEERR_OPERATIONFAILED;
  }
  return 0;
}

void CQuenfelTSPLine::DTMFEvent(const CtiCallHandle& handle, DWORD digit, DWORD tickCount) {
  OVQScope scope("CQuenfelTSPLine::DTMFEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(handle);
  if (call == nullptr) {
    scope.Error("Did not find handle 0x%08X", handle.callLegId);
    return;
  }
  // Without DTMF monitoring on the call the digit is dropped silently, before any translation.
  if (!call->IsDigitModeMonitored(LINEDIGITMODE_DTMF)) return;
  const char character = CtiDtmfToChar(digit);
  if (character == 0) {
    scope.Error("Unknown DTMF code %u dropped", digit);
    return;
  }
  scope.Trace(kLevelDetailed, "digit is [%c] [%d]", character, int(digit));
  DeliverLineEvent(call->GetHtCall(), LINE_MONITORDIGITS, static_cast<DWORD_PTR>(static_cast<LONG>(character)),
                   LINEDIGITMODE_DTMF, tickCount);
}

void CQuenfelTSPLine::PlayDTMFCompleteEventWorker(const CtiCallHandle& handle, DWORD result) {
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(handle);
  if (call == nullptr) {
    OVQScope scope("CQuenfelTSPLine::PlayDTMFCompleteEventWorker()", kCategoryGeneral);
    scope.Error("Could not find call 0x%08X", handle.callLegId);
    return;
  }
  call->GenerateDigitsComplete(result);
}
