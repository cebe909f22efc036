#pragma once
// Helpers of the line and call family tests: the shared wire test helpers,
// the parsed copy seen through its defined length, and the dispatcher and
// decoder lists of the message-number table for the line and call numbers.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "provider/cti/wire/tests/WireTestUtil.h"

namespace call_wire_test {

using wire_test::Bytes;
using wire_test::Captured;
using wire_test::DumpEveryForm;
using wire_test::Encoded;
using wire_test::Image;
using wire_test::kMagic;
using wire_test::kVersion;
using wire_test::WordAt;

// The parsed copy of a raw message, viewed up to the length the decoder
// reports.
struct Parsed : wire_test::ParsedMessage {
  using ParsedMessage::ParsedMessage;
  JyrMessageView View() const { return JyrMessageView(parsed.data(), length); }
};

// The numbers of each dispatcher and the numbers with a decoder, as far as
// the line and call families are concerned (from the dispatcher lists).
inline const std::vector<DWORD> kWireNumbers = {
    37,  38,  39,  40,  41,  42,  43,  45,  50,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,
    68,  69,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  86,  87,  88,  92,  93,  103, 106,
    107, 121, 122, 123, 141, 142, 143, 144, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 196, 197,
    200, 201, 202, 203, 204, 221, 222, 223, 224, 228, 231, 232, 233, 234, 235, 236, 239, 240, 245, 252, 253};
inline const std::vector<DWORD> kOutNumbers = {70, 102, 257, 267, 269, 273};
inline const std::vector<DWORD> kInNumbers = {48,  49,  71,  81,  83,  85,  88,  89,  90,  91,  107, 108, 163,
                                              166, 170, 237, 238, 241, 249, 251, 253, 254, 255, 258, 265, 268,
                                              270, 271, 272, 274, 275, 276};
inline const std::vector<DWORD> kParsedNumbers = {38, 40, 42, 44, 46, 47, 51, 53, 59, 61, 63, 65, 67, 69, 71,
                                                  75, 77, 79, 103, 113, 114, 122, 144, 173, 175, 225, 226, 227, 229};
inline const std::vector<DWORD> kDecoderNumbers = {
    51,  53,  59,  61,  63,  65,  67,  69,  71,  75,  77,  79,  81,  83,  142, 173, 175, 229, 253, 268, 270, 274,
    38,  40,  42,  44,  46,  103, 122, 144, 202, 225, 258, 90,  91,  92,  93,  163, 276, 47,  48,  49,  113, 114,
    123, 166, 167, 168, 169, 170, 171, 176, 177, 196, 197, 203, 204, 226, 227, 254, 255, 265, 84,  85,  86,  87,
    88,  89,  106, 107, 108, 178, 200, 223, 241, 245, 249, 251, 271, 272, 275};

// Every number of a family has its entry, and each slot is filled exactly
// when the number belongs to that dispatcher or has a decoder.
inline void ExpectFamilySlots(std::initializer_list<DWORD> numbers) {
  wire_test::ExpectSlots(numbers, {kDecoderNumbers, kWireNumbers, kOutNumbers, kInNumbers, kParsedNumbers});
}

// A received message of the given number whose fixed part (fixedSize bytes)
// is all zero: every item absent.
inline Bytes EmptyMessage(uint32_t pdu, uint32_t fixedSize) {
  Image m(32 + fixedSize);
  m.Header(pdu, fixedSize);
  return m.bytes();
}

// Words of a JYR_Array descriptor {offset, size, count, element size}.
inline std::vector<uint32_t> ArrayWords(uint32_t offset, uint32_t size, uint32_t count, uint32_t elementSize) {
  return {offset, size, count, elementSize};
}

}  // namespace call_wire_test
