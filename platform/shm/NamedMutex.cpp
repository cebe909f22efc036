#include "platform/shm/NamedMutex.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/base/CpuRelax.h"
#include "platform/base/Sanitizers.h"

namespace halvo::shm {

struct NamedMutex::Shared {
  static constexpr uint32_t kMagic = 0x6D74784Du;  // "Mxtm"
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
  uint64_t words[2];
};

bool InitRobustMutex(pthread_mutex_t* mutex, bool processShared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(&attr, processShared ? PTHREAD_PROCESS_SHARED
                                                              : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

namespace {
constexpr int kSpinTries = 100;
}  // namespace

struct timespec MonotonicDeadline(DWORD ms) {
  struct timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

LockResult LockRobustMutex(pthread_mutex_t* mutex, DWORD ms) {
  int rc = EBUSY;
  if (ms != 0) {
    // What these mutexes guard is short (a pool or record update): a brief
    // spin usually gets the mutex without sleeping in the kernel and waking
    // the holder's process on release.
    for (int spin = 0; spin < kSpinTries && rc == EBUSY; ++spin) {
      rc = pthread_mutex_trylock(mutex);
      if (rc == EBUSY) halvo::CpuRelax();
    }
  }
  if (rc != EBUSY) {
    // had while spinning (or the holder found dead)
  } else if (ms == 0xFFFFFFFFu) {
    rc = pthread_mutex_lock(mutex);
  } else if (ms == 0) {
    rc = pthread_mutex_trylock(mutex);
    if (rc == EBUSY) rc = ETIMEDOUT;
  } else {
#if defined(HALVO_SANITIZE_THREAD)
    // The thread sanitizer sees timed acquisitions, and abandoned ones, only
    // through trylock: under it a bounded wait polls.
    struct timespec pause{0, 1000000L};
    for (DWORD waited = 0;; ++waited) {
      rc = pthread_mutex_trylock(mutex);
      if (rc != EBUSY) break;
      if (waited >= ms) {
        rc = ETIMEDOUT;
        break;
      }
      nanosleep(&pause, nullptr);
    }
#else
    struct timespec deadline = MonotonicDeadline(ms);
    do {
      rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
#endif
  }
  switch (rc) {
    case 0:
      return LockResult::Acquired;
    case EOWNERDEAD:
      // The holder died: what it guarded is handed over as it was left.
      pthread_mutex_consistent(mutex);
      return LockResult::Abandoned;
    case ETIMEDOUT:
      return LockResult::TimedOut;
    default:
      return LockResult::Failed;
  }
}

NamedMutex::~NamedMutex() {
  if (private_) pthread_mutex_destroy(private_.get());
}

bool NamedMutex::Open(const std::string& name) {
  if (mutex_) return true;
  if (name.empty()) {
    auto mutex = std::make_unique<pthread_mutex_t>();
    if (!InitRobustMutex(mutex.get(), false)) return false;
    private_ = std::move(mutex);
    mutex_ = private_.get();
    return true;
  }
  if (!segment_.Open(name, sizeof(Shared), sizeof(Shared))) return false;
  auto* shared = static_cast<Shared*>(segment_.Data());
  if (segment_.Created()) {
    if (!InitRobustMutex(&shared->mutex, true)) {
      segment_.Close();
      errno = ENOTRECOVERABLE;
      return false;
    }
    shared->magic = Shared::kMagic;
    segment_.Publish();
  } else if (shared->magic != Shared::kMagic) {
    segment_.Close();
    errno = EPROTO;
    return false;
  }
  mutex_ = &shared->mutex;
  return true;
}

LockResult NamedMutex::Lock(DWORD ms) {
  if (!mutex_ || (!private_ && !segment_.Intact())) return LockResult::Failed;
  LockResult result = LockRobustMutex(mutex_, ms);
  if (result == LockResult::Acquired || result == LockResult::Abandoned) {
    // Only the holder writes these; a dead holder's count is meaningless.
    std::thread::id me = std::this_thread::get_id();
    bool again = result == LockResult::Acquired && owner_.load(std::memory_order_relaxed) == me;
    depth_ = again ? depth_ + 1 : 1;
    owner_.store(me, std::memory_order_relaxed);
  }
  return result;
}

bool NamedMutex::Unlock() {
  // A thread that does not hold it is refused here, before the mutex is touched.
  if (!mutex_ || owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
  // A shrunk segment no longer holds the mutex: touching it would kill us.
  if (!private_ && !segment_.Intact()) return false;
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  return pthread_mutex_unlock(mutex_) == 0;
}

uint64_t* NamedMutex::SharedWords() {
  if (private_ || !mutex_ || !segment_.Intact()) return nullptr;
  return static_cast<Shared*>(segment_.Data())->words;
}

}  // namespace halvo::shm
