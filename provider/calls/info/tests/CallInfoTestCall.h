#pragma once
// One call's device-specific values shared by the device-specific and the
// data-only tests, and a LINECALLINFO in a heap block of exactly its size
// (so a write past dwTotalSize is caught by the sanitizers).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tapi/CallStructs.h"
#include "provider/calls/info/CallInfoDevSpecificSource.h"

namespace halvo::calls::testing {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kDocIPv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Texts are short so every offset below can be worked out by hand.
inline CallInfoDevSpecificSource SampleCall() {
  CallInfoDevSpecificSource s;
  s.names[kCaller] = {u"Ann", 1033};
  s.dscp = 46;
  s.partitions[kCaller] = "P1";
  s.extendedCallReason = 2;
  s.sipUrls[kCaller] = {"a", "h", 5060, 2, 1};
  s.securityStatus = 2;
  s.kyvCallId = 0x1234;
  s.normal = {0, "1000", nullptr, nullptr, 0, 0};
  s.intercomSide = 1;
  s.callingPartyIpAddr = 0x0100007F;
  s.numberTypes[kCaller] = 1;
  s.numberTypes[kCalled] = 2;
  s.numberTypes[kConnected] = 3;
  s.numberTypes[kRedirection] = 4;
  s.numberTypes[kRedirecting] = 5;
  s.modifiedNumbers[kCaller] = "9";
  s.globalizedCallingParty = "+1";
  s.transmissionIPv6 = kDocIPv6;
  s.farEndIPAddressingMode = 3;
  s.callAttributeBitMask = 0x10;
  s.uniqueCallRefId = "U";
  s.huntPilots[0] = "77";
  s.globalCallId = 0x55;
  s.vormelId = 2;
  return s;
}

// A LINECALLINFO whose standard part is complete at 324 bytes.
class CallInfoBlock {
 public:
  explicit CallInfoBlock(uint32_t totalSize) : size_(totalSize), block_(new uint8_t[totalSize]) {
    std::memset(block_.get(), 0xEE, totalSize);
    std::memset(block_.get(), 0, sizeof(LINECALLINFO));
    Info()->dwTotalSize = totalSize;
    Info()->dwNeededSize = sizeof(LINECALLINFO);
    Info()->dwUsedSize = sizeof(LINECALLINFO);
  }
  LINECALLINFO* Info() { return reinterpret_cast<LINECALLINFO*>(block_.get()); }
  // The bytes up to dwUsedSize; anything behind it must be untouched unless
  // a part was written there and withdrawn (still never past dwTotalSize,
  // which the exact-size heap block leaves to the sanitizers).
  Bytes Used(bool untouchedBehind = true) {
    for (uint32_t i = Info()->dwUsedSize; untouchedBehind && i < size_; ++i) {
      if (block_[i] != 0xEE) {
        ADD_FAILURE() << "byte " << i << " behind dwUsedSize " << Info()->dwUsedSize << " was written";
        break;
      }
    }
    return Bytes(block_.get(), block_.get() + Info()->dwUsedSize);
  }
  uint32_t Word(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, block_.get() + offset, 4);
    return v;
  }
  const uint8_t* At(uint32_t offset) const { return block_.get() + offset; }

 private:
  uint32_t size_;
  std::unique_ptr<uint8_t[]> block_;
};

inline void Put(Bytes& image, size_t offset, uint32_t value) {
  if (image.size() < offset + 4) image.resize(offset + 4, 0);
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutText(Bytes& image, size_t offset, const char* text) {
  const size_t n = std::strlen(text) + 1;
  if (image.size() < offset + n) image.resize(offset + n, 0);
  std::memcpy(image.data() + offset, text, n);
}
inline void PutWide(Bytes& image, size_t offset, const char* ascii) {
  const size_t n = std::strlen(ascii) + 1;
  if (image.size() < offset + 2 * n) image.resize(offset + 2 * n, 0);
  for (size_t i = 0; i < n; ++i) {
    image[offset + 2 * i] = static_cast<uint8_t>(ascii[i]);
    image[offset + 2 * i + 1] = 0;
  }
}

// Names the first differing byte.
inline void ExpectImage(const Bytes& got, const Bytes& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      ADD_FAILURE() << "byte " << i << ": got 0x" << std::hex << int{got[i]} << ", expected 0x" << int{expected[i]};
      return;
    }
  }
}

}  // namespace halvo::calls::testing
