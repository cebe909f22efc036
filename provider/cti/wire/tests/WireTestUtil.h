#pragma once
// Helpers of the wire tests: messages written out by hand as little-endian
// words and bytes, independent of the encoders under test; encoding into a
// message buffer, decoding through jyrGetMessage, capturing dumps and
// checking the slots of the message-number table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/MessageTable.h"
#include "provider/cti/wire/MessageTracer.h"
#include "provider/trace/tests/TraceTestUtil.h"

namespace wire_test {

using Bytes = std::vector<BYTE>;

inline constexpr uint32_t kMagic = 0xFFFFDDDD;
inline constexpr uint32_t kVersion = 0x000C0000;

// Little-endian bytes of the given 32-bit words.
inline Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    out.push_back(BYTE(w));
    out.push_back(BYTE(w >> 8));
    out.push_back(BYTE(w >> 16));
    out.push_back(BYTE(w >> 24));
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(const std::string& s, bool withNul = true) {
  Bytes out(s.begin(), s.end());
  if (withNul) out.push_back(0);
  return out;
}

// Header words of a message of `total` bytes.
inline Bytes HeaderWords(uint32_t total, uint32_t pdu, uint32_t fixedSize) {
  return Words({total - 8, 0, kMagic, kVersion, pdu, 32, fixedSize, total - 32 - fixedSize});
}

// A message image of `size` zero bytes whose words are then set by offset.
class Image {
 public:
  explicit Image(size_t size) : bytes_(size, 0) {}
  Image& Word(size_t offset, uint32_t value) {
    Grow(offset + 4);
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = BYTE(value >> (8 * i));
    return *this;
  }
  Image& Words(size_t offset, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) { Word(offset, v); offset += 4; }
    return *this;
  }
  Image& Put(size_t offset, const Bytes& data) {
    Grow(offset + data.size());
    for (size_t i = 0; i < data.size(); ++i) bytes_[offset + i] = data[i];
    return *this;
  }
  // Header words 0..28 for a message of the image's size.
  Image& Header(uint32_t pdu, uint32_t fixedSize) {
    return Put(0, HeaderWords(static_cast<uint32_t>(bytes_.size()), pdu, fixedSize));
  }
  const Bytes& bytes() const { return bytes_; }
  BYTE* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  void Grow(size_t n) {
    if (bytes_.size() < n) bytes_.resize(n, 0);
  }
  Bytes bytes_;
};

inline uint32_t WordAt(const BYTE* p, size_t offset) {
  return uint32_t(p[offset]) | uint32_t(p[offset + 1]) << 8 | uint32_t(p[offset + 2]) << 16 |
         uint32_t(p[offset + 3]) << 24;
}
inline uint32_t WordAt(const Bytes& b, size_t offset) { return WordAt(b.data(), offset); }

// A message buffer and its writer.
struct Encoded {
  std::vector<BYTE> buffer = std::vector<BYTE>(JYR_MESSAGE_BUFFER_SIZE, 0);
  JyrWriter out{buffer.data(), buffer.size()};
  Bytes bytes() const { return Bytes(buffer.begin(), buffer.begin() + out.Next()); }
};

// An encoder run into a message buffer and the bytes it must write, written
// out by hand.
struct EncodeCase {
  const char* name;
  std::function<DWORD(JyrWriter&)> encode;
  Bytes expected;
};

// Every case encodes without error into exactly its expected bytes.
inline void ExpectEncodings(std::span<const EncodeCase> cases) {
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Encoded e;
    EXPECT_EQ(c.encode(e.out), 0u);
    EXPECT_EQ(e.bytes(), c.expected);
  }
}

// The first decoding steps run on a hand-made image: header and fixed part
// copied as received, next at the end of the fixed part; the items behind
// it are then decoded one by one through `in`.
struct FixedPartDecoder {
  FixedPartDecoder(const Image& image, size_t fixedEnd, size_t capacity)
      : raw(image.bytes()), parsed(capacity + 16, 0xCD), in(raw.data(), raw.size(), parsed.data(), capacity) {
    in.Copy(0, 0, 32);
    in.SetNext(32);
    jyrBeginFixedPart(in, fixedEnd);
    in.Copy(32, 32, fixedEnd - 32);
  }
  uint32_t Word(size_t offset) const { return WordAt(parsed, offset); }
  Bytes At(size_t offset, size_t size) const { return Bytes(parsed.begin() + offset, parsed.begin() + offset + size); }
  JyrMessageView View() const { return JyrMessageView(parsed.data(), in.Next()); }
  Bytes raw;
  Bytes parsed;
  JyrParser in;
};

// The parsed copy of a raw message (unwritten bytes stay 0xCD).
struct ParsedMessage {
  explicit ParsedMessage(const Bytes& raw) : parsed(JYR_PARSED_BUFFER_SIZE, 0xCD) {
    result = jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size(), &length);
  }
  uint32_t Word(size_t offset) const { return WordAt(parsed, offset); }
  std::vector<uint32_t> Words(size_t offset, size_t count) const {
    std::vector<uint32_t> w;
    for (size_t i = 0; i < count; ++i) w.push_back(Word(offset + 4 * i));
    return w;
  }
  Bytes At(size_t offset, size_t size) const { return Bytes(parsed.begin() + offset, parsed.begin() + offset + size); }
  std::string Text(size_t offset, size_t size) const {
    return std::string(parsed.begin() + offset, parsed.begin() + offset + size);
  }
  DWORD result = 0;
  size_t length = 0;  // defined bytes of the parsed copy
  Bytes parsed;
};

// A root that passes the message dumps (by default the Special and Detailed
// levels) to a capturing child, without timestamps.
struct Captured {
  explicit Captured(unsigned mask = 0x200 | 0x20000 | 0x400000) {
    fresh.Configure(mask);
    fresh.root->SetTimestamps(false);
    fresh.root->Add(&capture);
  }
  ~Captured() { fresh.root->Remove(&capture); }
  std::string All() {
    std::string all;
    for (const std::string& line : capture.Lines()) all += line + "\n";
    return all;
  }
  trace_test::FreshRoot fresh;
  trace_test::CaptureOVQ capture;
};

// Runs every dispatcher over the bytes (as wire, outgoing and received form).
inline void DumpEveryForm(const Bytes& message) {
  jyrTraceWire(nullptr, message.data(), message.size());
  jyrTraceOut(nullptr, message.data(), message.size());
  jyrTraceIn(nullptr, message.data(), message.size());
}

inline bool Listed(const std::vector<DWORD>& list, DWORD n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

// The numbers of each dispatcher and the numbers with a decoder.
struct SlotLists {
  const std::vector<DWORD>& decoder;
  const std::vector<DWORD>& wire;
  const std::vector<DWORD>& out;
  const std::vector<DWORD>& in;
  const std::vector<DWORD>& parsed;
};

// Every number has its entry, and each slot is filled exactly when the
// number belongs to that dispatcher or has a decoder.
inline void ExpectSlots(std::initializer_list<DWORD> numbers, const SlotLists& lists) {
  for (DWORD n : numbers) {
    SCOPED_TRACE(n);
    const JyrMessageEntry* e = jyrFindMessageEntry(n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->decoder != nullptr, Listed(lists.decoder, n));
    EXPECT_EQ(e->wireDumper != nullptr, Listed(lists.wire, n));
    EXPECT_EQ(e->outDumper != nullptr, Listed(lists.out, n));
    EXPECT_EQ(e->inDumper != nullptr, Listed(lists.in, n));
    EXPECT_EQ(e->parsedDumper != nullptr, Listed(lists.parsed, n));
  }
}

}  // namespace wire_test
