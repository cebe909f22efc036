#pragma once
// The signed trust list's envelope as parsed, and the parts a signature check needs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct EnvData {
  std::string outputFileName;
  uint8_t versionMajor = 0;
  uint8_t versionMinor = 0;
  std::string signerName;
  uint16_t serialNumLength = 0;
  std::vector<uint8_t> serialNum;
  std::vector<uint8_t> caName;
  uint8_t digestAlgorithm = 0;
  uint8_t signatureAlgorithm = 0;
  uint8_t signatureModulus = 0;
  uint16_t sigBlockLength = 0;
  std::vector<uint8_t> signatureBlock;
  uint32_t totalHeaderLength = 0;
  uint32_t timeStamp = 0;

  void FreeBuffers();
};

// A parsed signed file: the envelope, the bytes the signature covers (the envelope
// without its signature element) and the payload that follows the envelope.
struct SignedFile {
  EnvData envelope;
  std::vector<uint8_t> signedBytes;
  std::vector<uint8_t> payload;  // ends with a zero byte that PayloadLength() does not count
  size_t PayloadLength() const { return payload.empty() ? 0 : payload.size() - 1; }
  const uint8_t* Signature() const { return envelope.signatureBlock.data(); }
  size_t SignatureLength() const { return envelope.signatureBlock.size(); }
};

// Traces the envelope at level Detailed, one field a line.
void DumpEnvData(const EnvData& envelope);
