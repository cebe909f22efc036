#include "provider/cti/session/link/CtiLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/LastError.h"
#include "platform/sync/SigpipeBlock.h"
#include "platform/timers/Clock.h"
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/MessageTracer.h"
#include "provider/trace/OVQInstances.h"
#include "provider/trace/OVQScope.h"

namespace {

constexpr int kPollStepMs = 2000;
constexpr size_t kReadAheadBytes = 65536;

// The link's time is the process clock's, so that its time-outs (connect,
// handshake, stall, the read steps of the silence countdown) can be tested
// on the test clock.
uint64_t NowMs() { return halvo::timers::NowMs(); }

int PollFor(pollfd* fd, int timeoutMs) { return halvo::timers::Poll(fd, 1, timeoutMs); }

void SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

using halvo::sync::ScopedSigpipeBlock;

// Messages whose raw bytes carry secrets: the provider open (password) and
// the SRTP key events. Their raw dump gives the length only.
bool HoldsSecret(DWORD pdu) { return pdu == 3 || pdu == 221 || pdu == 222; }

void RawDump(OVQScope& scope, const BYTE* message, size_t length, const char* label) {
  if (!CQuenfelTSPLink::IsMessageTracingOn(scope)) return;
  DWORD pdu = length >= 20 ? jyrLoad32(message + 16) : 0;
  if (HoldsSecret(pdu)) {
    scope.Trace(halvo::trace::kLevelSpecial, "%s : message %u, %u bytes <hidden>", label, pdu, unsigned(length));
    return;
  }
  dumpData(message, length, label);
}

}  // namespace

CQuenfelTSPLink::CQuenfelTSPLink(const ICtiLinkOwner* owner, bool tlsOn)
    : m_Owner(owner), m_TlsOn(tlsOn) {
  OVQScope scope("CQuenfelTSPLink::CQuenfelTCPLink()", halvo::trace::kCategoryGeneral);
  InitializeCriticalSection(&m_SendLock);
  InitializeCriticalSection(&m_CloseLock);
  InitializeCriticalSection(&m_SslLock);
  m_ReadAhead.reset(new BYTE[kReadAheadBytes]);
  m_ReadAheadSize = kReadAheadBytes;
}

CQuenfelTSPLink::~CQuenfelTSPLink() {
  OVQScope scope("CQuenfelTSPLink::~CQuenfelTSPLink()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "hSocket=%d. Link status - %d", m_Socket.load(), m_LinkStatus.load());
  if (m_Socket >= 0 || m_SocketIPv6 >= 0) CloseLink(CtiLinkShutdown_RDWR);
  ReleaseSockets();
  DeleteCriticalSection(&m_SslLock);
  DeleteCriticalSection(&m_CloseLock);
  DeleteCriticalSection(&m_SendLock);
}

bool CQuenfelTSPLink::ShuttingDown() const { return !m_Owner || m_Owner->IsShuttingDown(); }

bool CQuenfelTSPLink::createSocket() {
  OVQScope scope("CQuenfelTSPLink::createSocket()", halvo::trace::kCategoryGeneral);
  return CreateStreamSocket(scope, AF_INET, m_Socket);
}

bool CQuenfelTSPLink::createSocketIPv6() {
  OVQScope scope("CQuenfelTSPLink::createSocketIPv6()", halvo::trace::kCategoryGeneral);
  return CreateStreamSocket(scope, AF_INET6, m_SocketIPv6);
}

// A TCP socket of the family, stored in slot, that sends every message at
// once (no Nagle delay: requests are small and wait for their answers).
bool CQuenfelTSPLink::CreateStreamSocket(OVQScope& scope, int family, std::atomic<int>& slot) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    scope.Error("Error creating socket.");
    return false;
  }
  (family == AF_INET6 ? m_SocketIPv6Tos : m_SocketTos) = -1;
  slot = fd;
  int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    scope.Error("Error setting TCP No Delay");
    return false;
  }
  return true;
}

