#pragma once
// Handle, callback and text types of the telephony service-provider
// interface, and the constants the service and a provider exchange outside
// any structure. Every handle is pointer-sized: a provider's handles are the
// addresses of its objects, the service's are its own values.
#include "platform/base/Types.h"

struct HDRVLINE__;
struct HDRVCALL__;
struct HDRVPHONE__;
struct HTAPILINE__;
struct HTAPICALL__;
struct HTAPIPHONE__;
struct HPROVIDER__;
struct HWND__;

using HDRVLINE = HDRVLINE__*;
using HDRVCALL = HDRVCALL__*;
using HDRVPHONE = HDRVPHONE__*;
using HTAPILINE = HTAPILINE__*;
using HTAPICALL = HTAPICALL__*;
using HTAPIPHONE = HTAPIPHONE__*;
using HPROVIDER = HPROVIDER__*;
using HWND = HWND__*;
using LPHDRVLINE = HDRVLINE*;
using LPHDRVCALL = HDRVCALL*;
using LPHDRVPHONE = HDRVPHONE*;
using LPHTAPICALL = HTAPICALL*;

using DRV_REQUESTID = DWORD;
using LPDWORD = DWORD*;
using LPVOID = void*;
using LPCSTR = const char*;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;

// The service's procedures that a provider calls back.
using ASYNC_COMPLETION = void (*)(DRV_REQUESTID dwRequestID, LONG lResult);
using LINEEVENT = void (*)(HTAPILINE htLine, HTAPICALL htCall, DWORD dwMsg, DWORD_PTR dwParam1, DWORD_PTR dwParam2,
                           DWORD_PTR dwParam3);
using PHONEEVENT = void (*)(HTAPIPHONE htPhone, DWORD dwMsg, DWORD_PTR dwParam1, DWORD_PTR dwParam2,
                            DWORD_PTR dwParam3);

// The device id of the service's first version negotiation, before any device is numbered.
inline constexpr DWORD INITIALIZE_NEGOTIATION = 0xFFFFFFFF;

// Options a provider may report through TSPI_providerInit.
inline constexpr DWORD LINETSPIOPTION_NONREENTRANT = 0x00000001;

// Object types of TSPI_providerGenericDialogData.
inline constexpr DWORD TUISPIDLL_OBJECT_LINEID = 1;
inline constexpr DWORD TUISPIDLL_OBJECT_PHONEID = 2;
inline constexpr DWORD TUISPIDLL_OBJECT_PROVIDERID = 3;
inline constexpr DWORD TUISPIDLL_OBJECT_DIALOGINSTANCE = 4;

// Interface versions: major in the high word, minor in the low word.
inline constexpr DWORD TAPI_VERSION1_0 = 0x00010003;
inline constexpr DWORD TAPI_VERSION1_4 = 0x00010004;
inline constexpr DWORD TAPI_VERSION2_0 = 0x00020000;
inline constexpr DWORD TAPI_VERSION2_1 = 0x00020001;
inline constexpr DWORD TAPI_VERSION2_2 = 0x00020002;
inline constexpr DWORD TAPI_VERSION3_0 = 0x00030000;
inline constexpr DWORD TAPI_VERSION3_1 = 0x00030001;
