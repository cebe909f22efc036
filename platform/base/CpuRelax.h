#pragma once
// A hint to the processor inside a spin loop: lets a sibling hardware thread
// run and saves power while the loop waits for another thread's store.

namespace halvo {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace halvo
