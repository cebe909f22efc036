// The 70 TSPI exports. Each is one call of the export frame; the line and
// phone requests are carried by the request gate. The few line requests it
// does not hand over yet answer the line family's failure code.
#include <cstring>

#include "platform/tapi/TspiExports.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/ExportFrame.h"
#include "provider/core/SettingsDialog.h"

#define TSPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using A = ExportArg;
constexpr ExportFamily kLine = ExportFamily::Line;
constexpr ExportFamily kPhone = ExportFamily::Phone;

// An export the request gate does not hand over yet.
struct Gate {
  ExportFamily family;
  LONG operator()(CQuenfelTSP*) const { return FamilyFailure(family); }
};
constexpr Gate kLineGate{kLine};

A Count(const char* name, DWORD value) { return A(name, value, A::Count); }
A Dest(const char* name, LPCWSTR text) { return A::WideText(name, text); }

}  // namespace

TSPI_EXPORT LONG TSPI_providerConfig(HWND, DWORD) {
  const ExportDoneBeforeUnload done;
  OVQScope scope("QuenfelTSP::TSPI_providerConfig()", halvo::trace::kCategoryGeneral);
  return 0;
}
TSPI_EXPORT LONG TSPI_lineAccept(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize) {
  return RunExport("TSPI_lineAccept", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, {"lpsUserUserInfo", lpsUserUserInfo}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineAccept(dwRequestID, hdCall, lpsUserUserInfo, dwSize); });
}
TSPI_EXPORT LONG TSPI_lineAddToConference(DRV_REQUESTID dwRequestID, HDRVCALL hdConfCall, HDRVCALL hdConsultCall) {
  return RunExport("TSPI_lineAddToConference", kLine, {{"dwRequestID", dwRequestID}, {"hdConfCall", hdConfCall}, {"hdConsultCall", hdConsultCall}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineAddToConference(dwRequestID, hdConfCall, hdConsultCall); });
}
TSPI_EXPORT LONG TSPI_lineAnswer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize) {
  return RunExport("TSPI_lineAnswer", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, {"lpsUserUserInfo", lpsUserUserInfo}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineAnswer(dwRequestID, hdCall, lpsUserUserInfo, dwSize); });
}
TSPI_EXPORT LONG TSPI_lineBlindTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode) {
  return RunExport("TSPI_lineBlindTransfer", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, Dest("DestAddress", lpszDestAddress), {"dwCountryCode", dwCountryCode}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineBlindTransfer(dwRequestID, hdCall, lpszDestAddress, dwCountryCode); });
}
TSPI_EXPORT LONG TSPI_lineClose(HDRVLINE hdLine) {
  return RunExport("TSPI_lineClose", kLine, {{"hdLine", hdLine}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineClose(hdLine); });
}
TSPI_EXPORT LONG TSPI_lineCloseCall(HDRVCALL hdCall) {
  return RunExport("TSPI_lineCloseCall", kLine, {{"hdCall", hdCall}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineCloseCall(hdCall); });
}
TSPI_EXPORT LONG TSPI_lineCompleteTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HDRVCALL hdConsultCall, HTAPICALL htConfCall, LPHDRVCALL lphdConfCall, DWORD dwTransferMode) {
  return RunExport("TSPI_lineCompleteTransfer", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, {"hdConsultCall", hdConsultCall}, {"htConfCall", htConfCall}, {"lphdConfCall", lphdConfCall}, {"dwTransferMode", dwTransferMode}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineCompleteTransfer(dwRequestID, hdCall, hdConsultCall, htConfCall, lphdConfCall, dwTransferMode); });
}
TSPI_EXPORT LONG TSPI_lineConditionalMediaDetection(HDRVLINE hdLine, DWORD dwMediaModes, LPLINECALLPARAMS const lpCallParams) {
  return RunExport("TSPI_lineConditionalMediaDetection", kLine, {{"hdLine", hdLine}, {"dwMediaModes", dwMediaModes}, {"lpCallParams", lpCallParams}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineConditionalMediaDetection(hdLine, dwMediaModes, lpCallParams); });
}
TSPI_EXPORT LONG TSPI_lineDevSpecific(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwAddressID, HDRVCALL hdCall, LPVOID lpParams, DWORD dwSize) {
  return RunExport("TSPI_lineDevSpecific", kLine, {{"dwRequestID", dwRequestID}, {"hdLine", hdLine}, {"dwAddressID", dwAddressID}, {"hdCall", hdCall}, {"lpParams", lpParams}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineDevSpecific(dwRequestID, hdLine, dwAddressID, hdCall, lpParams, dwSize); });
}
TSPI_EXPORT LONG TSPI_lineDevSpecificFeature(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwFeature, LPVOID lpParams, DWORD dwSize) {
  return RunExport("TSPI_lineDevSpecificFeature", kLine, {{"dwRequestID", dwRequestID}, {"hdLine", hdLine}, {"dwFeature", dwFeature}, {"lpParams", lpParams}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineDevSpecificFeature(dwRequestID, hdLine, dwFeature, lpParams, dwSize); });
}
TSPI_EXPORT LONG TSPI_lineDial(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode) {
  return RunExport("TSPI_lineDial", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, Dest("DestAddress", lpszDestAddress), {"dwCountryCode", dwCountryCode}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineDial(dwRequestID, hdCall, lpszDestAddress, dwCountryCode); });
}
TSPI_EXPORT LONG TSPI_lineDrop(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize) {
  return RunExport("TSPI_lineDrop", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, {"lpsUserUserInfo", lpsUserUserInfo}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineDrop(dwRequestID, hdCall, lpsUserUserInfo, dwSize); });
}
TSPI_EXPORT LONG TSPI_lineForward(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD bAllAddresses, DWORD dwAddressID, LPLINEFORWARDLIST const lpForwardList, DWORD dwNumRingsNoAnswer, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams) {
  return RunExport("TSPI_lineForward", kLine, {{"dwRequestID", dwRequestID}, {"hdLine", hdLine}, {"bAllAddresses", bAllAddresses}, {"dwAddressID", dwAddressID}, {"lpForwardList", lpForwardList}, Count("dwNumRingsNoAnswer", dwNumRingsNoAnswer), {"htConsultCall", htConsultCall}, {"lphdConsultCall", lphdConsultCall}, {"lpCallParams", lpCallParams}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineForward(dwRequestID, hdLine, bAllAddresses, dwAddressID, lpForwardList); });
}
TSPI_EXPORT LONG TSPI_lineGenerateDigits(HDRVCALL hdCall, DWORD dwEndToEndID, DWORD dwDigitMode, LPCWSTR lpszDigits, DWORD dwDuration) {
  return RunExport("TSPI_lineGenerateDigits", kLine, {{"hdCall", hdCall}, {"dwEndToEndID", dwEndToEndID}, {"dwDigitMode", dwDigitMode}, Dest("lpszDigits", lpszDigits), Count("dwDuration", dwDuration)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGenerateDigits(hdCall, dwEndToEndID, dwDigitMode, lpszDigits, dwDuration); });
}
TSPI_EXPORT LONG TSPI_lineGenerateTone(HDRVCALL hdCall, DWORD dwEndToEndID, DWORD dwToneMode, DWORD dwDuration, DWORD dwNumTones, LPLINEGENERATETONE const lpTones) {
  return RunExport("TSPI_lineGenerateTone", kLine, {{"hdCall", hdCall}, {"dwEndToEndID", dwEndToEndID}, {"dwToneMode", dwToneMode}, Count("dwDuration", dwDuration), Count("dwNumTones", dwNumTones), {"lpTones", lpTones}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGenerateTone(hdCall, dwEndToEndID, dwToneMode, dwDuration, dwNumTones, lpTones); });
}
TSPI_EXPORT LONG TSPI_lineGetAddressCaps(DWORD dwDeviceID, DWORD dwAddressID, DWORD dwTSPIVersion, DWORD dwExtVersion, LPLINEADDRESSCAPS lpAddressCaps) {
  return RunExport("TSPI_lineGetAddressCaps", kLine, {{"dwDeviceID", dwDeviceID}, {"dwAddressID", dwAddressID}, {"dwTSPIVersion", dwTSPIVersion}, {"dwExtVersion", dwExtVersion}, {"lpAddressCaps", lpAddressCaps}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetAddressCaps(dwDeviceID, dwAddressID, dwTSPIVersion, dwExtVersion, lpAddressCaps); });
}
TSPI_EXPORT LONG TSPI_lineGetAddressID(HDRVLINE hdLine, LPDWORD lpdwAddressID, DWORD dwAddressMode, LPCWSTR lpsAddress, DWORD dwSize) {
  return RunExport("TSPI_lineGetAddressID", kLine, {{"hdLine", hdLine}, {"lpdwAddressID", lpdwAddressID}, {"dwAddressMode", dwAddressMode}, {"lpsAddress", lpsAddress}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetAddressID(hdLine, lpdwAddressID, dwAddressMode, lpsAddress, dwSize); });
}
TSPI_EXPORT LONG TSPI_lineGetAddressStatus(HDRVLINE hdLine, DWORD dwAddressID, LPLINEADDRESSSTATUS lpAddressStatus) {
  return RunExport("TSPI_lineGetAddressStatus", kLine, {{"hdLine", hdLine}, {"dwAddressID", dwAddressID}, {"lpAddressStatus", lpAddressStatus}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetAddressStatus(hdLine, dwAddressID, lpAddressStatus); });
}
TSPI_EXPORT LONG TSPI_lineGetCallAddressID(HDRVCALL hdCall, LPDWORD lpdwAddressID) {
  return RunExport("TSPI_lineGetCallAddressID", kLine, {{"hdCall", hdCall}, {"lpdwAddressID", lpdwAddressID}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetCallAddressID(hdCall, lpdwAddressID); });
}
TSPI_EXPORT LONG TSPI_lineGetCallInfo(HDRVCALL hdCall, LPLINECALLINFO lpCallInfo) {
  // Applications poll it: a current published image answers without a lock.
  LONG copied = 0;
  if (RunUnlockedExport([&](CQuenfelTSP* p) { return p->CopyPublishedCallInfo(hdCall, lpCallInfo, &copied); })) {
    return copied;
  }
  return RunExport("TSPI_lineGetCallInfo", kLine, {{"hdCall", hdCall}, {"lpCallInfo", lpCallInfo}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetCallInfo(hdCall, lpCallInfo); });
}
TSPI_EXPORT LONG TSPI_lineGetCallStatus(HDRVCALL hdCall, LPLINECALLSTATUS lpCallStatus) {
  return RunExport("TSPI_lineGetCallStatus", kLine, {{"hdCall", hdCall}, {"lpCallStatus", lpCallStatus}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetCallStatus(hdCall, lpCallStatus); });
}
TSPI_EXPORT LONG TSPI_lineGetDevCaps(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps) {
  // Applications poll it: a current prepared image answers without a lock.
  LONG copied = 0;
  if (RunUnlockedExport([&](CQuenfelTSP* p) { return p->CopyPublishedDevCaps(dwDeviceID, dwExtVersion, lpLineDevCaps, &copied); })) {
    return copied;
  }
  return RunExport("TSPI_lineGetDevCaps", kLine, {{"dwDeviceID", dwDeviceID}, {"dwTSPIVersion", dwTSPIVersion}, {"dwExtVersion", dwExtVersion}, {"lpLineDevCaps", lpLineDevCaps}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetDevCaps(dwDeviceID, dwTSPIVersion, dwExtVersion, lpLineDevCaps); });
}
TSPI_EXPORT LONG TSPI_lineGetExtensionID(DWORD dwDeviceID, DWORD dwTSPIVersion, LPLINEEXTENSIONID lpExtensionID) {
  return RunExport("TSPI_lineGetExtensionID", kLine, {{"dwDeviceID", dwDeviceID}, {"dwTSPIVersion", dwTSPIVersion}, {"lpExtensionID", lpExtensionID}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetExtensionID(dwDeviceID, dwTSPIVersion, lpExtensionID); });
}
TSPI_EXPORT LONG TSPI_lineGetID(HDRVLINE hdLine, DWORD dwAddressID, HDRVCALL hdCall, DWORD dwSelect, LPVARSTRING lpDeviceID, LPCWSTR lpszDeviceClass, HANDLE hTargetProcess) {
  return RunExport("TSPI_lineGetID", kLine, {{"hdLine", hdLine}, {"dwAddressID", dwAddressID}, {"hdCall", hdCall}, {"dwSelect", dwSelect}, {"lpDeviceID", lpDeviceID}, Dest("lpszDeviceClass", lpszDeviceClass), {"hTargetProcess", hTargetProcess}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetID(hdLine, dwAddressID, hdCall, dwSelect, lpDeviceID, lpszDeviceClass); });
}
TSPI_EXPORT LONG TSPI_lineGetLineDevStatus(HDRVLINE hdLine, LPLINEDEVSTATUS lpLineDevStatus) {
  return RunExport("TSPI_lineGetLineDevStatus", kLine, {{"hdLine", hdLine}, {"lpLineDevStatus", lpLineDevStatus}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetLineDevStatus(hdLine, lpLineDevStatus); });
}
TSPI_EXPORT LONG TSPI_lineGetNumAddressIDs(HDRVLINE hdLine, LPDWORD lpdwNumAddressIDs) {
  return RunExport("TSPI_lineGetNumAddressIDs", kLine, {{"hdLine", hdLine}, {"lpdwNumAddressIDs", lpdwNumAddressIDs}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineGetNumAddressIDs(hdLine, lpdwNumAddressIDs); });
}
TSPI_EXPORT LONG TSPI_lineHold(DRV_REQUESTID dwRequestID, HDRVCALL hdCall) {
  return RunExport("TSPI_lineHold", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineHold(dwRequestID, hdCall); });
}
TSPI_EXPORT LONG TSPI_lineMakeCall(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, HTAPICALL htCall, LPHDRVCALL lphdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode, LPLINECALLPARAMS const lpCallParams) {
  return RunExport("TSPI_lineMakeCall", kLine, {{"dwRequestID", dwRequestID}, {"hdLine", hdLine}, {"htCall", htCall}, {"lphdCall", lphdCall}, Dest("DestAddress", lpszDestAddress), {"dwCountryCode", dwCountryCode}, {"lpCallParams", lpCallParams}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineMakeCall(dwRequestID, hdLine, htCall, lphdCall, lpszDestAddress, dwCountryCode, lpCallParams); });
}
TSPI_EXPORT LONG TSPI_lineMonitorDigits(HDRVCALL hdCall, DWORD dwDigitModes) {
  return RunExport("TSPI_lineMonitorDigits", kLine, {{"hdCall", hdCall}, {"dwDigitModes", dwDigitModes}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineMonitorDigits(hdCall, dwDigitModes); });
}
TSPI_EXPORT LONG TSPI_lineMonitorMedia(HDRVCALL hdCall, DWORD dwMediaModes) {
  return RunExport("TSPI_lineMonitorMedia", kLine, {{"hdCall", hdCall}, {"dwMediaModes", dwMediaModes}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineMonitorMedia(hdCall, dwMediaModes); });
}
TSPI_EXPORT LONG TSPI_lineMonitorTones(HDRVCALL hdCall, DWORD dwToneListID, LPLINEMONITORTONE const lpToneList, DWORD dwNumEntries) {
  return RunExport("TSPI_lineMonitorTones", kLine, {{"hdCall", hdCall}, {"dwToneListID", dwToneListID}, {"lpToneList", lpToneList}, Count("dwNumEntries", dwNumEntries)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineMonitorTones(hdCall, dwToneListID, lpToneList, dwNumEntries); });
}
TSPI_EXPORT LONG TSPI_lineNegotiateExtVersion(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwLowVersion, DWORD dwHighVersion, LPDWORD lpdwExtVersion) {
  return RunExport("TSPI_lineNegotiateExtVersion", kLine, {{"dwDeviceID", dwDeviceID}, {"dwTSPIVersion", dwTSPIVersion}, {"dwLowVersion", dwLowVersion}, {"dwHighVersion", dwHighVersion}, {"lpdwExtVersion", lpdwExtVersion}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineNegotiateExtVersion(dwDeviceID, dwTSPIVersion, dwLowVersion, dwHighVersion, lpdwExtVersion); });
}
TSPI_EXPORT LONG TSPI_lineNegotiateTSPIVersion(DWORD dwDeviceID, DWORD dwLowVersion, DWORD dwHighVersion, LPDWORD lpdwTSPIVersion) {
  return RunCreatingExport("TSPI_lineNegotiateTSPIVersion", {{"dwDeviceID", dwDeviceID}, {"dwLowVersion", dwLowVersion}, {"dwHighVersion", dwHighVersion}, {"lpdwTSPIVersion", lpdwTSPIVersion}},
                           [&](CQuenfelTSP*) { return CQuenfelTSP::TSPI_lineNegotiateTSPIVersion(dwDeviceID, dwLowVersion, dwHighVersion, lpdwTSPIVersion); });
}
TSPI_EXPORT LONG TSPI_lineOpen(DWORD dwDeviceID, HTAPILINE htLine, LPHDRVLINE lphdLine, DWORD dwTSPIVersion, LINEEVENT lpfnEventProc) {
  return RunExport("TSPI_lineOpen", kLine, {{"dwDeviceID", dwDeviceID}, {"htLine", htLine}, {"lphdLine", lphdLine}, {"dwTSPIVersion", dwTSPIVersion}, {"lpfnEventProc", lpfnEventProc}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineOpen(dwDeviceID, htLine, lphdLine, dwTSPIVersion, lpfnEventProc); });
}
TSPI_EXPORT LONG TSPI_linePark(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, DWORD dwParkMode, LPCWSTR lpszDirAddress, LPVARSTRING lpNonDirAddress) {
  return RunExport("TSPI_linePark", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, {"dwParkMode", dwParkMode}, Dest("DirAddress", lpszDirAddress), {"lpNonDirAddress", lpNonDirAddress}},
                   [&](CQuenfelTSP* p) { return p->TSPI_linePark(dwRequestID, hdCall, dwParkMode, lpszDirAddress, lpNonDirAddress); });
}
TSPI_EXPORT LONG TSPI_linePrepareAddToConference(DRV_REQUESTID dwRequestID, HDRVCALL hdConfCall, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams) {
  return RunExport("TSPI_linePrepareAddToConference", kLine, {{"dwRequestID", dwRequestID}, {"hdConfCall", hdConfCall}, {"htConsultCall", htConsultCall}, {"lphdConsultCall", lphdConsultCall}, {"lpCallParams", lpCallParams}},
                   [&](CQuenfelTSP* p) { return p->TSPI_linePrepareAddToConference(dwRequestID, hdConfCall, htConsultCall, lphdConsultCall, lpCallParams); });
}
TSPI_EXPORT LONG TSPI_lineRedirect(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode) {
  return RunExport("TSPI_lineRedirect", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, Dest("DestAddress", lpszDestAddress), {"dwCountryCode", dwCountryCode}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineRedirect(dwRequestID, hdCall, lpszDestAddress, dwCountryCode); });
}
TSPI_EXPORT LONG TSPI_lineRemoveFromConference(DRV_REQUESTID dwRequestID, HDRVCALL hdCall) {
  return RunExport("TSPI_lineRemoveFromConference", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineRemoveFromConference(dwRequestID, hdCall); });
}
TSPI_EXPORT LONG TSPI_lineSelectExtVersion(HDRVLINE hdLine, DWORD dwExtVersion) {
  return RunExport("TSPI_lineSelectExtVersion", kLine, {{"hdLine", hdLine}, {"dwExtVersion", dwExtVersion}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineSelectExtVersion(hdLine, dwExtVersion); });
}
TSPI_EXPORT LONG TSPI_lineSetCallData(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPVOID lpCallData, DWORD dwSize) {
  return RunExport("TSPI_lineSetCallData", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, {"lpCallData", lpCallData}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineSetCallData(dwRequestID, hdCall, lpCallData, dwSize); });
}
TSPI_EXPORT LONG TSPI_lineSetDefaultMediaDetection(HDRVLINE hdLine, DWORD dwMediaModes) {
  return RunExport("TSPI_lineSetDefaultMediaDetection", kLine, {{"hdLine", hdLine}, {"dwMediaModes", dwMediaModes}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineSetDefaultMediaDetection(hdLine, dwMediaModes); });
}
TSPI_EXPORT LONG TSPI_lineSetStatusMessages(HDRVLINE hdLine, DWORD dwLineStates, DWORD dwAddressStates) {
  return RunExport("TSPI_lineSetStatusMessages", kLine, {{"hdLine", hdLine}, {"dwLineStates", dwLineStates}, {"dwAddressStates", dwAddressStates}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineSetStatusMessages(hdLine, dwLineStates, dwAddressStates); });
}
TSPI_EXPORT LONG TSPI_lineSetupConference(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HDRVLINE hdLine, HTAPICALL htConfCall, LPHDRVCALL lphdConfCall, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall, DWORD dwNumParties, LPLINECALLPARAMS const lpCallParams) {
  return RunExport("TSPI_lineSetupConference", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, {"hdLine", hdLine}, {"htConfCall", htConfCall}, {"lphdConfCall", lphdConfCall}, {"htConsultCall", htConsultCall}, {"lphdConsultCall", lphdConsultCall}, Count("dwNumParties", dwNumParties), {"lpCallParams", lpCallParams}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineSetupConference(dwRequestID, hdCall, hdLine, htConfCall, lphdConfCall, htConsultCall, lphdConsultCall, dwNumParties, lpCallParams); });
}
TSPI_EXPORT LONG TSPI_lineSetupTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams) {
  return RunExport("TSPI_lineSetupTransfer", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}, {"htConsultCall", htConsultCall}, {"lphdConsultCall", lphdConsultCall}, {"lpCallParams", lpCallParams}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineSetupTransfer(dwRequestID, hdCall, htConsultCall, lphdConsultCall, lpCallParams); });
}
TSPI_EXPORT LONG TSPI_lineUnhold(DRV_REQUESTID dwRequestID, HDRVCALL hdCall) {
  return RunExport("TSPI_lineUnhold", kLine, {{"dwRequestID", dwRequestID}, {"hdCall", hdCall}},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineUnhold(dwRequestID, hdCall); });
}
TSPI_EXPORT LONG TSPI_lineUnpark(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwAddressID, HTAPICALL htCall, LPHDRVCALL lphdCall, LPCWSTR lpszDestAddress) {
  return RunExport("TSPI_lineUnpark", kLine, {{"dwRequestID", dwRequestID}, {"hdLine", hdLine}, {"dwAddressID", dwAddressID}, {"htCall", htCall}, {"lphdCall", lphdCall}, Dest("DestAddress", lpszDestAddress)},
                   [&](CQuenfelTSP* p) { return p->TSPI_lineUnpark(dwRequestID, hdLine, dwAddressID, htCall, lphdCall, lpszDestAddress); });
}
TSPI_EXPORT LONG TSPI_phoneClose(HDRVPHONE hdPhone) {
  return RunExport("TSPI_phoneClose", kPhone, {{"hdPhone", hdPhone}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneClose(hdPhone); });
}
TSPI_EXPORT LONG TSPI_phoneDevSpecific(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, LPVOID lpParams, DWORD dwSize) {
  return RunExport("TSPI_phoneDevSpecific", kPhone, {{"dwRequestID", dwRequestID}, {"hdPhone", hdPhone}, {"lpParams", lpParams}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return lpParams ? p->TSPI_phoneDevSpecific(dwRequestID, hdPhone, lpParams, dwSize) : PHONEERR_INVALPOINTER; });
}
TSPI_EXPORT LONG TSPI_phoneGetDevCaps(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwExtVersion, LPPHONECAPS lpPhoneCaps) {
  return RunExport("TSPI_phoneGetDevCaps", kPhone, {{"dwDeviceID", dwDeviceID}, {"dwTSPIVersion", dwTSPIVersion}, {"dwExtVersion", dwExtVersion}, {"lpPhoneCaps", lpPhoneCaps}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneGetDevCaps(dwDeviceID, dwTSPIVersion, dwExtVersion, lpPhoneCaps); });
}
TSPI_EXPORT LONG TSPI_phoneGetDisplay(HDRVPHONE hdPhone, LPVARSTRING lpDisplay) {
  return RunExport("TSPI_phoneGetDisplay", kPhone, {{"hdPhone", hdPhone}, {"lpDisplay", lpDisplay}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneGetDisplay(hdPhone, lpDisplay); });
}
TSPI_EXPORT LONG TSPI_phoneGetLamp(HDRVPHONE hdPhone, DWORD dwButtonLampID, LPDWORD lpdwLampMode) {
  return RunExport("TSPI_phoneGetLamp", kPhone, {{"hdPhone", hdPhone}, {"dwButtonLampID", dwButtonLampID}, {"lpdwLampMode", lpdwLampMode}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneGetLamp(hdPhone, dwButtonLampID, lpdwLampMode); });
}
TSPI_EXPORT LONG TSPI_phoneGetRing(HDRVPHONE hdPhone, LPDWORD lpdwRingMode, LPDWORD lpdwVolume) {
  return RunExport("TSPI_phoneGetRing", kPhone, {{"hdPhone", hdPhone}, {"lpdwRingMode", lpdwRingMode}, {"lpdwVolume", lpdwVolume}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneGetRing(hdPhone, lpdwRingMode, lpdwVolume); });
}
TSPI_EXPORT LONG TSPI_phoneGetStatus(HDRVPHONE hdPhone, LPPHONESTATUS lpPhoneStatus) {
  return RunExport("TSPI_phoneGetStatus", kPhone, {{"hdPhone", hdPhone}, {"lpPhoneStatus", lpPhoneStatus}},
                   [&](CQuenfelTSP* p) { return lpPhoneStatus ? p->TSPI_phoneGetStatus(hdPhone, lpPhoneStatus) : PHONEERR_INVALPOINTER; });
}
TSPI_EXPORT LONG TSPI_phoneNegotiateExtVersion(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwLowVersion, DWORD dwHighVersion, LPDWORD lpdwExtVersion) {
  return RunExport("TSPI_phoneNegotiateExtVersion", kPhone, {{"dwDeviceID", dwDeviceID}, {"dwTSPIVersion", dwTSPIVersion}, {"dwLowVersion", dwLowVersion}, {"dwHighVersion", dwHighVersion}, {"lpdwExtVersion", lpdwExtVersion}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneNegotiateExtVersion(dwDeviceID, dwTSPIVersion, dwLowVersion, dwHighVersion, lpdwExtVersion); });
}
TSPI_EXPORT LONG TSPI_phoneNegotiateTSPIVersion(DWORD dwDeviceID, DWORD dwLowVersion, DWORD dwHighVersion, LPDWORD lpdwTSPIVersion) {
  const ExportDoneBeforeUnload done;
  OVQScope scope("TSPI_phoneNegotiateTSPIVersion()", halvo::trace::kCategoryTspi);
  TraceExportArgs(scope, {{"dwDeviceID", dwDeviceID}, {"dwLowVersion", dwLowVersion}, {"dwHighVersion", dwHighVersion}, {"lpdwTSPIVersion", lpdwTSPIVersion}}, halvo::trace::kLevelSpecial);
  LONG result;
  try {
    result = TSPI_lineNegotiateTSPIVersion(dwDeviceID, dwLowVersion, dwHighVersion, lpdwTSPIVersion);
    if (result == LINEERR_INCOMPATIBLEAPIVERSION) {
      result = PHONEERR_INCOMPATIBLEAPIVERSION;
    } else if (result != 0) {
      scope.Error("Unexpected return value from TSPI_lineNegotiateTSPIVersion().");
      result = PHONEERR_OPERATIONFAILED;
    }
    scope.Trace(halvo::trace::kLevelSpecial, "TSPI_phoneNegotiateTSPIVersion returns = 0x%08X", unsigned(result));
  } catch (...) {
    scope.Error("Caught an exception");
    result = PHONEERR_OPERATIONFAILED;
  }
  return result;
}
TSPI_EXPORT LONG TSPI_phoneOpen(DWORD dwDeviceID, HTAPIPHONE htPhone, LPHDRVPHONE lphdPhone, DWORD dwTSPIVersion, PHONEEVENT lpfnEventProc) {
  return RunExport("TSPI_phoneOpen", kPhone, {{"dwDeviceID", dwDeviceID}, {"htPhone", htPhone}, {"lphdPhone", lphdPhone}, {"dwTSPIVersion", dwTSPIVersion}, {"lpfnEventProc", lpfnEventProc}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneOpen(dwDeviceID, htPhone, lphdPhone, dwTSPIVersion, lpfnEventProc); });
}
TSPI_EXPORT LONG TSPI_phoneSelectExtVersion(HDRVPHONE hdPhone, DWORD dwExtVersion) {
  return RunExport("TSPI_phoneSelectExtVersion", kPhone, {{"hdPhone", hdPhone}, {"dwExtVersion", dwExtVersion}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneSelectExtVersion(hdPhone, dwExtVersion); });
}
TSPI_EXPORT LONG TSPI_phoneSetDisplay(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, DWORD dwRow, DWORD dwColumn, LPCWSTR lpsDisplay, DWORD dwSize) {
  return RunExport("TSPI_phoneSetDisplay", kPhone, {{"dwRequestID", dwRequestID}, {"hdPhone", hdPhone}, Count("dwRow", dwRow), Count("dwColumn", dwColumn), {"lpsDisplay", lpsDisplay}, Count("dwSize", dwSize)},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneSetDisplay(dwRequestID, hdPhone, dwRow, dwColumn, lpsDisplay, dwSize); });
}
TSPI_EXPORT LONG TSPI_phoneSetLamp(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, DWORD dwButtonLampID, DWORD dwLampMode) {
  return RunExport("TSPI_phoneSetLamp", kPhone, {{"dwRequestID", dwRequestID}, {"hdPhone", hdPhone}, {"dwButtonLampID", dwButtonLampID}, {"dwLampMode", dwLampMode}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneSetLamp(dwRequestID, hdPhone, dwButtonLampID, dwLampMode); });
}
TSPI_EXPORT LONG TSPI_phoneSetStatusMessages(HDRVPHONE hdPhone, DWORD dwPhoneStates, DWORD dwButtonModes, DWORD dwButtonStates) {
  return RunExport("TSPI_phoneSetStatusMessages", kPhone, {{"hdPhone", hdPhone}, {"dwPhoneStates", dwPhoneStates}, {"dwButtonModes", dwButtonModes}, {"dwButtonStates", dwButtonStates}},
                   [&](CQuenfelTSP* p) { return p->TSPI_phoneSetStatusMessages(hdPhone, dwPhoneStates, dwButtonModes, dwButtonStates); });
}
TSPI_EXPORT LONG TSPI_providerCreateLineDevice(DWORD_PTR dwTempID, DWORD dwDeviceID) {
  return RunExport("TSPI_providerCreateLineDevice", kLine, {{"dwTempID", dwTempID}, {"dwDeviceID", dwDeviceID}},
                   [&](CQuenfelTSP* p) { return p->TSPI_providerCreateLineDevice(dwTempID, dwDeviceID); });
}
TSPI_EXPORT LONG TSPI_providerCreatePhoneDevice(DWORD_PTR dwTempID, DWORD dwDeviceID) {
  return RunExport("TSPI_providerCreatePhoneDevice", kPhone, {{"dwTempID", dwTempID}, {"dwDeviceID", dwDeviceID}},
                   [&](CQuenfelTSP* p) { return p->TSPI_providerCreatePhoneDevice(dwTempID, dwDeviceID); });
}
TSPI_EXPORT LONG TSPI_providerEnumDevices(DWORD dwPermanentProviderID, LPDWORD lpdwNumLines, LPDWORD lpdwNumPhones, HPROVIDER hProvider, LINEEVENT lpfnLineCreateProc, PHONEEVENT lpfnPhoneCreateProc) {
  return RunCreatingExport("TSPI_providerEnumDevices", {{"dwPermanentProviderID", dwPermanentProviderID}, {"lpdwNumLines", lpdwNumLines}, {"lpdwNumPhones", lpdwNumPhones}, {"hProvider", hProvider}, {"lpfnLineCreateProc", lpfnLineCreateProc}, {"lpfnPhoneCreateProc", lpfnPhoneCreateProc}},
                           [&](CQuenfelTSP* p) { return p->TSPI_providerEnumDevices(dwPermanentProviderID, lpdwNumLines, lpdwNumPhones, hProvider, lpfnLineCreateProc, lpfnPhoneCreateProc); });
}
TSPI_EXPORT LONG TSPI_providerGenericDialogData(DWORD_PTR, DWORD dwObjectType, LPVOID lpParams, DWORD dwSize) {
  const ExportDoneBeforeUnload done;
  return ProviderGenericDialogData(dwObjectType, lpParams, dwSize);
}
TSPI_EXPORT LONG TSPI_providerInit(DWORD dwTSPIVersion, DWORD dwPermanentProviderID, DWORD dwLineDeviceIDBase, DWORD dwPhoneDeviceIDBase, DWORD_PTR dwNumLines, DWORD_PTR dwNumPhones, ASYNC_COMPLETION lpfnCompletionProc, LPDWORD lpdwTSPIOptions) {
  return RunCreatingExport("TSPI_providerInit", {{"dwTSPIVersion", dwTSPIVersion}, {"dwPermanentProviderID", dwPermanentProviderID}, {"dwLineDeviceIDBase", dwLineDeviceIDBase}, {"dwPhoneDeviceIDBase", dwPhoneDeviceIDBase}, Count("dwNumLines", DWORD(dwNumLines)), Count("dwNumPhones", DWORD(dwNumPhones)), {"lpfnCompletionProc", lpfnCompletionProc}, {"lpdwTSPIOptions", lpdwTSPIOptions}},
                           [&](CQuenfelTSP* p) { return p->TSPI_providerInit(dwTSPIVersion, dwPermanentProviderID, dwLineDeviceIDBase, dwPhoneDeviceIDBase, dwNumLines, dwNumPhones, lpfnCompletionProc, lpdwTSPIOptions); });
}
TSPI_EXPORT LONG TSPI_providerInstall(HWND hwndOwner, DWORD dwPermanentProviderID) {
  return RunCreatingExport("TSPI_providerInstall", {{"hwndOwner", hwndOwner}, {"dwPermanentProviderID", dwPermanentProviderID}},
                           [&](CQuenfelTSP* p) { return p->TSPI_providerInstall(hwndOwner, dwPermanentProviderID); });
}
TSPI_EXPORT LONG TSPI_providerRemove(HWND hwndOwner, DWORD dwPermanentProviderID) {
  return RunCreatingExport("TSPI_providerRemove", {{"hwndOwner", hwndOwner}, {"dwPermanentProviderID", dwPermanentProviderID}},
                           [&](CQuenfelTSP* p) { return p->TSPI_providerRemove(hwndOwner, dwPermanentProviderID); });
}
TSPI_EXPORT LONG TSPI_providerShutdown(DWORD dwTSPIVersion, DWORD dwPermanentProviderID) {
  const ExportDoneBeforeUnload done;
  OVQScope scope("TSPI_providerShutdown()", halvo::trace::kCategoryTspi);
  try {
    LONG result = 0;
    {
      ProviderSlot::Use use = GlobalProviderSlot().Acquire();
      if (!use) return 0;
      result = use->TSPI_providerShutdown(dwTSPIVersion, dwPermanentProviderID);
    }
    scope.Trace(halvo::trace::kLevelSpecial, "After GlobalTSP->TSPI_providerShutdown()");
    // Waits for exports still inside the provider, then deletes it (which
    // stops and joins its threads).
    GlobalProviderSlot().Retire().reset();
    return result;
  } catch (...) {
    scope.Error("Caught an exception");
    return LINEERR_OPERATIONFAILED;
  }
}
TSPI_EXPORT LONG TSPI_providerUIIdentify(LPWSTR lpszUIDLLName) {
  const ExportDoneBeforeUnload done;
  OVQScope scope("TSPI_providerUIIdentify()", halvo::trace::kCategoryTspi);
  LONG result;
  try {
    result = CQuenfelTSP::TSPI_providerUIIdentify(lpszUIDLLName);
  } catch (...) {
    scope.Error("Caught an exception");
    result = LINEERR_OPERATIONFAILED;
  }
  scope.Trace(halvo::trace::kLevelSpecial, "TSPI_providerUIIdentify returns = 0x%08X", unsigned(result));
  return result;
}
