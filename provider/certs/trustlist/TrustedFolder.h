#pragma once
// The trusted-certificate folder: PEM files named by subject-name hash and a
// suffix ("<hash>.<n>"), the layout the TLS library reads as a hashed folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "provider/certs/trustlist/CTLRecord.h"

namespace trustfolder {

// The number of entries of the folder other than "." and ".." (0 when it is missing).
size_t EntryCount(const std::string& folder);

// Checks the signed bytes with each stored signing-authority certificate (common
// name beginning "VOKT") in name order until one verifies: 1 verified, 0 none
// verified, -1 when the folder holds no such certificate.
int CheckWithStoredSigners(const std::string& folder, const uint8_t* bytes, size_t length);

// Writes every record's certificate under its hashed name: a file of the same
// subject is replaced, another subject moves to the next suffix. All files are
// written aside first and renamed into place only when all were written, so a
// failure leaves the folder as it was. The number written, or -1.
int WriteTrustedCertificates(const std::string& folder, const CTLRecordList& records);

}  // namespace trustfolder
