// The provider-level TSPI operations: version negotiation, device counts and
// numbering, the callbacks TAPI hands over, the configuration library's name
// and shut-down.
#include <cstring>

#include "platform/base/Utf.h"
#include "platform/sync/Wait.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/Inventory.h"
#include "provider/core/TspGlobals.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {
constexpr DWORD kLowestTspiVersion = 0x20000;
constexpr DWORD kHighestTspiVersion = 0x20001;
// Counts the terminator, so the longest name that passes has 259 UTF-16 units.
constexpr size_t kUIDllNameChars = 260;
}  // namespace

// Answers with the lower of the caller's high end and the highest version offered. A range of
// 0x10003 to 0x20000 gives 0x20000, and 0x10003 to 0x30000 gives 0x20001, while a low end of
// 0x20002 is refused. The device id is only traced, so the answer is the same for every line.
LONG CQuenfelTSP::TSPI_lineNegotiateTSPIVersion(DWORD dwDeviceID, DWORD dwLowVersion, DWORD dwHighVersion,
                                                LPDWORD lpdwTSPIVersion) {
  // The cast through int32_t makes an id of 0xFFFFFFFF appear as -1 even where long has 64 bits.
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineNegotiateTSPIVersion(%ld)", long(int32_t(dwDeviceID)));
  // The ranges meet when the caller's low end is at most the highest version
  // offered and its high end at least the lowest.
  if (dwLowVersion > kHighestTspiVersion || dwHighVersion < kLowestTspiVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!lpdwTSPIVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  *lpdwTSPIVersion = dwHighVersion < kHighestTspiVersion ? dwHighVersion : kHighestTspiVersion;
  scope.Trace(kLevelDetailed, "TSPI Version is 0x%08x", *lpdwTSPIVersion);
  return 0;
}

LONG CQuenfelTSP::TSPI_lineGetExtensionID(DWORD dwDeviceID, DWORD, LINEEXTENSIONID* lpExtensionID) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineGetExtensionID(%ld)", long(int32_t(dwDeviceID)));
  // The device is checked before the pointer, so an unknown id with a null pointer reports the bad
  // device.
  if (!m_LineList->LineFromTapiDeviceID(dwDeviceID)) return LINEERR_BADDEVICEID;
  if (!lpExtensionID) return LINEERR_INVALPOINTER;
  lpExtensionID->dwExtensionID0 = kExtensionId[0];
  lpExtensionID->dwExtensionID1 = kExtensionId[1];
  lpExtensionID->dwExtensionID2 = kExtensionId[2];
  lpExtensionID->dwExtensionID3 = kExtensionId[3];
  return 0;
}

DWORD CQuenfelTSP::GetNumLines() const { return DWORD(m_LineList->GetNumLines()); }
DWORD CQuenfelTSP::GetNumPhones() const { return m_Inventory->GetNumPhones(); }

// Reports how many lines and phones exist and keeps what TAPI handed over. The two counts are also
// stored, because TSPI_providerInit decides by them whether there is anything to number. The call
// returns 0 in every state; out of service simply means counts of 0.
LONG CQuenfelTSP::TSPI_providerEnumDevices(DWORD, LPDWORD lpdwNumLines, LPDWORD lpdwNumPhones, HPROVIDER hProvider,
                                           LINEEVENT lpfnLineCreateProc, PHONEEVENT lpfnPhoneCreateProc) {
  OVQScope scope("QuenfelTSP::TSPI_providerEnumDevices()", kCategoryGeneral);
  DWORD lines = 0;
  DWORD phones = 0;
  if (GetTspState() == TSP_STATE_OUT_OF_SERVICE) {
    scope.Trace(kLevelDetailed, "TSP_STATE_OUT_OF_SERVICE, 0 lines and 0 devices returned");
  } else {
    // The lists may still be filling while the event thread starts, so the count waits for it, but
    // no longer than the open timeout. After a timeout or a failed wait, whatever the lists hold
    // by then is counted.
    if (m_hEventThreadInitializedEvent) {
      scope.Trace(kLevelDetailed, "Waiting for Event thread initialization completion");
      const DWORD w = WaitForSingleObject(m_hEventThreadInitializedEvent, m_ProviderOpenTimeoutMs.load());
      if (w == WAIT_OBJECT_0) {
        scope.Trace(kLevelDetailed, "Event thread initialization is completed");
      } else if (w == WAIT_TIMEOUT) {
        scope.Trace(kLevelDetailed, "WAIT_TIMEOUT -- continue");
      } else {
        scope.Trace(kLevelDetailed, "Invalid case - waitResult = %d -- continue", int(w));
      }
    }
    lines = GetNumLines();
    phones = GetNumPhones();
  }
  if (lpdwNumLines) *lpdwNumLines = lines;
  if (lpdwNumPhones) *lpdwNumPhones = phones;
  // These must be the same numbers TAPI was given, so they are stored from the locals and not
  // counted again later, when the lists may have grown.
  m_ReportedLines = lines;
  m_ReportedPhones = phones;
  m_lpfnLineCreateProc = lpfnLineCreateProc;
  m_lpfnPhoneCreateProc = lpfnPhoneCreateProc;
  m_hProvider = hProvider;
  // The lists receive the create callbacks even when 0 devices were reported, since devices that
  // appear later are announced through them.
  m_LineList->SetLineCreateProc(hProvider, lpfnLineCreateProc);
  m_Inventory->SetPhoneCreateProc(hProvider, lpfnPhoneCreateProc);
  scope.Trace(kLevelDetailed, "Returning %ld lines %ld phones.", long(lines), long(phones));
  return 0;
}

