// Every line and call message of the seed corpus, whole and cut short, goes
// through the decoder and every dumper: nothing may read outside the bytes it
// is given (the sanitizer build turns any over-read into a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "provider/cti/wire/messages/CallMediaEvents.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;

namespace {
const DWORD kNumbers[] = {37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  58,  59,
                          60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,
                          79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  102, 103, 106, 107,
                          108, 113, 114, 121, 122, 123, 141, 142, 143, 144, 163, 166, 167, 168, 169, 170, 171, 172, 173,
                          174, 175, 176, 177, 178, 196, 197, 200, 201, 202, 203, 204, 221, 222, 223, 224, 225, 226, 227,
                          228, 229, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 245, 249, 251, 252, 253, 254,
                          255, 257, 258, 265, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276};

Bytes ReadCorpus(DWORD number) {
  char name[32];
  std::snprintf(name, sizeof(name), "/msg-%03u.bin", number);
  std::ifstream f(std::string(WIRE_CORPUS_DIR) + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Decodes and dumps one message of the given number, and checks what came
// out: the result the number's decoder allows, a parsed copy inside its
// buffer, and SRTP key material either refused with nothing kept or wholly
// inside its fields and the message. Returns the key reader's result.
DWORD DecodeAndDump(const Bytes& raw, DWORD number) {
  // Exact-size copies, so that a read past the end is caught.
  Bytes copy(raw);
  DumpEveryForm(copy);
  Parsed p(copy);
  const JyrMessageEntry* entry = jyrFindMessageEntry(number);
  if (copy.size() < JYR_HEADER_SIZE) {
    EXPECT_EQ(p.result, JYR_RESULT_MALFORMED);
  } else if (entry->decoder) {
    EXPECT_TRUE(p.result == 0 || p.result == JYR_RESULT_MALFORMED) << p.result;
  } else {
    EXPECT_TRUE(p.result == JYR_RESULT_NO_DECODER || p.result == JYR_RESULT_MALFORMED) << p.result;
  }
  EXPECT_LE(p.length, p.parsed.size());
  if (p.result == 0) {
    EXPECT_GE(p.length, size_t(JYR_HEADER_SIZE));
    EXPECT_EQ(p.Word(16), number);
  }
  Bytes parsed(p.parsed.begin(), p.parsed.begin() + p.length);
  jyrTraceIn(nullptr, parsed.data(), parsed.size());
  SRTPKeyMaterial keys;
  const DWORD read = jyrReadSRTPKeyMaterial(JyrMessageView(copy.data(), copy.size()), &keys);
  if (read == 0) {
    EXPECT_LE(keys.keySize, SRTP_MAX_KEY_BYTES);
    EXPECT_LE(keys.saltSize, SRTP_MAX_SALT_BYTES);
    // An empty key or salt reads nothing, wherever its offset points.
    if (keys.keySize) {
      EXPECT_LE(uint64_t(keys.info.dwKeyOffset) + keys.keySize, copy.size());
      EXPECT_EQ(std::memcmp(keys.key, copy.data() + keys.info.dwKeyOffset, keys.keySize), 0);
    }
    if (keys.saltSize) {
      EXPECT_LE(uint64_t(keys.info.dwSaltOffset) + keys.saltSize, copy.size());
      EXPECT_EQ(std::memcmp(keys.salt, copy.data() + keys.info.dwSaltOffset, keys.saltSize), 0);
    }
  } else {
    EXPECT_EQ(read, JYR_RESULT_MALFORMED);
    EXPECT_EQ(keys.keySize, 0);
    EXPECT_EQ(keys.saltSize, 0);
    EXPECT_TRUE(std::all_of(std::begin(keys.key), std::end(keys.key), [](BYTE b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(keys.salt), std::end(keys.salt), [](BYTE b) { return b == 0; }));
  }
  return read;
}
}  // namespace

TEST(LineCallRobustness, CorpusMessagesDecodeAndDumpWholeAndCutShort) {
  Captured c;
  for (DWORD number : kNumbers) {
    SCOPED_TRACE(number);
    const Bytes raw = ReadCorpus(number);
    ASSERT_GE(raw.size(), 32u);
    const JyrMessageEntry* entry = jyrFindMessageEntry(number);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Parsed(raw).result, entry->decoder ? 0u : JYR_RESULT_NO_DECODER);
    const DWORD keys = DecodeAndDump(raw, number);
    // The key events of the corpus carry keys that the checked reader takes.
    if (number == 221 || number == 222) {
      EXPECT_EQ(keys, 0u);
    }
    for (size_t cut = 0; cut < raw.size(); cut += 3) DecodeAndDump(Bytes(raw.begin(), raw.begin() + cut), number);
  }
  EXPECT_FALSE(c.capture.Lines().empty());
}

TEST(LineCallRobustness, ScrambledDescriptorsAreRefusedOrFollowedSafely) {
  Captured c;
  for (DWORD number : kNumbers) {
    SCOPED_TRACE(number);
    const Bytes raw = ReadCorpus(number);
    int keysRefused = 0;
    // Every word of the fixed part in turn set to values that point outside
    // or announce huge counts.
    const size_t fixedEnd = 32 + WordAt(raw, 24);
    for (size_t pos = 32; pos + 4 <= fixedEnd && pos + 4 <= raw.size(); pos += 4) {
      for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, uint32_t(raw.size()), uint32_t(raw.size() - 1), 1u}) {
        Bytes bad(raw);
        for (int i = 0; i < 4; ++i) bad[pos + i] = BYTE(value >> (8 * i));
        keysRefused += DecodeAndDump(bad, number) != 0;
      }
    }
    // Scrambled key records and sizes are met by the reader's refusal.
    if (number == 221 || number == 222) {
      EXPECT_GT(keysRefused, 0);
    }
  }
}
