#include "provider/certs/tls/TcpClientSock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sync/SigpipeBlock.h"
#include "platform/timers/Clock.h"
#include "provider/certs/tls/SslHelper.h"
#include "provider/certs/tls/TlsTrace.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace {
using halvo::trace::shorthands::kDetailed;

// Waits for the socket to become ready for events until the deadline: true when it did.
bool WaitReady(int fd, short events, const halvo::timers::Deadline& deadline) {
  while (true) {
    pollfd pfd{fd, events, 0};
    int r = halvo::timers::Poll(&pfd, 1, deadline.Infinite() ? -1 : int(deadline.RemainingMs()));
    if (r > 0) return true;
    if (r < 0 || deadline.Passed()) return false;
  }
}
}  // namespace

TcpClientSock::TcpClientSock(SSL_CTX* context) : context_(context) {
  OVQScope scope("TcpClientSock::TcpClientSock()", 1);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    int err = errno;
    scope.ErrorText("can not create socket");
    throw err;
  }
}

TcpClientSock::~TcpClientSock() {
  if (context_ && ssl_) disconn();
  closeSSLConnection();
  if (fd_ >= 0) ::close(fd_);
}

int TcpClientSock::conn(uint32_t address, uint16_t port) {
  OVQScope scope("TcpClientSock::conn()", 1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  int err = 0;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      halvo::timers::Deadline deadline(connectTimeoutMs_);
      if (!WaitReady(fd_, POLLOUT, deadline)) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  if (err != 0) {
    scope.Error("ACE_OS::connect failed with error = %d", err);
    return -1;
  }
  peer_ = a;
  state_ = TcpConnected;
  if (globalSSLHelper.doSSLHandshake(fd_, context_, &ssl_) != 1) {
    close();
    return -2;
  }
  if (globalSSLHelper.checkSSLParams(ssl_) != 1) {
    disconn();
    close();
    return -2;
  }
  state_ = TlsEstablished;
  return 1;
}

int TcpClientSock::sendSSL(const void* data, size_t length) {
  OVQScope scope("TcpClientSock::sendSSL()", 1);
  if (!ssl_ || length > size_t(INT32_MAX)) return -1;
  halvo::sync::ScopedSigpipeBlock noSigpipe;
  halvo::timers::Deadline deadline(kReadWaitMs);
  while (true) {
    ERR_clear_error();
    int r = SSL_write(ssl_, data, int(length));
    if (r > 0) {
      scope.Trace(kDetailed, "SSL_write wrote %d bytes", r);
      return 0;
    }
    int code = SSL_get_error(ssl_, r);
    if ((code != SSL_ERROR_WANT_WRITE && code != SSL_ERROR_WANT_READ) ||
        !WaitReady(fd_, code == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline)) {
      TraceSSLErrorDetails(scope, code, r);
      return -1;
    }
  }
}

int TcpClientSock::recvSSL(uint8_t* buffer, size_t capacity, uint32_t waitMs) {
  OVQScope scope("TcpClientSock::recvSSL()", 1);
  if (!ssl_ || !buffer) return -1;
  return readSSLMessage(buffer, capacity, waitMs);
}

bool TcpClientSock::readExactly(uint8_t* into, size_t count) {
  OVQScope scope("TcpClientSock::readSSLMessage()", 1);
  size_t done = 0;
  halvo::timers::Deadline deadline(kReadWaitMs);
  while (done < count) {
    ERR_clear_error();
    int r = SSL_read(ssl_, into + done, int(count - done));
    if (r > 0) {
      done += size_t(r);
      continue;
    }
    int code = SSL_get_error(ssl_, r);
    if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) &&
        WaitReady(fd_, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
      continue;
    }
    TraceSSLErrorDetails(scope, code, r);
    scope.Trace(kDetailed, "TcpClientSock::readSSLMessage --> SSL_read() errorno=%d", code);
    return false;
  }
  return true;
}

int TcpClientSock::readSSLMessage(uint8_t* buffer, size_t capacity, uint32_t waitMs) {
  OVQScope scope("TcpClientSock::readSSLMessage()", 1);
  if (capacity < 8) return -1;
  // Until a message's first byte, records without application data (such
  // as session tickets) are taken in here and the quiet wait goes on.
  halvo::timers::Deadline quiet(waitMs);
  size_t got = 0;
  while (got == 0) {
    ERR_clear_error();
    int r = SSL_read(ssl_, buffer, 8);
    if (r > 0) {
      got = size_t(r);
      break;
    }
    int code = SSL_get_error(ssl_, r);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
      TraceSSLErrorDetails(scope, code, r);
      scope.Trace(kDetailed, "TcpClientSock::readSSLMessage --> SSL_read() errorno=%d", code);
      return -1;
    }
    if (!WaitReady(fd_, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, quiet)) {
      if (quiet.Passed()) return 0;
      scope.Trace(kDetailed, "Got an exception");
      return -1;
    }
  }
  if (got < 8 && !readExactly(buffer + got, 8 - got)) return -1;
  size_t length = (size_t(buffer[6]) << 8) | buffer[7];
  if (length > capacity - 8) {
    scope.Error("TcpClientSock::readSSLMessage --> message of %zu bytes does not fit %zu", length + 8, capacity);
    return -1;
  }
  if (length && !readExactly(buffer + 8, length)) return -1;
  return int(length + 8);
}

int TcpClientSock::disconn() {
  OVQScope scope("TcpClientSock::disconn()", 1);
  if (!ssl_) {
    if (state_ == TcpConnected) {
      state_ = ShutDown;
      return shut();
    }
    return 0;
  }
  if (state_ == TcpConnected || state_ == TlsEstablished) {
    state_ = TlsClosing;
    if (handleSSLDisconn() == 1) {
      state_ = ShutDown;
      shut();
    }
  }
  return 0;
}

int TcpClientSock::handleSSLDisconn() {
  OVQScope scope("TcpClientSock::handleSSLDisconn()", 1);
  if (!ssl_) return 0;
  if (shuttingDown_) return 0;
  shuttingDown_ = true;
  halvo::sync::ScopedSigpipeBlock noSigpipe;
  ERR_clear_error();
  int r = SSL_shutdown(ssl_);
  if (r == 0 || r == 1) {
    scope.Trace(kDetailed, "SSL_shutdown returned 1");
    shuttingDown_ = false;
    return 1;
  }
  int code = SSL_get_error(ssl_, r);
  scope.Trace(kDetailed, "SSL_get_error returned %d", code);
  return (code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_WRITE) ? 2 : 0;
}

void TcpClientSock::closeSSLConnection() {
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  state_ = Closed;
}

int TcpClientSock::shut() { return fd_ >= 0 ? ::shutdown(fd_, SHUT_RDWR) : -1; }

int TcpClientSock::close() {
  OVQScope scope("TcpClientSock::close()", 1);
  if (ssl_ && state_ == TlsEstablished) disconn();
  closeSSLConnection();
  int r = 0;
  if (fd_ >= 0) r = ::close(fd_);
  fd_ = -1;
  state_ = Closed;
  return r;
}

int TcpClientSock::pendingError(int* value) const {
  int err = 0;
  socklen_t len = sizeof err;
  int r = fd_ >= 0 ? ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) : -1;
  if (value) *value = err;
  return r;
}
