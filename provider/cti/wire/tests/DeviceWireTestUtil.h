#pragma once
// Helpers of the device and provider family tests: encoding into a message
// buffer, decoding through jyrGetMessage, capturing dumps, and the
// dispatcher and decoder lists of the message-number table.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageTable.h"
#include "provider/cti/wire/MessageTracer.h"
#include "provider/cti/wire/tests/WireTestUtil.h"
#include "provider/trace/tests/TraceTestUtil.h"

namespace device_wire_test {

using wire_test::Bytes;
using wire_test::WordAt;

inline constexpr uint32_t kMagic = 0xFFFFDDDD;
inline constexpr uint32_t kVersion = 0x000C0000;

// Header words of a message of `total` bytes.
inline Bytes HeaderWords(uint32_t total, uint32_t pdu, uint32_t fixedSize) {
  return wire_test::Words({total - 8, 0, kMagic, kVersion, pdu, 32, fixedSize, total - 32 - fixedSize});
}

struct Encoded {
  std::vector<BYTE> buffer = std::vector<BYTE>(JYR_MESSAGE_BUFFER_SIZE, 0);
  JyrWriter out{buffer.data(), buffer.size()};
  Bytes bytes() const { return Bytes(buffer.begin(), buffer.begin() + out.Next()); }
};

struct Parsed {
  explicit Parsed(const Bytes& raw) : parsed(JYR_PARSED_BUFFER_SIZE, 0xCD) {
    result = jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size());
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
  JyrMessageView View() const { return JyrMessageView(parsed.data(), 32 + size_t(Word(24)) + Word(28)); }
  DWORD result;
  Bytes parsed;
};

// A root that passes the message dumps to a capturing child.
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

// The numbers of each dispatcher and the numbers with a decoder, as far as
// the device and provider families are concerned.
inline const std::vector<DWORD> kWireNumbers = {
    13,  14,  16,  18,  19,  20,  21,  22,  23,  24,  27,  28,  29,  30,  31,  32,  33,  34,
    35,  36,  94,  96,  97,  98,  100, 132, 133, 134, 135, 136, 145, 146, 147, 148, 149, 150,
    151, 152, 153, 154, 159, 160, 164, 165, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189,
    190, 191, 192, 193, 194, 195, 198, 199, 205, 206, 207, 208, 210, 211, 217, 218, 219, 220};
inline const std::vector<DWORD> kOutNumbers = {242, 259, 261, 277};
inline const std::vector<DWORD> kInNumbers = {15,  99,  112, 115, 129, 230, 243, 244,
                                              246, 250, 256, 260, 262, 263, 264, 278};
inline const std::vector<DWORD> kParsedNumbers = {14,  17,  19,  21,  23,  25,  27,  29,  95, 97,
                                                  101, 111, 131, 135, 136, 153, 154, 160, 165};
inline const std::vector<DWORD> kDecoderNumbers = {
    14,  25,  95,  97,  99,  101, 131, 146, 150, 153, 160, 195, 260, 262, 17,  19,  21,  23,  27,  29,
    135, 165, 181, 184, 187, 190, 199, 243, 278, 15,  115, 129, 133, 151, 154, 250, 256, 263, 264, 30,
    31,  32,  33,  34,  35,  36,  111, 112, 132, 136, 182, 185, 188, 191, 192, 193, 205, 244, 246};

inline bool In(const std::vector<DWORD>& list, DWORD n) { return std::find(list.begin(), list.end(), n) != list.end(); }

// Every number of a family has its entry, and each slot is filled exactly
// when the number belongs to that dispatcher or has a decoder.
inline void ExpectFamilySlots(std::initializer_list<DWORD> numbers) {
  for (DWORD n : numbers) {
    SCOPED_TRACE(n);
    const JyrMessageEntry* e = jyrFindMessageEntry(n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->decoder != nullptr, In(kDecoderNumbers, n));
    EXPECT_EQ(e->wireDumper != nullptr, In(kWireNumbers, n));
    EXPECT_EQ(e->outDumper != nullptr, In(kOutNumbers, n));
    EXPECT_EQ(e->inDumper != nullptr, In(kInNumbers, n));
    EXPECT_EQ(e->parsedDumper != nullptr, In(kParsedNumbers, n));
  }
}

// Runs every dumper of the entry over the bytes (as wire, outgoing and
// received form); a hostile message must not make any of them read outside.
inline void DumpEveryForm(const Bytes& message) {
  jyrTraceWire(nullptr, message.data(), message.size());
  jyrTraceOut(nullptr, message.data(), message.size());
  jyrTraceIn(nullptr, message.data(), message.size());
}

// Hostile variants of every message of a family: consistent headers around
// fields drawn from zeros, all-ones, offsets inside and just past the message
// and random words. Decoding and every dump must stay inside the message and
// the parsed buffer (the sanitizer build checks) and give a defined result.
inline void ExpectHostileMessagesContained(std::initializer_list<DWORD> numbers) {
  Captured capture;  // dumps formatted in full
  uint32_t seed = 0x12345678;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (DWORD n : numbers) {
    for (int round = 0; round < 300; ++round) {
      const uint32_t size = 32 + (next() % 480) / 4 * 4 + next() % 4;
      std::vector<BYTE> raw(size);
      for (size_t pos = 32; pos + 4 <= size; pos += 4) {
        uint32_t w = 0;
        switch (next() % 6) {
          case 0:
            w = 0;
            break;
          case 1:
            w = 0xFFFFFFFF;
            break;
          case 2:
            w = next() % (size + 1);
            break;
          case 3:
            w = size - next() % 8;
            break;
          case 4:
            w = next() % 8;
            break;
          default:
            w = next();
            break;
        }
        for (int i = 0; i < 4; ++i) raw[pos + i] = BYTE(w >> (8 * i));
      }
      const uint32_t fixed = size == 32 ? 0 : (next() % (size - 31));
      const Bytes header = HeaderWords(size, n, fixed);
      std::copy(header.begin(), header.end(), raw.begin());
      std::vector<BYTE> parsed(jyrParsedBufferSizeFor(size));
      const DWORD result = jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size());
      EXPECT_TRUE(result == 0 || result == JYR_RESULT_NO_DECODER || result == JYR_RESULT_MALFORMED) << n;
      DumpEveryForm(raw);
      // The parsed header keeps the received dwFixedSize, so the length it
      // announces may exceed the copy: a reader clamps it to the buffer.
      if (result == 0) {
        const JYR_Header h = jyrReadHeader(parsed.data());
        const uint64_t length = uint64_t(32) + h.dwFixedSize + h.dwVariableSize;
        jyrTraceIn(nullptr, parsed.data(), std::min<uint64_t>(length, parsed.size()));
      }
    }
  }
}

}  // namespace device_wire_test
