#include "provider/certs/trustlist/TrustListFetch.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/base/Paths.h"
#include "provider/certs/tftp/TftpClient.h"
#include "provider/certs/trustlist/CTLRecord.h"
#include "provider/certs/trustlist/SignatureCheck.h"
#include "provider/certs/trustlist/SignedFileParser.h"
#include "provider/certs/trustlist/TrustedFolder.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {
constexpr uint16_t kTftpPort = 69;
constexpr int kSignerMode = 1;
}  // namespace

namespace {

std::string NormalisedHex(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(c)));
  return hex;
}

// The signer record's certificate against the provisioned fingerprint.
bool SignerMatchesPin(const SignedFile& file, const CTLRecordList& records, const std::string& pin,
                      OVQScope& scope) {
  const CTLRecord* signer = FindSigner(records, file.envelope, kSignerMode);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (signer == nullptr || signer->GetX509() == nullptr ||
      X509_digest(signer->GetX509(), EVP_sha256(), digest, &length) != 1)
    return false;
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  if (hex == NormalisedHex(pin)) return true;
  scope.Error("Signer certificate fingerprint %s is not the provisioned one", hex.c_str());
  return false;
}

}  // namespace

std::string TrustListFileName(uint32_t tolvAddress) {
  char name[32];
  snprintf(name, sizeof name, "CTLTOLV%X.tlv", ntohl(tolvAddress));
  return name;
}

int AcceptTrustList(const uint8_t* bytes, size_t length, const std::string& folder, const TrustListPolicy& policy) {
  OVQScope scope("CSSLHelper::GetCTLFromTFTP()", kCategoryGeneral);
  SignedFile file;
  if (!ParseSignedFile(bytes, length, &file)) {
    scope.ErrorText("tftpClient->parseSignedFile failed");
    return -1;
  }
  CTLRecordList records;
  int result = parseCTLRecords(file.payload.data(), file.PayloadLength(), &records);

  const size_t entries = trustfolder::EntryCount(folder);
  scope.Trace(kLevelDetailed, "Num files in current directory = %d", static_cast<int>(entries + 2));
  if (entries > 0) {
    const int checked = trustfolder::CheckWithStoredSigners(folder, bytes, length);
    // A folder in use but without a signing authority cannot vouch for a new
    // list: it is refused rather than written unchecked.
    result = checked < 0 ? 0 : checked;
    if (checked < 0) scope.ErrorText("No signing-authority certificate in the folder, list refused");
  } else {
    scope.Trace(kLevelDetailed, "No certificate files in current directory");
    const bool pinned =
        policy.pinnedSignerSha256.empty() || SignerMatchesPin(file, records, policy.pinnedSignerSha256, scope);
    result = pinned && ValidateSignedBytes(bytes, length, records, kSignerMode) ? 1 : 0;
    if (result == 1)
      scope.Trace(kLevelDetailed, "ValidateSignature returned success.. validated using CTL File");
    else
      scope.ErrorText("ValidateSignature failed with CTLFile");
  }
  file.envelope.FreeBuffers();
  if (result <= 0) {
    scope.Error("tftpClient->parseCTLRecords failed rc=%d", result);
    return -2;
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    scope.Trace(kLevelDetailed, "Dir %s does not exist %d.", folder.c_str(), errno);
    // The folder also holds the client's private key: kept to its owner.
    if (!halvo::MakeDirectories(folder, 0700)) {
      scope.Error("Could not create dir %s, err = %d", folder.c_str(), errno);
      return -1;
    }
  }
  if (trustfolder::WriteTrustedCertificates(folder, records) < 0) return -1;
  return result;
}

int GetCTLFromTFTP(uint32_t tolvAddress, uint32_t tftpAddress, uint16_t tftpPort, const std::string& folder,
                   const TrustListPolicy& policy) {
  OVQScope scope("CSSLHelper::GetCTLFromTFTP()", kCategoryGeneral);
  if (tftpAddress == 0 || tolvAddress == 0) {
    scope.Error("Invalid tftpip = 0x%08X or tolvip = 0x%08X ", ntohl(tftpAddress), ntohl(tolvAddress));
    return -1;
  }
  try {
    TftpClient client(0, 0);
    const std::string name = TrustListFileName(tolvAddress);
    scope.Trace(kLevelDetailed, "CTLFileName = %s", name.c_str());
    const int got = client.sendFileRequest(name.c_str(), tftpAddress, tftpPort == 0 ? kTftpPort : tftpPort);
    if (got != 0) {
      scope.Error("tftpClient->SendFileRequest %s failed. error = %d", name.c_str(), got);
      return 0;
    }
    return AcceptTrustList(client.Data(), client.DataSize(), folder, policy);
  } catch (const TftpClient::SocketError& e) {
    scope.Error("tftpClient->SendFileRequest failed. error = %d", e.code);
    return 0;
  }
}
