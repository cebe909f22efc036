#pragma once
// The 70 exports of a telephony service provider: their C declarations (a
// provider defining them gets its signatures checked), the list with their
// ordinals, and a pointer type PFN_<name> for each.
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/PhoneStructs.h"
#include "platform/tapi/Tspi.h"
#include "platform/tapi/VarStruct.h"

extern "C" {
LONG TSPI_providerConfig(HWND hwndOwner, DWORD dwPermanentProviderID);
LONG TSPI_lineAccept(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
LONG TSPI_lineAddToConference(DRV_REQUESTID dwRequestID, HDRVCALL hdConfCall, HDRVCALL hdConsultCall);
LONG TSPI_lineAnswer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
LONG TSPI_lineBlindTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress,
                            DWORD dwCountryCode);
LONG TSPI_lineClose(HDRVLINE hdLine);
LONG TSPI_lineCloseCall(HDRVCALL hdCall);
LONG TSPI_lineCompleteTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HDRVCALL hdConsultCall,
                               HTAPICALL htConfCall, LPHDRVCALL lphdConfCall, DWORD dwTransferMode);
LONG TSPI_lineConditionalMediaDetection(HDRVLINE hdLine, DWORD dwMediaModes, LPLINECALLPARAMS const lpCallParams);
LONG TSPI_lineDevSpecific(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwAddressID, HDRVCALL hdCall,
                          LPVOID lpParams, DWORD dwSize);
LONG TSPI_lineDevSpecificFeature(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwFeature, LPVOID lpParams,
                                 DWORD dwSize);
