// The certificate client's answers to the certificate server's requests.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "provider/certs/client/CertFiles.h"
#include "provider/certs/client/TolvClient.h"
#include "provider/certs/protocol/TolvMessage.h"
#include "provider/certs/tls/TcpClientSock.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace {

using halvo::trace::shorthands::kDetailed;
constexpr uint8_t kReasonSuccess = 1, kReasonFailure = 2, kReasonKeyFailure = 5, kReasonRefused = 9;

// The reply to a request, or null after tracing failText.
std::unique_ptr<TOLVmessage> MakeReply(OVQScope& scope, int type, uint32_t sessionId, const char* failText) {
  try {
    return std::make_unique<TOLVmessage>(type, sessionId);
  } catch (TOLVmessage::ObjException) {
    scope.ErrorText(failText);
  } catch (const std::bad_alloc&) {
    scope.ErrorText("TOLV client: Mem failure");
  }
  return nullptr;
}

struct X509List {
  std::vector<X509*> items;
  ~X509List() {
    for (X509* x : items) X509_free(x);
  }
};

}  // namespace

int TOLVclient::sendMsg(const TOLVmessage& message) {
  if (!socket_) return -1;
  return socket_->sendSSL(message.buffer(), message.size());
}

int TOLVclient::handleAuthReq(const TOLVmessage* m) {
  OVQScope scope("TOLVclient::handleAuthReq()", 1);
  if (!m) return -1;
  bool ok = true;
  if (params_.authMode == 1 && params_.authString.length == 0) {
    scope.ErrorText("TOLV client: auth string missing");
    ok = false;
  }
  int version = m->getVersion();
  if (version < 0) {
    scope.ErrorText("TOLV client: Failed decoding 'version' IE");
    return -1;
  }
  auto reply = MakeReply(scope, AuthRes, m->sessionId(), "TOLV client: Failed creating AuthResp message");
  if (!reply) return -1;
  std::string device = std::string("CTI-") + (params_.instanceId.text ? params_.instanceId.text : "");
  if (reply->addIE(IE_Version, uint8_t(version)) < 0) {
    scope.ErrorText("TOLV client: Failed encoding 'version' IE");
    ok = false;
  } else if (reply->addIE(IE_Reason, ok ? kReasonSuccess : kReasonRefused) < 0) {
    scope.ErrorText("TOLV client: Failed encoding 'reason' IE");
    ok = false;
  } else if (reply->addIE(IE_DeviceId, device.data(), device.size()) < 0) {
    scope.ErrorText("TOLV client: Failed encoding 'Device ID' IE");
    ok = false;
  } else if (ok && params_.authString.length &&
             reply->addIE(IE_AuthString, params_.authString.text, params_.authString.length) < 0) {
    ok = false;
  }
  if (sendMsg(*reply) == 0) {
    scope.Trace(kDetailed, "TOLV client: AuthResp message send request posted");
  } else {
    scope.ErrorText("TOLV client: Failed sending AuthResp message");
  }
  return ok ? 0 : -1;
}

int TOLVclient::handleKeyGenReq(const TOLVmessage* m) {
  OVQScope scope("TOLVclient::handleKeyGenReq()", 1);
  if (!m) return -1;
  int bits = m->getKeySize();
  if (bits < 0) bits = kDefaultKeyBits;
  scope.Trace(kDetailed, "TOLV client: generating key (size: %d)", bits);
  freeKey();
  params_.keyGen = 1;
  bool ok = true;
  // A key weaker than 2048 bits protects nothing; one above 4096 bits costs
  // minutes of processor time to make: neither is made.
  if (bits < kMinKeyBits || bits > kMaxKeyBits) {
    scope.Error("TOLV client: key size %d refused (%d to %d bits)", bits, kMinKeyBits, kMaxKeyBits);
    ok = false;
  } else {
    key_ = EVP_RSA_gen(unsigned(bits));
    if (!key_) {
      scope.ErrorText("TOLV client: failed generating key");
      ok = false;
    }
  }
  std::vector<uint8_t> publicKey;
  if (ok) {
    int size = i2d_PUBKEY(key_, nullptr);
    if (size <= 0) {
      scope.Error("TOLV client: RSA pub key size = %d", size);
      ok = false;
    } else {
      publicKey.resize(size_t(size));
      unsigned char* out = publicKey.data();
      if (i2d_PUBKEY(key_, &out) != size) {
        scope.ErrorText("TOLV client: failed ASN.1 RSA pub key encoding");
        ok = false;
      }
    }
  }
  if (!ok) freeKey();
  auto reply = MakeReply(scope, KeyGenRes, m->sessionId(), "TOLV client: failed creating KeyGenResp message");
  if (!reply) return -1;
  int added = ok ? reply->addIE(IE_PublicKey, publicKey.data(), publicKey.size())
                 : reply->addIE(IE_Reason, kReasonKeyFailure);
  if (added < 0) {
    scope.ErrorText("TOLV client: failed encoding public key");
    return -1;
  }
  if (sendMsg(*reply) != 0) {
    scope.ErrorText("TOLV client: failed sending KeyGenResp message");
    return -1;
  }
  return ok ? 0 : -1;
}

