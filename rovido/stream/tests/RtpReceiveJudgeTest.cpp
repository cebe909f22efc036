// The judgement of a received packet that the media library's streams and
// the wave driver's input unit share, at the edges of each of its rules.
#include <gtest/gtest.h>

#include <vector>

#include "rovido/stream/rtp/RtpReceiveJudge.h"

namespace receive_judge_test {

using halvo::rtp::RtpReceiveJudge;
using halvo::rtp::RtpVerdict;
using V = RtpVerdict;

constexpr uint32_t kA = 0xA0A0A0A0, kB = 0x0B0B0B0B;

// skipped speaks for one packet: 200 after 103 skips 104 to 199, which is 96, and the late packet
// after it must read 0 again.
struct Step {
  uint32_t ssrc;
  uint16_t seq;
  uint64_t now;
  RtpVerdict verdict;
  uint32_t skipped = 0;
};

// missed adds up what the steps skipped, 1 + 2998 = 2999 in the gap case. refusedAudio counts
// refusals for a jump; late packets, another SSRC and the refusals of probation leave it alone.
struct JudgeCase {
  const char* name;
  uint64_t sourceSilence;  // 200 (ms, the library's streams) or 10 (periods, the driver's input unit)
  std::vector<Step> steps;
  uint64_t missed;
  uint64_t refusedAudio;
};

// The source kA proved with 100..103 at times 0..3 (any unit).
std::vector<Step> Proved(std::vector<Step> then) {
  std::vector<Step> steps{{kA, 100, 0, V::kFirstPacket}, {kA, 101, 1, V::kBadSequence},
                          {kA, 102, 2, V::kBadSequence}, {kA, 103, 3, V::kAccepted}};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

// Proved last hears kA at time 3 with 103 as the highest, so a silence of 200 ends at 203 and 202
// is still refused. Once kA is heard at 12, a silence of 10 ends at 22. From 103, number 3103 is
// 3000 ahead and a jump; from 105, number 3104 is 2999 ahead and taken.
const JudgeCase kCases[] = {
    {"another SSRC one short of the silence is refused; at the silence it starts a new source", 10,
     Proved({{kB, 500, 12, V::kForeignSsrc}, {kA, 104, 12, V::kAccepted}, {kB, 501, 21, V::kForeignSsrc},
             {kB, 502, 22, V::kFirstPacket}, {kB, 503, 23, V::kBadSequence}, {kB, 504, 24, V::kBadSequence},
             {kB, 505, 25, V::kAccepted}, {kA, 105, 25, V::kForeignSsrc}}),
     0, 0},
    {"the same in milliseconds", 200,
     Proved({{kB, 500, 202, V::kForeignSsrc}, {kB, 501, 203, V::kFirstPacket}}), 0, 0},
    {"at and up to 99 behind the highest taken is late; 100 behind is a jump", 10,
     Proved({{kA, 103, 4, V::kLate}, {kA, 200, 4, V::kAccepted, 96}, {kA, 101, 4, V::kLate},
             {kA, 100, 4, V::kBadSequence}, {kA, 201, 4, V::kAccepted}}),
     96, 1},
    {"late across the wrap", 10,
     {{kA, 65533, 0, V::kFirstPacket}, {kA, 65534, 1, V::kBadSequence}, {kA, 65535, 2, V::kBadSequence},
      {kA, 0, 3, V::kAccepted}, {kA, 65535, 4, V::kLate}, {kA, 1, 5, V::kAccepted}},
     0, 0},
    {"a gap below the dropout limit counts what it skipped", 10,
     Proved({{kA, 105, 4, V::kAccepted, 1}, {kA, 3104, 5, V::kAccepted, 2998}}), 2999, 0},
    {"a jump of the dropout limit is a restart: refused once, then taken, and nothing counted missed", 10,
     Proved({{kA, 3103, 4, V::kBadSequence}, {kA, 3104, 5, V::kAccepted, 0}, {kA, 3106, 6, V::kAccepted, 1}}), 1,
     1},
    {"a loss while the source is proved restarts its probation, refusing nothing counted", 10,
     {{kA, 10, 0, V::kFirstPacket}, {kA, 12, 1, V::kBadSequence}, {kA, 13, 2, V::kBadSequence},
      {kA, 14, 3, V::kAccepted}},
     0, 0},
};

TEST(RtpReceiveJudge, BoundariesOfEachRule) {
  for (const JudgeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RtpReceiveJudge judge(c.sourceSilence);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // Asked before Judge, which may take on a new source and so change the answer. The question
      // must leave the record as it was: at time 22 kB is no longer foreign, and Judge must still
      // find a first packet.
      const bool foreign = judge.Foreign(s.ssrc, s.now);
      EXPECT_EQ(foreign, s.verdict == V::kForeignSsrc) << "step " << i << ": the check before authentication";
      EXPECT_EQ(judge.Judge(s.ssrc, s.seq, s.now), s.verdict) << "step " << i << " seq " << s.seq;
      EXPECT_EQ(judge.skipped, s.skipped) << "step " << i << " seq " << s.seq;
    }
    EXPECT_EQ(judge.missed, c.missed);
    EXPECT_EQ(judge.refusedAudio, c.refusedAudio);
  }
}

}  // namespace receive_judge_test