// A connect with a time-out: non-blocking connect, then a wait for the
// outcome. The socket stays non-blocking until a plain link's reader makes
// it block in its waits (BlocksInReceive, with a receive time-out); every
// other read and write says per call that it must not wait, so a stop or a
// close is always noticed, and a close wakes a blocked read.
int CQuenfelTSPLink::ConnectSocket(int fd, const void* address, unsigned length) {
  SetNonBlocking(fd, true);
  int r = ::connect(fd, static_cast<const sockaddr*>(address), socklen_t(length));
  if (r == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  uint64_t deadline = NowMs() + m_ConnectTimeoutMs;
  while (true) {
    uint64_t now = NowMs();
    if (now >= deadline) return ETIMEDOUT;
    if (Stopping()) return ECANCELED;
    pollfd pfd{fd, POLLOUT, 0};
    int step = int(std::min<uint64_t>(deadline - now, 200));
    int p = PollFor(&pfd, step);
    if (p < 0 && errno != EINTR) return errno;
    if (p > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      return err;
    }
  }
}

int CQuenfelTSPLink::Connect(const ParlowAddressInfo& server) { return ConnectV4(server, true); }

int CQuenfelTSPLink::ConnectIPv6(const ParlowAddressInfo& server) { return ConnectV6(server, true); }

int CQuenfelTSPLink::ConnectV4(const ParlowAddressInfo& server, bool markConnected) {
  OVQScope scope("CQuenfelTSPLink::Connect()", halvo::trace::kCategoryGeneral);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = server.ipv4Address;
  a.sin_port = htons(uint16_t(server.ipv4Port));
  int result = ConnectOutcome(scope, ConnectSocket(m_Socket, &a, sizeof a), "Connected to Parlow", markConnected);
  scope.Trace(halvo::trace::kLevelDetailed, "hSocket=%d. Link status - %d", m_Socket.load(), m_LinkStatus.load());
  return result;
}

int CQuenfelTSPLink::ConnectV6(const ParlowAddressInfo& server, bool markConnected) {
  OVQScope scope("CQuenfelTSPLink::ConnectIPv6()", halvo::trace::kCategoryGeneral);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  std::memcpy(&a.sin6_addr, server.ipv6Address, 16);
  a.sin6_port = htons(uint16_t(server.ipv6Port));
  int result = ConnectOutcome(scope, ConnectSocket(m_SocketIPv6, &a, sizeof a), "Connected to Parlow using IPv6",
                              markConnected);
  scope.Trace(halvo::trace::kLevelDetailed, "hSocketIPv6=%d. Link status - %d", m_SocketIPv6.load(), m_LinkStatus.load());
  return result;
}

// 0 when the connect succeeded (err 0), else -1 with the error as the last
// error. A plain connection is up from here; a secure one once its
// handshake has ended.
int CQuenfelTSPLink::ConnectOutcome(OVQScope& scope, int err, const char* connectedText, bool markConnected) {
  if (err != 0) {
    SetLastError(WinErrorFromErrno(err));
    scope.Trace(halvo::trace::kLevelDetailed, "Failed to connect to Parlow: error=%d", int(WinErrorFromErrno(err)));
    return -1;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "%s", connectedText);
  if (markConnected) MarkConnected();
  return 0;
}

void CQuenfelTSPLink::MarkConnected() {
  // Under the close lock: a failed sender deciding what to close sees the
  // connection either before it is up or with its new number.
  EnterCriticalSection(&m_CloseLock);
  m_Connection = (((m_Connection.load() >> 1) + 1) << 1) | 1;
  m_LinkStatus = kLinkConnected;
  LeaveCriticalSection(&m_CloseLock);
}

int CQuenfelTSPLink::ConnectSecure(const ParlowAddressInfo& server, SSL_CTX* context) {
  OVQScope scope("CQuenfelTSPLink::ConnectSecure()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "ipaddress = 0x%08X, port = %d", ntohl(server.ipv4Address), int(server.ipv4Port & 0xFFFF));
  m_TlsSetupFailed = false;
  if (ConnectV4(server, false) != 0) return -1;
  return HandshakeOnConnected(context);
}

int CQuenfelTSPLink::HandshakeOnConnected(SSL_CTX* context) {
  m_TlsContext = context;
  int r = doSSLHandshake();
  m_TlsSetupFailed = r != 0;
  if (r == 0) MarkConnected();
  return r;
}

int CQuenfelTSPLink::ConnectSecureIPv6(const ParlowAddressInfo& server, SSL_CTX* context) {
  OVQScope scope("CQuenfelTSPLink::ConnectSecureIPv6()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "IPv6: port [%d]", int(server.ipv6Port & 0xFFFF));
  dumpData(server.ipv6Address, 16, "IPv6 Address ");
  m_TlsSetupFailed = false;
  if (ConnectV6(server, false) != 0) return -1;
  return HandshakeOnConnected(context);
}

// The client handshake, on the non-blocking socket with the connect time-out.
// Any failure, a socket error with an empty error queue included, is -1.
// The session stays this thread's own until the handshake has ended: only
// then is it published for senders and the reader.
int CQuenfelTSPLink::doSSLHandshake() {
  OVQScope scope("CQuenfelTSPLink::doSSLHandshake()", halvo::trace::kCategoryGeneral);
  if (!m_TlsContext) {
    scope.Trace(halvo::trace::kLevelDetailed, "SSL Context NULL ");
    return -1;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "SSL Context created %i", 1);
  SSL* ssl = SSL_new(m_TlsContext);
  if (!ssl) {
    scope.Trace(halvo::trace::kLevelDetailed, "SSL_new  error #%i.", int(ERR_get_error()));
    return -1;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "SSL_new done %i.", 1);
  std::unique_ptr<SSL, decltype(&SSL_free)> owned(ssl, SSL_free);
  int fd = ActiveSocket();
  SSL_set_fd(ssl, fd);
  SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
  uint64_t deadline = NowMs() + m_ConnectTimeoutMs;
  int ret = 0;
  ScopedSigpipeBlock noSigpipe;
  while (true) {
    ERR_clear_error();
    ret = SSL_connect(ssl);
    if (ret == 1) break;
    int status = SSL_get_error(ssl, ret);
    if ((status == SSL_ERROR_WANT_READ || status == SSL_ERROR_WANT_WRITE) && NowMs() < deadline &&
        !Stopping()) {
      pollfd pfd{fd, short(status == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      PollFor(&pfd, 200);
      continue;
    }
    char text[1024] = {};
    unsigned long e = ERR_get_error();
    if (e) ERR_error_string_n(e, text, sizeof text);
    scope.Trace(halvo::trace::kLevelDetailed, "SSL_connect returned %ld", long(ret));
    scope.Trace(halvo::trace::kLevelDetailed, "SSL_connect  error status = %d, #%s.", status, text);
    scope.Error("SSL_connect  error #%s.", e ? text : "handshake did not complete");
    return -1;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Handshake: Finished\n");
  scope.Trace(halvo::trace::kLevelDetailed, "SSL_connect return code = %d", ret);
  scope.Trace(halvo::trace::kLevelDetailed, "SSL connection using %s\n", SSL_get_cipher_name(ssl));
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (!cert) {
    // Peer verification is mandatory in the context; a session without a
    // server certificate is not a secure connection.
    scope.Error("SSL_get_peer_certificate  error #%i.", 0);
    return -1;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Server certificate:\n");
  char* subject = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
  char* issuer = X509_NAME_oneline(X509_get_issuer_name(cert), nullptr, 0);
  int result = 0;
  if (!subject) {
    scope.Trace(halvo::trace::kLevelDetailed, "X509_get_subject_name  error #%i.", 0);
    result = -1;
  } else if (!issuer) {
    scope.Trace(halvo::trace::kLevelDetailed, "X509_get_issuer_name  error #%i.", 0);
    result = -1;
  } else {
    scope.Trace(halvo::trace::kLevelDetailed, "\t subject: %s\n", subject);
    scope.Trace(halvo::trace::kLevelDetailed, "\t issuer: %s\n", issuer);
  }
  OPENSSL_free(subject);
  OPENSSL_free(issuer);
  X509_free(cert);
  if (result != 0) return result;
  EnterCriticalSection(&m_SslLock);
  m_Ssl = owned.release();
  LeaveCriticalSection(&m_SslLock);
  return 0;
}

std::string CQuenfelTSPLink::TlsVersion() {
  EnterCriticalSection(&m_SslLock);
  SSL* ssl = m_Ssl.load();
  std::string v = ssl ? SSL_get_version(ssl) : "";
  LeaveCriticalSection(&m_SslLock);
  return v;
}

int CQuenfelTSPLink::SslPending() {
  EnterCriticalSection(&m_SslLock);
  SSL* ssl = m_Ssl.load();
  int n = ssl ? SSL_pending(ssl) : 0;
  LeaveCriticalSection(&m_SslLock);
  return n;
}

int CQuenfelTSPLink::ActiveSocket() const { return m_UseIPv6 ? m_SocketIPv6.load() : m_Socket.load(); }

// A TLS link without its session (before the handshake has ended, or after
// the release) reads and writes nothing: never in the clear.
SSL* CQuenfelTSPLink::LockSession() {
  EnterCriticalSection(&m_SslLock);
  SSL* ssl = m_Ssl.load();
  if (ssl) return ssl;
  LeaveCriticalSection(&m_SslLock);
  errno = ENOTCONN;
  SetLastError(WinErrorFromErrno(errno));
  return nullptr;
}

int CQuenfelTSPLink::Receive(void* buffer, size_t count) {
  if (m_TlsOn) {
    // One session is read by the receive thread and written by senders:
    // OpenSSL wants its calls on one session serialised.
    ScopedSigpipeBlock noSigpipe;
    SSL* ssl = LockSession();
    if (!ssl) return -1;
    int r = SSL_read(ssl, buffer, int(count));
    int status = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    LeaveCriticalSection(&m_SslLock);
    if (r > 0) return r;
    if (status == SSL_ERROR_WANT_READ || status == SSL_ERROR_WANT_WRITE) {
      errno = EAGAIN;
      return -1;
    }
    errno = r == 0 || status == SSL_ERROR_ZERO_RETURN ? 0 : EIO;
    return r == 0 ? 0 : -1;
  }
  // Never blocks here, whether or not the socket blocks in its own waits.
  ssize_t r = ::recv(ActiveSocket(), buffer, count, MSG_DONTWAIT);
  if (r < 0) SetLastError(WinErrorFromErrno(errno));
  return int(r);
}

int CQuenfelTSPLink::Send(const void* data, size_t count) {
  if (m_TlsOn) {
    ScopedSigpipeBlock noSigpipe;
    SSL* ssl = LockSession();
    if (!ssl) return -1;
    int r = SSL_write(ssl, data, int(count));
    int status = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    LeaveCriticalSection(&m_SslLock);
    if (r > 0) return r;
    errno = status == SSL_ERROR_WANT_WRITE || status == SSL_ERROR_WANT_READ ? EAGAIN : EIO;
    return -1;
  }
  ssize_t r = ::send(ActiveSocket(), data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (r < 0) SetLastError(WinErrorFromErrno(errno));
  return int(r);
}

void CQuenfelTSPLink::SetDSCPForSocket(int tos) {
  OVQScope scope("CQuenfelTSPLink::SetDSCPForSocket()", halvo::trace::kCategoryGeneral);
  m_TosValue = tos;
  // The value is read back only for the trace line: with tracing off that
  // would be a system call per connection for nothing.
  const bool traced = scope.Wants(halvo::trace::kLevelDetailed);
  auto mark = [&](int fd, int level, int option, int& marked, const char* family) {
    if (fd < 0) return;
    if (marked == tos) {
      scope.Trace(halvo::trace::kLevelDetailed, "TOS for %s already 0x%08X", family, unsigned(tos));
      return;
    }
    int value = tos;
    if (::setsockopt(fd, level, option, &value, sizeof value) != 0) {
      marked = -1;
      scope.Trace(halvo::trace::kLevelDetailed, "setsockopt(IP_TOS) failed for %s", family);
      return;
    }
    marked = tos;
    if (!traced) return;
    int back = 0;
    socklen_t len = sizeof back;
    if (::getsockopt(fd, level, option, &back, &len) != 0) {
      scope.Trace(halvo::trace::kLevelDetailed, "getsockopt(IP_TOS) failed for %s", family);
    } else {
      scope.Trace(halvo::trace::kLevelDetailed, "Successfully set TOS for %s to 0x%08X", family, unsigned(back));
    }
  };
  mark(m_Socket, IPPROTO_IP, IP_TOS, m_SocketTos, "IPv4");
  // IP_TOS does not mark IPv6 packets; the traffic class does.
  mark(m_SocketIPv6, IPPROTO_IPV6, IPV6_TCLASS, m_SocketIPv6Tos, "IPv6");
}

int CQuenfelTSPLink::QuerySocketTos() const {
  int value = -1;
  socklen_t len = sizeof value;
  if (m_UseIPv6) {
    int fd = m_SocketIPv6;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, &len) != 0) return -1;
  } else {
    int fd = m_Socket;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &len) != 0) return -1;
  }
  return value;
}

bool CQuenfelTSPLink::IsMessageTracingOn(OVQScope& scope) {
  OVQ* trace = scope.GetTraceObject();
  return trace && trace->IsEnabled() && (trace->GetMask() & 0x200) != 0;
}

DWORD CQuenfelTSPLink::GetMessageNumber(const BYTE* message) { return jyrLoad32(message + JYR_OFF_PDU); }

DWORD CQuenfelTSPLink::SendMessage(const BYTE* message, size_t length, uint64_t connection) {
  OVQScope scope("CQuenfelTSPLink::SendMessage()", halvo::trace::kCategoryGeneral);
  JYR_Header h = length >= JYR_HEADER_SIZE ? jyrReadHeader(message) : JYR_Header{};
  uint64_t expected = uint64_t(JYR_HEADER_SIZE) + h.dwFixedSize + h.dwVariableSize;
  if (length < JYR_HEADER_SIZE || expected != length) {
    scope.Error("length mismatch: the length in the header=%d, number of bytes being transmitted=%d", int(expected),
                int(length));
    return kResultLengthMismatch;
  }
  if (IsMessageTracingOn(scope)) {
    RawDump(scope, message, length, "Sent");
    // Field by field; the dumpers print the password and keys as "<hidden>".
    jyrTraceOut(nullptr, message, length);
  }
  {
    // While another sender is in its send, the message is handed to it
    // instead of waiting for the lock: that sender may have been put off
    // its processor inside the system call by the very peer it woke, and
    // the waiter would sleep until it came back, then need waking itself.
    // The holder sends what it was handed, in order, before it lets go.
    // Only a message for the connection that is up is handed over: its
    // request was entered in the request map before its send, so it is there
    // when that connection's loss fails what is pending. One for a link
    // already lost would miss that and wait for its time-out instead.
    std::unique_lock<std::mutex> guard(m_HandOverLock);
    if (m_Sending) {
      const uint64_t state = m_Connection.load();
      if (!GoesOn(state, connection)) {
        guard.unlock();
        TraceNotSent(scope, h.dwPDUNumber, state);
        if (!(state & 1)) CloseAfterFailedSend(state >> 1);
        return kResultSendFailed;
      }
      m_HandedOver.push_back({std::vector<BYTE>(message, message + length), connection});
      scope.Trace(halvo::trace::kLevelDetailed, "message number 0x%08x handed to the sender in progress",
                  h.dwPDUNumber);
      return 0;
    }
    m_Sending = true;
  }
  EnterCriticalSection(&m_SendLock);
  // The connection cannot be replaced while the send lock is held: the
  // owner releases the old sockets (which takes the lock) before it makes new
  // ones. It can only be lost.
  const uint64_t state = m_Connection.load();
  DWORD result = kResultSendFailed;
  bool broken = !(state & 1);
  if (GoesOn(state, connection)) {
    result = SendWhole(scope, message, length);
    broken = result != 0;
  } else {
    TraceNotSent(scope, h.dwPDUNumber, state);
  }
  std::vector<HandedOver> handed;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_HandOverLock);
      if (m_HandedOver.empty()) {
        m_Sending = false;
        break;
      }
      handed.swap(m_HandedOver);
    }
    // A message handed over after a send failed, or meant for a connection
    // that has gone, goes nowhere: its request ends with the link's loss.
    for (const HandedOver& m : handed) {
      if (broken || !GoesOn(state, m.connection)) continue;
      if (SendWhole(scope, m.bytes.data(), m.bytes.size()) != 0) broken = true;
    }
    handed.clear();
  }
  if (broken) CloseAfterFailedSend(state >> 1);
  LeaveCriticalSection(&m_SendLock);
  if (result != 0) return result;
  DWORD seq = length >= 36 ? jyrLoad32(message + 32) : 0;
  scope.Trace(halvo::trace::kLevelDetailed, "sent message number 0x%08x, sequence number 0x%08x, %d bytes", h.dwPDUNumber, seq,
              int(length));
  return result;
}

bool CQuenfelTSPLink::GoesOn(uint64_t state, uint64_t connection) {
  return (state & 1) != 0 && (connection == kAnyConnection || connection == state >> 1);
}

void CQuenfelTSPLink::TraceNotSent(OVQScope& scope, DWORD pdu, uint64_t state) {
  scope.Trace(halvo::trace::kLevelDetailed, "message number 0x%08x not sent: %s", pdu,
              (state & 1) != 0 ? "its connection has gone" : "the link is not connected");
}

DWORD CQuenfelTSPLink::SendWhole(OVQScope& scope, const BYTE* message, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    int n = Send(message + sent, length - sent);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && IsConnected() &&
        m_LinkStatus == kLinkConnected) {
      // The peer reads slowly: wait until the socket takes more.
      pollfd pfd{ActiveSocket(), POLLOUT, 0};
      PollFor(&pfd, 200);
      continue;
    }
    scope.Error("send() failed with error %d.", int(GetLastError()));
    return kResultSendFailed;
  }
  return 0;
}

