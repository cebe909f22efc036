#pragma once
// Parser of the signed trust-list file: envelope, padding to 4 bytes, payload.
#include <cstddef>
#include <cstdint>

#include "provider/certs/trustlist/EnvData.h"

// Envelope tags, in the order the envelope holds them.
enum EnvelopeTag : uint8_t {
  VERSION_TAG = 1,
  HEADER_LENGTH_TAG = 2,
  SIGNER_ID_TAG = 3,
  SIGNER_NAME_TAG = 4,
  SERIAL_NUMBER_TAG = 5,
  CA_NAME_TAG = 6,
  SIGNATURE_INFO_TAG = 7,
  DIGEST_ALGORITHM_TAG = 8,
  SIGNATURE_ALGORITHM_INFO_TAG = 9,
  SIGNATURE_ALGORITHM_TAG = 10,
  SIGNATURE_MODULUS_TAG = 11,
  SIGNATURE_BLOCK_TAG = 12,
  FILE_NAME_TAG = 14,
  TIMESTAMP_TAG = 15,
};

// True when bytes hold a whole signed file; false after tracing the first element
// that is missing, out of order or reaching past the file or the envelope.
bool ParseSignedFile(const uint8_t* bytes, size_t length, SignedFile* out);
