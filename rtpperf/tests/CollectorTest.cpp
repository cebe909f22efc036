// The collector's reading of the publisher's block: instances of category 0
// with their names and nine values; whatever else another process wrote there
// is skipped or refused. And the text exposition of what was read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/shm/ShmName.h"
#include "rovido/perf/PerfMon.h"
#include "rtpperf/Collector.h"
#include "rtpperf/Exposition.h"
#include "rtpperf/Registration.h"

using namespace halvo::rtpperf;

namespace {

// A block as the publisher lays it out, built by hand.
struct Block {
  // The block starts zeroed, so a slot that no test fills has allocation size 0 and yields no
  // sample.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(65536, 0);
  Block() {
    Put(0, 0x46524550);  // "PERF"
    Put(4, 65536);
    // The number of allocations that fit after the 16-byte header: 65520 / 184 = 356, with 16
    // bytes left over.
    Put(8, (65536 - 16) / 184);
    Put(12, 1);
  }
  // Writes the low byte first whatever the host's order, so the magic 0x46524550 lands as the
  // bytes 'P', 'E', 'R', 'F'.
  void Put(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
  }
  // Allocation slot with its name and values 100 * slot + counter id.
  void Instance(size_t slot, const std::u16string& name, uint32_t category = 0, uint32_t nameOffset = 56,
                uint32_t size = 184) {
    // An allocation is 184 bytes: five 32-bit fields (20 bytes), nine values (36), which brings
    // the name to offset 56, then 64 UTF-16 units (128). Slot 2 thus starts at 16 + 2 * 184 = 384.
    const size_t a = 16 + slot * 184;
    Put(a, size);
    Put(a + 4, category);
    Put(a + 8, uint32_t(slot + 1));
    Put(a + 12, 1);
    Put(a + 16, nameOffset);
    for (uint32_t k = 0; k < 9; ++k) Put(a + 20 + 4 * k, uint32_t(100 * slot + k + 1));
    // A name of 64 units fills the space and leaves no terminator; shorter names end at the zeros
    // already there.
    for (size_t c = 0; c < name.size() && c < 64; ++c) {
      bytes[a + 56 + 2 * c] = uint8_t(name[c]);
      bytes[a + 57 + 2 * c] = uint8_t(name[c] >> 8);
    }
  }
};

TEST(ParseBlock, InstancesOfTheCategoryWithTheirNamesAndValues) {
  Block b;
  b.Instance(0, u"PID:42");
  // Slot 1 stays empty, so this also shows that a gap does not end the reading: the sample from
  // slot 2 comes out as the second one.
  b.Instance(2, u"I R=127.0.0.1:40000 L=127.0.0.1:50000");
  std::vector<InstanceSample> out;
  ASSERT_TRUE(ParseBlock(b.bytes.data(), b.bytes.size(), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "PID:42");
  EXPECT_EQ(out[0].instanceId, 1u);
  EXPECT_EQ(out[0].values, (std::array<uint32_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(out[1].name, "I R=127.0.0.1:40000 L=127.0.0.1:50000");
  // Slot 2, ninth value: 100 * 2 + 8 + 1 = 209.
  EXPECT_EQ(out[1].values[8], 209u);
}

TEST(ParseBlock, WhatAnotherProcessMayHaveWrittenIsSkippedOrRefused) {
  // Two outcomes are told apart. A bad allocation is skipped and the block still parses; a bad
  // header refuses the whole block. For the sizes: 400 allocations would need 16 + 400 * 184 =
  // 73616 bytes of the 65536, and a block size of 200 has room for one allocation, not the 356 the
  // header claims.
  struct Case {
    const char* what;
    void (*plant)(Block&);
    bool parsed;
    size_t instances;
  } cases[] = {
      {"other category", [](Block& b) { b.Instance(0, u"x", 1); }, true, 0},
      {"name elsewhere", [](Block& b) { b.Instance(0, u"x", 0, 60); }, true, 0},
      {"wrong allocation size", [](Block& b) { b.Instance(0, u"x", 0, 56, 4000); }, true, 0},
      {"bad magic", [](Block& b) { b.Put(0, 1); }, false, 0},
      {"block larger than read", [](Block& b) { b.Put(4, 70000); }, false, 0},
      {"more allocations than fit", [](Block& b) { b.Put(8, 400); }, false, 0},
      {"allocations past the block size", [](Block& b) { b.Put(4, 200); }, false, 0},
  };
  for (const auto& c : cases) {
    Block b;
    c.plant(b);
    std::vector<InstanceSample> out;
    // The length passed is the real one, so a header claiming 70000 bytes is measured against
    // 65536.
    EXPECT_EQ(ParseBlock(b.bytes.data(), b.bytes.size(), &out), c.parsed) << c.what;
    EXPECT_EQ(out.size(), c.instances) << c.what;
  }
  std::vector<InstanceSample> out;
  // The temporary Block lives until the end of the full expression, so its bytes are still there
  // during the call. 15 is one byte short of the header.
  EXPECT_FALSE(ParseBlock(Block().bytes.data(), 15, &out)) << "shorter than a header";
}

TEST(ParseBlock, NameIsReadWithinItsAllocation) {
  Block b;
  // The next allocation follows directly, so a reader looking only for a terminator would run on
  // into slot 1.
  b.Instance(0, std::u16string(64, u'n'));  // no terminator in the name space
  b.Instance(1, u"second");
  std::vector<InstanceSample> out;
  ASSERT_TRUE(ParseBlock(b.bytes.data(), b.bytes.size(), &out));
  ASSERT_EQ(out.size(), 2u);
  // 63 of the 64 units are kept: the last one is treated as the terminator's place even when it
  // holds a letter.
  EXPECT_EQ(out[0].name, std::string(63, 'n'));
  EXPECT_EQ(out[1].name, "second");
}

TEST(Exposition, FamiliesHelpTextsAndEscapedInstanceNames) {
  InstanceSample a;
  a.name = "PID:7";
  // The position decides the family: the first value appears under Streams and the ninth, 100,
  // under RtpPacketsMissed.
  a.values = {1, 2, 3, 8000, 0, 8000, 2171, 0, 100};
  InstanceSample odd;
  // A quote, a backslash and a newline, the three characters the exposition format requires to be
  // escaped in a label value. A raw newline would break the sample line in two.
  odd.name = "a\"b\\c\nd";
  InstanceSample again = a;
  // Same name, different first value: if the duplicate were printed, its 99 would show up in the
  // text.
  again.values[0] = 99;
  const std::string text = FormatExposition({a, odd, again});
  EXPECT_NE(text.find("rtp_library_category_info{category=\"RTP Library Performance Counters\","
                      "help=\"Performance counters for RTP Library\"} 1\n"),
            std::string::npos);
  // The expected text runs on into the next family's HELP line, which proves that Streams has
  // these two samples and no third.
  EXPECT_NE(text.find("# HELP rtp_library_Streams Number of Active RTP Streams\n"
                      "# TYPE rtp_library_Streams gauge\n"
                      "rtp_library_Streams{rtp_instance=\"PID:7\"} 1\n"
                      "rtp_library_Streams{rtp_instance=\"a\\\"b\\\\c\\nd\"} 0\n"
                      "# HELP rtp_library_Connections"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# HELP rtp_library_BandwidthAll Average bandwidth for In/Out RTP streams\n"), std::string::npos);
  EXPECT_NE(text.find("rtp_library_RtpPacketsMissed{rtp_instance=\"PID:7\"} 100\n"), std::string::npos);
  EXPECT_EQ(text.find("} 99\n"), std::string::npos) << "a second instance of one name is not reported";
}

class BlockReaderTest : public halvo::testing::FreshRootTest {
 protected:
  std::string PosixBlock() { return halvo::shm::PosixName("Global\\ATLPERF_RovIdoPerfMon_000"); }
  void Plant(mode_t mode, off_t size) {
    // O_EXCL makes a block left behind by something else fail the test here instead of being used
    // with unknown contents.
    int fd = shm_open(PosixBlock().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The mode given to shm_open is cut by the umask: 0622 under umask 022 would become 0600, and
    // the refusal test would have nothing to refuse. fchmod sets it as asked.
    ASSERT_EQ(fchmod(fd, mode), 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  void TearDown() override {
    // A shared memory object outlives its creator, so a planted block would reach the next test.
    // The result is ignored because some tests leave nothing to unlink.
    shm_unlink(PosixBlock().c_str());
    FreshRootTest::TearDown();
  }
};

TEST_F(BlockReaderTest, ReadsWhatThePublisherWritesAndNothingAfterItLeft) {
  BlockReader reader;
  std::vector<InstanceSample> out;
  EXPECT_EQ(reader.Collect(&out), BlockReader::Status::NotPublished);
  // The publisher needs the registration's map. The library's path is only recorded, so it need
  // not exist.
  ASSERT_EQ(RegisterCategory("/nowhere/halvortpmon64.so"), 0u);
  {
    // The inner scope ends the publisher's life before the last collection, while the reader stays
    // in use throughout.
    RovIdoPerfMon publisher;
    ASSERT_TRUE(publisher.Initialize());
    RovIdoPerfInstanceData* i = publisher.CreateInstance(0, "PID:1");
    ASSERT_NE(i, nullptr);
    RovIdoPerfSet(&i->BytesRcvd, 4242);
    ASSERT_EQ(reader.Collect(&out), BlockReader::Status::Ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "PID:1");
    EXPECT_EQ(out[0].values[6], 4242u);
  }
  // The last publisher left without releasing: its block went with it.
  EXPECT_EQ(reader.Collect(&out), BlockReader::Status::NotPublished);
  // The sample from the earlier collection is gone as well: a failed Collect does not leave old
  // results in the vector.
  EXPECT_TRUE(out.empty());
}

TEST_F(BlockReaderTest, BlockOthersMayWriteIsRefused) {
  // Write permission for group and others; the size is the full one, so the mode is what gets the
  // block refused.
  Plant(0622, 65536);
  BlockReader reader;
  std::vector<InstanceSample> out;
  EXPECT_EQ(reader.Collect(&out), BlockReader::Status::Refused);
}

TEST_F(BlockReaderTest, BlockCutShortIsDamagedAndNotRead) {
  // The owner-only mode passes the permission check, and 100 bytes hold a header but not one
  // 184-byte allocation.
  Plant(0600, 100);
  BlockReader reader;
  std::vector<InstanceSample> out;
  EXPECT_EQ(reader.Collect(&out), BlockReader::Status::Damaged);
}

TEST_F(BlockReaderTest, BlockShrunkAfterMappingIsNotRead) {
  Plant(0600, 65536);
  BlockReader reader;
  std::vector<InstanceSample> out;
  // Opening by hand puts the mapping in place first, so the shrink below happens behind the
  // reader's back.
  ASSERT_EQ(reader.Open(), BlockReader::Status::Ok);
  int fd = shm_open(PosixBlock().c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // Touching a mapped page that lies wholly past the object's new end raises SIGBUS, which would
  // kill the test process. Collect therefore has to notice the new size before it reads.
  ASSERT_EQ(ftruncate(fd, 16), 0);
  close(fd);
  EXPECT_EQ(reader.Collect(&out), BlockReader::Status::Damaged) << "and this process still lives";
}

}  // namespace
