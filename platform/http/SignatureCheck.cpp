/*
 * Checks a file against a detached signature with OpenSSL. The key, the signature and the file are
 * read whole into memory, in that order, and the first that fails sets the error text. The key's
 * type then decides how the digest is set up for one verifying call.
 */
#include "platform/http/SignatureCheck.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace halvo::http {
namespace {

bool ReadAll(const std::string& path, std::vector<unsigned char>* out, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return out->size() <= limit;
}

}  // namespace

bool VerifyDetachedSignature(const std::string& file, const std::string& signatureFile,
                             const std::string& publicKeyPemFile, std::string* error) {
  std::vector<unsigned char> data, signature, pem;
  if (!ReadAll(publicKeyPemFile, &pem, 64 * 1024)) {
    *error = "cannot read the public key " + publicKeyPemFile;
    return false;
  }
  if (!ReadAll(signatureFile, &signature, 16 * 1024) || signature.empty()) {
    *error = "cannot read the signature " + signatureFile;
    return false;
  }
  if (!ReadAll(file, &data, static_cast<size_t>(1) << 31)) {
    *error = "cannot read " + file;
    return false;
  }
  // The BIO reads straight from pem without copying it, so pem must outlive it. The 64 KiB limit
  // above keeps the size within an int.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key) {
    *error = "the public key " + publicKeyPemFile + " is not a PEM public key";
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes the message within its own scheme, so OpenSSL wants no digest named for it.
  const bool oneShot = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519;
  // Only 1 means a match: 0 is a mismatch and a negative value an error, so a plain truth test
  // would accept errors.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, oneShot ? nullptr : EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) *error = "the signature " + signatureFile + " does not match " + file;
  return ok;
}

}  // namespace halvo::http
