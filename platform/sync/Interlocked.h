#pragma once
// Atomic counters on 32-bit values (sequentially consistent, wrapping on overflow).
#include "platform/base/Types.h"

// Each returns the new value (Increment, Decrement) or the previous one (Exchange, CompareExchange).
inline LONG InterlockedIncrement(volatile LONG* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Stores exchange when *target equals comparand; returns the value found.
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

// Unsigned counters (sequence numbers) wrap at 2^32 like their signed originals.
inline DWORD InterlockedIncrement(volatile DWORD* target) { return __atomic_add_fetch(target, 1u, __ATOMIC_SEQ_CST); }
inline DWORD InterlockedDecrement(volatile DWORD* target) { return __atomic_sub_fetch(target, 1u, __ATOMIC_SEQ_CST); }
