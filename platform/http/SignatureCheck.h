#pragma once
// Checks a detached signature of a file against a public key given in PEM:
// the signature is over the file's SHA-256 digest (RSA PKCS#1 v1.5, or the
// key type's own scheme for EC and Ed25519 keys), as `openssl dgst -sha256
// -sign` makes it.
#include <string>

namespace halvo::http {

// True only when the key loads, both files read, and the signature matches.
bool VerifyDetachedSignature(const std::string& file, const std::string& signatureFile,
                             const std::string& publicKeyPemFile, std::string* error);

}  // namespace halvo::http
