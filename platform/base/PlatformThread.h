#pragma once
// A joinable thread like std::thread, started with the platform's default
// stack of 1 MB (what a thread created without a stack size gets on the
// system we stand in for) instead of the C library's 8 MB. The C library
// keeps up to 40 MB of stacks of ended threads for reuse; with 8 MB stacks a
// start-up that begins a handful of threads maps, faults in and unmaps fresh
// stacks every time, which on a virtual machine costs several hundred
// microseconds per thread against a few tens for a reused stack.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <utility>

#include "platform/base/Sanitizers.h"

namespace halvo {

#if defined(HALVO_SANITIZE_ADDRESS) || defined(HALVO_SANITIZE_THREAD)
inline constexpr size_t kThreadStackBytes = size_t(4) << 20;  // sanitizers' frames are several times larger
#else
inline constexpr size_t kThreadStackBytes = size_t(1) << 20;
#endif

class PlatformThread {
 public:
  PlatformThread() = default;
  // Starts body on a new thread; throws std::system_error when it cannot.
  explicit PlatformThread(std::function<void()> body);
  ~PlatformThread();  // terminates when still joinable, as std::thread does
  PlatformThread(PlatformThread&& other) noexcept { *this = std::move(other); }
  PlatformThread& operator=(PlatformThread&& other) noexcept;
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  bool joinable() const { return joinable_; }
  void join();
  void detach();
  // Is the calling thread this one?
  bool IsCurrent() const { return joinable_ && pthread_equal(pthread_self(), thread_) != 0; }
  pthread_t native_handle() const { return thread_; }

 private:
  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace halvo
