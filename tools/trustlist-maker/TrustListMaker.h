#pragma once
// Builds signed trust lists the way a cluster publishes them: the envelope,
// padding to 4 bytes, the payload of certificate records, and an RSA signature
// over SHA-1 of the envelope (without its signature element) and the payload.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trustlist_maker {

struct Entry {
  uint16_t function = 0;  // 0: a signer of lists
  std::string subject;    // compared with the envelope's signer name
  std::vector<uint8_t> der;
  std::string text2;
  std::string text5;
  uint32_t ipv4 = 0;  // written as it sits in memory
};

struct Options {
  uint8_t versionMajor = 1;
  uint8_t versionMinor = 2;
  uint32_t timeStamp = 0;
  std::string signerName;
  std::vector<uint8_t> serialNumber;
  std::string caName;
  std::string fileName;
  std::vector<Entry> entries;
};

// The subject of a certificate as the list names it (the one-line form).
std::string SubjectText(X509* certificate);
// An entry for the certificate with its subject and DER bytes.
Entry EntryFor(X509* certificate, uint16_t function);
// The payload records of the entries.
std::vector<uint8_t> BuildPayload(const std::vector<Entry>& entries);
// The signed file, signed with key; empty on failure (error says why). When
// signedData is given it receives the bytes the signature covers, in order.
std::vector<uint8_t> BuildSignedList(const Options& options, EVP_PKEY* key, std::string* error,
                                     std::vector<uint8_t>* signedData = nullptr);

}  // namespace trustlist_maker
