#include "provider/certs/tls/TlsTrace.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "provider/trace/OVQScope.h"

void TraceSSLErrorDetails(OVQScope& scope, int code, int result) {
  unsigned long queued = ERR_peek_error();
  switch (code) {
    case SSL_ERROR_NONE:
      scope.Trace(0x400000, "Handshake: Finished\n");
      break;
    case SSL_ERROR_SSL:
      if (queued) {
        char text[256];
        ERR_error_string_n(queued, text, sizeof text);
        scope.Trace(0x400000, "Error %s", text);
      } else if (result == -1) {
        scope.Trace(0x400000, "ApplicationRead: Retry");
      }
      break;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_WANT_CONNECT:
      scope.Trace(0x400000, "Handshake: Retrying");
      break;
    case SSL_ERROR_ZERO_RETURN:
      scope.Trace(0x400000, "ApplicationRead: Gracefull close detected.");
      break;
    default:
      if (!queued && result == -1) scope.Trace(0x400000, "Handshake: Retrying");
      break;
  }
}
