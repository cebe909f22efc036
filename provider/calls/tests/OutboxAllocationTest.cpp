// The outbox costs no heap allocation for a scope that hands nothing over:
// every call request and call-information read opens one. This binary counts
// every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "provider/calls/CallEventOutbox.h"

namespace {
std::atomic<size_t> g_News{0};
void* Counted(size_t size) noexcept {
  g_News.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
}  // namespace

// The replacements pair operator new with malloc and operator delete with
// free, which the compiler cannot see through where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (void* p = Counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = Counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace halvo::calls {
namespace {

TEST(OutboxAllocation, ScopesThatHandNothingOverAllocateNothing) {
  const size_t before = g_News.load();
  for (int i = 0; i < 1000; ++i) {
    OutboxScope outer;
    OutboxScope inner;
    EXPECT_TRUE(OutboxScopeOpen());
  }
  EXPECT_EQ(g_News.load(), before);
  EXPECT_FALSE(OutboxScopeOpen());
}

TEST(OutboxAllocation, WorkHandedOverStillRunsAtTheOutermostEndAndTheNextScopeIsFree) {
  int ran = 0;
  {
    OutboxScope scope;
    DeferToOutbox([&ran] { ++ran; });
    EXPECT_EQ(ran, 0);
  }
  EXPECT_EQ(ran, 1);
  const size_t before = g_News.load();
  { OutboxScope scope; }
  EXPECT_EQ(g_News.load(), before);
}

}  // namespace
}  // namespace halvo::calls