int TOLVclient::handleEncryptReq(const TOLVmessage* m) {
  OVQScope scope("TOLVclient::handleEncryptReq()", 1);
  if (!m) return -1;
  const uint8_t* data = nullptr;
  uint16_t length = 0;
  if (!m->getDataBlock(&data, &length)) {
    scope.ErrorText("TOLV client: data clock missing in EncrptReq");
    return -1;
  }
  std::vector<uint8_t> signature;
  size_t produced = 0;
  if (key_) {
    signature.resize(size_t(EVP_PKEY_get_size(key_)));
    produced = signature.size();
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_, nullptr),
                                                                    EVP_PKEY_CTX_free);
    // No digest: the block itself is padded (PKCS #1 v1.5, type 1) and put
    // through the private key, as the server checks it.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &produced, data, length) != 1) {
      produced = 0;
    }
  }
  ERR_clear_error();
  const bool ok = produced > 0;
  if (!ok) scope.ErrorText("TOLV client: private key encrypt failed");
  auto reply = MakeReply(scope, EncrptRes, m->sessionId(), "TOLV client: failed creating KeyGenResp message");
  if (!reply) return -1;
  if (ok && reply->addIE(IE_DataBlock, signature.data(), produced) < 0) {
    scope.ErrorText("TOLV client: failed encoding Data Block IE");
    return -1;
  }
  if (!ok && reply->addIE(IE_Reason, kReasonFailure) < 0) {
    scope.ErrorText("TOLV client: failed encoding Reason IE");
    return -1;
  }
  if (sendMsg(*reply) != 0) scope.ErrorText("TOLV client: failed sending EncrptRes message");
  return ok ? int(produced) : -1;
}

// The last certificate of the list is the client's; those before it may
// carry the chain up to the trust list. The pair is stored only when the
// certificate belongs to the key and chains to the trust list.
int TOLVclient::handleStoreCertReq(const TOLVmessage* m) {
  OVQScope scope("TOLVclient::handleStoreCertReq()", 1);
  if (!m) return -1;
  bool ok = true;
  std::vector<TOLVmessage::CertIn> list = m->getCertList();
  X509List certs;
  if (list.empty()) {
    scope.ErrorText("TOLV client: certificates missing");
    ok = false;
  }
  for (const auto& entry : list) {
    const unsigned char* p = entry.data;
    X509* cert = d2i_X509(nullptr, &p, entry.length);
    if (!cert) {
      unsigned long e = ERR_get_error();
      scope.Error("TOLV client: invalid certificate received.Error: 0x%X '%s'. Cert size %d", unsigned(e),
                  ERR_reason_error_string(e) ? ERR_reason_error_string(e) : "", int(entry.length));
      ok = false;
      break;
    }
    certs.items.push_back(cert);
  }
  if (ok && params_.keyGen && !key_) {
    scope.ErrorText("TOLV client: failed writing private key to file");
    ok = false;
  }
  if (ok) {
    std::vector<X509*> chain(certs.items.begin(), certs.items.end() - 1);
    std::string error;
    const char* directory = params_.certDirectory.text ? params_.certDirectory.text : ".";
    if (!halvo::certs::StoreClientPair(directory, certs.items.back(), chain, params_.keyGen ? key_ : nullptr,
                                       passPhrase_, error)) {
      scope.Error("TOLV client: certificate not stored: %s", error.c_str());
      ok = false;
    }
  }
  ERR_clear_error();
  auto reply = MakeReply(scope, StoreCertRes, m->sessionId(), "TOLV client: failed creating KeyGenResp message");
  if (!reply) return -1;
  if (reply->addIE(IE_Reason, ok ? kReasonSuccess : kReasonFailure) < 0) {
    scope.ErrorText("TOLV client: failed encoding Reason IE");
    return -1;
  }
  if (sendMsg(*reply) != 0) {
    scope.ErrorText("TOLV client: failed sending EncrptRes message");
    return -1;
  }
  return ok ? 0 : -1;
}

