#include "provider/certs/trustlist/CTLRecord.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

CTLRecord::CTLRecord(uint16_t fn, const char* subject, uint16_t subjectLength, const char* tag5,
                     uint16_t tag5Length, const uint8_t* der, uint16_t derLength, const char* tag2,
                     uint16_t tag2Length, uint32_t address)
    : function(fn), ipv4(address) {
  if (subject != nullptr) subjectName.assign(subject, subjectLength);
  if (tag5 != nullptr) tag5Text.assign(tag5, tag5Length);
  if (tag2 != nullptr) tag2Text.assign(tag2, tag2Length);
  if (der != nullptr && derLength > 0) {
    certificateDer.assign(der, der + derLength);
    const unsigned char* p = certificateDer.data();
    X509* decoded = d2i_X509(nullptr, &p, derLength);
    // Bytes left over after the certificate mean the entry is not what it claims.
    if (decoded != nullptr && p != certificateDer.data() + derLength) {
      X509_free(decoded);
      decoded = nullptr;
    }
    x509.reset(decoded);
  }
}

int CTLRecord::WriteCertificateFile(const char* path) const {
  if (!x509 || path == nullptr) return -1;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return -1;
  }
  const bool written = PEM_write_X509(file, x509.get()) == 1;
  const bool closed = fclose(file) == 0;
  return written && closed ? 0 : -1;
}

namespace {

// The latest value of each field of the record being collected.
struct Fields {
  uint16_t function = 0;
  uint32_t ipv4 = 0;
  const uint8_t* subject = nullptr;
  uint16_t subjectLength = 0;
  const uint8_t* text5 = nullptr;
  uint16_t text5Length = 0;
  const uint8_t* text2 = nullptr;
  uint16_t text2Length = 0;
  const uint8_t* der = nullptr;
  uint16_t derLength = 0;

  std::unique_ptr<CTLRecord> Make() const {
    return std::make_unique<CTLRecord>(function, reinterpret_cast<const char*>(subject), subjectLength,
                                       reinterpret_cast<const char*>(text5), text5Length, der, derLength,
                                       reinterpret_cast<const char*>(text2), text2Length, ipv4);
  }
};

}  // namespace

int parseCTLRecords(const uint8_t* payload, size_t length, CTLRecordList* records) {
  OVQScope scope("parseCTLRecords()", halvo::trace::kCategoryGeneral);
  if (records == nullptr) return -1;
  records->clear();
  if (payload == nullptr) return 0;
  Fields fields;
  bool collecting = false;
  size_t pos = 0;
  // Fewer than 3 bytes cannot hold a record header: they end the walk.
  while (length - pos >= 3) {
    const uint8_t tag = payload[pos];
    const uint16_t valueLength = static_cast<uint16_t>(payload[pos + 1] << 8 | payload[pos + 2]);
    const uint8_t* value = payload + pos + 3;
    const bool fixedFive = tag == kCtlRecordStart || tag == kCtlFunction;
    const size_t step = fixedFive ? 5 : 3 + size_t{valueLength};
    if (tag < kCtlRecordStart || tag > kCtlIpv4) {
      scope.Error("Unsupported tag = %d", tag);
      return -1;
    }
    if (step > length - pos) {
      scope.Error("Record tag %d reaches past the payload", tag);
      return -1;
    }
    switch (tag) {
      case kCtlRecordStart:
        if (collecting) records->push_back(fields.Make());
        // Each record starts empty: a field it lacks must not be the previous record's.
        fields = Fields{};
        collecting = true;
        break;
      case kCtlText2:
        fields.text2 = value;
        fields.text2Length = valueLength;
        break;
      case kCtlSubjectName:
        fields.subject = value;
        fields.subjectLength = valueLength;
        break;
      case kCtlFunction:
        fields.function = static_cast<uint16_t>(value[0] << 8 | value[1]);
        break;
      case kCtlText5:
        fields.text5 = value;
        fields.text5Length = valueLength;
        break;
      case kCtlCertificate:
        fields.der = value;
        fields.derLength = valueLength;
        break;
      case kCtlIpv4:
        if (valueLength >= 4) memcpy(&fields.ipv4, value, sizeof fields.ipv4);
        break;
      default:  // 6, 7, 8: not used
        break;
    }
    pos += step;
  }
  if (collecting) records->push_back(fields.Make());
  return static_cast<int>(records->size());
}
