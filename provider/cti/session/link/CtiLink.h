#pragma once
// The byte pipe to one Parlow server: a TCP connection over IPv4 or IPv6,
// optionally under TLS, that writes whole messages and reads exactly one
// message at a time.
//
// Sockets are closed across threads safely: CloseLink shuts a socket down,
// which wakes a reader blocked on it, and the descriptor itself is released
// only by ReleaseSockets, which the owner calls after the reader has been
// joined, so a descriptor number is never reused under a running reader.
//
// Each connection the link makes gets a number. A send goes out only while
// the link is connected (a TLS link: once its handshake has ended), so a
// sender that was late for a connection that has gone never writes on, or
// closes, the one being set up in its place; a send may also name the
// connection it is meant for and then goes out on no other.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "provider/cti/session/SessionResult.h"
#include "platform/sync/CriticalSection.h"
#include "provider/cti/session/link/ParlowAddressInfo.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
class OVQScope;

// What the link asks of its owner.
class ICtiLinkOwner {
 public:
  // True from the start of the shutdown: a read gives up.
  virtual bool IsShuttingDown() const = 0;
  // True from a stop or the shutdown: a connect or handshake in progress gives up.
  virtual bool IsStopping() const = 0;

 protected:
  ~ICtiLinkOwner() = default;
};

enum CtiLinkShutdown { CtiLinkShutdown_RD = 0, CtiLinkShutdown_WR = 1, CtiLinkShutdown_RDWR = 2 };

enum CtiLinkStatus {
  kLinkNeverConnected = 0,
  kLinkConnected = 1,
  kLinkClosed = 2,
  kLinkClosedForReading = 3,
  kLinkClosedForWriting = 4,
};


class CQuenfelTSPLink {
 public:
  CQuenfelTSPLink(const ICtiLinkOwner* owner, bool tlsOn);
  ~CQuenfelTSPLink();
  CQuenfelTSPLink(const CQuenfelTSPLink&) = delete;
  CQuenfelTSPLink& operator=(const CQuenfelTSPLink&) = delete;

  bool createSocket();
  bool createSocketIPv6();
  int Connect(const ParlowAddressInfo& server);
  int ConnectIPv6(const ParlowAddressInfo& server);
  int ConnectSecure(const ParlowAddressInfo& server, SSL_CTX* context);
  int ConnectSecureIPv6(const ParlowAddressInfo& server, SSL_CTX* context);
  int doSSLHandshake();

  int Receive(void* buffer, size_t count);
  int Send(const void* data, size_t count);
  bool IsConnected() const { return (m_Connection.load() & 1) != 0; }
  // The number of the connection made last (0 before the first), whether
  // or not it is still up.
  uint64_t ConnectionId() const { return m_Connection.load() >> 1; }
  // For SendMessage: whichever connection the link has.
  static constexpr uint64_t kAnyConnection = 0;
  // The protocol the TLS session speaks ("TLSv1.3"), empty without one.
  std::string TlsVersion();
  // True when the last secure connect reached the server but TLS failed.
  bool TlsSetupFailed() const { return m_TlsSetupFailed; }

  void SetDSCPForSocket(int tos);
  int GetTosValue() const { return m_TosValue; }
  // What the kernel holds for the socket in use: IP_TOS, or the IPv6 traffic class.
  int QuerySocketTos() const;
  // Sends one whole message on the connection the link has, or on the
  // numbered one only. A link that is not connected (or connected anew)
  // sends nothing and fails with kResultSendFailed, closing nothing.
  DWORD SendMessage(const BYTE* message, size_t length, uint64_t connection = kAnyConnection);
  int waitForMessage(int socket, int timeoutSeconds);
  int getMessage(BYTE* buffer, size_t capacity, int timeoutSeconds);
  // getMessage once the plain socket has been seen readable or bytes are
  // read ahead: no wait of its own (the caller polled ReadSocket()).
  int getReadyMessage(BYTE* buffer, size_t capacity);
  // The socket getMessage reads (-1 once closed), and whether it carries no TLS.
  int ReadSocket() const { return m_Socket >= 0 ? m_Socket.load() : m_SocketIPv6.load(); }
  bool IsPlain() const { return !m_TlsOn; }
  // Bytes of the next message are already read: getMessage will not wait
  // for the socket (receive thread only).
  bool HasReadAhead() const { return m_ReadEnd > m_ReadPos; }
  // Whoever holds the reading turn, for a wait of timeoutMs on socket: true
  // when the wait may block in the socket's own receive, with the time-out
  // the kernel keeps, so that waiting and reading are one system call
  // instead of a poll and a read. False over TLS (its reads stay
  // non-blocking), on the test clock, or when the socket cannot be set: the
  // caller polls then. With shorterWillDo a shorter time-out the socket
  // already has is kept (the caller waits again when it ends empty).
  bool BlocksInReceive(int socket, int timeoutMs, bool shorterWillDo = false);
  // The receive time-out the socket has now (-1 none set or unknown).
  int ReceiveTimeoutMs() const { return m_ReceiveTimeoutMs; }
  // After BlocksInReceive: waits for bytes and reads them ahead. 1 read, 0
  // nothing came within the time-out, -1 closed or failed.
  int FillReadAheadBlocking();
  static DWORD GetMessageNumber(const BYTE* message);
  // The message-tracing switch: the scope's trace object is enabled and its
  // mask holds the message-trace category 0x200.
  static bool IsMessageTracingOn(OVQScope& scope);
  void CloseLink(int kind);
  // Frees the socket descriptors once no thread can be reading them.
  void ReleaseSockets();