LONG TSPI_lineDial(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode);
LONG TSPI_lineDrop(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
LONG TSPI_lineForward(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD bAllAddresses, DWORD dwAddressID,
                      LPLINEFORWARDLIST const lpForwardList, DWORD dwNumRingsNoAnswer, HTAPICALL htConsultCall,
                      LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams);
LONG TSPI_lineGenerateDigits(HDRVCALL hdCall, DWORD dwEndToEndID, DWORD dwDigitMode, LPCWSTR lpszDigits,
                             DWORD dwDuration);
LONG TSPI_lineGenerateTone(HDRVCALL hdCall, DWORD dwEndToEndID, DWORD dwToneMode, DWORD dwDuration,
                           DWORD dwNumTones, LPLINEGENERATETONE const lpTones);
LONG TSPI_lineGetAddressCaps(DWORD dwDeviceID, DWORD dwAddressID, DWORD dwTSPIVersion, DWORD dwExtVersion,
                             LPLINEADDRESSCAPS lpAddressCaps);
LONG TSPI_lineGetAddressID(HDRVLINE hdLine, LPDWORD lpdwAddressID, DWORD dwAddressMode, LPCWSTR lpsAddress,
                           DWORD dwSize);
LONG TSPI_lineGetAddressStatus(HDRVLINE hdLine, DWORD dwAddressID, LPLINEADDRESSSTATUS lpAddressStatus);
LONG TSPI_lineGetCallAddressID(HDRVCALL hdCall, LPDWORD lpdwAddressID);
LONG TSPI_lineGetCallInfo(HDRVCALL hdCall, LPLINECALLINFO lpCallInfo);
LONG TSPI_lineGetCallStatus(HDRVCALL hdCall, LPLINECALLSTATUS lpCallStatus);
LONG TSPI_lineGetDevCaps(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps);
LONG TSPI_lineGetExtensionID(DWORD dwDeviceID, DWORD dwTSPIVersion, LPLINEEXTENSIONID lpExtensionID);
LONG TSPI_lineGetID(HDRVLINE hdLine, DWORD dwAddressID, HDRVCALL hdCall, DWORD dwSelect, LPVARSTRING lpDeviceID,
                    LPCWSTR lpszDeviceClass, HANDLE hTargetProcess);
LONG TSPI_lineGetLineDevStatus(HDRVLINE hdLine, LPLINEDEVSTATUS lpLineDevStatus);
LONG TSPI_lineGetNumAddressIDs(HDRVLINE hdLine, LPDWORD lpdwNumAddressIDs);
LONG TSPI_lineHold(DRV_REQUESTID dwRequestID, HDRVCALL hdCall);
LONG TSPI_lineMakeCall(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, HTAPICALL htCall, LPHDRVCALL lphdCall,
                       LPCWSTR lpszDestAddress, DWORD dwCountryCode, LPLINECALLPARAMS const lpCallParams);
LONG TSPI_lineMonitorDigits(HDRVCALL hdCall, DWORD dwDigitModes);
LONG TSPI_lineMonitorMedia(HDRVCALL hdCall, DWORD dwMediaModes);
LONG TSPI_lineMonitorTones(HDRVCALL hdCall, DWORD dwToneListID, LPLINEMONITORTONE const lpToneList,
                           DWORD dwNumEntries);
LONG TSPI_lineNegotiateExtVersion(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwLowVersion, DWORD dwHighVersion,
                                  LPDWORD lpdwExtVersion);
LONG TSPI_lineNegotiateTSPIVersion(DWORD dwDeviceID, DWORD dwLowVersion, DWORD dwHighVersion,
                                   LPDWORD lpdwTSPIVersion);
LONG TSPI_lineOpen(DWORD dwDeviceID, HTAPILINE htLine, LPHDRVLINE lphdLine, DWORD dwTSPIVersion,
                   LINEEVENT lpfnEventProc);
LONG TSPI_linePark(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, DWORD dwParkMode, LPCWSTR lpszDirAddress,
                   LPVARSTRING lpNonDirAddress);
LONG TSPI_linePrepareAddToConference(DRV_REQUESTID dwRequestID, HDRVCALL hdConfCall, HTAPICALL htConsultCall,
                                     LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams);
LONG TSPI_lineRedirect(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPCWSTR lpszDestAddress, DWORD dwCountryCode);
LONG TSPI_lineRemoveFromConference(DRV_REQUESTID dwRequestID, HDRVCALL hdCall);
LONG TSPI_lineSelectExtVersion(HDRVLINE hdLine, DWORD dwExtVersion);
LONG TSPI_lineSetCallData(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, LPVOID lpCallData, DWORD dwSize);
LONG TSPI_lineSetDefaultMediaDetection(HDRVLINE hdLine, DWORD dwMediaModes);
LONG TSPI_lineSetStatusMessages(HDRVLINE hdLine, DWORD dwLineStates, DWORD dwAddressStates);
LONG TSPI_lineSetupConference(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HDRVLINE hdLine, HTAPICALL htConfCall,
                              LPHDRVCALL lphdConfCall, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall,
                              DWORD dwNumParties, LPLINECALLPARAMS const lpCallParams);
LONG TSPI_lineSetupTransfer(DRV_REQUESTID dwRequestID, HDRVCALL hdCall, HTAPICALL htConsultCall,
                            LPHDRVCALL lphdConsultCall, LPLINECALLPARAMS const lpCallParams);
LONG TSPI_lineUnhold(DRV_REQUESTID dwRequestID, HDRVCALL hdCall);
LONG TSPI_lineUnpark(DRV_REQUESTID dwRequestID, HDRVLINE hdLine, DWORD dwAddressID, HTAPICALL htCall,
                     LPHDRVCALL lphdCall, LPCWSTR lpszDestAddress);
LONG TSPI_phoneClose(HDRVPHONE hdPhone);
LONG TSPI_phoneDevSpecific(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, LPVOID lpParams, DWORD dwSize);
LONG TSPI_phoneGetDevCaps(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwExtVersion, LPPHONECAPS lpPhoneCaps);
LONG TSPI_phoneGetDisplay(HDRVPHONE hdPhone, LPVARSTRING lpDisplay);
LONG TSPI_phoneGetLamp(HDRVPHONE hdPhone, DWORD dwButtonLampID, LPDWORD lpdwLampMode);
LONG TSPI_phoneGetRing(HDRVPHONE hdPhone, LPDWORD lpdwRingMode, LPDWORD lpdwVolume);
LONG TSPI_phoneGetStatus(HDRVPHONE hdPhone, LPPHONESTATUS lpPhoneStatus);
LONG TSPI_phoneNegotiateExtVersion(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwLowVersion, DWORD dwHighVersion,
                                   LPDWORD lpdwExtVersion);
LONG TSPI_phoneNegotiateTSPIVersion(DWORD dwDeviceID, DWORD dwLowVersion, DWORD dwHighVersion,
                                    LPDWORD lpdwTSPIVersion);
LONG TSPI_phoneOpen(DWORD dwDeviceID, HTAPIPHONE htPhone, LPHDRVPHONE lphdPhone, DWORD dwTSPIVersion,
                    PHONEEVENT lpfnEventProc);
LONG TSPI_phoneSelectExtVersion(HDRVPHONE hdPhone, DWORD dwExtVersion);
LONG TSPI_phoneSetDisplay(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, DWORD dwRow, DWORD dwColumn,
                          LPCWSTR lpsDisplay, DWORD dwSize);
LONG TSPI_phoneSetLamp(DRV_REQUESTID dwRequestID, HDRVPHONE hdPhone, DWORD dwButtonLampID, DWORD dwLampMode);
LONG TSPI_phoneSetStatusMessages(HDRVPHONE hdPhone, DWORD dwPhoneStates, DWORD dwButtonModes, DWORD dwButtonStates);
LONG TSPI_providerCreateLineDevice(DWORD_PTR dwTempID, DWORD dwDeviceID);
LONG TSPI_providerCreatePhoneDevice(DWORD_PTR dwTempID, DWORD dwDeviceID);
LONG TSPI_providerEnumDevices(DWORD dwPermanentProviderID, LPDWORD lpdwNumLines, LPDWORD lpdwNumPhones,
                              HPROVIDER hProvider, LINEEVENT lpfnLineCreateProc, PHONEEVENT lpfnPhoneCreateProc);
LONG TSPI_providerGenericDialogData(DWORD_PTR dwObjectID, DWORD dwObjectType, LPVOID lpParams, DWORD dwSize);
LONG TSPI_providerInit(DWORD dwTSPIVersion, DWORD dwPermanentProviderID, DWORD dwLineDeviceIDBase,
                       DWORD dwPhoneDeviceIDBase, DWORD_PTR dwNumLines, DWORD_PTR dwNumPhones,
                       ASYNC_COMPLETION lpfnCompletionProc, LPDWORD lpdwTSPIOptions);
LONG TSPI_providerInstall(HWND hwndOwner, DWORD dwPermanentProviderID);
LONG TSPI_providerRemove(HWND hwndOwner, DWORD dwPermanentProviderID);
LONG TSPI_providerShutdown(DWORD dwTSPIVersion, DWORD dwPermanentProviderID);
LONG TSPI_providerUIIdentify(LPWSTR lpszUIDLLName);
}

