#pragma once
// The trust list's signature: RSA PKCS #1 over SHA-1 of the signed envelope
// bytes followed by the payload.
#include <cstddef>
#include <cstdint>

#include "provider/certs/trustlist/CTLRecord.h"
#include "provider/certs/trustlist/EnvData.h"

// Checks file's signature with the certificate's public key (an RSA key).
bool VerifySignedFile(const SignedFile& file, X509* certificate);

// The record whose subject names the signer (mode 1: function 0; mode 2:
// functions 1 to 3, also trying the signer name with "cn" for its first two
// characters); null when none. Names must be equal, not merely share a start.
const CTLRecord* FindSigner(const CTLRecordList& records, const EnvData& envelope, int mode);

// Parses bytes again, traces the envelope and checks its signature with the
// certificate, or with the signer's record found in records.
bool ValidateSignedBytes(const uint8_t* bytes, size_t length, X509* certificate);
bool ValidateSignedBytes(const uint8_t* bytes, size_t length, const CTLRecordList& records, int mode);
