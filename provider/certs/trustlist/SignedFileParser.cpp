#include "provider/certs/trustlist/SignedFileParser.h"

#include <new>

#include "provider/certs/tftp/TftpClient.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

namespace {

const char* TagName(uint8_t tag) {
  switch (tag) {
    case VERSION_TAG: return "VERSION_TAG";
    case HEADER_LENGTH_TAG: return "HEADER_LENGTH_TAG";
    case SIGNER_ID_TAG: return "SIGNER_ID_TAG";
    case SIGNER_NAME_TAG: return "SIGNER_NAME_TAG";
    case SERIAL_NUMBER_TAG: return "SERIAL_NUMBER_TAG";
    case CA_NAME_TAG: return "CA_NAME_TAG";
    case SIGNATURE_INFO_TAG: return "SIGNATURE_INFO_TAG";
    case DIGEST_ALGORITHM_TAG: return "DIGEST_ALGORITHM_TAG";
    case SIGNATURE_ALGORITHM_INFO_TAG: return "SIGNATURE_ALGORITHM_INFO_TAG";
    case SIGNATURE_ALGORITHM_TAG: return "SIGNATURE_ALGORITHM_TAG";
    case SIGNATURE_MODULUS_TAG: return "SIGNATURE_MODULUS_TAG";
    case SIGNATURE_BLOCK_TAG: return "SIGNATURE_BLOCK_TAG";
    case FILE_NAME_TAG: return "FILE_NAME_TAG";
    case TIMESTAMP_TAG: return "TIMESTAMP_TAG";
    default: return "UNKNOWN_TAG";
  }
}

// Walks the envelope element by element. Every read is checked against the
// limit: the file's length, and once known the envelope's stated length too.
class EnvelopeReader {
 public:
  EnvelopeReader(const uint8_t* bytes, size_t length, OVQScope& scope)
      : bytes_(bytes), limit_(length), scope_(scope) {}

  // An element of this tag at the current position, its value within the limit.
  bool Element(uint8_t tag, uint16_t* valueLength) {
    if (!Fits(3) || bytes_[pos_] != tag) return Missing(tag);
    *valueLength = static_cast<uint16_t>(bytes_[pos_ + 1] << 8 | bytes_[pos_ + 2]);
    return true;
  }
  // A container or fixed-size element: tag and length, then `valueBytes` read as is.
  bool Fixed(uint8_t tag, size_t valueBytes, const uint8_t** value) {
    uint16_t ignored;
    if (!Element(tag, &ignored) || !Fits(3 + valueBytes)) return Missing(tag);
    *value = bytes_ + pos_ + 3;
    pos_ += 3 + valueBytes;
    return true;
  }
  // An element whose value is as long as its length says.
  bool Counted(uint8_t tag, const uint8_t** value, uint16_t* valueLength) {
    if (!Element(tag, valueLength) || !Fits(3 + size_t{*valueLength})) return Missing(tag);
    *value = bytes_ + pos_ + 3;
    pos_ += 3 + size_t{*valueLength};
    return true;
  }
  bool Fits(size_t count) const { return pos_ <= limit_ && count <= limit_ - pos_; }
  bool Missing(uint8_t tag) {
    scope_.Error("Error: %s( 0x%x) missing", TagName(tag), tag);
    return false;
  }
  void Limit(size_t limit) { limit_ = limit < limit_ ? limit : limit_; }
  size_t Position() const { return pos_; }
  void MoveTo(size_t pos) { pos_ = pos; }

