// Fuzzes the signed trust-list parser and the record walk with whole files.
#include <cstddef>
#include <cstdint>

#include "provider/certs/trustlist/CTLRecord.h"
#include "provider/certs/trustlist/SignedFileParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SignedFile file;
  CTLRecordList records;
  if (ParseSignedFile(data, size, &file)) {
    parseCTLRecords(file.payload.data(), file.PayloadLength(), &records);
  }
  // The record walk also on raw input, for payloads no envelope reaches.
  parseCTLRecords(data, size, &records);
  return 0;
}
