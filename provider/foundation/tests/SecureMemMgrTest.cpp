/*
 * Tests a store that keeps SRTP key sets in blocks carved from locked memory pages. A caller holds
 * a reference of valid flag, page id and block id; storing CTI keys through an empty reference
 * takes a block, a later call copies the CTI pair into the TAPI pair, and releasing wipes the
 * block and drops a page once it is empty. The tests follow that path, then try stale and
 * out-of-range references and the wrap of page numbers. The locking tests run in forked children,
 * because they restrict the process's own limits.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory/VirtualMemory.h"
#include "platform/memory/tests/LockLimit.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"
#include "provider/trace/tests/TraceTestUtil.h"

namespace {

// Whole key sets that fit in one page; the division drops any remainder, and valid block ids run
// from 0 to one less than this.
const int kBlocksPerPage = static_cast<int>(halvo::SystemPageSize() / sizeof(SRTPKeyInfoSet));

bool Same(const SecureMemReference& ref, int valid, int page, int block) {
  return ref.valid == valid && ref.pageId == page && ref.blockId == block;
}

// Fills key and salt with runs of bytes that differ by seed, so a mix-up between keys shows. Seed
// 0x40 gives key bytes 0x40 to 0x4F and salt bytes 0xC0 to 0xCF; sums past 0xFF wrap to a byte.
SRTPKeyInfo MakeKey(uint16_t rtpType, uint8_t seed) {
  SRTPKeyInfo info;
  info.isKeyPassingallowed = 1;
  info.rtpType = rtpType;
  info.SecureMediaIndicator = 1;
  info.algorithmID = 2;
  for (int i = 0; i < 16; ++i) {
    info.key[i] = static_cast<uint8_t>(seed + i);
    info.salt[i] = static_cast<uint8_t>(seed + 0x80 + i);
  }
  info.keySize = 16;
  info.saltSize = 14;
  info.KeyDerivationRate = 7;
  return info;
}

// Compares the raw bytes of the whole structure, so salt bytes beyond saltSize count as well.
bool Equal(const SRTPKeyInfo& a, const SRTPKeyInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool AllZero(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

bool IsDefault(const SRTPKeyInfo& info) { return Equal(info, SRTPKeyInfo{}); }

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Every store test traces everything into a capture, so that the trace paths run too.
class SecureMemMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Configure(0x3FFFFFF);
    root_.root->Add(&capture_);
  }
  // Must outlive root_, which is given its address, and so is declared first.
  trace_test::CaptureOVQ capture_;
  trace_test::FreshRoot root_;
};

}  // namespace

TEST_F(SecureMemMgrTest, HandsOutLowestFreeBlockAndReusesReleasedOnes) {
  ASSERT_GE(kBlocksPerPage, 3);
  CQuenfelTSPSecureMemMgr store;
  SecureMemReference a = store.GetReference();
  SecureMemReference b = store.GetReference();
  SecureMemReference c = store.GetReference();
  EXPECT_TRUE(Same(a, 1, 1, 0));
  EXPECT_TRUE(Same(b, 1, 1, 1));
  EXPECT_TRUE(Same(c, 1, 1, 2));
  EXPECT_TRUE(store.ReleaseSRTPInfo(b));
  EXPECT_TRUE(Same(store.GetReference(), 1, 1, 1)) << "a released block comes back before any higher one";
  // Blocks 0 to 2 are all taken again at this point, so the next free one is 3.
  EXPECT_TRUE(Same(store.GetReference(), 1, 1, 3));
  EXPECT_EQ(store.GetPageCount(), 1);
}

TEST_F(SecureMemMgrTest, FullPageMakesANewPageAndEmptiedPagesGo) {
  // Locked memory is counted for the whole process, so the checks below compare against this
  // starting value.
  const long lockedBefore = halvo::test::LockedKilobytes();
  const long pageKb = static_cast<long>(halvo::SystemPageSize() / 1024);
  CQuenfelTSPSecureMemMgr store;
  std::vector<SecureMemReference> page1;
  for (int i = 0; i < kBlocksPerPage; ++i) page1.push_back(store.GetReference());
  EXPECT_TRUE(Same(page1.back(), 1, 1, kBlocksPerPage - 1));
  // A page is locked as a whole, so a full page of blocks costs one page of locked memory, not one
  // per block.
  EXPECT_EQ(halvo::test::LockedKilobytes() - lockedBefore, pageKb);

  SecureMemReference second = store.GetReference();
  EXPECT_TRUE(Same(second, 1, 2, 0));
  EXPECT_EQ(store.GetPageCount(), 2);
  EXPECT_EQ(halvo::test::LockedKilobytes() - lockedBefore, 2 * pageKb);

  // Freeing a block of the full page 1 makes it the first choice again.
  store.ReleaseSRTPInfo(page1[5]);
  // This takes back the very block just freed, so page1[5] is a valid reference again and the loop
  // below releases each block of page 1 exactly once.
  EXPECT_TRUE(Same(store.GetReference(), 1, 1, 5));

  for (const auto& ref : page1) store.ReleaseSRTPInfo(ref);
  EXPECT_EQ(store.GetPageCount(), 1) << "page 1 must go with its last block";
  EXPECT_EQ(halvo::test::LockedKilobytes() - lockedBefore, pageKb);

  // Fill page 2; the next page takes id 3 (numbering goes on).
  for (int i = 1; i < kBlocksPerPage; ++i) EXPECT_EQ(store.GetReference().pageId, 2);
  // Page 2 is now full: its block 0 is still held through second, which is why the loop above
  // began at 1.
  SecureMemReference third = store.GetReference();
  EXPECT_TRUE(Same(third, 1, 3, 0));
  store.ReleaseSRTPInfo(third);
  // The references to page 2 were not kept, but a reference is only three numbers, so equal ones
  // can be written out by hand.
  for (int i = 0; i < kBlocksPerPage; ++i) store.ReleaseSRTPInfo({1, 2, i});
  EXPECT_EQ(store.GetPageCount(), 0);
  EXPECT_EQ(halvo::test::LockedKilobytes(), lockedBefore) << "no locked page may stay behind";
}

TEST_F(SecureMemMgrTest, StoresCtiKeysByDirectionAndTapiPairIsASnapshot) {
  CQuenfelTSPSecureMemMgr store;
  struct Case {
    uint16_t rtpType;
    // The type is matched as a whole value, not as bits: 1 stores the transmission key, 2 the
    // reception key and 3 both, while 7 stores nothing although its two low bits are set.
    bool transmission, reception;
  } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}, {0, false, false}, {7, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtpType);
    // The seed is never zero (type 0 gives 0x01, type 7 gives 0x71), so a stored key cannot be
    // mistaken for an empty one.
    const SRTPKeyInfo info = MakeKey(c.rtpType, static_cast<uint8_t>(0x10 * c.rtpType + 1));
    SecureMemReference ref = store.SetCtiSRTPInfo(SecureMemReference{}, info);
    EXPECT_EQ(ref.valid, 1) << "a block is taken even when nothing is stored";
    EXPECT_NE(ref.pageId, 0);
    const SRTPKeyInfo tx = store.GetCtiTransmissionSRTPInfo(ref);
    const SRTPKeyInfo rx = store.GetCtiReceptionSRTPInfo(ref);
    // A direction that was not stored must read as all zero bytes, which differs from comparing it
    // with a default-constructed key.
    EXPECT_TRUE(c.transmission ? Equal(tx, info) : AllZero(&tx, sizeof tx));
    EXPECT_TRUE(c.reception ? Equal(rx, info) : AllZero(&rx, sizeof rx));
    // The same reference is kept for later stores.
    EXPECT_TRUE(Same(store.SetCtiSRTPInfo(ref, info), ref.valid, ref.pageId, ref.blockId));
    store.ReleaseSRTPInfo(ref);
  }

  SecureMemReference ref = store.SetCtiSRTPInfo(SecureMemReference{}, MakeKey(1, 0x40));
  // A store for one direction leaves the other alone, so after these two calls the block holds
  // both keys, from seeds 0x40 and 0x50.
  store.SetCtiSRTPInfo(ref, MakeKey(2, 0x50));
  store.SetTapiSRTPInfo(ref);
  SRTPKeyInfoPair tapi = store.GetTapiSRTPInfo(ref);
  EXPECT_TRUE(Equal(tapi.transmission, MakeKey(1, 0x40)));
  EXPECT_TRUE(Equal(tapi.reception, MakeKey(2, 0x50)));
  // Type 3 overwrites both CTI keys, while the TAPI pair keeps the values copied by the earlier
  // SetTapiSRTPInfo call.
  store.SetCtiSRTPInfo(ref, MakeKey(3, 0x60));
  tapi = store.GetTapiSRTPInfo(ref);
  EXPECT_TRUE(Equal(tapi.transmission, MakeKey(1, 0x40))) << "a later CTI store must not change the TAPI pair";
  SRTPKeyInfoSet all = store.GetSRTPInfo(ref);
  EXPECT_TRUE(Equal(all.m_ctiSRTPKeyinfoTransmission, MakeKey(3, 0x60)));
  EXPECT_TRUE(Equal(all.m_TapiSRTPKeyinfoReception, MakeKey(2, 0x50)));

  // Keys and salts never reach a trace, in any form.
  const auto lines = capture_.Lines();
  ASSERT_FALSE(lines.empty());
  const SRTPKeyInfo key = MakeKey(1, 0x40);
  char hex[8];
  for (const auto& line : lines) {
    // Looks for the first eight key bytes as raw characters; with seed 0x40 they read "@ABCDEFG".
    EXPECT_EQ(line.find(std::string(reinterpret_cast<const char*>(key.key), 8)), std::string::npos);
    for (int i = 0; i + 2 < 16; ++i) {
      // Looks for neighbouring key bytes as joined upper-case hex, starting with "4041"; the salt
      // is searched below as spaced lower-case hex, starting with "c0 c1".
      std::snprintf(hex, sizeof hex, "%02X%02X", key.key[i], key.key[i + 1]);
      EXPECT_EQ(line.find(hex), std::string::npos) << line;
      std::snprintf(hex, sizeof hex, "%02x %02x", key.salt[i], key.salt[i + 1]);
      EXPECT_EQ(line.find(hex), std::string::npos) << line;
    }
  }
}

TEST_F(SecureMemMgrTest, ReleasedBlockIsWipedAndStaleWritesAreRefused) {
  CQuenfelTSPSecureMemMgr store;
  // Takes block 0. Without it, releasing ref would empty the page and remove it, and the reads
  // below would meet an unknown page instead of a wiped block.
  SecureMemReference keep = store.GetReference();  // keeps page 1 alive
  SecureMemReference ref = store.SetCtiSRTPInfo(SecureMemReference{}, MakeKey(3, 0x20));
  store.SetTapiSRTPInfo(ref);
  ASSERT_TRUE(store.ReleaseSRTPInfo(ref));
  SRTPKeyInfoSet after = store.GetSRTPInfo(ref);
  EXPECT_TRUE(AllZero(&after, sizeof after)) << "a released block must read back all zero";

  // A writer still holding the released reference must not plant keys in the free block.
  store.SetCtiSRTPInfo(ref, MakeKey(1, 0x30));
  store.SetTapiSRTPInfo(ref);
  after = store.GetSRTPInfo(ref);
  EXPECT_TRUE(AllZero(&after, sizeof after));
  // The refused writes are reported rather than silently dropped; ref is block 1 because keep
  // holds block 0.
  EXPECT_TRUE(AnyLineContains(capture_.Lines(), "*ERROR* Block not in use [PageId 1 BlockId 1]"));
  // The next owner of the block starts clean.
  SecureMemReference next = store.GetReference();
  EXPECT_TRUE(Same(next, 1, 1, 1));
  after = store.GetSRTPInfo(next);
  EXPECT_TRUE(AllZero(&after, sizeof after));
  store.ReleaseSRTPInfo(next);
  store.ReleaseSRTPInfo(keep);
}

TEST_F(SecureMemMgrTest, UnknownPagesAndOutOfRangeBlocksGiveDefaults) {
  CQuenfelTSPSecureMemMgr store;
  SecureMemReference keep = store.SetCtiSRTPInfo(SecureMemReference{}, MakeKey(3, 0x70));
  // Two pages that do not exist, then block ids on the real page 1: one past the last, just below
  // zero, and both integer extremes, where computing an offset before checking the range could
  // overflow.
  const SecureMemReference bad[] = {
      {1, 7, 0}, {1, -3, 0}, {1, 1, kBlocksPerPage}, {1, 1, -1}, {1, 1, INT_MAX}, {1, 1, INT_MIN}};
  for (const auto& ref : bad) {
    SCOPED_TRACE(testing::Message() << ref.pageId << "/" << ref.blockId);
    EXPECT_TRUE(IsDefault(store.GetCtiTransmissionSRTPInfo(ref)));
    // MakeKey sets this field to 1, so a 3 cannot have come from the key stored in the good block.
    EXPECT_EQ(store.GetCtiReceptionSRTPInfo(ref).SecureMediaIndicator, 3);
    EXPECT_TRUE(IsDefault(store.GetTapiSRTPInfo(ref).reception));
    EXPECT_TRUE(IsDefault(store.GetSRTPInfo(ref).m_TapiSRTPKeyinfoTransmission));
    // The reference is already marked valid, so no new block is taken for it and it comes back
    // unchanged, though it leads nowhere.
    EXPECT_TRUE(Same(store.SetCtiSRTPInfo(ref, MakeKey(3, 0x90)), ref.valid, ref.pageId, ref.blockId));
    store.SetTapiSRTPInfo(ref);
    // Releasing a bad reference still returns true, so the result does not tell whether a block
    // was freed.
    EXPECT_TRUE(store.ReleaseSRTPInfo(ref));
  }
  const auto lines = capture_.Lines();
  EXPECT_TRUE(AnyLineContains(lines, "*ERROR* Can not locate memory page [id=7]"));
  EXPECT_TRUE(AnyLineContains(lines, "*ERROR* Block id out of range [PageId 1 BlockId -1]"));
  // The good block is untouched and the page is still there.
  EXPECT_TRUE(Equal(store.GetCtiReceptionSRTPInfo(keep), MakeKey(3, 0x70)));
  // The six bad releases must not count against page 1, which still has its one block in use.
  EXPECT_EQ(store.GetPageCount(), 1);
}

TEST(SecureMemPageNumbers, NeverZeroAndWrapWithoutOverflow) {
  CQuenfelTSPSecureMemMgr store;
  // Each call uses up a number, so two calls in a row differ even though no page was made.
  EXPECT_EQ(store.GetNextPageNumber(), 1);
  EXPECT_EQ(store.GetNextPageNumber(), 2);
  EXPECT_EQ(CQuenfelTSPSecureMemMgr::FollowingPageId(INT_MAX), INT_MIN);
  // Zero is skipped on the way up from the negative ids, because a reference with page id 0 is
  // what a failed allocation returns.
  EXPECT_EQ(CQuenfelTSPSecureMemMgr::FollowingPageId(-1), 1);
  EXPECT_EQ(CQuenfelTSPSecureMemMgr::FollowingPageId(-2), -1);
  EXPECT_EQ(CQuenfelTSPSecureMemMgr::FollowingPageId(0), 1);
}

namespace {

// Runs body in a forked child with memory locking restricted; returns its exit status.
template <class Body>
int InRestrictedChild(rlim_t soft, rlim_t hard, Body body) {
  pid_t child = fork();
  if (child == 0) {
    // 100 tells the caller that the limits could not be set, so the test is skipped; the bodies
    // return small step numbers that cannot collide with it. _exit leaves without running the exit
    // handlers inherited from the parent.
    if (!halvo::test::RestrictMemoryLocking(soft, hard)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that did not exit normally, for example one killed by a signal, is reported as 200.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

}  // namespace

TEST(SecureMemLocking, APageThatCannotBeLockedIsNeverUsed) {
  // The body runs in another process, where a failed expectation would not reach the parent's
  // results, so each check returns its own number and the parent compares the exit status with 0.
  const int status = InRestrictedChild(0, 0, [] {
    trace_test::CaptureOVQ capture;
    trace_test::FreshRoot root;
    root.Configure(0x3FFFFFF);
    root.root->Add(&capture);
    CQuenfelTSPSecureMemMgr store;
    if (!Same(store.GetReference(), 0, 0, 0)) return 1;
    if (store.GetPageCount() != 0) return 2;
    if (!Same(store.SetCtiSRTPInfo(SecureMemReference{}, MakeKey(1, 1)), 0, 0, 0)) return 3;
    // A failed attempt must leave nothing locked behind, in addition to giving out no block and
    // keeping no page.
    if (halvo::test::LockedKilobytes() != 0) return 4;
    const auto lines = capture.Lines();
    if (!AnyLineContains(lines, "Cannot lock at")) return 5;
    if (!AnyLineContains(lines, "SetProcessWorkingSetSize failed")) return 6;
    if (!AnyLineContains(lines, "failed to add allocate/lock the memeory page")) return 7;
    return 0;
  });
  if (status == 100) GTEST_SKIP() << "memory locking cannot be restricted here";
  EXPECT_EQ(status, 0);
}

TEST(SecureMemLocking, RaisingTheWorkingSetLetsTheRetrySucceed) {
  const size_t page = halvo::SystemPageSize();
  // The soft limit of 0 makes the first lock fail, while the hard limit of 64 pages leaves room to
  // raise it, so the retry can succeed and hand out page 1, block 0.
  const int status = InRestrictedChild(0, 64 * page, [] {
    CQuenfelTSPSecureMemMgr store;
    if (!Same(store.GetReference(), 1, 1, 0)) return 1;
    // Exactly one page is locked: the failed first try must not add to the total.
    if (halvo::test::LockedKilobytes() != static_cast<long>(halvo::SystemPageSize() / 1024)) return 2;
    return 0;
  });
  if (status == 100) GTEST_SKIP() << "memory locking cannot be restricted here";
  EXPECT_EQ(status, 0);
}