// X(ordinal, name) for every export, in ordinal order.
#define HALVO_TSPI_EXPORTS(X)                                                                                    \
  X(1, TSPI_providerConfig)                                                                                      \
  X(2, TSPI_lineAccept)                                                                                          \
  X(3, TSPI_lineAddToConference)                                                                                 \
  X(4, TSPI_lineAnswer)                                                                                          \
  X(5, TSPI_lineBlindTransfer)                                                                                   \
  X(6, TSPI_lineClose)                                                                                           \
  X(7, TSPI_lineCloseCall)                                                                                       \
  X(8, TSPI_lineCompleteTransfer)                                                                                \
  X(9, TSPI_lineConditionalMediaDetection)                                                                       \
  X(10, TSPI_lineDevSpecific)                                                                                    \
  X(11, TSPI_lineDevSpecificFeature)                                                                             \
  X(12, TSPI_lineDial)                                                                                           \
  X(13, TSPI_lineDrop)                                                                                           \
  X(14, TSPI_lineForward)                                                                                        \
  X(15, TSPI_lineGenerateDigits)                                                                                 \
  X(16, TSPI_lineGenerateTone)                                                                                   \
  X(17, TSPI_lineGetAddressCaps)                                                                                 \
  X(18, TSPI_lineGetAddressID)                                                                                   \
  X(19, TSPI_lineGetAddressStatus)                                                                               \
  X(20, TSPI_lineGetCallAddressID)                                                                               \
  X(21, TSPI_lineGetCallInfo)                                                                                    \
  X(22, TSPI_lineGetCallStatus)                                                                                  \
  X(23, TSPI_lineGetDevCaps)                                                                                     \
  X(24, TSPI_lineGetExtensionID)                                                                                 \
  X(25, TSPI_lineGetID)                                                                                          \
  X(26, TSPI_lineGetLineDevStatus)                                                                               \
  X(27, TSPI_lineGetNumAddressIDs)                                                                               \
  X(28, TSPI_lineHold)                                                                                           \
  X(29, TSPI_lineMakeCall)                                                                                       \
  X(30, TSPI_lineMonitorDigits)                                                                                  \
  X(31, TSPI_lineMonitorMedia)                                                                                   \
  X(32, TSPI_lineMonitorTones)                                                                                   \
  X(33, TSPI_lineNegotiateExtVersion)                                                                            \
  X(34, TSPI_lineNegotiateTSPIVersion)                                                                           \
  X(35, TSPI_lineOpen)                                                                                           \
  X(36, TSPI_linePark)                                                                                           \
  X(37, TSPI_linePrepareAddToConference)                                                                         \
  X(38, TSPI_lineRedirect)                                                                                       \
  X(39, TSPI_lineRemoveFromConference)                                                                           \
  X(40, TSPI_lineSelectExtVersion)                                                                               \
  X(41, TSPI_lineSetCallData)                                                                                    \
  X(42, TSPI_lineSetDefaultMediaDetection)                                                                       \
  X(43, TSPI_lineSetStatusMessages)                                                                              \
  X(44, TSPI_lineSetupConference)                                                                                \
  X(45, TSPI_lineSetupTransfer)                                                                                  \
  X(46, TSPI_lineUnhold)                                                                                         \
  X(47, TSPI_lineUnpark)                                                                                         \
  X(48, TSPI_phoneClose)                                                                                         \
  X(49, TSPI_phoneDevSpecific)                                                                                   \
  X(50, TSPI_phoneGetDevCaps)                                                                                    \
  X(51, TSPI_phoneGetDisplay)                                                                                    \
  X(52, TSPI_phoneGetLamp)                                                                                       \
  X(53, TSPI_phoneGetRing)                                                                                       \
  X(54, TSPI_phoneGetStatus)                                                                                     \
  X(55, TSPI_phoneNegotiateExtVersion)                                                                           \
  X(56, TSPI_phoneNegotiateTSPIVersion)                                                                          \
  X(57, TSPI_phoneOpen)                                                                                          \
  X(58, TSPI_phoneSelectExtVersion)                                                                              \
  X(59, TSPI_phoneSetDisplay)                                                                                    \
  X(60, TSPI_phoneSetLamp)                                                                                       \
  X(61, TSPI_phoneSetStatusMessages)                                                                             \
  X(62, TSPI_providerCreateLineDevice)                                                                           \
  X(63, TSPI_providerCreatePhoneDevice)                                                                          \
  X(64, TSPI_providerEnumDevices)                                                                                \
  X(65, TSPI_providerGenericDialogData)                                                                          \
  X(66, TSPI_providerInit)                                                                                       \
  X(67, TSPI_providerInstall)                                                                                    \
  X(68, TSPI_providerRemove)                                                                                     \
  X(69, TSPI_providerShutdown)                                                                                   \
  X(70, TSPI_providerUIIdentify)

#define HALVO_TSPI_POINTER_TYPE(ordinal, name) using PFN_##name = decltype(&::name);
HALVO_TSPI_EXPORTS(HALVO_TSPI_POINTER_TYPE)
#undef HALVO_TSPI_POINTER_TYPE

namespace halvo::tapi {
inline constexpr int kTspiExportCount = 70;
}  // namespace halvo::tapi
