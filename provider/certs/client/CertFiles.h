#pragma once
// The client certificate and private key files of the certificate directory.
// A new pair is written beside the old one, read back and checked, and only
// then renamed into place, so a reader finds either the old pair or the new
// one, never a certificate beside a key it does not belong to.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace halvo::certs {

std::string CertFilePath(const char* directory);  // "<directory>/JYRClient.cer", DER
std::string KeyFilePath(const char* directory);   // "<directory>/JYRClient.pem", encrypted PEM

// Checks that leaf belongs to key (the new key, or the stored one when key
// is null) and chains through intermediates to a trusted certificate of the
// directory, then writes the certificate and, when key is given, the key
// encrypted under passPhrase (mode 0600), and renames both into place.
// False with a reason in error; the files in place are then untouched.
bool StoreClientPair(const char* directory, X509* leaf, const std::vector<X509*>& intermediates, EVP_PKEY* key,
                     const char* passPhrase, std::string& error);

// The stored certificate, or null (the caller frees it).
X509* ReadClientCertificate(const char* directory);
// The stored key decrypted with passPhrase, or null (the caller frees it).
EVP_PKEY* ReadClientKey(const char* directory, const char* passPhrase);

// Writes key as a traditional RSA private-key PEM block encrypted with
// DES-EDE3-CBC under passPhrase into a new file of mode 0600.
bool WriteEncryptedKey(const std::string& path, EVP_PKEY* key, const char* passPhrase);

}  // namespace halvo::certs
