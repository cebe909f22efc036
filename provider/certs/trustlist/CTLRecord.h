#pragma once
// One entry of the trust list's payload, and the walk that builds them.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct CTLRecord {
  CTLRecord(uint16_t function, const char* subject, uint16_t subjectLength, const char* tag5Text,
            uint16_t tag5Length, const uint8_t* der, uint16_t derLength, const char* tag2Text,
            uint16_t tag2Length, uint32_t ipv4);

  // The decoded certificate; null when the DER bytes did not decode.
  X509* GetX509() const { return x509.get(); }
  // Writes the certificate as PEM to path, which must not exist yet: 0, or -1.
  int WriteCertificateFile(const char* path) const;

  uint16_t function = 0;
  uint32_t ipv4 = 0;  // as stored in the list
  std::string subjectName;
  std::string tag5Text;
  std::string tag2Text;
  std::vector<uint8_t> certificateDer;
  X509Ptr x509;
};

using CTLRecordList = std::vector<std::unique_ptr<CTLRecord>>;

// Payload record tags.
enum CtlTag : uint8_t {
  kCtlRecordStart = 1,
  kCtlText2 = 2,
  kCtlSubjectName = 3,
  kCtlFunction = 4,
  kCtlText5 = 5,
  kCtlCertificate = 9,
  kCtlIpv4 = 10,
};

// Empties records and fills it from the payload: the number of records, or -1
// at an unknown tag or a record reaching past the payload (the records built
// until then stay in the list).
int parseCTLRecords(const uint8_t* payload, size_t length, CTLRecordList* records);
