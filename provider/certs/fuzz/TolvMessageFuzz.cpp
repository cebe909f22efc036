// Reads a certificate-protocol message from arbitrary bytes: the header's
// length is made to match what arrived, as the client's reader guarantees.
#include <cstdint>
#include <cstring>
#include <vector>

#include "provider/certs/protocol/TolvMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < TOLVmessage::kHeaderSize) return 0;
  std::vector<uint8_t> bytes(data, data + std::min<size_t>(size, TOLVmessage::kHeaderSize + 0xFFFF));
  size_t length = bytes.size() - TOLVmessage::kHeaderSize;
  bytes[6] = uint8_t(length >> 8);
  bytes[7] = uint8_t(length);
  // The area in a buffer of its own, so a read past it is seen.
  std::vector<uint8_t> area(bytes.begin() + TOLVmessage::kHeaderSize, bytes.end());
  try {
    TOLVmessage m(bytes.data(), area.empty() ? nullptr : area.data());
    volatile int sink = m.getReason() + m.getVersion() + m.getKeySize() + m.getRetryTime();
    const uint8_t* block = nullptr;
    uint16_t blockLength = 0;
    if (m.getDataBlock(&block, &blockLength) && blockLength) sink = sink + block[blockLength - 1];
    for (const auto& entry : m.getCertList()) {
      if (entry.length) sink = sink + entry.data[entry.length - 1];
    }
    for (int tag = 0; tag <= 14; ++tag) {
      if (const uint8_t* e = m.findIE(tag)) sink = sink + e[0];
    }
    (void)TOLVmessage::typeName(m.type());
    (void)sink;
  } catch (TOLVmessage::ObjException) {
  }
  return 0;
}
