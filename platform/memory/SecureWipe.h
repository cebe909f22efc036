#pragma once
// Wiping that the compiler cannot drop as a dead store.
#include <cstddef>

namespace halvo {
// Sets size bytes at data to 0, even when the memory is freed right after.
void SecureWipe(void* data, size_t size);
}  // namespace halvo

// The Windows name of the same operation; returns data.
inline void* SecureZeroMemory(void* data, size_t size) {
  halvo::SecureWipe(data, size);
  return data;
}
