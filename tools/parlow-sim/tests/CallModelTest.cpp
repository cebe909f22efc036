// The call model on its own: the events each line's filter lets through and
// what a caller's line hears from each kind of far end, read back from the
// messages the model makes.
#include <gtest/gtest.h>

#include <utility>

#include "tools/parlow-sim/switch/CallModel.h"
#include "tools/parlow-sim/tests/MessageWords.h"

using namespace parlowsim;

namespace {

using parlowsim_tests::W;

// The word at byte 16 of a message is its PDU number. Order and repeats are kept, so a comparison
// with the result checks the sequence of messages and not just which kinds appeared.
std::vector<uint32_t> Pdus(const ModelOutput& out) {
  std::vector<uint32_t> pdus;
  for (const Outbound& m : out.messages) pdus.push_back(W(m.bytes, 16));
  return pdus;
}

// The (state, cause) of every call-state event in the output.
std::vector<std::pair<uint32_t, uint32_t>> States(const ModelOutput& out) {
  std::vector<std::pair<uint32_t, uint32_t>> states;
  for (const Outbound& m : out.messages) {
    // Only PDU 85 is read for a state at byte 48 and a cause at byte 52. Other messages are
    // skipped, since those positions mean something else in them or may lie past their end.
    if (W(m.bytes, 16) == 85) states.push_back({W(m.bytes, 48), W(m.bytes, 52)});
  }
  return states;
}

// Tells the model which numbers are lines of its own. The far end 5551234 used below is not one of
// them, so its behaviour comes from FarEnds.
bool OneLine(const std::string& n) { return n == "100000" || n == "100010"; }

TEST(CallModel, TheLineFilterChoosesTheEventsAndTheEndOfTheExistingCalls) {
  FarEnds farEnds;
  CallModel model({}, OneLine, &farEnds);
  ModelOutput out;
  ASSERT_EQ(model.Incoming("5550100", "100000", &out), 0u);
  EXPECT_TRUE(out.messages.empty());  // the line is not open: nobody hears

  // Both filters have 39 flags and differ only at indexes 6 and 21. An empty filter is a third
  // case: it lets 114 and 49 through, but 204 comes only when the flags ask for it.
  std::vector<bool> none(39, false), completion(39, false);
  completion[6] = completion[21] = true;
  struct Case {
    const char* name;
    std::vector<bool> filter;
    std::vector<uint32_t> pdus;
  } cases[] = {
      {"no filter: every event", {}, {114, 49}},
      {"all off: only the service", none, {114}},
      {"existing calls and their end", completion, {114, 49, 204}},
  };
  // The call put in above outlives each close of the line, so a later round still finds it: the
  // third row, opened after two closes, expects 49 again and then 204.
  for (const Case& c : cases) {
    ModelOutput opened;
    uint32_t lineId = 0;
    ASSERT_EQ(model.OpenLine("SEP1", "100000", c.filter, 0, &lineId, &opened), 0u) << c.name;
    EXPECT_EQ(Pdus(opened), c.pdus) << c.name;
    EXPECT_EQ(model.CloseLine(lineId), 0u) << c.name;
    // A line id is dead after its first close; a second close is refused rather than ignored.
    EXPECT_EQ(model.CloseLine(lineId), kCtiIllegalHandle) << c.name;
  }
}

TEST(CallModel, EachKindOfFarEndGivesTheCallerItsStates) {
  using K = FarEndBehaviour::Kind;
  using S = std::vector<std::pair<uint32_t, uint32_t>>;
  // A behaviour is its kind, a delay and a code. The code surfaces in different places: Refuse
  // with 3 gives cause 3 on the last two states, while Fail hands 0x8CCC0071 back as MakeCall's
  // own result and makes no state event.
  struct Case {
    FarEndBehaviour behaviour;
    uint32_t result;
    S states;
    size_t deferred;
  } cases[] = {
      {{K::Answer, 0, 0}, 0, {{5, 0}, {9, 0}, {6, 0}, {8, 0}}, 0},
      {{K::Answer, 100, 0}, 0, {{5, 0}, {9, 0}, {6, 0}}, 1},
      {{K::NoAnswer, 0, 0}, 0, {{5, 0}, {9, 0}, {6, 0}}, 0},
      {{K::NoAnswer, 100, 0}, 0, {{5, 0}, {9, 0}, {6, 0}}, 1},
      {{K::Busy, 0, 0}, 0, {{5, 0}, {9, 0}, {14, 17}, {1, 17}}, 0},
      {{K::Refuse, 0, 3}, 0, {{5, 0}, {9, 0}, {14, 3}, {1, 3}}, 0},
      {{K::Fail, 0, 0x8CCC0071}, 0x8CCC0071, {}, 0},
  };
  uint32_t global = 1;
  for (const Case& c : cases) {
    FarEnds farEnds;
    farEnds.Set("5551234", c.behaviour);
    CallModel model({}, OneLine, &farEnds);
    ModelOutput out;
    uint32_t lineId = 0, legId = 0;
    ASSERT_EQ(model.OpenLine("SEP1", "100000", {}, 0, &lineId, &out), 0u);
    // Drops what opening the line produced, so that the states and deferred steps checked below
    // come from MakeCall alone.
    out = {};
    EXPECT_EQ(model.MakeCall(lineId, global++, "5551234", &legId, &out), c.result) << int(c.behaviour.kind);
    EXPECT_EQ(States(out), c.states) << int(c.behaviour.kind);
    ASSERT_EQ(out.deferred.size(), c.deferred) << int(c.behaviour.kind);
    if (c.deferred) {
      // The delay passes: an answer connects, a no-answer gives up.
      ModelOutput later;
      // The test runs the deferred step itself, so the delay of 100 is never waited out.
      model.RunDeferred(out.deferred[0], &later);
      const S want = c.behaviour.kind == K::Answer ? S{{8, 0}} : S{{14, 19}, {1, 19}};
      EXPECT_EQ(States(later), want);
    }
  }
}

TEST(CallModel, RequestsNameTheirOwnLinesLegs) {
  FarEnds farEnds;
  CallModel model({}, OneLine, &farEnds);
  ModelOutput out;
  uint32_t a = 0, b = 0, leg = 0;
  ASSERT_EQ(model.OpenLine("SEP1", "100000", {}, 0, &a, &out), 0u);
  ASSERT_EQ(model.OpenLine("SEP2", "100010", {}, 0, &b, &out), 0u);
  ASSERT_EQ(model.MakeCall(a, 7, "100010", &leg, &out), 0u);
  EXPECT_EQ(model.MakeCall(a, 7, "100010", &leg, &out), kCtiUnknownGlobalCallHandle);  // the same call again
  EXPECT_EQ(model.MakeCall(a, 8, "12ab", &leg, &out), kCtiInvalidAddress);
  EXPECT_EQ(model.CallRequest(kCallHold, b, leg, "", &out), kCtiIllegalHandle);  // the caller's leg, another line
  // This time the handle is right but the state is not: nobody has answered at 100010, so there is
  // no connected call to hold.
  EXPECT_EQ(model.CallRequest(kCallHold, a, leg, "", &out), kCtiIllegalCallState);
  EXPECT_EQ(model.CallRequest(kCallDisconnect, a, leg, "", &out), 0u);
  EXPECT_EQ(model.CallRequest(kCallDisconnect, a, leg, "", &out), kCtiIllegalHandle);  // gone
  // One disconnect removes the whole call, and the refused MakeCall requests above left none
  // behind.
  EXPECT_EQ(model.CallCount(), 0u);
  uint32_t again = 0;
  EXPECT_EQ(model.OpenLine("SEP1", "100000", {}, 0, &again, &out), kCtiLineAlreadyOpen);
  // The refusal still fills in the id of the line that is already open.
  EXPECT_EQ(again, a);
  EXPECT_EQ(model.OpenLine("SEP1", "", {}, 0, &again, &out), kCtiUndefinedLine);
}

}  // namespace
