#pragma once
// Page allocation and locking in the shape of the Windows virtual-memory calls.
//
// Every allocation is private, anonymous and excluded from core dumps, so the
// secrets kept in it never reach a dump file. The process "working set" that
// bounds locked memory is RLIMIT_MEMLOCK here: the minimum working-set size is
// the soft limit, the maximum the hard limit.
#include <cstddef>

#include "platform/base/Types.h"

inline constexpr DWORD MEM_COMMIT = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_DECOMMIT = 0x00004000;
inline constexpr DWORD MEM_RELEASE = 0x00008000;
inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

// Windows result numbers of these calls.
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_WORKING_SET_QUOTA = 1453;

// Reserves and commits whole pages (size rounded up); address must be null.
// Null on failure (last error set).
void* VirtualAlloc(void* address, size_t size, DWORD allocationType, DWORD protect);
// MEM_RELEASE with size 0 frees the whole allocation that address starts.
BOOL VirtualFree(void* address, size_t size, DWORD freeType);
// Locks/unlocks the pages of [address, address + size) in physical memory.
// A lock beyond the limit fails with ERROR_WORKING_SET_QUOTA.
BOOL VirtualLock(void* address, size_t size);
BOOL VirtualUnlock(void* address, size_t size);

// The calling process only (process is ignored). Unlimited reads as SIZE_MAX.
BOOL GetProcessWorkingSetSize(HANDLE process, size_t* minimumSize, size_t* maximumSize);
// Sets the soft limit to minimumSize. The hard limit is never lowered; it is
// raised to minimumSize when that is above it, which needs privilege
// (ERROR_PRIVILEGE_NOT_HELD otherwise). maximumSize is otherwise not used.
BOOL SetProcessWorkingSetSize(HANDLE process, size_t minimumSize, size_t maximumSize);

// The pseudo handle of the calling process.
HANDLE GetCurrentProcess();

namespace halvo {
// The system page size in bytes.
size_t SystemPageSize();
}  // namespace halvo

// For a library's copy of this code as it unloads, once none of its threads
// runs: frees the record of its allocations' sizes (made on first use, so a
// later allocation would make it again).
void ReleaseVirtualMemoryForUnload();