  int GetLinkStatus() const { return m_LinkStatus.load(); }
  void SetUseIPv6(int useIPv6) { m_UseIPv6 = useIPv6; }
  int GetUseIPv6() const { return m_UseIPv6; }

  // Settings: how long a connect (and a TLS handshake) may take, and how long
  // a peer may stall in the middle of a message before the read fails.
  void SetConnectTimeoutMs(DWORD ms) { m_ConnectTimeoutMs = ms; }
  void SetStallLimitMs(DWORD ms) { m_StallLimitMs = ms; }

 private:
  // Writes the message whole, waiting while the socket takes no more; the
  // send lock is held.
  DWORD SendWhole(OVQScope& scope, const BYTE* message, size_t length);
  // Whether a message for `connection` may go out while the link's
  // connection state (m_Connection) is `state`.
  static bool GoesOn(uint64_t state, uint64_t connection);
  static void TraceNotSent(OVQScope& scope, DWORD pdu, uint64_t state);
  bool CreateStreamSocket(OVQScope& scope, int family, std::atomic<int>& slot);
  int ConnectSocket(int socket, const void* address, unsigned length);
  int ConnectOutcome(OVQScope& scope, int err, const char* connectedText, bool markConnected);
  int ConnectV4(const ParlowAddressInfo& server, bool markConnected);
  int ConnectV6(const ParlowAddressInfo& server, bool markConnected);
  // A new connection is up: it gets the next number.
  void MarkConnected();
  // CloseLink for a sender whose send failed: the connection numbered
  // `connection` is shut down only while it is the link's connection; one
  // that is being set up, or is up, in its place is left alone.
  void CloseAfterFailedSend(uint64_t connection);
  void CloseLocked(OVQScope& scope, int kind, bool shutSockets);
  // The TLS handshake on a connected socket; remembers whether TLS failed.
  int HandshakeOnConnected(SSL_CTX* context);
  int ActiveSocket() const;
  // Reads exactly count bytes, waiting in short steps; false on error, close or stall.
  bool ReceiveExact(BYTE* buffer, size_t count);
  // Reads what the connection has into the empty read-ahead, without
  // waiting: 1 bytes read, 0 nothing there yet, -1 closed or failed.
  int FillReadAhead();
  // One message from a readable link into buffer (of at least the receive
  // buffer's size): its length, or -1.
  int ReadMessage(OVQScope& scope, BYTE* buffer);
  bool ShuttingDown() const;
  bool Stopping() const { return m_Owner && m_Owner->IsStopping(); }
  int SslPending();
  // The TLS session with m_SslLock held, or null (the lock not held, errno
  // ENOTCONN) while the link has none.
  SSL* LockSession();

  const ICtiLinkOwner* m_Owner;
  std::atomic<int> m_LinkStatus{kLinkNeverConnected};
  // The connection's number shifted left by one, and in the low bit whether
  // it is up: one load tells a sender both. Changed under m_CloseLock.
  std::atomic<uint64_t> m_Connection{0};
  int m_TosValue = 0;
  // Set by the connecting thread, read by senders and the DSCP query.
  std::atomic<int> m_UseIPv6{0};
  std::atomic<int> m_Socket{-1};
  std::atomic<int> m_SocketIPv6{-1};
  // The TOS value each socket was last marked with (-1: none yet): the
  // server's value is usually the one already set at connect.
  int m_SocketTos = -1;
  int m_SocketIPv6Tos = -1;
  // Descriptors shut down by CloseLink and waiting for ReleaseSockets.
  std::vector<int> m_Retired;
  // Bytes read from the connection but not yet taken (receive thread only).
  // Left uninitialised: a link touches only the pages its reads fill (a
  // start reads a few hundred bytes into its 64 KB).
  std::unique_ptr<BYTE[]> m_ReadAhead;
  size_t m_ReadAheadSize = 0;
  size_t m_ReadPos = 0;
  size_t m_ReadEnd = 0;
  // The last read filled the read-ahead: more is likely waiting.
  bool m_LastFillFull = false;
  // The socket made to block in its reads, and its receive time-out (reading
  // side only; -1 none): set again only when either changes.
  int m_BlockingFd = -1;
  int m_ReceiveTimeoutMs = -1;
  CRITICAL_SECTION m_SendLock;
  // Messages handed to the sender in progress (see SendMessage), each with
  // the connection it is meant for.
  struct HandedOver {
    std::vector<BYTE> bytes;
    uint64_t connection;
  };
  std::mutex m_HandOverLock;
  bool m_Sending = false;  // under m_HandOverLock
  std::vector<HandedOver> m_HandedOver;  // under m_HandOverLock
  const bool m_TlsOn;
  SSL_CTX* m_TlsContext = nullptr;
  // The TLS session, published once its handshake has ended (under
  // m_SslLock): no other thread reaches it while the handshake runs, and
  // every call on it after that is made under m_SslLock.
  std::atomic<SSL*> m_Ssl{nullptr};
  bool m_TlsSetupFailed = false;
  CRITICAL_SECTION m_CloseLock;
  CRITICAL_SECTION m_SslLock;
  DWORD m_ConnectTimeoutMs = 10000;
  DWORD m_StallLimitMs = 60000;
};
