// Every message of the seed corpus, of every family, whole, cut short and
// with fixed words scrambled, goes through the decoder and every dumper:
// nothing may read outside the bytes it is given (the sanitizer build turns
// an over-read into a failure).
//
// With WIRE_DUMP_OUT set, everything the decoder and the dumpers produce is
// written to that file, so that two builds can be compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "provider/cti/wire/tests/WireTestUtil.h"

using namespace wire_test;

namespace {

class DumpLog {
 public:
  DumpLog() {
    if (const char* path = std::getenv("WIRE_DUMP_OUT")) out_.open(path, std::ios::binary | std::ios::trunc);
  }
  bool On() const { return out_.is_open(); }
  void Write(const std::string& text) {
    if (On()) out_ << text;
  }

 private:
  std::ofstream out_;
};

std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// One case: the bytes through every dispatcher as they are, then decoded,
// then the parsed copy through the received-message dispatchers. Checks the
// result the number's decoder allows (whole seeds: exactly decoded, or "no
// decoder"), that nothing was written behind the parsed buffer, and that a
// whole seed was dumped.
void RunCase(DumpLog& log, const std::string& label, const Bytes& raw, bool whole = false) {
  Captured c;
  const Bytes copy(raw);  // exact size, so that a read past the end is caught
  jyrTraceWire(nullptr, copy.data(), copy.size());
  jyrTraceOut(nullptr, copy.data(), copy.size());
  jyrTraceIn(nullptr, copy.data(), copy.size());
  jyrTrace(nullptr, copy.data(), copy.size());
  constexpr size_t kGuard = 64;
  const size_t capacity = jyrParsedBufferSizeFor(copy.size()) + 64;
  Bytes parsed(capacity + kGuard, 0xCD);
  size_t length = 0;
  const DWORD result = jyrGetMessage(nullptr, copy.data(), copy.size(), parsed.data(), capacity, &length);
  EXPECT_LE(length, capacity);
  EXPECT_TRUE(std::all_of(parsed.begin() + capacity, parsed.end(), [](BYTE b) { return b == 0xCD; }));
  if (copy.size() < JYR_HEADER_SIZE) {
    EXPECT_EQ(result, JYR_RESULT_MALFORMED);
  } else {
    const JyrMessageEntry* entry = jyrFindMessageEntry(WordAt(copy, 16));
    const DWORD intact = entry && entry->decoder ? 0 : JYR_RESULT_NO_DECODER;
    if (whole) {
      EXPECT_EQ(result, intact);
    } else {
      EXPECT_TRUE(result == intact || result == JYR_RESULT_MALFORMED) << result;
    }
    if (result == 0) {
      EXPECT_GE(length, size_t(JYR_HEADER_SIZE));
      EXPECT_EQ(WordAt(parsed, 16), WordAt(copy, 16));
    }
  }
  const Bytes defined(parsed.begin(), parsed.begin() + std::min(length, capacity));
  jyrTraceIn(nullptr, defined.data(), defined.size());
  jyrTrace(nullptr, defined.data(), defined.size());
  jyrTraceOut(nullptr, defined.data(), defined.size());
  if (whole && copy.size() >= JYR_HEADER_SIZE) {
    const JyrMessageEntry* e = jyrFindMessageEntry(WordAt(copy, 16));
    if (e && (e->wireDumper || e->outDumper || e->inDumper || e->parsedDumper)) {
      EXPECT_FALSE(c.capture.Lines().empty());
    }
  }
  if (!log.On()) return;
  std::string text = "== " + label + " result=" + std::to_string(result) + " length=" + std::to_string(length) +
                     " parsed=" + Hex(defined.data(), defined.size()) + "\n";
  const auto lines = c.capture.Lines();
  const auto masks = c.capture.Masks();
  for (size_t i = 0; i < lines.size(); ++i)
    text += std::to_string(i < masks.size() ? masks[i] : 0) + "|" + lines[i] + "\n";
  log.Write(text);
}

}  // namespace

// The corpus holds a seed for every number of the message table, and each
// seed is a whole message of its number.
TEST(WireCorpus, EveryMessageNumberHasASeed) {
  for (DWORD number = 0; number < JYR_TABLE_SLOTS; ++number) {
    if (jyrFindMessageEntry(number) == nullptr) continue;
    SCOPED_TRACE(number);
    char name[32];
    std::snprintf(name, sizeof name, "/msg-%03u.bin", number);
    std::ifstream f(std::string(WIRE_CORPUS_DIR) + name, std::ios::binary);
    ASSERT_TRUE(f.is_open());
    const Bytes raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(raw.size(), size_t(JYR_HEADER_SIZE));
    EXPECT_EQ(WordAt(raw, 16), number);
    EXPECT_EQ(size_t(WordAt(raw, 0)) + 8, raw.size());
    EXPECT_EQ(32u + WordAt(raw, 24) + WordAt(raw, 28), raw.size());
  }
}

TEST(WireCorpus, EveryMessageDecodesAndDumpsWholeCutShortAndScrambled) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(WIRE_CORPUS_DIR))
    if (e.path().extension() == ".bin") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  DumpLog log;
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    std::ifstream f(path, std::ios::binary);
    const Bytes raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    RunCase(log, name, raw, true);
    for (size_t cut : {size_t(0), size_t(31), size_t(32), size_t(36), size_t(40), raw.size() / 2, raw.size() - 1})
      if (cut < raw.size()) RunCase(log, name + " cut " + std::to_string(cut), Bytes(raw.begin(), raw.begin() + cut));
    // Every word of the fixed part in turn set to values that point outside,
    // announce huge counts or point at the last byte.
    if (raw.size() < 32) continue;
    const size_t fixedEnd = 32 + WordAt(raw, 24);
    for (size_t pos = 32; pos + 4 <= fixedEnd && pos + 4 <= raw.size(); pos += 4) {
      for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, uint32_t(raw.size()), uint32_t(raw.size() - 1), 1u, 32u}) {
        Bytes bad(raw);
        for (int i = 0; i < 4; ++i) bad[pos + i] = BYTE(value >> (8 * i));
        RunCase(log, name + " word " + std::to_string(pos) + "=" + std::to_string(value), bad);
      }
    }
  }
}
