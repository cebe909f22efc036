#include "platform/base/PlatformThread.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>

namespace halvo {
namespace {

void* Run(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

PlatformThread::PlatformThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kThreadStackBytes);
    if (rc == 0) rc = pthread_create(&thread_, &attr, &Run, owned.get());
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "thread not started");
  owned.release();  // the thread owns it now
  joinable_ = true;
}

PlatformThread::~PlatformThread() {
  if (joinable_) std::terminate();
}

PlatformThread& PlatformThread::operator=(PlatformThread&& other) noexcept {
  if (this != &other) {
    if (joinable_) std::terminate();
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

void PlatformThread::join() {
  if (!joinable_) throw std::system_error(EINVAL, std::generic_category(), "thread not joinable");
  if (IsCurrent()) throw std::system_error(EDEADLK, std::generic_category(), "thread joins itself");
  const int rc = pthread_join(thread_, nullptr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "thread join");
  joinable_ = false;
}

void PlatformThread::detach() {
  if (!joinable_) throw std::system_error(EINVAL, std::generic_category(), "thread not joinable");
  pthread_detach(thread_);
  joinable_ = false;
}

}  // namespace halvo
