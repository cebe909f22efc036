#pragma once
// The process-wide TLS helper of the certificate client: makes the client's
// TLS context and runs the client handshake on a connected socket.
//
// The handshake runs on the caller's thread over the non-blocking socket,
// bounded by a deadline on the process clock, so no handshake outlives the
// call that started it and no thread can touch a connection its caller has
// freed. The flag that says whether a handshake is in progress stays, for
// callers that check it before freeing a context.
#include <openssl/ssl.h>

#include <cstdint>
#include <mutex>

class CSSLHelper {
 public:
  static constexpr uint32_t kDefaultHandshakeTimeoutMs = 90000;
  static constexpr int kVerifyPeer = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;  // 3

  // A context for the client: TLS 1.0 to 1.3, the highest the server offers;
  // the server's chain must verify against the hashed certificates of
  // directory. A context already in *context is freed first. 0 or -1.
  int createSSLctx(const char* directory, int verifyMode, SSL_CTX** context);
  // Creates the connection on context, binds it to the connected socket and
  // shakes hands until done, failed or the handshake time-out. 1 when it
  // finished (*connection set, owned by the caller), else 0 (*connection null).
  int doSSLHandshake(int socket, SSL_CTX* context, SSL** connection);
  // Traces the peer's subject and issuer: 1, or 0 without a connection or a peer certificate.
  int checkSSLParams(SSL* connection);

  bool handshakeStopped() const;
  bool connected() const;
  std::mutex& lock() { return lock_; }

  void setHandshakeTimeoutMs(uint32_t ms) { handshakeTimeoutMs_ = ms; }
  uint32_t handshakeTimeoutMs() const { return handshakeTimeoutMs_; }

  // Kept for the interface's callers: a handshake is always over when
  // doSSLHandshake returns, so there is no thread to stop.
  bool m_bSSLConnectThreadStopped = true;

 private:
  mutable std::mutex lock_;
  bool connected_ = false;
  uint32_t handshakeTimeoutMs_ = kDefaultHandshakeTimeoutMs;
};

extern CSSLHelper globalSSLHelper;
