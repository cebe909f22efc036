// The media tests' check of received audio against what a peer sent: what it
// lets pass (packets held back at the start, packets the stream counted as
// dropped) and what it does not (any other loss, a changed sample, a run out
// of order, a missing end).
#include <gtest/gtest.h>

#include "codecs/tests/G711Reference.h"
#include "rovido/stream/tests/FarEnd.h"

namespace {

using Runs = std::vector<std::vector<int16_t>>;

// The A-law decode of two seconds of the test tone.
std::vector<int16_t> Sent() {
  std::vector<int16_t> pcm = farend::Tone(16000);
  for (auto& s : pcm) s = halvo::test::g711ref::AlawDecoded(halvo::test::g711ref::AlawOfSample(s));
  return pcm;
}

// The 20 ms reads of sent from sample from on, less the 40 ms packets listed.
Runs Reads(const std::vector<int16_t>& sent, size_t from, std::vector<size_t> lostPackets = {}) {
  Runs runs;
  for (size_t at = from; at + 160 <= sent.size(); at += 160) {
    if (std::find(lostPackets.begin(), lostPackets.end(), at / 320) != lostPackets.end()) continue;
    runs.emplace_back(sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at + 160));
  }
  return runs;
}

}  // namespace

TEST(DeliveryCheck, PassesOnlyLossTheStreamCounted) {
  const std::vector<int16_t> sent = Sent();
  Runs changed = Reads(sent, 960);
  changed[7][3] ^= 1;
  Runs swapped = Reads(sent, 960);
  std::swap(swapped[10], swapped[11]);
  Runs noEnd = Reads(sent, 960);
  noEnd.pop_back();
  // A run from a second later, after a second of packets was lost.
  Runs secondLost = Reads(sent, 0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                    30, 31, 32, 33, 34});
  struct Case {
    const char* what;
    Runs runs;
    uint64_t dropped;
    bool passes;
  } cases[] = {
      {"all of it", Reads(sent, 0), 0, true},
      {"three packets held back at the start", Reads(sent, 960), 0, true},
      {"more held back at the start than proving the source takes", Reads(sent, 3200), 0, false},
      {"the same, with the stream counting the difference", Reads(sent, 3200), 3, true},
      {"two packets lost, none counted", Reads(sent, 0, {5, 40}), 0, false},
      {"two packets lost, two counted", Reads(sent, 0, {5, 40}), 2, true},
      {"two packets lost, one counted", Reads(sent, 0, {5, 40}), 1, false},
      {"a second lost and counted", secondLost, 25, true},
      {"a second lost, less counted", secondLost, 24, false},
      {"a sample changed", changed, 100, false},
      {"two reads swapped", swapped, 100, false},
      {"the end missing", noEnd, 100, false},
      {"nothing", Runs{}, 100, false},
  };
  for (const Case& c : cases) {
    const std::string fault = farend::CheckDeliveries(sent, c.runs, c.dropped, 320, 2400);
    EXPECT_EQ(fault.empty(), c.passes) << c.what << ": " << fault;
  }
  EXPECT_TRUE(farend::DeliveredToTheEnd(sent, Reads(sent, 4000, {30})));
  EXPECT_FALSE(farend::DeliveredToTheEnd(sent, noEnd));
  EXPECT_FALSE(farend::DeliveredToTheEnd(sent, Reads(sent, 0, {49})));
}
