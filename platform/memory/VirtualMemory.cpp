#include "platform/memory/VirtualMemory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/base/LastError.h"
#include "platform/base/ModuleSingleton.h"
#include "platform/base/WinError.h"

namespace {

// Allocation sizes by start address, so MEM_RELEASE can free a whole allocation.
struct Allocations {
  std::mutex lock;
  std::map<uintptr_t, size_t> sizes;
};

// Kept while this copy of the code is loaded (frees may run at exit); a
// library's copy gives it back as it unloads.
ModuleSingleton<Allocations> g_table;

Allocations& Table() { return g_table.Get(); }

size_t RoundUpToPages(size_t size) {
  const size_t page = halvo::SystemPageSize();
  return (size + page - 1) / page * page;
}

int ProtectionFlags(DWORD protect) {
  switch (protect) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_READWRITE: return PROT_READ | PROT_WRITE;
    default: return -1;
  }
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The page range covering [address, address + size).
bool PageRange(void* address, size_t size, void** start, size_t* length) {
  if (address == nullptr || size == 0) return Fail(ERROR_INVALID_PARAMETER);
  const uintptr_t page = halvo::SystemPageSize();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(address) / page * page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(address) + size;
  if (end < begin) return Fail(ERROR_INVALID_PARAMETER);
  *start = reinterpret_cast<void*>(begin);
  *length = end - begin;
  return true;
}

// The system calls themselves: sanitizer run-times replace mlock and munlock
// with no-ops, and the pages must really be locked in every build.
int LockPages(void* start, size_t length) { return static_cast<int>(syscall(SYS_mlock, start, length)); }
int UnlockPages(void* start, size_t length) { return static_cast<int>(syscall(SYS_munlock, start, length)); }

size_t FromRlimit(rlim_t value) { return value == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(value); }

}  // namespace

namespace halvo {
size_t SystemPageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}
}  // namespace halvo

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

void* VirtualAlloc(void* address, size_t size, DWORD allocationType, DWORD protect) {
  const int prot = ProtectionFlags(protect);
  if (address != nullptr || size == 0 || prot < 0 || (allocationType & (MEM_COMMIT | MEM_RESERVE)) == 0 ||
      size > SIZE_MAX - halvo::SystemPageSize()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t length = RoundUpToPages(size);
  void* pages = mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  madvise(pages, length, MADV_DONTDUMP);  // best effort: kernels without it still work
  Allocations& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.sizes[reinterpret_cast<uintptr_t>(pages)] = length;
  return pages;
}

BOOL VirtualFree(void* address, size_t size, DWORD freeType) {
  if (freeType != MEM_RELEASE || size != 0) return Fail(ERROR_INVALID_PARAMETER);
  size_t length = 0;
  {
    Allocations& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.sizes.find(reinterpret_cast<uintptr_t>(address));
    if (it == table.sizes.end()) return Fail(ERROR_INVALID_ADDRESS);
    length = it->second;
    table.sizes.erase(it);
  }
  munmap(address, length);
  return TRUE;
}

BOOL VirtualLock(void* address, size_t size) {
  void* start;
  size_t length;
  if (!PageRange(address, size, &start, &length)) return FALSE;
  if (LockPages(start, length) != 0) {
    const int err = errno;
    return Fail(err == ENOMEM || err == EPERM || err == EAGAIN ? ERROR_WORKING_SET_QUOTA : WinErrorFromErrno(err));
  }
  return TRUE;
}

BOOL VirtualUnlock(void* address, size_t size) {
  void* start;
  size_t length;
  if (!PageRange(address, size, &start, &length)) return FALSE;
  if (UnlockPages(start, length) != 0) return Fail(WinErrorFromErrno(errno));
  return TRUE;
}

BOOL GetProcessWorkingSetSize(HANDLE /*process*/, size_t* minimumSize, size_t* maximumSize) {
  if (minimumSize == nullptr || maximumSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return Fail(WinErrorFromErrno(errno));
  *minimumSize = FromRlimit(limit.rlim_cur);
  *maximumSize = FromRlimit(limit.rlim_max);
  return TRUE;
}

BOOL SetProcessWorkingSetSize(HANDLE /*process*/, size_t minimumSize, size_t /*maximumSize*/) {
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return Fail(WinErrorFromErrno(errno));
  const rlim_t wanted = minimumSize == SIZE_MAX ? RLIM_INFINITY : static_cast<rlim_t>(minimumSize);
  limit.rlim_cur = wanted;
  if (limit.rlim_max != RLIM_INFINITY && (wanted == RLIM_INFINITY || wanted > limit.rlim_max)) limit.rlim_max = wanted;
  if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0)
    return Fail(errno == EPERM ? ERROR_PRIVILEGE_NOT_HELD : WinErrorFromErrno(errno));
  return TRUE;
}

void ReleaseVirtualMemoryForUnload() { g_table.Release(); }
