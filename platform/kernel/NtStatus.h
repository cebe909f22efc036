/*
 * Defines the status codes that device handlers return, the test that splits them into success and
 * failure, and the Win32 errors their callers get instead. The sign bit carries the split, so
 * handlers, the host and the wire format can all pass a status around as one 32-bit value.
 */
#pragma once
// Driver status codes and the Win32 results that callers of a device see.
#include <cstdint>

#include "platform/base/Types.h"

using NTSTATUS = int32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// Positive, so NT_SUCCESS accepts it; code that must tell a pending request from a finished one
// compares with this value, as Dispatch does.
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_DATA_OVERWRITTEN = 0x00000130;  // success: data before this was lost
// The unsigned literal does not fit a signed 32-bit integer, so it is cast; 0xC0000001 becomes
// -1073741823.
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
// Codes starting with 0x8 are warnings in the NT scheme, but they are negative too, so NT_SUCCESS
// treats them as failures.
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
inline constexpr NTSTATUS STATUS_FILE_CLOSED = static_cast<NTSTATUS>(0xC0000128u);
inline constexpr NTSTATUS STATUS_ADDRESS_ALREADY_EXISTS = static_cast<NTSTATUS>(0xC000020Au);
inline constexpr NTSTATUS STATUS_PORT_UNREACHABLE = static_cast<NTSTATUS>(0xC000023Fu);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = static_cast<NTSTATUS>(0xC0000182u);
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = static_cast<NTSTATUS>(0x8000001Au);

// Zero and the positive informational codes pass, for instance STATUS_DATA_OVERWRITTEN (0x130).
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// Win32 results that the device callers check for (beyond platform/base/WinError.h).
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_BAD_COMMAND = 22;
inline constexpr DWORD ERROR_DUP_NAME = 52;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_PORT_UNREACHABLE = 1234;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr DWORD ERROR_BAD_CONFIGURATION = 1610;

// The Win32 error a caller sees for a completed request (ERROR_SUCCESS for
// every success and informational status).
DWORD Win32FromNtStatus(NTSTATUS status);
