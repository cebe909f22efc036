#include "provider/cti/wire/JyrMessageView.h"

#include <cstring>

JYR_Header JyrMessageView::Header() const {
  JYR_Header h;
  h.dummyHeader.dwLen = Dword(JYR_OFF_LEN);
  h.dummyHeader.dwType = Dword(JYR_OFF_TYPE);
  h.dwMagicCookie = Dword(JYR_OFF_MAGIC);
  h.dwProtocolVersion = Dword(JYR_OFF_VERSION);
  h.dwPDUNumber = Dword(JYR_OFF_PDU);
  h.dwHeaderSize = Dword(JYR_OFF_HEADER_SIZE);
  h.dwFixedSize = Dword(JYR_OFF_FIXED_SIZE);
  h.dwVariableSize = Dword(JYR_OFF_VARIABLE_SIZE);
  return h;
}

std::string_view JyrMessageView::Text(const JYR_ByteArray& d) const {
  if (d.dwOffset == 0 || d.dwSize == 0) return {};
  auto bytes = Bytes(d);
  if (bytes.empty()) return {};
  const char* text = reinterpret_cast<const char*>(bytes.data());
  const void* nul = std::memchr(text, 0, bytes.size());
  return {text, nul ? size_t(static_cast<const char*>(nul) - text) : bytes.size()};
}

std::u16string JyrMessageView::Utf16(const JYR_Array& d) const {
  std::u16string text;
  if (d.dwOffset == 0 || d.dwElementSize != 2) return text;
  uint64_t count = d.dwElementCount;
  if (!Has(d.dwOffset, 0)) return text;
  const uint64_t room = (length_ - d.dwOffset) / 2;
  if (count > room) count = room;
  text.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(Word(d.dwOffset + 2 * i)));
  return text;
}
