#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/memory/SecureWipe.h"
#include "platform/memory/VirtualMemory.h"
#include "platform/memory/tests/LockLimit.h"
#include "platform/memory/tests/WipeSpy.h"

using halvo::test::LockedKilobytes;

namespace {

// The VmFlags line of the /proc/self/smaps entry that starts at address.
std::string MappingFlags(const void* address) {
  char start[32];
  std::snprintf(start, sizeof start, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return "";
  char line[512];
  bool inside = false;
  std::string flags;
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    if (std::strncmp(line, start, std::strlen(start)) == 0) inside = true;
    else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) { flags = line; break; }
  }
  std::fclose(smaps);
  return flags;
}

}  // namespace

TEST(VirtualMemory, LockedPagesShowInVmLckAndGoAwayAfterRelease) {
  const size_t page = halvo::SystemPageSize();
  const long before = LockedKilobytes();
  ASSERT_GE(before, 0);
  // Three and a bit pages: the size is rounded up to four.
  auto* pages = static_cast<unsigned char*>(VirtualAlloc(nullptr, 3 * page + 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  pages[4 * page - 1] = 1;  // the rounded-up part is usable
  EXPECT_NE(MappingFlags(pages).find(" dd"), std::string::npos) << "pages must be excluded from core dumps";

  ASSERT_TRUE(VirtualLock(pages, 4 * page)) << GetLastError();
  EXPECT_EQ(LockedKilobytes() - before, static_cast<long>(4 * page / 1024));
  ASSERT_TRUE(VirtualUnlock(pages, 4 * page));
  EXPECT_EQ(LockedKilobytes(), before);

  ASSERT_TRUE(VirtualLock(pages + 10, 1));  // one byte locks its whole page
  EXPECT_EQ(LockedKilobytes() - before, static_cast<long>(page / 1024));
  ASSERT_TRUE(VirtualFree(pages, 0, MEM_RELEASE));
  EXPECT_EQ(LockedKilobytes(), before) << "freeing must drop the lock";
}

TEST(VirtualMemory, AfterTheUnloadReleaseTheRecordIsMadeAgainOnFirstUse) {
  void* p = VirtualAlloc(nullptr, 10, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  ReleaseVirtualMemoryForUnload();
  ReleaseVirtualMemoryForUnload();  // nothing left to free
  p = VirtualAlloc(nullptr, 10, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemory, RejectsWhatItCannotDo) {
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VirtualAlloc(nullptr, 10, MEM_COMMIT, 0x40), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, SIZE_MAX, MEM_COMMIT, PAGE_READWRITE), nullptr);
  void* p = VirtualAlloc(nullptr, 10, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(VirtualFree(p, 10, MEM_RELEASE));  // MEM_RELEASE takes size 0
  EXPECT_FALSE(VirtualFree(static_cast<char*>(p) + 1, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE)) << "double free must be refused";
  EXPECT_FALSE(VirtualLock(nullptr, 10));
}

TEST(VirtualMemory, LockFailsOverTheLimitAndSucceedsAfterRaisingTheMinimum) {
  // In a child: without the privilege to ignore the limit, a lock beyond
  // RLIMIT_MEMLOCK fails; raising the "minimum working set" lets it succeed;
  // raising it beyond the hard limit is refused.
  const size_t page = halvo::SystemPageSize();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int step = 1;
    if (!halvo::test::RestrictMemoryLocking(0, 16 * page)) _exit(100);
    void* p = VirtualAlloc(nullptr, page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ++step;
    if (p == nullptr || VirtualLock(p, page) || GetLastError() != ERROR_WORKING_SET_QUOTA) _exit(step);
    size_t minimum = 1, maximum = 0;
    ++step;
    if (!GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum) || minimum != 0 || maximum != 16 * page) _exit(step);
    ++step;
    if (!SetProcessWorkingSetSize(GetCurrentProcess(), minimum + 5 * page, maximum)) _exit(step);
    ++step;
    if (!VirtualLock(p, page)) _exit(step);
    ++step;
    if (SetProcessWorkingSetSize(GetCurrentProcess(), 32 * page, maximum) || GetLastError() != ERROR_PRIVILEGE_NOT_HELD) _exit(step);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "memory locking cannot be restricted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

TEST(SecureWipe, ZeroesEveryByte) {
  unsigned char secret[37];
  std::memset(secret, 0xA5, sizeof secret);
  EXPECT_EQ(SecureZeroMemory(secret, sizeof secret), secret);
  for (unsigned char b : secret) EXPECT_EQ(b, 0);
  halvo::SecureWipe(nullptr, 5);  // tolerated
}

TEST(SecureWipe, ObserverSeesTheRangeBeforeItIsCleared) {
  char secret[] = "s3cr3t-bytes";
  {
    halvo::test::WipeSpy spy;
    halvo::SecureWipe(secret + 2, 6);
    ASSERT_EQ(spy.Wipes().size(), 1u);
    EXPECT_EQ(spy.Wipes()[0].before, "cr3t-b");
    EXPECT_TRUE(spy.Covered(secret + 3, 5));
    EXPECT_FALSE(spy.Covered(secret + 3, 6));
    EXPECT_FALSE(spy.Covered(secret, 3));
    EXPECT_TRUE(spy.WipedRangeHeld("r3t"));
    EXPECT_FALSE(spy.WipedRangeHeld("s3c"));
  }
  EXPECT_EQ(std::string(secret, 2), "s3");
  EXPECT_EQ(std::string(secret + 8, 4), "ytes");
  for (int i = 2; i < 8; ++i) EXPECT_EQ(secret[i], 0);
  halvo::test::WipeSpy after;
  halvo::SecureWipe(secret, 1);
  EXPECT_EQ(after.Wipes().size(), 1u);  // a new spy starts empty
}
