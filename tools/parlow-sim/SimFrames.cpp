/*
 * Reads and writes the little-endian 32-bit words of a message and assembles whole messages around
 * them. A MessageBuilder starts with a header and a zeroed fixed part; each item call appends to
 * the end of the buffer and then patches its descriptor, so offsets count from the start of the
 * message, header included. Finish fills in the two sizes that depend on the appended items. The
 * Read functions follow the same descriptors back and give an empty result for one that does not
 * fit the message.
 */
#include "tools/parlow-sim/SimFrames.h"

#include <cstdio>

namespace parlowsim {

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t Get32At(const std::vector<uint8_t>& m, size_t offset) {
  // Subtracting only after the first test keeps the check from wrapping. In a message of 40 bytes,
  // offset 36 is read, while 37 leaves 3 bytes and gives 0.
  if (offset > m.size() || m.size() - offset < 4) return 0;
  return Get32(m.data() + offset);
}

MessageBuilder::MessageBuilder(uint32_t pdu, uint32_t fixedSize) : m_bytes(kHeaderSize + fixedSize, 0) {
  Put32(&m_bytes[8], kMagicCookie);
  Put32(&m_bytes[12], kProtocolVersion);
  Put32(&m_bytes[16], pdu);
  Put32(&m_bytes[20], kHeaderSize);
  Put32(&m_bytes[24], fixedSize);
}

MessageBuilder& MessageBuilder::Word(size_t offset, uint32_t value) {
  // A word that would cross the end of the buffer is dropped and the chain goes on.
  if (offset + 4 <= m_bytes.size()) Put32(&m_bytes[offset], value);
  return *this;
}

MessageBuilder& MessageBuilder::String(size_t descriptorOffset, std::string_view text) {
  // Taken before the insert, as the item begins where the buffer ends now: "abc" appended at 60
  // gets the descriptor {60, 4}, its NUL counted.
  uint32_t at = uint32_t(m_bytes.size());
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  m_bytes.push_back(0);
  Word(descriptorOffset, at);
  Word(descriptorOffset + 4, uint32_t(text.size() + 1));
  return *this;
}

MessageBuilder& MessageBuilder::Bytes(size_t descriptorOffset, const std::vector<uint8_t>& bytes) {
  uint32_t at = uint32_t(m_bytes.size());
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  // Offset 0 stands for no item, which is how ReadBytes takes it.
  Word(descriptorOffset, bytes.empty() ? 0 : at);
  Word(descriptorOffset + 4, uint32_t(bytes.size()));
  return *this;
}

MessageBuilder& MessageBuilder::Struct(size_t descriptorOffset, const std::vector<uint8_t>& bytes) {
  Bytes(descriptorOffset, bytes);
  Word(descriptorOffset + 8, uint32_t(bytes.size()));
  return *this;
}

MessageBuilder& MessageBuilder::WideString(size_t descriptorOffset, std::u16string_view text) {
  uint32_t at = uint32_t(m_bytes.size());
  for (char16_t c : text) {
    m_bytes.push_back(uint8_t(c));
    m_bytes.push_back(uint8_t(c >> 8));
  }
  m_bytes.push_back(0);
  m_bytes.push_back(0);
  uint32_t count = uint32_t(text.size() + 1);
  Word(descriptorOffset, at);
  // Size counts bytes and count characters, both with the terminator: "ab" gives 6 and 3.
  Word(descriptorOffset + 4, count * 2);
  Word(descriptorOffset + 8, count);
  Word(descriptorOffset + 12, 2);
  return *this;
}

MessageBuilder& MessageBuilder::Filler(size_t n, uint8_t value) {
  m_bytes.insert(m_bytes.end(), n, value);
  return *this;
}

std::vector<uint8_t> MessageBuilder::Finish() {
  uint32_t fixedSize = Get32(&m_bytes[24]);
  // With 100 bytes in all and a fixed part of 28, the variable size is 40 and the length below 92.
  uint32_t variableSize = uint32_t(m_bytes.size() - kHeaderSize - fixedSize);
  Put32(&m_bytes[28], variableSize);
  Put32(&m_bytes[0], uint32_t(m_bytes.size() - 8));
  return m_bytes;
}

std::string FormatHeader(const uint8_t* h) {
  char text[160];
  std::snprintf(text, sizeof text, "{{0x%08X, 0x%08X}, 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X}", Get32(h),
                Get32(h + 4), Get32(h + 8), Get32(h + 12), Get32(h + 16), Get32(h + 20), Get32(h + 24),
                Get32(h + 28));
  return text;
}

std::vector<uint8_t> ReadBytes(const std::vector<uint8_t>& m, size_t descriptorOffset) {
  // Held in 64 bits so that offset plus size cannot wrap around and pass the bounds test.
  uint64_t off = Get32At(m, descriptorOffset);
  uint64_t size = Get32At(m, descriptorOffset + 4);
  if (off == 0 || size == 0 || off + size > m.size()) return {};
  return std::vector<uint8_t>(m.begin() + off, m.begin() + off + size);
}

std::string ReadString(const std::vector<uint8_t>& m, size_t descriptorOffset) {
  std::vector<uint8_t> b = ReadBytes(m, descriptorOffset);
  std::string s(b.begin(), b.end());
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::u16string ReadWide(const std::vector<uint8_t>& m, size_t descriptorOffset) {
  uint64_t off = Get32At(m, descriptorOffset);
  uint64_t count = Get32At(m, descriptorOffset + 8);
  uint64_t elementSize = Get32At(m, descriptorOffset + 12);
  if (off == 0 || count == 0 || elementSize != 2 || off + 2 * count > m.size()) return {};
  std::u16string s;
  for (uint64_t i = 0; i < count; ++i) {
    char16_t c = char16_t(m[off + 2 * i] | (m[off + 2 * i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace parlowsim
