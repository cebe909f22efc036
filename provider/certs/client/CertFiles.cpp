#include "provider/certs/client/CertFiles.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace halvo::certs {

namespace {

constexpr const char* kTempSuffix = ".new";

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A new file of the mode, replacing a leftover of an earlier write.
File CreateFile(const std::string& path, mode_t mode) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  ::fchmod(fd, mode);  // the umask may have taken bits
  FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return File(f);
}

// Flushes the file's contents to disk and closes it: true when all went.
bool Finish(File f) {
  bool ok = std::fflush(f.get()) == 0 && ::fsync(::fileno(f.get())) == 0;
  return std::fclose(f.release()) == 0 && ok;
}

int PassPhraseCallback(char* buffer, int size, int, void* userData) {
  const char* phrase = static_cast<const char*>(userData);
  if (!phrase || size <= 0) return 0;
  size_t n = std::strlen(phrase);
  if (n > size_t(size)) n = size_t(size);
  std::memcpy(buffer, phrase, n);
  return int(n);
}

bool ChainsToTrustList(const char* directory, X509* leaf, const std::vector<X509*>& intermediates,
                       std::string& error) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
  };
  std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!store || !chain || !ctx || X509_STORE_load_path(store.get(), directory) != 1) {
    error = "cannot read the trusted certificates";
    return false;
  }
  for (X509* c : intermediates) sk_X509_push(chain.get(), c);
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, chain.get()) != 1) {
    error = "cannot set up the chain check";
    return false;
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    error = std::string("certificate does not chain to the trust list: ") +
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    return false;
  }
  return true;
}

}  // namespace

std::string CertFilePath(const char* directory) { return std::string(directory) + "/JYRClient.cer"; }
std::string KeyFilePath(const char* directory) { return std::string(directory) + "/JYRClient.pem"; }

bool WriteEncryptedKey(const std::string& path, EVP_PKEY* key, const char* passPhrase) {
  if (!key || !passPhrase) return false;
  File f = CreateFile(path, 0600);
  if (!f) return false;
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> enc(
      OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr),
      OSSL_ENCODER_CTX_free);
  bool ok = enc && OSSL_ENCODER_CTX_set_cipher(enc.get(), "DES-EDE3-CBC", nullptr) == 1 &&
            OSSL_ENCODER_CTX_set_passphrase(enc.get(), reinterpret_cast<const unsigned char*>(passPhrase),
                                            std::strlen(passPhrase)) == 1 &&
            OSSL_ENCODER_to_fp(enc.get(), f.get()) == 1;
  return Finish(std::move(f)) && ok;
}

X509* ReadClientCertificate(const char* directory) {
  File f(std::fopen(CertFilePath(directory).c_str(), "rb"));
  return f ? d2i_X509_fp(f.get(), nullptr) : nullptr;
}

EVP_PKEY* ReadClientKey(const char* directory, const char* passPhrase) {
  File f(std::fopen(KeyFilePath(directory).c_str(), "r"));
  return f ? PEM_read_PrivateKey(f.get(), nullptr, &PassPhraseCallback, const_cast<char*>(passPhrase)) : nullptr;
}

bool StoreClientPair(const char* directory, X509* leaf, const std::vector<X509*>& intermediates, EVP_PKEY* key,
                     const char* passPhrase, std::string& error) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> stored(nullptr, EVP_PKEY_free);
  if (!key) {
    stored.reset(ReadClientKey(directory, passPhrase));
    if (!stored) {
      error = "no key was generated and none is stored";
      return false;
    }
  }
  if (X509_check_private_key(leaf, key ? key : stored.get()) != 1) {
    ERR_clear_error();
    error = "certificate does not match the key";
    return false;
  }
  if (!ChainsToTrustList(directory, leaf, intermediates, error)) return false;

  const std::string cert = CertFilePath(directory), certNew = cert + kTempSuffix;
  const std::string keyPath = KeyFilePath(directory), keyNew = keyPath + kTempSuffix;
  auto discard = [&](const char* why) {
    ::unlink(certNew.c_str());
    ::unlink(keyNew.c_str());
    error = why;
    return false;
  };
  File f = CreateFile(certNew, 0644);
  if (!f) return discard("cannot create the certificate file");
  bool written = i2d_X509_fp(f.get(), leaf) == 1;
  if (!Finish(std::move(f)) || !written) return discard("cannot write the certificate file");
  if (key && !WriteEncryptedKey(keyNew, key, passPhrase)) return discard("cannot write the key file");

  // Read back what reached the disk: the pair must load and belong together.
  {
    File cf(std::fopen(certNew.c_str(), "rb"));
    std::unique_ptr<X509, decltype(&X509_free)> back(cf ? d2i_X509_fp(cf.get(), nullptr) : nullptr, X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyBack(nullptr, EVP_PKEY_free);
    if (key) {
      File kf(std::fopen(keyNew.c_str(), "r"));
      keyBack.reset(kf ? PEM_read_PrivateKey(kf.get(), nullptr, &PassPhraseCallback, const_cast<char*>(passPhrase))
                       : nullptr);
    }
    EVP_PKEY* check = key ? keyBack.get() : stored.get();
    if (!back || !check || X509_check_private_key(back.get(), check) != 1) {
      ERR_clear_error();
      return discard("the written pair does not read back");
    }
  }
  if (key && ::rename(keyNew.c_str(), keyPath.c_str()) != 0) return discard("cannot rename the key file");
  if (::rename(certNew.c_str(), cert.c_str()) != 0) return discard("cannot rename the certificate file");
  return true;
}

}  // namespace halvo::certs