// Takes the completion callback and the first device ids TAPI assigned, and passes those ids on to
// the line list and the inventory. It relies on the counts that TSPI_providerEnumDevices stored
// before.
LONG CQuenfelTSP::TSPI_providerInit(DWORD, DWORD dwPermanentProviderID, DWORD dwLineDeviceIDBase,
                                    DWORD dwPhoneDeviceIDBase, DWORD_PTR, DWORD_PTR, ASYNC_COMPLETION lpfnCompletionProc,
                                    LPDWORD) {
  OVQScope scope("QuenfelTSP::TSPI_providerInit()", kCategoryGeneral);
  // Stored ahead of the early return below, so the callback is known even when nothing is numbered
  // now.
  m_pfnCompletionProc = lpfnCompletionProc;
  scope.Trace(kLevelDetailed, "m_pfnCompletionProc=0x%08X",
              unsigned(reinterpret_cast<uintptr_t>(lpfnCompletionProc)));
  // Both counts must be 0 to skip the numbering: with 0 lines and 3 phones, both bases are still
  // handed on.
  if (GetTspState() == TSP_STATE_OUT_OF_SERVICE || (m_ReportedLines == 0 && m_ReportedPhones == 0)) {
    // Nothing was reported, so nothing is numbered: devices that appear
    // later (also when the provider came into service after the count) are
    // announced one by one and numbered by TAPI.
    scope.Trace(kLevelDetailed, "dwLineDeviceIDBase=%d,dwPhoneDeviceIDBase=%d,dwPermanentProviderID=%d",
                int(dwLineDeviceIDBase), int(dwPhoneDeviceIDBase), int(dwPermanentProviderID));
    return 0;
  }
  if (!m_LineList || !m_Inventory) return LINEERR_OPERATIONFAILED;
  m_LineList->SetTapiID(dwLineDeviceIDBase);
  m_Inventory->SetTapiID(dwPhoneDeviceIDBase);
  return 0;
}

LONG CQuenfelTSP::TSPI_providerShutdown(DWORD, DWORD) {
  OVQScope scope("QuenfelTSP::TSPI_providerShutdown()", kCategoryGeneral);
  // Lines are closed only while in service; in any other state the shutdown succeeds without
  // touching them.
  if (GetTspState() == TSP_STATE_IN_SERVICE) m_LineList->CloseAll();
  return 0;
}

LONG CQuenfelTSP::TSPI_providerInstall(HWND, DWORD) {
  OVQScope scope("QuenfelTSP::TSPI_providerInstall()", kCategoryGeneral);
  return 0;
}

LONG CQuenfelTSP::TSPI_providerRemove(HWND, DWORD) {
  OVQScope scope("QuenfelTSP::TSPI_providerRemove()", kCategoryGeneral);
  return 0;
}

// Gives TAPI the path of the configuration library, converted from UTF-8 to UTF-16. The caller
// passes no buffer size, so the limit of 260 units stands in for it.
LONG CQuenfelTSP::TSPI_providerUIIdentify(LPWSTR lpszUIDLLName) {
  OVQScope scope("QuenfelTSP::TSPI_providerUIIdentify()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "TUISPDllPath=%s", TUISPDllPath);
  const std::u16string wide = halvo::Utf8ToUtf16(TUISPDllPath);
  // The 1 added is the terminator: a name of 259 units passes and one of 260 is refused, with
  // nothing written.
  if (!lpszUIDLLName || wide.size() + 1 > kUIDllNameChars) {
    // An incomplete name is a failure, not a success.
    scope.Trace(kLevelDetailed, "Return Value = %d", 0);
    return LINEERR_OPERATIONFAILED;
  }
  // The size is in bytes and includes the terminator: a name of 20 units copies 42 bytes.
  std::memcpy(lpszUIDLLName, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  scope.Trace(kLevelDetailed, "lpszUIDLLName=%s", TUISPDllPath);
  return 0;
}

// Completes the announcement of a new line: dwTempID is the temporary id that went out with the
// create event, and dwDeviceID is the number TAPI chose for the line. The line list's result goes
// back unchanged.
LONG CQuenfelTSP::TSPI_providerCreateLineDevice(DWORD_PTR dwTempID, DWORD dwDeviceID) {
  OVQScope scope("QuenfelTSP::TSPI_providerCreateLineDevice()", kCategoryGeneral);
  return m_LineList->CreateLineDevice(dwTempID, dwDeviceID);
}

// The phone counterpart goes to the inventory, which also supplies the phone count.
LONG CQuenfelTSP::TSPI_providerCreatePhoneDevice(DWORD_PTR dwTempID, DWORD dwDeviceID) {
  OVQScope scope("QuenfelTSP::TSPI_providerCreatePhoneDevice()", kCategoryGeneral);
  return m_Inventory->CreatePhoneDevice(dwTempID, dwDeviceID);
}