int CQuenfelTSPLink::waitForMessage(int socket, int timeoutSeconds) {
  if (ShuttingDown()) return -1;
  if (socket < 0) return -1;
  if (m_ReadEnd > m_ReadPos) return 1;
  if (m_TlsOn && m_Ssl.load() && SslPending() > 0) return 1;
  // Under load (the last read filled the whole read-ahead) the next message
  // is usually there already: a read that finds it costs one call, where a
  // poll first would cost two. A link that answers one request at a time
  // would pay for a read that finds nothing, so it polls first.
  if (m_LastFillFull) {
    int filled = FillReadAhead();
    if (filled != 0) return filled;
    m_LastFillFull = false;
  }
  const int stepMs = timeoutSeconds * 1000;
  if (BlocksInReceive(socket, stepMs, true)) {
    const bool shorterStep = m_ReceiveTimeoutMs < stepMs;
    const int filled = FillReadAheadBlocking();
    if (filled != 0 || ShuttingDown() || !shorterStep) return ShuttingDown() ? -1 : filled;
    // The socket kept a reader's shorter step (a sender reading during its
    // lease): only a wait that it ends empty sets the full step again, so
    // that a lease costs one change of the time-out, not two, and the
    // silence countdown still counts whole steps.
    if (BlocksInReceive(socket, stepMs)) {
      const int refilled = FillReadAheadBlocking();
      return ShuttingDown() ? -1 : refilled;
    }
  }
  const uint64_t deadline = NowMs() + uint64_t(timeoutSeconds) * 1000;
  for (;;) {
    const uint64_t now = NowMs();
    pollfd pfd{socket, POLLIN, 0};
    int r = PollFor(&pfd, now >= deadline ? 0 : int(deadline - now));
    if (ShuttingDown()) return -1;
    if (r == 0) return 0;
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (pfd.revents & (POLLERR | POLLNVAL)) return -1;
    if (!m_TlsOn) return r;
    // A readable TLS socket may carry records with nothing for us (a session
    // ticket): they are read here, and the step waits on for data, so that
    // a read never outlasts its step of the silence countdown.
    int filled = FillReadAhead();
    if (filled != 0) return filled;
  }
}

