// The TLS client context of the CTI link.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>

#include "provider/cti/session/JyrHelperBase.h"
#include "provider/trace/OVQScope.h"

namespace {

int PassPhraseCallback(char* buffer, int size, int, void* userData) {
  const char* phrase = static_cast<const char*>(userData);
  if (!phrase || size <= 0) return 0;
  size_t n = std::strlen(phrase);
  if (n > size_t(size)) n = size_t(size);
  std::memcpy(buffer, phrase, n);
  return int(n);
}

}  // namespace

int CJYRHelperBase::getCertFile(char* buffer, size_t size) const {
  if (buffer && size) std::snprintf(buffer, size, "%s/JYRClient.cer", m_certFilePath);
  return 0;
}

int CJYRHelperBase::getKeyFile(char* buffer, size_t size) const {
  if (buffer && size) std::snprintf(buffer, size, "%s/JYRClient.pem", m_certFilePath);
  return 0;
}

// TLS 1.0 to 1.3, the highest the server offers: a cluster may speak only
// TLS 1.0 with the three suites below, which OpenSSL 3 allows only at
// security level 0. The server's certificate must verify against the trusted
// directory; a server without one is refused.
int CJYRHelperBase::createSSLctx() {
  OVQScope scope("CJYRHelperBase::createSSLctx()", halvo::trace::kCategoryGeneral);
  if (m_TlsContext) {
    SSL_CTX_free(m_TlsContext);
    m_TlsContext = nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return -1;
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, 0);
  SSL_CTX_set_security_level(ctx, 0);
  auto fail = [&](const char* text, const char* arg) {
    if (arg) {
      scope.Error(text, arg);
    } else {
      scope.Error("%s", text);
    }
    SSL_CTX_free(ctx);
    return -1;
  };
  if (SSL_CTX_load_verify_locations(ctx, nullptr, m_pathForCTLRecords) != 1) {
    return fail("Unable to use the trusted certificate directory %s", m_pathForCTLRecords);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  char certFile[1100], keyFile[1100];
  getCertFile(certFile, sizeof certFile);
  getKeyFile(keyFile, sizeof keyFile);
  scope.Trace(halvo::trace::kLevelDetailed, "certFile = %s", certFile);
  scope.Trace(halvo::trace::kLevelDetailed, "keyFile = %s", keyFile);
  FILE* f = std::fopen(keyFile, "r");
  if (!f) return fail("HalvoTSP: Failed opening key file", nullptr);
  FILE* c = std::fopen(certFile, "rb");
  if (!c) {
    std::fclose(f);
    return fail("HalvoTSP: Failed opening JYRHelper client cert file", nullptr);
  }
  std::fclose(c);
  if (SSL_CTX_use_certificate_file(ctx, certFile, SSL_FILETYPE_ASN1) != 1) {
    std::fclose(f);
    return fail("HalvoTSP: Failed setting cert file %s", certFile);
  }
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, &PassPhraseCallback, m_KeyPassPhrase);
  std::fclose(f);
  if (!key) return fail("Unable to open privateKey file %s", keyFile);
  if (SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    EVP_PKEY_free(key);
    return fail("HalvoTSP:SSL_CTX_use_RSAPrivateKey Failed setting key %s", keyFile);
  }
  EVP_PKEY_free(key);
  if (SSL_CTX_check_private_key(ctx) != 1) return fail("HalvoTSP: Failed validating private", nullptr);
  if (SSL_CTX_set_cipher_list(ctx, "AES256-SHA:AES128-SHA:DES-CBC3-SHA") != 1) {
    return fail("HalvoTSP: err cipher list", nullptr);
  }
  m_TlsContext = ctx;
  return 0;
}