int TOLVclient::handleFetchCertReq(const TOLVmessage* m) {
  OVQScope scope("TOLVclient::handleFetchCertReq()", 1);
  if (!m) return -1;
  scope.Trace(kDetailed, "TOLV client: processing FetchCertReq");
  const char* directory = params_.certDirectory.text ? params_.certDirectory.text : ".";
  std::vector<uint8_t> der;
  std::unique_ptr<X509, decltype(&X509_free)> cert(halvo::certs::ReadClientCertificate(directory), X509_free);
  if (!cert) {
    scope.ErrorText("TOLV client: Failed reading cert file");
  } else {
    int size = i2d_X509(cert.get(), nullptr);
    if (size <= 0 || size > 0xFFFF - 64) {
      scope.ErrorText("TOLV client: Failed formatting X.509");
    } else {
      der.resize(size_t(size));
      unsigned char* out = der.data();
      if (i2d_X509(cert.get(), &out) != size) {
        scope.ErrorText("TOLV client: Failed formatting X.509");
        der.clear();
      }
    }
  }
  ERR_clear_error();
  const bool ok = !der.empty();
  auto reply = MakeReply(scope, FetchCertRes, m->sessionId(), "TOLV client: failed creating KeyGenResp message");
  if (!reply) return -1;
  if (reply->addIE(IE_Reason, ok ? kReasonSuccess : kReasonRefused) < 0) {
    scope.ErrorText("TOLV client: Failed encoding reason IE");
    return -1;
  }
  if (ok) {
    if (reply->addIE(IE_CertType, 1) < 0) {
      scope.ErrorText("TOLV client: Failed encoding CertType IE");
      return -1;
    }
    TOLVmessage::CertOut entry{der.data(), uint16_t(der.size()), 1};
    if (reply->addCertList(&entry, 1) < 0) {
      scope.ErrorText("TOLV client: Failed encoding certificates");
      return -1;
    }
  }
  if (sendMsg(*reply) != 0) {
    scope.ErrorText("TOLV client: Failed sending response");
    return -1;
  }
  return ok ? 0 : -1;
}

int TOLVclient::handleDelCertReq(const TOLVmessage* m) {
  OVQScope scope("TOLVclient::handleDelCertReq()", 1);
  if (!m) return -1;
  scope.Trace(kDetailed, "TOLV client: processing DelCertReq");
  const char* directory = params_.certDirectory.text ? params_.certDirectory.text : ".";
  for (const std::string& path : {halvo::certs::KeyFilePath(directory), halvo::certs::CertFilePath(directory)}) {
    std::string deleted = path + ".del";
    if (std::rename(path.c_str(), deleted.c_str()) != 0) {
      scope.Error("TOLV client DelCertReq: failed rename %s to %s", path.c_str(), deleted.c_str());
    }
  }
  auto reply = MakeReply(scope, DelCertRes, m->sessionId(), "TOLV client: failed creating KeyGenResp message");
  if (!reply || reply->addIE(IE_Reason, kReasonSuccess) < 0 || sendMsg(*reply) != 0) return -1;
  return 0;
}

int TOLVclient::handleAbortProcReq(const TOLVmessage* m) {
  OVQScope scope("TOLVclient::handleAbortProcReq()", 1);
  if (!m) return -1;
  scope.Trace(kDetailed, "TOLV client: processing Abort Request");
  auto reply = MakeReply(scope, AbortProcReq, m->sessionId(), "TOLV client: failed creating AbortProcResp message");
  if (!reply) return -1;
  if (sendMsg(*reply) != 0) {
    scope.ErrorText("TOLV client: failed sending AbortProcResp message");
    return -1;
  }
  return 0;
}

int TOLVclient::handleRetryLaterMsg(const TOLVmessage* m) {
  OVQScope scope("TOLVclient::handleRetryLaterMsg()", 1);
  if (!m) return -1;
  int seconds = m->getRetryTime();
  if (seconds < 0) seconds = kDefaultRetryTimeSeconds;
  if (!callback_) {
    scope.Trace(kDetailed, "TOLV client: Do not want to retry on timer thread");
    return -1;
  }
  if (!timer_) {
    try {
      timer_ = std::make_unique<TOLVtimer>(TOLVtimer::Retry, [this](TOLVtimer::Mode mode) { onTimer(mode); });
    } catch (const std::bad_alloc&) {
      scope.ErrorText("TOLV client: Failed creating timer");
      return -1;
    }
  }
  if (!timer_->start(uint32_t(seconds) * 1000)) {
    scope.ErrorText("TOLV client: Failed creating timer");
    return -1;
  }
  return 0;
}

int TOLVclient::handleEndSessionMsg(const TOLVmessage*) {
  OVQScope scope("TOLVclient::handleEndSessionMsg()", 1);
  if (socket_) socket_->close();
  socket_.reset();
  CleanupSSLCtx();
  return 0;
}