int CQuenfelTSPLink::FillReadAhead() {
  int n = Receive(m_ReadAhead.get(), m_ReadAheadSize);
  if (n > 0) {
    m_ReadPos = 0;
    m_ReadEnd = size_t(n);
    m_LastFillFull = size_t(n) == m_ReadAheadSize;
    return 1;
  }
  return n == 0 || !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -1 : 0;
}

bool CQuenfelTSPLink::BlocksInReceive(int socket, int timeoutMs, bool shorterWillDo) {
  // A time-out of 0 would make the socket wait without end.
  if (socket < 0 || timeoutMs <= 0 || m_TlsOn || !halvo::timers::OnRealClock()) return false;
  if (socket != m_BlockingFd) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    m_BlockingFd = socket;
    m_ReceiveTimeoutMs = -1;
  }
  const bool kept = m_ReceiveTimeoutMs == timeoutMs || (shorterWillDo && m_ReceiveTimeoutMs > 0 && m_ReceiveTimeoutMs < timeoutMs);
  if (!kept) {
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      // The socket must not wait without its limit: this wait polls.
      m_ReceiveTimeoutMs = -1;
      return false;
    }
    m_ReceiveTimeoutMs = timeoutMs;
  }
  return true;
}

int CQuenfelTSPLink::FillReadAheadBlocking() {
  ssize_t n;
  do {
    n = ::recv(m_BlockingFd, m_ReadAhead.get(), m_ReadAheadSize, 0);
  } while (n < 0 && errno == EINTR && !ShuttingDown());
  if (n > 0) {
    m_ReadPos = 0;
    m_ReadEnd = size_t(n);
    m_LastFillFull = size_t(n) == m_ReadAheadSize;
    return 1;
  }
  // The receive time-out ends the wait as EAGAIN; a shut-down socket
  // (CloseLink) reads as closed.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (n < 0) SetLastError(WinErrorFromErrno(errno));
  return -1;
}

