#include "provider/certs/tls/SslHelper.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>

#include "platform/sync/SigpipeBlock.h"
#include "platform/timers/Clock.h"
#include "provider/certs/tls/TlsTrace.h"
#include "provider/trace/OVQScope.h"

CSSLHelper globalSSLHelper;

namespace {
constexpr const char* kCipherList = "AES256-SHA:AES128-SHA:DES-CBC3-SHA";
}

// A cluster may speak only TLS 1.0 with the three suites below, which
// OpenSSL 3 offers only at security level 0; newer versions are offered too
// and the highest the server takes wins. The server must present a
// certificate that chains to the directory.
int CSSLHelper::createSSLctx(const char* directory, int verifyMode, SSL_CTX** context) {
  OVQScope scope("CSSLHelper::createSSLctx()", 1);
  {
    std::lock_guard<std::mutex> guard(lock_);
    m_bSSLConnectThreadStopped = true;
    connected_ = false;
  }
  if (!context) return -1;
  if (*context) {
    SSL_CTX_free(*context);
    *context = nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    scope.ErrorText("SSL_CTX NULL");
    return -1;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, 0);
  SSL_CTX_set_security_level(ctx, 0);
  if (!directory || SSL_CTX_load_verify_locations(ctx, nullptr, directory) != 1) {
    scope.Error("TOLV client: cannot use the trusted certificate directory %s", directory ? directory : "(none)");
    SSL_CTX_free(ctx);
    return -1;
  }
  SSL_CTX_set_verify(ctx, verifyMode, nullptr);
  if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
    scope.ErrorText("TOLV client: err cipher list");
    SSL_CTX_free(ctx);
    return -1;
  }
  *context = ctx;
  return 0;
}

int CSSLHelper::doSSLHandshake(int socket, SSL_CTX* context, SSL** connection) {
  OVQScope scope("CSSLHelper::doSSLHandshake()", 1);
  if (connection) *connection = nullptr;
  if (!context) {
    scope.Trace(0x400000, "SSL Context creation error \r\n");
    return 0;
  }
  SSL* ssl = SSL_new(context);
  if (!ssl) {
    scope.Error("SSL_new failed");
    return 0;
  }
  SSL_set_fd(ssl, socket);
  SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
  SSL_set_connect_state(ssl);
  {
    std::lock_guard<std::mutex> guard(lock_);
    m_bSSLConnectThreadStopped = false;
    connected_ = false;
  }
  halvo::timers::Deadline deadline(handshakeTimeoutMs_);
  halvo::sync::ScopedSigpipeBlock noSigpipe;
  int ret = 0, code = 0;
  bool timedOut = false;
  while (true) {
    ERR_clear_error();
    ret = SSL_connect(ssl);
    if (ret == 1) break;
    code = SSL_get_error(ssl, ret);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) break;
    if (deadline.Passed()) {
      timedOut = true;
      break;
    }
    pollfd pfd{socket, short(code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    halvo::timers::Poll(&pfd, 1, int(deadline.RemainingMs()));
  }
  TraceSSLErrorDetails(scope, ret == 1 ? SSL_ERROR_NONE : code, ret);
  bool ok = ret == 1;
  if (ok) {
    scope.Trace(0x400000, "SSL connection using %s\n", SSL_get_cipher_name(ssl));
  } else if (timedOut) {
    scope.ErrorText("Time-out during SSL_connect - could be stuck in ssl_connect");
  } else {
    char text[256] = "handshake did not complete";
    if (unsigned long e = ERR_peek_error()) ERR_error_string_n(e, text, sizeof text);
    scope.Error("SSL_connect  error #%s.\r\n", text);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    connected_ = ok;
    m_bSSLConnectThreadStopped = true;
  }
  if (!ok) {
    SSL_free(ssl);
    return 0;
  }
  if (connection) *connection = ssl;
  return 1;
}

int CSSLHelper::checkSSLParams(SSL* connection) {
  OVQScope scope("CSSLHelper::checkSSLParams()", 1);
  if (!connection) return 0;
  X509* cert = SSL_get1_peer_certificate(connection);
  if (!cert) {
    // The context already refuses a server without a certificate; a
    // connection without one is not taken as secure either.
    scope.ErrorText("Server Cert is NULL");
    return 0;
  }
  char* subject = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
  char* issuer = X509_NAME_oneline(X509_get_issuer_name(cert), nullptr, 0);
  if (subject) {
    scope.Trace(0x400000, "\t subject: %s", subject);
  } else {
    scope.ErrorText("cannot get subject name from peer certificate");
  }
  if (issuer) {
    scope.Trace(0x400000, "\t issuer: %s", issuer);
  } else {
    scope.ErrorText("cannot get issuer name from peer certificate");
  }
  OPENSSL_free(subject);
  OPENSSL_free(issuer);
  X509_free(cert);
  return 1;
}

bool CSSLHelper::handshakeStopped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return m_bSSLConnectThreadStopped;
}

bool CSSLHelper::connected() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connected_;
}
