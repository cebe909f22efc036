#pragma once
// Helpers of the device and provider family tests: the shared wire test
// helpers, the parsed copy seen through its header, the dispatcher and
// decoder lists of the message-number table, and hostile variants of a
// family's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "provider/cti/wire/tests/WireTestUtil.h"

namespace device_wire_test {

using wire_test::Bytes;
using wire_test::Captured;
using wire_test::DumpEveryForm;
using wire_test::Encoded;
using wire_test::EncodeCase;
using wire_test::ExpectEncodings;
using wire_test::HeaderWords;
using wire_test::kMagic;
using wire_test::kVersion;
using wire_test::WordAt;

// The parsed copy of a raw message, viewed up to the length its header
// announces.
struct Parsed : wire_test::ParsedMessage {
  using ParsedMessage::ParsedMessage;
  JyrMessageView View() const { return JyrMessageView(parsed.data(), 32 + size_t(Word(24)) + Word(28)); }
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

// Every number of a family has its entry, and each slot is filled exactly
// when the number belongs to that dispatcher or has a decoder.
inline void ExpectFamilySlots(std::initializer_list<DWORD> numbers) {
  wire_test::ExpectSlots(numbers, {kDecoderNumbers, kWireNumbers, kOutNumbers, kInNumbers, kParsedNumbers});
}

// Hostile variants of every message of a family: consistent headers around
// fields drawn from zeros, all-ones, offsets inside and just past the message
// and random words, each variant either wholly hostile or one hostile field
// among zeros. Decoding and every dump must stay inside the message and
// the parsed buffer (the sanitizer build checks reads; guard bytes behind the
// buffer check writes in every build) and give the result the number's
// decoder allows: decoded or malformed with a decoder, "no decoder" without.
// A number with a decoder must decode some of its variants, so that the
// decoder itself met hostile fields.
inline void ExpectHostileMessagesContained(std::initializer_list<DWORD> numbers) {
  Captured capture;  // dumps formatted in full
  uint32_t seed = 0x12345678;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (DWORD n : numbers) {
    const JyrMessageEntry* entry = jyrFindMessageEntry(n);
    ASSERT_NE(entry, nullptr) << n;
    int decoded = 0;
    for (int round = 0; round < 300; ++round) {
      const uint32_t size = 32 + (next() % 480) / 4 * 4 + next() % 4;
      std::vector<BYTE> raw(size);
      // Every third variant has one hostile field among zeros (absent
      // items), the way a message with a single bad field arrives.
      const size_t only = round % 3 == 0 ? 32 + 4 * (next() % ((size - 32) / 4 + 1)) : 0;
      for (size_t pos = 32; pos + 4 <= size; pos += 4) {
        if (only != 0 && pos != only) continue;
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
      constexpr size_t kGuard = 64;
      const size_t capacity = jyrParsedBufferSizeFor(size);
      std::vector<BYTE> parsed(capacity + kGuard, 0xA5);
      size_t defined = 0;
      const DWORD result = jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), capacity, &defined);
      if (entry->decoder) {
        EXPECT_TRUE(result == 0 || result == JYR_RESULT_MALFORMED) << n << " result " << result;
      } else {
        EXPECT_EQ(result, JYR_RESULT_NO_DECODER) << n;
      }
      EXPECT_LE(defined, capacity) << n;
      EXPECT_TRUE(std::all_of(parsed.begin() + capacity, parsed.end(), [](BYTE b) { return b == 0xA5; })) << n;
      if (result == 0) {
        ++decoded;
        EXPECT_EQ(jyrReadHeader(parsed.data()).dwPDUNumber, n);
      }
      DumpEveryForm(raw);
      // The parsed header keeps the received dwFixedSize, so the length it
      // announces may exceed the copy: a reader clamps it to the buffer.
      if (result == 0) {
        const JYR_Header h = jyrReadHeader(parsed.data());
        const uint64_t length = uint64_t(32) + h.dwFixedSize + h.dwVariableSize;
        jyrTraceIn(nullptr, parsed.data(), std::min<uint64_t>(length, capacity));
      }
    }
    if (entry->decoder) {
      EXPECT_GT(decoded, 0) << n << ": no variant reached the decoder's success path";
    }
  }
}

}  // namespace device_wire_test
