#include "platform/shm/NamedEvent.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

namespace halvo::shm {

struct NamedEvent::Shared {
  static constexpr uint32_t kMagic = 0x74764545u;  // "EEvt"
  uint32_t magic;
  uint32_t manual;
  uint32_t signalled;
  uint32_t reserved;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

namespace {
bool InitCond(pthread_cond_t* cond, bool processShared) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
            pthread_condattr_setpshared(&attr, processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}
}  // namespace

NamedEvent::~NamedEvent() {
  if (private_) {
    pthread_cond_destroy(&private_->cond);
    pthread_mutex_destroy(&private_->mutex);
    delete private_;
  }
}

bool NamedEvent::Open(const std::string& name, bool manualReset, bool initiallySet) {
  if (shared_) return true;
  Shared* s;
  bool fresh;
  if (name.empty()) {
    s = private_ = new (std::nothrow) Shared();
    if (!s) return false;
    fresh = true;
  } else {
    if (!segment_.Open(name, sizeof(Shared), sizeof(Shared))) return false;
    s = static_cast<Shared*>(segment_.Data());
    fresh = segment_.Created();
  }
  if (fresh) {
    bool processShared = !name.empty();
    if (!InitRobustMutex(&s->mutex, processShared) || !InitCond(&s->cond, processShared)) {
      segment_.Close();
      errno = ENOTRECOVERABLE;
      return false;
    }
    s->manual = manualReset;
    s->signalled = initiallySet;
    s->magic = Shared::kMagic;
    segment_.Publish();
  } else if (s->magic != Shared::kMagic) {
    segment_.Close();
    errno = EPROTO;
    return false;
  }
  shared_ = s;
  return true;
}

bool NamedEvent::Set() {
  if (!shared_ || LockRobustMutex(&shared_->mutex, 0xFFFFFFFFu) == LockResult::Failed) return false;
  shared_->signalled = 1;
  if (shared_->manual) {
    pthread_cond_broadcast(&shared_->cond);
  } else {
    pthread_cond_signal(&shared_->cond);
  }
  pthread_mutex_unlock(&shared_->mutex);
  return true;
}

bool NamedEvent::Reset() {
  if (!shared_ || LockRobustMutex(&shared_->mutex, 0xFFFFFFFFu) == LockResult::Failed) return false;
  shared_->signalled = 0;
  pthread_mutex_unlock(&shared_->mutex);
  return true;
}

LockResult NamedEvent::Wait(DWORD ms) {
  if (!shared_ || LockRobustMutex(&shared_->mutex, 0xFFFFFFFFu) == LockResult::Failed) return LockResult::Failed;
  struct timespec deadline = MonotonicDeadline(ms);
  LockResult result = LockResult::Acquired;
  while (!shared_->signalled) {
    if (ms == 0) {
      result = LockResult::TimedOut;
      break;
    }
    int rc = ms == 0xFFFFFFFFu ? pthread_cond_wait(&shared_->cond, &shared_->mutex)
                               : pthread_cond_timedwait(&shared_->cond, &shared_->mutex, &deadline);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&shared_->mutex);
    if (rc == ETIMEDOUT) {
      if (!shared_->signalled) result = LockResult::TimedOut;
      break;
    }
  }
  if (result == LockResult::Acquired && !shared_->manual) shared_->signalled = 0;
  pthread_mutex_unlock(&shared_->mutex);
  return result;
}

}  // namespace halvo::shm
