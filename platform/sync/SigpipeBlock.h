#pragma once
// OpenSSL writes to its socket with write(), which raises SIGPIPE when the
// peer has gone. The signal is blocked on this thread around such calls and a
// pending one is consumed, so the process never dies of it and no other
// thread's signal disposition changes.
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace halvo::sync {

class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_WasPending = sigismember(&pending, SIGPIPE) == 1;
    m_Blocked = pthread_sigmask(SIG_BLOCK, &pipe, &m_Old) == 0;
  }
  ~ScopedSigpipeBlock() {
    if (!m_Blocked) return;
    if (!m_WasPending) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec zero{0, 0};
      int saved = errno;
      while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
      }
      errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &m_Old, nullptr);
  }

 private:
  sigset_t m_Old;
  bool m_Blocked = false;
  bool m_WasPending = false;
};

}  // namespace halvo::sync
