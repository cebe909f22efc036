#pragma once
// A bounded, read-only view of one message (raw, outgoing or parsed copy).
// Every accessor stays inside the view: a field outside reads as 0 and an
// item outside reads as empty. Dumpers and message objects read through it.
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"

class JyrMessageView {
 public:
  JyrMessageView() = default;
  JyrMessageView(const BYTE* data, size_t length) : data_(data), length_(data ? length : 0) {}

  const BYTE* Data() const { return data_; }
  size_t Length() const { return length_; }
  bool Has(uint64_t offset, uint64_t size) const { return offset <= length_ && size <= length_ - offset; }

  DWORD Dword(size_t pos) const { return Has(pos, 4) ? jyrLoad32(data_ + pos) : 0; }
  WORD Word(size_t pos) const { return Has(pos, 2) ? jyrLoad16(data_ + pos) : 0; }
  uint64_t Qword(size_t pos) const { return uint64_t(Dword(pos)) | uint64_t(Dword(pos + 4)) << 32; }
  JYR_ByteArray ByteArrayAt(size_t pos) const { return {Dword(pos), Dword(pos + 4)}; }
  JYR_Struct StructAt(size_t pos) const { return {Dword(pos), Dword(pos + 4), Dword(pos + 8)}; }
  JYR_Array ArrayAt(size_t pos) const { return {Dword(pos), Dword(pos + 4), Dword(pos + 8), Dword(pos + 12)}; }

  // The header words (missing words read as 0).
  JYR_Header Header() const;
  DWORD PduNumber() const { return Dword(JYR_OFF_PDU); }

  // The bytes an item descriptor names; empty when any of it lies outside.
  std::span<const BYTE> Bytes(uint64_t offset, uint64_t size) const {
    if (!Has(offset, size)) return {};
    return {data_ + offset, static_cast<size_t>(size)};
  }
  std::span<const BYTE> Bytes(const JYR_ByteArray& d) const { return Bytes(d.dwOffset, d.dwSize); }
  // The text of a string item up to its first NUL (empty when outside or
  // when the descriptor is absent).
  std::string_view Text(const JYR_ByteArray& d) const;
  // 16-bit characters of an array item with element size 2 (count clipped to
  // what lies inside the view).
  std::u16string Utf16(const JYR_Array& d) const;

 private:
  const BYTE* data_ = nullptr;
  size_t length_ = 0;
};