bool CQuenfelTSPLink::ReceiveExact(BYTE* buffer, size_t count) {
  size_t got = 0;
  uint64_t stalledSince = 0;
  while (got < count) {
    // Bytes already read ahead come first.
    size_t buffered = m_ReadEnd - m_ReadPos;
    if (buffered > 0) {
      size_t n = std::min(buffered, count - got);
      std::memcpy(buffer + got, m_ReadAhead.get() + m_ReadPos, n);
      m_ReadPos += n;
      got += n;
      continue;
    }
    // A large remainder goes straight to its place; a small one reads ahead,
    // so that a burst of messages costs one read per buffer, not two per message.
    size_t want = count - got;
    bool direct = want >= m_ReadAheadSize;
    int n = direct ? Receive(buffer + got, want) : Receive(m_ReadAhead.get(), m_ReadAheadSize);
    if (n > 0) {
      if (direct) {
        got += size_t(n);
      } else {
        m_ReadPos = 0;
        m_ReadEnd = size_t(n);
        m_LastFillFull = size_t(n) == m_ReadAheadSize;
      }
      stalledSince = 0;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      uint64_t now = NowMs();
      if (stalledSince == 0) stalledSince = now;
      if (now - stalledSince > m_StallLimitMs || m_LinkStatus != kLinkConnected) return false;
      if (!(m_TlsOn && SslPending() > 0)) {
        pollfd pfd{ActiveSocket(), POLLIN, 0};
        PollFor(&pfd, kPollStepMs);
      }
      continue;
    }
    return false;
  }
  return true;
}

