#include "provider/certs/tftp/TftpPacket.h"

namespace tftp {

namespace {
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
}  // namespace

std::vector<uint8_t> BuildReadRequest(const std::string& fileName) {
  static constexpr char kMode[] = "octet";
  std::vector<uint8_t> out;
  out.reserve(2 + fileName.size() + 1 + sizeof kMode);
  PutU16(out, kOpReadRequest);
  out.insert(out.end(), fileName.begin(), fileName.end());
  out.push_back(0);
  out.insert(out.end(), kMode, kMode + sizeof kMode);  // with its zero byte
  return out;
}

std::vector<uint8_t> BuildAck(uint16_t block) {
  std::vector<uint8_t> out;
  out.reserve(4);
  PutU16(out, kOpAck);
  PutU16(out, block);
  return out;
}

std::vector<uint8_t> BuildError(uint16_t code, const std::string& text) {
  std::vector<uint8_t> out;
  PutU16(out, kOpError);
  PutU16(out, code);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return out;
}

std::string ErrorText(const uint8_t* packet, size_t size) {
  std::string text;
  for (size_t i = 4; i < size && packet[i] != 0; ++i) {
    const uint8_t c = packet[i];
    text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return text;
}

}  // namespace tftp
