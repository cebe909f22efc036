/*
 * Copies the fixed part of a call's info record out of the raw bytes, then reads each text from
 * those bytes by its size and offset.
 */
#pragma once
// What lineGetCallInfo answers for a call of the host, with its texts read
// back as narrow strings (the tests' numbers and names are ASCII).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/host/Host.h"

namespace conference_test {

struct CallInfoReader {
  LINECALLINFO info{};
  std::vector<uint8_t> bytes;

  // If the call fails or returns too few bytes, info stays zeroed, so every text reads as empty.
  static CallInfoReader Of(halvo::tapi::Host& host, halvo::tapi::CallId call) {
    CallInfoReader r;
    if (host.GetCallInfo(call, &r.bytes, 8192) == 0 && r.bytes.size() >= sizeof(LINECALLINFO)) {
      std::memcpy(&r.info, r.bytes.data(), sizeof r.info);
    }
    return r;
  }

  std::string Text(DWORD size, DWORD offset) const {
    std::string out;
    // The sum is taken in 64 bits, so a large offset cannot wrap past the bounds check.
    if (size < 2 || uint64_t{offset} + size > bytes.size()) return out;
    // Keeps the low byte of each two-byte character and drops the terminator: size 10 reads
    // offsets 0, 2, 4 and 6, giving four characters.
    for (DWORD i = 0; i + 2 < size; i += 2) out.push_back(static_cast<char>(bytes[offset + i]));
    return out;
  }
  std::string Caller() const { return Text(info.dwCallerIDSize, info.dwCallerIDOffset); }
  std::string Called() const { return Text(info.dwCalledIDSize, info.dwCalledIDOffset); }
  std::string CalledName() const { return Text(info.dwCalledIDNameSize, info.dwCalledIDNameOffset); }
  std::string Connected() const { return Text(info.dwConnectedIDSize, info.dwConnectedIDOffset); }
  std::string ConnectedName() const { return Text(info.dwConnectedIDNameSize, info.dwConnectedIDNameOffset); }
};

}  // namespace conference_test
