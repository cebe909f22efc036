#pragma once
// The certificate client's TLS link to the certificate server: a
// non-blocking IPv4 socket whose connect, handshake and reads are bounded by
// deadlines on the process clock.
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

class TcpClientSock {
 public:
  enum LinkState { Closed = 0, TcpConnected = 3, TlsEstablished = 4, ShutDown = 5, TlsClosing = 6 };
  static constexpr uint32_t kDefaultConnectTimeoutMs = 10000;
  static constexpr uint32_t kReadWaitMs = 30000;

  // Creates the socket; throws the socket error number when it cannot.
  explicit TcpClientSock(SSL_CTX* context);
  ~TcpClientSock();
  TcpClientSock(const TcpClientSock&) = delete;
  TcpClientSock& operator=(const TcpClientSock&) = delete;

  // Connects to the IPv4 address (network order) and port, then shakes
  // hands: 1 when the TLS link is up, -1 when the TCP connect failed or timed
  // out, -2 when the handshake or the peer check failed (socket closed).
  int conn(uint32_t address, uint16_t port);
  // Writes the whole buffer: 0, or -1.
  int sendSSL(const void* data, size_t length);
  // Reads one whole message (8-byte header and its element area) into
  // buffer: its size; 0 when nothing began to arrive within waitMs (the
  // link stays open); -1 on failure, a close, a message that does not fit,
  // or a message that stops arriving part-way.
  int recvSSL(uint8_t* buffer, size_t capacity, uint32_t waitMs = kReadWaitMs);

  // Orderly close: the TLS close notification, then a TCP shutdown.
  int disconn();
  int handleSSLDisconn();
  void closeSSLConnection();
  int shut();
  int close();

  int socket() const { return fd_; }
  int state() const { return state_; }
  SSL* connection() const { return ssl_; }
  // The socket's pending error (SO_ERROR) and getsockopt's result.
  int pendingError(int* value) const;
  void setConnectTimeoutMs(uint32_t ms) { connectTimeoutMs_ = ms; }

 private:
  int readSSLMessage(uint8_t* buffer, size_t capacity, uint32_t waitMs);
  // Reads exactly count bytes, waiting at most kReadWaitMs for each part: true when they came.
  bool readExactly(uint8_t* into, size_t count);

  int fd_ = -1;
  sockaddr_in peer_{};
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  int state_ = Closed;
  bool shuttingDown_ = false;
  uint32_t connectTimeoutMs_ = kDefaultConnectTimeoutMs;
};
