#pragma once
// Replaces every plain form of operator new and delete in the test binary
// whose one file includes this header (replacements cannot be inline, so
// exactly one file of a binary may), and counts every allocation in
// halvo::test::g_CountedNews.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace halvo::test {
inline std::atomic<size_t> g_CountedNews{0};
}  // namespace halvo::test

// The replacements pair operator new with malloc and operator delete with
// free, which the compiler cannot see through where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every plain form is replaced, so that what one form allocates another may free.
namespace {
void* CountedAllocation(size_t size) noexcept {
  halvo::test::g_CountedNews.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
}  // namespace
void* operator new(size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
