#pragma once
// Helpers of the SRTP tests: hex strings, a capturing error stream, RTP packets.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "rovido/srtp/Srtp.h"

namespace srtp_test {

inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

// Everything the library writes to its error stream while installed.
class CapturedReports {
 public:
  CapturedReports() {
    Text().clear();
    err_reporting_set_sink(&CapturedReports::Sink);
  }
  ~CapturedReports() { err_reporting_set_sink(nullptr); }
  static std::string& Text() {
    static std::string text;
    return text;
  }

 private:
  static void Sink(int, const char* line) { Text() += line; }
};

// An RTP packet in a 32-bit aligned buffer with room for a tag behind it.
struct Packet {
  alignas(8) uint8_t bytes[1600] = {};
  int length = 0;
  uint8_t* data() { return bytes; }
};

inline Packet RtpPacket(uint32_t ssrc, uint16_t seq, int payload, uint8_t fill = 0xAB, int csrcs = 0,
                        int extensionWords = -1) {
  Packet p;
  p.bytes[0] = uint8_t(0x80 | csrcs | (extensionWords >= 0 ? 0x10 : 0));
  p.bytes[1] = 0x00;  // PCMU
  p.bytes[2] = uint8_t(seq >> 8);
  p.bytes[3] = uint8_t(seq);
  const uint32_t ts = uint32_t(seq) * 160;
  for (int i = 0; i < 4; ++i) p.bytes[4 + i] = uint8_t(ts >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p.bytes[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
  int at = 12;
  for (int c = 0; c < csrcs; ++c, at += 4)
    for (int i = 0; i < 4; ++i) p.bytes[at + i] = uint8_t(0xC0 + c);
  if (extensionWords >= 0) {
    p.bytes[at] = 0xBE;
    p.bytes[at + 1] = 0xDE;
    p.bytes[at + 2] = uint8_t(extensionWords >> 8);
    p.bytes[at + 3] = uint8_t(extensionWords);
    at += 4;
    for (int w = 0; w < extensionWords * 4; ++w) p.bytes[at++] = uint8_t(0xE0 + w);
  }
  for (int i = 0; i < payload; ++i) p.bytes[at + i] = uint8_t(fill + i);
  p.length = at + payload;
  return p;
}

// The RFC 3711 B.3 master key and salt.
inline std::vector<uint8_t> Rfc3711MasterKey() {
  return Hex("E1F97A0D3E018BE0D64FA32C06DE4139 0EC675AD498AFEEBB6960B3AABE6");
}

}  // namespace srtp_test
