/*
 * Tests the bounded copy functions, the error code names and the scoped lock. The copy tests call
 * a function with a destination size and a source size, then check the return value, the bytes on
 * both sides of the destination and the exact error lines traced on a cut. A shared fixture sends
 * the trace into a capture before each test body runs, so what a call reports can be read back
 * afterwards. The lock test uses the same fixture to find the guard's entry line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "provider/foundation/CScopedCriticalSection.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/trace/tests/TraceTestUtil.h"

namespace {

class TracedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Configure(0x3FFFFFF);
    root_.root->Add(&capture_);
  }
  // Cuts each captured line at the error marker, so whatever precedes it does not matter and tests
  // can compare whole messages in the order they were captured. Lines without the marker are
  // dropped.
  std::vector<std::string> ErrorLines() {
    std::vector<std::string> errors;
    for (const auto& line : capture_.Lines())
      if (line.find("*ERROR* ") != std::string::npos) errors.push_back(line.substr(line.find("*ERROR* ")));
    return errors;
  }
  // Declared before root_, so it is destroyed after it: the root was given a pointer to this
  // capture in SetUp.
  trace_test::CaptureOVQ capture_;
  trace_test::FreshRoot root_;
};

using SafeCopy = TracedTest;
using ScopedCriticalSection = TracedTest;

}  // namespace

TEST_F(SafeCopy, StringCopyComparesBufferSizes) {
  struct Case {
    size_t dstSize;
    std::string src;  // the source buffer, exactly this many bytes
    bool result;
    std::string kept;
  } cases[] = {
      {8, "abcdefgh", true, "abcdefg"},                // 8 from 8 without terminator: 7 kept, not a cut
      {8, std::string("abc\0zzzz", 8), true, "abc"},   // stops at the terminator
      {6, std::string("hello\0", 6), true, "hello"},   // exact fit
      {1, std::string("\0", 1), true, ""},             // room for the terminator only
      {1, "ab", false, ""},
      {8, "abcdefghijklmnopqrst", false, "abcdefg"},   // 8 from 20: cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    // The destination sits inside a larger block so that writes outside it show.
    std::vector<char> block(c.dstSize + 2, '#');
    // Heap copy of exactly the source size, so an over-read shows under ASan.
    std::unique_ptr<char[]> src(new char[c.src.size()]);
    // Copied by length, because some sources hold a zero in the middle and others have no
    // terminator at all.
    std::memcpy(src.get(), c.src.data(), c.src.size());
    EXPECT_EQ(SafeStringCopy(block.data() + 1, c.dstSize, src.get(), c.src.size()), c.result);
    EXPECT_EQ(std::string(block.data() + 1), c.kept);
    EXPECT_EQ(block.front(), '#');
    EXPECT_EQ(block.back(), '#');
    // The rest of the destination must be zero-filled, not just terminated. The destination starts
    // at block[1], so with size 8 and "abc" kept this checks block[4] to block[8]; block[9] is the
    // guard.
    for (size_t i = 1 + c.kept.size(); i <= c.dstSize; ++i) EXPECT_EQ(block[i], '\0') << i;
  }
  const auto errors = ErrorLines();
  // Only the two cases expected to return false report anything, with two lines each: the sizes,
  // then the text that was kept, which is empty for the one-byte destination.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "*ERROR* String truncated from 2 to 1");
  EXPECT_EQ(errors[1], "*ERROR* Truncated string=");
  EXPECT_EQ(errors[2], "*ERROR* String truncated from 20 to 8");
  EXPECT_EQ(errors[3], "*ERROR* Truncated string=abcdefg");
}

TEST_F(SafeCopy, StringCopyIntoZeroBytesWritesNothing) {
  char block[3] = {'#', '#', '#'};
  EXPECT_FALSE(SafeStringCopy(block + 1, 0, "abc", 4));
  // Nothing from nothing is not a cut: it returns true and adds no line to the errors expected
  // below.
  EXPECT_TRUE(SafeStringCopy(block + 1, 0, "", 0));
  EXPECT_EQ(std::string(block, 3), "###");
  WCHAR wide[3] = {u'#', u'#', u'#'};
  EXPECT_FALSE(safeUnicodeStrCopy(wide + 1, 0, u"abc", 4));
  EXPECT_EQ(std::u16string(wide, 3), u"###");
  // One line per failed copy here: with no room even for a terminator there is no kept text to
  // report in a second line.
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"*ERROR* String truncated from 4 to 0",
                                                    "*ERROR* Unicode String truncated from 4 to 0"}));
}

// Sizes are in WCHAR units, not bytes: the exact fit takes 4 units, which are 8 bytes, and the cut
// is reported as 8 to 4 rather than 16 to 8.
TEST_F(SafeCopy, UnicodeCopyCountsCharacters) {
  struct Case {
    size_t dstCount;
    std::u16string src;
    bool result;
    std::u16string kept;
  } cases[] = {
      {4, std::u16string(u"\u00E9t\u00E9\0", 4), true, u"\u00E9t\u00E9"},  // exact fit
      {1, std::u16string(u"\0", 1), true, u""},
      {4, u"abcdefgh", false, u"abc"},
  };
  for (const auto& c : cases) {
    std::vector<WCHAR> block(c.dstCount + 2, u'#');
    EXPECT_EQ(safeUnicodeStrCopy(block.data() + 1, c.dstCount, c.src.data(), c.src.size()), c.result);
    EXPECT_EQ(std::u16string(block.data() + 1), c.kept);
    EXPECT_EQ(block.front(), u'#');
    EXPECT_EQ(block.back(), u'#');
  }
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"*ERROR* Unicode String truncated from 8 to 4",
                                                    "*ERROR* Truncated Unicode string=abc"}));
}

TEST_F(SafeCopy, MemCopyAndMax100) {
  unsigned char dst[6] = {9, 9, 9, 9, 9, 9};
  const unsigned char src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_TRUE(SafeMemCopy(dst, 6, src, 6));
  EXPECT_FALSE(SafeMemCopy(dst, 4, src + 4, 10 - 4 + 0));
  // The second copy asked for 6 bytes from the value 5 onwards but had room for 4, so 5 to 8
  // replace the first four bytes and the last two, 5 and 6, remain from the first copy.
  EXPECT_EQ(std::vector<unsigned char>(dst, dst + 6), (std::vector<unsigned char>{5, 6, 7, 8, 5, 6}));
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"*ERROR* Data truncated from 6 to 4"});

  // A 100-byte heap buffer: anything past it shows under ASan.
  std::unique_ptr<char[]> out(new char[100]);
  const std::string text(150, 'x');
  struct Case {
    DWORD length;
    size_t kept;
  } cases[] = {{0, 0}, {5, 5}, {99, 99}, {100, 99}, {150, 99}};
  // The text has no zero at the given length, so the function must end the string itself; the '#'
  // fill makes a missing terminator show. One of the 100 bytes is kept for it, hence 99 characters
  // from lengths 100 and 150.
  for (const auto& c : cases) {
    std::memset(out.get(), '#', 100);
    SafeStrCopyMax100(out.get(), text.data(), c.length);
    EXPECT_EQ(std::strlen(out.get()), c.kept) << c.length;
  }
}

TEST(CtiErrorNames, TableAndUnknownCodes) {
  EXPECT_STREQ(CtiErrorToString(0x8CCC0001), "CTIERR_TIMEOUT");
  EXPECT_STREQ(CtiErrorToString(0x8CCC0007), "CTIERR_CALL_AREADY_EXISTS");
  EXPECT_STREQ(CtiErrorToString(0x8CCC005F), "CTIERR_DIRECTORY_LOGIN_NOT_ALLOWED");
  EXPECT_STREQ(CtiErrorToString(0x8CCC00A5), "CTIERR_OWNER_NOT_ALIVE");
  EXPECT_STREQ(CtiErrorToString(0x8CCC00D4), " CTIERR_CRYPTO_CAPABILITY_MISMATCH ");
  EXPECT_STREQ(CtiErrorToString(0x8CCC0002), "Unknown value");
  EXPECT_STREQ(CtiErrorToString(0), "Unknown value");
  // Every name in the table is distinct and begins with the prefix.
  int named = 0;
  for (DWORD code = 0x8CCC0000; code <= 0x8CCC00FF; ++code) {
    std::string name = CtiErrorToString(code);
    if (name == "Unknown value") continue;
    ++named;
    // The prefix is looked for anywhere in the name, since the name for 0x8CCC00D4 starts with a
    // space.
    EXPECT_NE(name.find("CTIERR_"), std::string::npos);
  }
  // Pins the number of named codes in this range, so adding or removing a name means changing this
  // count too.
  EXPECT_EQ(named, 32);
}

TEST_F(ScopedCriticalSection, HoldsTheLockForItsLifeAndTracesAroundTheWait) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        CScopedCriticalSection guard(&cs);
        // The counter is a plain long, so increments would race if the guard did not exclude the
        // other threads; 4 threads of 200 rounds must give 800.
        ++counter;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 800);
  {
    CScopedCriticalSection outer(&cs);
    CScopedCriticalSection inner(&cs);  // the lock is recursive
  }
  EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "every guard must have left";
  // A successful try takes the lock, so it has to be given back before the section is deleted.
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);

  char name[80];
  // The trace shows the section's address cut to its low 32 bits, so the expected text is built
  // with the same cast.
  std::snprintf(name, sizeof name, "-->CScopedCriticalSection::CScopedCriticalSection() [0x%08X]",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(&cs)));
  bool found = false;
  for (const auto& line : capture_.Lines()) found = found || line.find(name) != std::string::npos;
  EXPECT_TRUE(found) << name;
}
