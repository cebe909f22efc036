#pragma once
// Wiping that the compiler cannot drop as a dead store.
#include <cstddef>

namespace halvo {
// Sets size bytes at data to 0, even when the memory is freed right after.
void SecureWipe(void* data, size_t size);

// Tests watch which ranges are wiped: the observer sees each range just before
// it is cleared (so a test can check that a secret was in it). Null removes it.
using WipeObserver = void (*)(const void* data, size_t size);
void SetWipeObserverForTest(WipeObserver observer);
}  // namespace halvo

// The Windows name of the same operation; returns data.
inline void* SecureZeroMemory(void* data, size_t size) {
  halvo::SecureWipe(data, size);
  return data;
}
