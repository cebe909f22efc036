#pragma once
// A recursive mutex shared by name between processes. A holder that dies
// leaves it to the next waiter, who acquires it as abandoned (as a Windows
// wait reports WAIT_ABANDONED). Without a name it serves one process only.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/Types.h"
#include "platform/shm/SharedSegment.h"

namespace halvo::shm {

enum class LockResult { Acquired, Abandoned, TimedOut, Failed };

// Initialises a robust recursive mutex in place; shared across processes when
// processShared is true.
bool InitRobustMutex(pthread_mutex_t* mutex, bool processShared);
// The monotonic clock's time ms milliseconds from now.
struct timespec MonotonicDeadline(DWORD ms);
// Acquires with a limit in milliseconds (INFINITE 0xFFFFFFFF waits without one).
LockResult LockRobustMutex(pthread_mutex_t* mutex, DWORD ms);

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens or makes the mutex of the Windows-style name (empty: a private one).
  // False with errno set when it cannot be had.
  bool Open(const std::string& name);
  bool IsValid() const { return mutex_ != nullptr; }

  // Failed, without touching the mutex, when another process has shrunk its
  // segment below the mutex.
  LockResult Lock(DWORD ms = 0xFFFFFFFF);
  // False when the calling thread does not hold it.
  bool Unlock();

  // Two words that every user of a named mutex sees, for the data the mutex
  // guards to leave a note for later users; read and written only while
  // holding it. Null for a private mutex or a shrunk segment.
  uint64_t* SharedWords();
  // True while the name still refers to this mutex (a private one: always).
  bool NameIsCurrent() const { return private_ != nullptr || segment_.NameIsOurs(); }
  // Removes the name when it still refers to this mutex.
  void RemoveName() { segment_.RemoveName(); }

 private:
  struct Shared;
  SharedSegment segment_;
  std::unique_ptr<pthread_mutex_t> private_;
  pthread_mutex_t* mutex_ = nullptr;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

}  // namespace halvo::shm