int CQuenfelTSPLink::getMessage(BYTE* buffer, size_t capacity, int timeoutSeconds) {
  OVQScope scope("CQuenfelTSPLink::getMessage()", halvo::trace::kCategoryGeneral);
  if (capacity < JYR_HEADER_SIZE || capacity < JYR_RECEIVE_BUFFER_SIZE) return -1;
  int socket = m_Socket >= 0 ? m_Socket.load() : m_SocketIPv6.load();
  int w = waitForMessage(socket, timeoutSeconds);
  if (w == 0) {
    scope.Trace(halvo::trace::kLevelDetailed, "Link read time out. hSocket=%d", socket);
    return 0;
  }
  if (w < 0) {
    OVQ* root = GetOVQInstance(0);
    if (root) root->Trace(halvo::trace::kLevelDetailed, "-->CQuenfelTSPLink::waitForMessage(): Link error. Closing connection.");
    return -1;
  }
  return ReadMessage(scope, buffer);
}

int CQuenfelTSPLink::getReadyMessage(BYTE* buffer, size_t capacity) {
  OVQScope scope("CQuenfelTSPLink::getMessage()", halvo::trace::kCategoryGeneral);
  if (capacity < JYR_HEADER_SIZE || capacity < JYR_RECEIVE_BUFFER_SIZE || !IsPlain() || ShuttingDown()) return -1;
  return ReadMessage(scope, buffer);
}