 private:
  const uint8_t* bytes_;
  size_t limit_;
  size_t pos_ = 0;
  OVQScope& scope_;
};

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

bool ParseSignedFile(const uint8_t* bytes, size_t length, SignedFile* out) {
  OVQScope scope("TftpClient::parseSignedFile()", halvo::trace::kCategoryGeneral);
  if (bytes == nullptr || out == nullptr) {
    scope.Error("Error: %s( 0x%x) missing", TagName(VERSION_TAG), VERSION_TAG);
    return false;
  }
  *out = SignedFile{};
  EnvData& env = out->envelope;
  EnvelopeReader in(bytes, length, scope);
  const uint8_t* value = nullptr;
  uint16_t valueLength = 0;

  if (!in.Fixed(VERSION_TAG, 2, &value)) return false;
  env.versionMajor = value[0];
  env.versionMinor = value[1];

  if (!in.Element(HEADER_LENGTH_TAG, &valueLength)) return false;
  const size_t headerElement = in.Position();
  if (valueLength == 2) {
    if (!in.Fixed(HEADER_LENGTH_TAG, 2, &value)) return false;
    env.totalHeaderLength = static_cast<uint32_t>(value[0] << 8 | value[1]);
  } else {
    if (valueLength < 4 || !in.Fixed(HEADER_LENGTH_TAG, 4, &value)) return in.Missing(HEADER_LENGTH_TAG);
    env.totalHeaderLength = ReadU32(value);
  }
  in.MoveTo(headerElement + 3 + valueLength);
  // An envelope that claims more than was received is a cut transfer.
  if (env.totalHeaderLength > length) return in.Missing(HEADER_LENGTH_TAG);
  in.Limit(env.totalHeaderLength);

  if (!in.Fixed(SIGNER_ID_TAG, 0, &value)) return false;
  if (!in.Counted(SIGNER_NAME_TAG, &value, &valueLength)) return false;
  env.signerName.assign(reinterpret_cast<const char*>(value), valueLength);
  if (!in.Counted(SERIAL_NUMBER_TAG, &value, &valueLength)) return false;
  env.serialNum.assign(value, value + valueLength);
  env.serialNumLength = valueLength;
  if (!in.Counted(CA_NAME_TAG, &value, &valueLength)) return false;
  env.caName.assign(value, value + valueLength);
  if (!in.Fixed(SIGNATURE_INFO_TAG, 0, &value)) return false;
  if (!in.Fixed(DIGEST_ALGORITHM_TAG, 1, &value)) return false;
  env.digestAlgorithm = value[0];
  if (!in.Fixed(SIGNATURE_ALGORITHM_INFO_TAG, 0, &value)) return false;
  if (!in.Fixed(SIGNATURE_ALGORITHM_TAG, 1, &value)) return false;
  env.signatureAlgorithm = value[0];
  if (!in.Fixed(SIGNATURE_MODULUS_TAG, 1, &value)) return false;
  env.signatureModulus = value[0];

  const size_t signatureElement = in.Position();
  if (!in.Element(SIGNATURE_BLOCK_TAG, &valueLength)) return false;
  // A length of 0x8000 or more belongs to no RSA signature: refused, not reinterpreted.
  if (valueLength >= 0x8000 || valueLength == 0) return in.Missing(SIGNATURE_BLOCK_TAG);
  if (!in.Counted(SIGNATURE_BLOCK_TAG, &value, &valueLength)) return false;
  env.sigBlockLength = valueLength;
  env.signatureBlock.assign(value, value + valueLength);
  const size_t signatureEnd = in.Position();

  if (!in.Counted(FILE_NAME_TAG, &value, &valueLength)) return false;
  env.outputFileName.assign(reinterpret_cast<const char*>(value), valueLength);
  if (env.versionMajor >= 1 && env.versionMinor >= 2) {
    if (!in.Counted(TIMESTAMP_TAG, &value, &valueLength)) return false;
    if (valueLength < 4) return in.Missing(TIMESTAMP_TAG);
    env.timeStamp = ReadU32(value);
  }

  const size_t payloadStart = (in.Position() + 3) & ~size_t{3};
  if (payloadStart > length) return in.Missing(FILE_NAME_TAG);
  try {
    out->signedBytes.reserve(env.totalHeaderLength - (signatureEnd - signatureElement));
    out->signedBytes.assign(bytes, bytes + signatureElement);
    out->signedBytes.insert(out->signedBytes.end(), bytes + signatureEnd, bytes + env.totalHeaderLength);
    out->payload.reserve(length - payloadStart + 1);
    out->payload.assign(bytes + payloadStart, bytes + length);
    out->payload.push_back(0);
  } catch (const std::bad_alloc&) {
    scope.ErrorText("Error: Insufficient memory to process envelope!");
    *out = SignedFile{};
    return false;
  }
  return true;
}

bool TftpClient::parseSignedFile(SignedFile* out, const uint8_t* bytes, size_t length) {
  if (bytes == nullptr) return ParseSignedFile(Data(), DataSize(), out);
  return ParseSignedFile(bytes, length, out);
}
