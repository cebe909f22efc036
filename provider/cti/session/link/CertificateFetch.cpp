// Enrolment of the provider's TLS client certificate with the certificate server.
#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include "platform/memory/SecureWipe.h"
#include "provider/certs/client/TolvClient.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/trace/OVQScope.h"

DWORD CJYRHelperBase::FetchCertificate(const TOLVParams& params, DWORD tftpAddress, DWORD tftpPort,
                                       DWORD retryIntervalSeconds, DWORD retryCount,
                                       CertificateFetchCallback callback, const char* passPhrase) {
  OVQScope scope("CJYRHelperBase::FetchCertificate()", halvo::trace::kCategoryGeneral);
  m_TolvClient.reset();
  // Without a server address the client would connect to 0.0.0.0, which is
  // this host: nothing is attempted.
  if (params.address == 0 || params.port == 0) {
    scope.Error("Invalid TOLV server 0x%08X port %u: certificate fetch skipped", unsigned(ntohl(params.address)),
                unsigned(params.port));
    return kResultCertFetchError;
  }
  if (tftpPort > 0xFFFF) {
    scope.Error("Invalid tftp port %u", unsigned(tftpPort));
    return kResultCertFetchError;
  }
  halvo::SecureWipe(m_KeyPassPhrase, sizeof m_KeyPassPhrase);
  const char* phrase = passPhrase && *passPhrase ? passPhrase : m_Settings.keyPassPhraseDefault.c_str();
  // The client keeps no more than this of it: the phrase that reads the key
  // must be the one that wrote it.
  std::strncpy(m_KeyPassPhrase, phrase, TOLVclient::kPassPhraseSize - 1);
  try {
    m_TolvClient = std::make_unique<TOLVclient>(params, tftpAddress, retryIntervalSeconds, retryCount,
                                                uint16_t(tftpPort != 0 ? tftpPort : 69), m_KeyPassPhrase);
  } catch (...) {
    scope.Error("TOLVclient creation failed ****************");
    return kResultCertFetchError;
  }
  int result;
  if (callback) {
    m_TolvClient->RegisterCallBack(std::move(callback));
    result = m_TolvClient->initProc(true);
  } else {
    result = m_TolvClient->initProc(false);
    // The run is over: its copies of the authentication string and the pass
    // phrase go now rather than with the provider.
    m_TolvClient.reset();
  }
  switch (result) {
    case TOLV_OKAY:
      scope.Trace(halvo::trace::kLevelDetailed, "Successful Cert Download");
      return 0;
    case TOLV_SOCKET_ERROR_2:
    case TOLV_SOCKET_ERROR:
    case TOLV_SOCKET_ERROR_4:
    case TOLV_SSL_ERROR:
    case TOLV_SOCKET_TIMEOUT:
      return kResultCertFetchFailed;
    default:
      return kResultCertFetchError;
  }
}
