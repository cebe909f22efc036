#include "provider/certs/trustlist/SignatureCheck.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "provider/certs/tftp/TftpClient.h"
#include "provider/certs/trustlist/SignedFileParser.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string OneLine(const X509_NAME* name) {
  char buffer[512] = "";
  X509_NAME_oneline(name, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

bool VerifySignedFile(const SignedFile& file, X509* certificate) {
  OVQScope scope("TftpClient::VerifySignature()", kCategoryGeneral);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(X509_get_pubkey(certificate));
  if (!key) {
    scope.ErrorText("Failed to get public key from X509 structure\n");
    return false;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    scope.ErrorText("Invlid public Key  in X509 structure\n");
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  const bool hashed = md && EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) == 1 &&
                      EVP_DigestUpdate(md.get(), file.signedBytes.data(), file.signedBytes.size()) == 1 &&
                      EVP_DigestUpdate(md.get(), file.payload.data(), file.PayloadLength()) == 1 &&
                      EVP_DigestFinal_ex(md.get(), digest, &digestLength) == 1;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ERR_clear_error();
  const bool verified = hashed && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) == 1 &&
                        EVP_PKEY_verify(ctx.get(), file.Signature(), file.SignatureLength(), digest,
                                        digestLength) == 1;
  if (verified) {
    scope.Trace(kLevelDetailed, "Signature verification Successfull");
    return true;
  }
  scope.Error("Signature verification failed, openssl reson=%d",
              static_cast<int>(ERR_GET_REASON(ERR_peek_last_error()) & 0xFFF));
  ERR_clear_error();
  return false;
}

const CTLRecord* FindSigner(const CTLRecordList& records, const EnvData& envelope, int mode) {
  OVQScope scope("TftpClient::FindSigner()", kCategoryGeneral);
  // The envelope keeps its signer name: the "cn" spelling is tried on a copy.
  std::string alternative = envelope.signerName;
  if (alternative.size() >= 2) alternative.replace(0, 2, "cn");
  for (const auto& record : records) {
    const bool considered = mode == 1 ? record->function == 0
                                      : mode == 2 && record->function >= 1 && record->function <= 3;
    if (!considered) continue;
    scope.Trace(kLevelDetailed, "record subject = %s, signer = %s", record->subjectName.c_str(),
                envelope.signerName.c_str());
    // An empty subject would match every signer under a comparison of its own length.
    if (record->subjectName.empty()) continue;
    if (record->subjectName == envelope.signerName || (mode == 2 && record->subjectName == alternative))
      return record.get();
  }
  scope.ErrorText("TftpClientSock::ValidateSignature subject name not found in CTL file");
  return nullptr;
}

namespace {

bool Report(OVQScope& scope, bool ok, const char* why) {
  if (ok)
    scope.Trace(kLevelDetailed, "-- envelope verification successful!");
  else
    scope.Error("-- envelope verification failed: %s", why);
  return ok;
}

}  // namespace

bool ValidateSignedBytes(const uint8_t* bytes, size_t length, X509* certificate) {
  OVQScope scope("TftpClient::ValidateSignature()", kCategoryGeneral);
  if (certificate == nullptr) {
    scope.ErrorText("Input param X509 cert is NULL");
    return false;
  }
  SignedFile file;
  if (!ParseSignedFile(bytes, length, &file)) return Report(scope, false, "envelope does not parse");
  DumpEnvData(file.envelope);
  char commonName[256] = "";
  const int cnLength = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                                 commonName, sizeof commonName);
  scope.Trace(kLevelDetailed, "Cert subjectName = %s \n\t\tSignerName = %s",
              OneLine(X509_get_subject_name(certificate)).c_str(), file.envelope.signerName.c_str());
  scope.Trace(kLevelDetailed, "X509_NAME_get_text_by_NID (cn) = %s, ret = %d", commonName, cnLength);
  return Report(scope, VerifySignedFile(file, certificate), "signature does not verify");
}

bool ValidateSignedBytes(const uint8_t* bytes, size_t length, const CTLRecordList& records, int mode) {
  OVQScope scope("TftpClient::ValidateSignature()", kCategoryGeneral);
  SignedFile file;
  if (!ParseSignedFile(bytes, length, &file)) return Report(scope, false, "envelope does not parse");
  DumpEnvData(file.envelope);
  const CTLRecord* signer = FindSigner(records, file.envelope, mode);
  if (signer == nullptr) return Report(scope, false, "signer not in the list");
  if (signer->GetX509() == nullptr) return Report(scope, false, "signer has no certificate");
  scope.Trace(kLevelDetailed, "signer certificate subject = %s",
              OneLine(X509_get_subject_name(signer->GetX509())).c_str());
  return Report(scope, VerifySignedFile(file, signer->GetX509()), "signature does not verify");
}

bool TftpClient::ValidateSignature(X509* certificate) {
  return ValidateSignedBytes(Data(), DataSize(), certificate);
}

bool TftpClient::ValidateSignature(const CTLRecordList& records, int mode) {
  return ValidateSignedBytes(Data(), DataSize(), records, mode);
}