int CQuenfelTSPLink::ReadMessage(OVQScope& scope, BYTE* buffer) {
  if (!ReceiveExact(buffer, JYR_HEADER_SIZE)) {
    scope.Error("Receive() failed with error %d.", int(GetLastError()));
    return -1;
  }
  JYR_Header h = jyrReadHeader(buffer);
  uint64_t body = 0;
  if (!jyrIsValidHeader(h, &body)) {
    scope.Error("Invalid JYR message header: %s", jyrHeaderText(h).c_str());
    return -1;
  }
  OVQ* trace = scope.GetTraceObject();
  if (trace && trace->IsMaskEnabled(0x400000 | 1)) {
    scope.Trace(halvo::trace::kLevelDetailed, "JYR message header: %s", jyrHeaderText(h).c_str());
  }
  if (body <= JYR_MAX_RECEIVED_BODY) {
    if (!ReceiveExact(buffer + JYR_HEADER_SIZE, size_t(body))) {
      scope.Error("Receive() failed with error %d.", int(GetLastError()));
      return -1;
    }
    RawDump(scope, buffer, size_t(JYR_HEADER_SIZE + body), "Received");
    scope.Trace(halvo::trace::kLevelDetailed, "Read %d bytes, message number is 0x%08x", int(JYR_HEADER_SIZE + body), h.dwPDUNumber);
    return int(JYR_HEADER_SIZE + body);
  }
  // Too large for the buffer: drain the body so the stream stays in step,
  // keeping the header and the first two words of the fixed part (a
  // response's sequence number, and the provider-open completion's).
  uint64_t remaining = body;
  bool first = true;
  while (remaining > 0) {
    size_t at = first ? JYR_HEADER_SIZE : JYR_HEADER_SIZE + 8;
    size_t room = first ? JYR_MAX_RECEIVED_BODY : JYR_MAX_RECEIVED_BODY - 8;
    size_t chunk = size_t(std::min<uint64_t>(remaining, room));
    if (!ReceiveExact(buffer + at, chunk)) {
      scope.Error("Receive() failed with error %d.", int(GetLastError()));
      return -1;
    }
    remaining -= chunk;
    first = false;
  }
  // Larger than any int would be returned as a negative number; such a body
  // is reported as just over the buffer, which is all the caller tests.
  return body > 0x7FFF0000 ? int(JYR_RECEIVE_BUFFER_SIZE + 1) : int(JYR_HEADER_SIZE + body);
}

