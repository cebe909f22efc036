// The sequence update against the cases of RFC 3550 appendix A.1.
#include <gtest/gtest.h>

#include <vector>

#include "rovido/stream/rtp/RtpSequence.h"

namespace {

using halvo::rtp::RtpSequenceInit;
using halvo::rtp::RtpSequenceSource;
using halvo::rtp::RtpSequenceUpdate;

struct Step {
  uint16_t seq;
  bool valid;
};

// The last four fields are the state after all steps. received starts at 0 and leaves out the
// start number unless a step feeds it. Duplicates and late packets count, so it can exceed the
// number of different packets.
struct SequenceCase {
  const char* name;
  uint16_t start;      // the source's first sequence number
  bool onProbation;    // a new source (RFC: max_seq = seq - 1, probation = MIN_SEQUENTIAL = 2)
  std::vector<Step> steps;
  uint16_t maxSeq;
  uint32_t cycles;
  uint32_t baseSeq;
  uint32_t received;
};

class RtpSequenceCases : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RtpSequenceCases, FollowsTheRfc) {
  const SequenceCase& c = GetParam();
  RtpSequenceSource s;
  RtpSequenceInit(&s, c.start);
  if (c.onProbation) {
    // Makes the first number itself the next in line: with start 100, max_seq is 99, so 100 brings
    // probation to 1 and 101 brings it to 0. The count then begins anew, which is why base_seq
    // ends at 101 with one packet received.
    s.max_seq = static_cast<uint16_t>(c.start - 1);
    s.probation = 2;
  }
  for (size_t i = 0; i < c.steps.size(); ++i)
    EXPECT_EQ(RtpSequenceUpdate(&s, c.steps[i].seq, 1), c.steps[i].valid) << "packet " << i << ": " << c.steps[i].seq;
  EXPECT_EQ(s.max_seq, c.maxSeq);
  EXPECT_EQ(s.cycles, c.cycles);
  EXPECT_EQ(s.base_seq, c.baseSeq);
  EXPECT_EQ(s.received, c.received);
}

// The edges: 2999 ahead is taken and 3000 refused; 99 behind is taken with max_seq kept, and 100
// behind refused. A jump takes effect when its successor comes: 9000 then 9001 restarts at 9001,
// while 1001 after 9000 carries on the old run. The names become test names, so they must be
// unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Rfc3550, RtpSequenceCases,
    ::testing::Values(
        SequenceCase{"NewSourceValidAfterTwoInSequence", 100, true, {{100, false}, {101, true}}, 101, 0, 101, 1},
        SequenceCase{"ProbationBrokenStartsAgain", 100, true, {{100, false}, {105, false}, {106, true}}, 106, 0, 106, 1},
        SequenceCase{"GapWithinDropout", 1000, false, {{1001, true}, {1500, true}}, 1500, 0, 1000, 2},
        SequenceCase{"WrapCountsACycle", 65534, false, {{65535, true}, {0, true}, {1, true}}, 1, 65536, 65534, 3},
        SequenceCase{"DuplicateCounted", 10, false, {{11, true}, {11, true}}, 11, 0, 10, 2},
        SequenceCase{"LateWithinMisorderKeepsMax", 500, false, {{501, true}, {502, true}, {500, true}}, 502, 0, 500, 3},
        SequenceCase{"LargeJumpConfirmedRestarts", 1000, false, {{1001, true}, {9000, false}, {9001, true}}, 9001, 0,
                     9001, 1},
        SequenceCase{"LargeJumpAloneIsDropped", 1000, false, {{9000, false}, {1001, true}}, 1001, 0, 1000, 1},
        SequenceCase{"JumpBelowDropout", 0, false, {{2999, true}}, 2999, 0, 0, 1},
        SequenceCase{"JumpOfDropoutIsLarge", 0, false, {{3000, false}}, 0, 0, 0, 0},
        SequenceCase{"MisorderEdgeIsLarge", 200, false, {{100, false}}, 200, 0, 200, 0},
        SequenceCase{"InsideMisorderEdge", 200, false, {{101, true}}, 200, 0, 200, 1}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST(RtpSequenceTest, InitStartsTheCountAtTheFirstNumber) {
  RtpSequenceSource s;
  s.cycles = 65536;
  s.received = 9;
  RtpSequenceInit(&s, 4242);
  EXPECT_EQ(s.base_seq, 4242u);
  EXPECT_EQ(s.max_seq, 4242);
  // Beyond any 16-bit number, so no packet can pass for the successor of a jump that never came.
  EXPECT_EQ(s.bad_seq, 65537u);
  EXPECT_EQ(s.cycles, 0u);
  EXPECT_EQ(s.received, 0u);
}

}  // namespace