void CQuenfelTSPLink::CloseLink(int kind) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CQuenfelTSPLink::CloseLink(%d)", kind);
  if (kind != CtiLinkShutdown_RD && kind != CtiLinkShutdown_WR && kind != CtiLinkShutdown_RDWR) {
    scope.Trace(halvo::trace::kLevelDetailed, "Unknown shutdown type - %d. CtiLinkShutdown_RDWR assumed", kind);
    kind = CtiLinkShutdown_RDWR;
  }
  EnterCriticalSection(&m_CloseLock);
  CloseLocked(scope, kind, true);
  LeaveCriticalSection(&m_CloseLock);
}

void CQuenfelTSPLink::CloseAfterFailedSend(uint64_t connection) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CQuenfelTSPLink::CloseLink(%d)", int(CtiLinkShutdown_WR));
  EnterCriticalSection(&m_CloseLock);
  const uint64_t state = m_Connection.load();
  const bool up = (state & 1) != 0;
  if (up && (state >> 1) != connection) {
    scope.Trace(halvo::trace::kLevelDetailed, "connection %u has gone; connection %u is left alone",
                unsigned(connection), unsigned(state >> 1));
  } else {
    // Sockets that are there while the link is down belong to a connection
    // being set up: only the link's status takes the failure.
    CloseLocked(scope, CtiLinkShutdown_WR, up);
  }
  LeaveCriticalSection(&m_CloseLock);
}

void CQuenfelTSPLink::CloseLocked(OVQScope& scope, int kind, bool shutSockets) {
  int v4 = shutSockets ? m_Socket.exchange(-1) : -1;
  int v6 = shutSockets ? m_SocketIPv6.exchange(-1) : -1;
  if (v4 >= 0 || v6 >= 0) {
    // Shut down now (a blocked reader or writer wakes at once); the
    // descriptors are released once the reader has stopped.
    for (int fd : {v4, v6}) {
      if (fd < 0) continue;
      ::shutdown(fd, SHUT_RDWR);
      m_Retired.push_back(fd);
    }
    m_Connection &= ~uint64_t(1);
    m_LinkStatus = kind == CtiLinkShutdown_RD ? kLinkClosedForReading
                   : kind == CtiLinkShutdown_WR ? kLinkClosedForWriting
                                                : kLinkClosed;
  } else {
    int status = m_LinkStatus;
    if (kind == CtiLinkShutdown_RDWR) {
      m_LinkStatus = kLinkClosed;
    } else if (kind == CtiLinkShutdown_RD && status == kLinkClosedForWriting) {
      m_LinkStatus = kLinkClosed;
    } else if (kind == CtiLinkShutdown_WR && status == kLinkClosedForReading) {
      m_LinkStatus = kLinkClosed;
    }
  }
  scope.Trace(halvo::trace::kLevelDetailed, "hSocket=%d. Link status - %d", v4, m_LinkStatus.load());
}

void CQuenfelTSPLink::ReleaseSockets() {
  EnterCriticalSection(&m_SendLock);
  EnterCriticalSection(&m_CloseLock);
  // Under the session's lock: a caller asking for the TLS version may be on
  // another thread.
  EnterCriticalSection(&m_SslLock);
  if (SSL* ssl = m_Ssl.exchange(nullptr)) {
    OVQScope scope("CQuenfelTSPLink::ReleaseSockets()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "calling SSL_shutdown()");
    {
      ScopedSigpipeBlock noSigpipe;
      SSL_shutdown(ssl);
    }
    scope.Trace(halvo::trace::kLevelDetailed, "calling SSL_free()");
    SSL_free(ssl);
    scope.Trace(halvo::trace::kLevelDetailed, "m_pSSL = NULL");
  }
  LeaveCriticalSection(&m_SslLock);
  for (int fd : m_Retired) ::close(fd);
  m_Retired.clear();
  // Its number may come back with another socket.
  m_BlockingFd = -1;
  m_ReceiveTimeoutMs = -1;
  // Bytes read ahead belong to the connection that has gone.
  m_ReadPos = m_ReadEnd = 0;
  m_LastFillFull = false;
  LeaveCriticalSection(&m_CloseLock);
  LeaveCriticalSection(&m_SendLock);
}
