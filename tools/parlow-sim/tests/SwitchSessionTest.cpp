// The simulated switch driven by the real CTI session: lines opened, calls
// placed, offered, answered, held, retrieved and dropped, far ends that are
// busy, never answer, refuse or fail, incoming calls from a far end; each
// side's events and states as the session's event objects report them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/timers/TestClock.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/session/tests/PortAnswers.h"
#include "tools/parlow-sim/LineEvents.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/SimScript.h"
#include "tools/parlow-sim/switch/SimSwitch.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

using halvo::test::FakeProvider;
using namespace std::chrono_literals;
using namespace parlowsim;

namespace {

// One object the session handed to the provider, as far as these tests look.
struct Seen {
  // The message number of the object: 48 for a new call, 49 for an existing call, 85 for a call
  // state. It stays 0 in the answer to a request the switch refused.
  int32_t apiId = 0;
  DWORD lineId = 0;
  DWORD legId = 0;
  DWORD globalId = 0;
  DWORD state = 0;
  DWORD cause = 0;
  DWORD origin = 0;
  std::string calling;
  std::string called;
  // The tag given to Send for an answer; -1 for an event, so AwaitAnswer cannot take an event for
  // an answer.
  int32_t requestId = -1;
  DWORD result = 0;
};

using StateCause = std::pair<DWORD, DWORD>;

PopulationConfig ThreeLines() {
  PopulationConfig c;
  // One line per device, so a device index alone names a line: Config walks the same three devices
  // to tell line numbers from far ends.
  c.devices = 3;
  c.linesPerDevice = 1;
  return c;
}

// The line event filter a provider opens its lines with: everything but the
// transfer, conference-failure and barge events, the existing-call
// completion, hunt-list and orphan status.
const BYTE* ProviderFilter() {
  // Static, so the returned pointer stays valid after the call; each call writes the same contents
  // again.
  static BYTE filter[39];
  for (BYTE& f : filter) f = 1;
  // The offsets index the 39 bytes directly, so each must stay below 39.
  for (int off : {9, 10, 11, 14, 15, 16, 17, 18, 21, 34, 36}) filter[off] = 0;
  return filter;
}

// The three lines' numbers.
const std::string kA = SimPopulation::LineDN(0, 0);
const std::string kB = SimPopulation::LineDN(1, 0);
const std::string kC = SimPopulation::LineDN(2, 0);

// Members in the order in which they may go: the provider first, then the
// switch (its timers stop), the simulator, and the population last.
struct Switchboard {
  // The recorder is hooked up before Start creates the provider, so the first object is already
  // caught. Both it and the switch's handler hold this object's address, so a Switchboard must
  // stay where it was built.
  explicit Switchboard(ModelConfig model = {}) : population(ThreeLines()), sw(Config(model, &population)) {
    provider.onItem = [this](CTapiApiObject* item) { Record(item); };
  }

  static SwitchConfig Config(ModelConfig model, SimPopulation* population) {
    (void)population;
    SwitchConfig c;
    c.model = model;
    const PopulationConfig pop = ThreeLines();
    // Tells the switch which numbers are its own lines. The configuration is captured by value
    // because the function outlives this call's locals.
    c.isLineNumber = [pop](const std::string& n) {
      for (uint32_t d = 0; d < pop.devices; ++d) {
        if (n == SimPopulation::LineDN(d, 0)) return true;
      }
      return false;
    };
    return c;
  }

  // The order matters: port 0 lets the system pick a free port, which is known only once the
  // simulator has started, and the switch must be attached before the provider connects to it.
  bool Start() {
    if (!sim.Start("127.0.0.1", 0, Scenario{})) return false;
    sw.Attach(sim, [this](const auto& m, auto* out) { return population.Handle(m, out); });
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    return provider.Create() == 0 && Cti().ctiConnect() == 1;
  }
  CCtiInterface& Cti() { return *provider.GetCtiInterface(); }

  // The device index must belong to the number: 0 with kA, 1 with kB, 2 with kC. A failed open is
  // reported but does not stop the test. The in-service event is a separate object, which a test
  // awaits if it needs it.
  CtiLineHandle Open(const std::string& number, int device) {
    CtiLineHandle line;
    EXPECT_EQ(Cti().CtiLineOpenLine(SimPopulation::DeviceName(device).c_str(), number.c_str(), ProviderFilter(), &line,
                                    nullptr),
              0u);
    return line;
  }

  // Sends a request through the port; its answer is recorded under the tag.
  template <class Build>
  DWORD Send(int32_t tag, Build build) {
    // The return value tells only whether the request went out. The switch's verdict comes later
    // through the callback, so a refused request still returns 0 here and shows its error in the
    // recorded result.
    return halvo::test::SendBuilt(Cti(), build, [this, tag](halvo::test::PortAnswer answer) {
      Seen s;
      s.apiId = answer.apiId;
      s.requestId = tag;
      s.result = answer.result;
      // Only the answer to a call initiation carries a new leg. For other answers, and for a
      // failed initiation, the cast gives null and legId stays 0.
      if (auto* i = dynamic_cast<CTapiResponseCallInitiate*>(answer.response.get())) {
        s.legId = static_cast<const CtiLineCallHandleData*>(i->GetMessageBody())->callHandle.callLegId;
      }
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(s);
    });
  }
  DWORD Answer(int32_t tag, const CtiLineHandle& line, const CtiCallHandle& call) {
    return Send(tag, [&](CtiRequest* r) { return BuildCallAnswerRequest(line, call, nullptr, 0, r); });
  }
  DWORD Accept(int32_t tag, const CtiLineHandle& line, const CtiCallHandle& call) {
    return Send(tag, [&](CtiRequest* r) { return BuildCallAcceptRequest(line, call, nullptr, 0, r); });
  }
  DWORD Dial(int32_t tag, const CtiLineHandle& line, const CtiCallHandle& call, const std::string& to) {
    return Send(tag, [&](CtiRequest* r) { return BuildCallDialRequest(line, call, to.c_str(), r); });
  }
  DWORD Hold(int32_t tag, const CtiLineHandle& line, const CtiCallHandle& call) {
    return Send(tag, [&](CtiRequest* r) { return BuildCallHoldRequest(line, call, r); });
  }
  DWORD Retrieve(int32_t tag, const CtiLineHandle& line, const CtiCallHandle& call) {
    return Send(tag, [&](CtiRequest* r) { return BuildCallRetrieveRequest(line, call, r); });
  }
  DWORD Disconnect(int32_t tag, const CtiLineHandle& line, const CtiCallHandle& call) {
    return Send(tag, [&](CtiRequest* r) { return BuildCallDisconnectRequest(line, call, r); });
  }

  // Places a call from the line; the tag goes with the answer.
  DWORD MakeCall(const CtiLineHandle& line, const std::string& from, const std::string& to, int32_t tag) {
    // Placing a call takes two steps: a global call handle is allocated first, and the initiate
    // request then names it.
    CtiGlobalCallHandle global;
    EXPECT_EQ(Cti().SendAllocateGlobalCallHandleRequest(&global), 0u);
    CtiCallAddressInfo address;
    std::strncpy(address.CallingAddress, from.c_str(), sizeof address.CallingAddress - 1);
    // An empty number is allowed: the call then comes up with dial tone and waits for Dial.
    std::strncpy(address.DestAddress, to.c_str(), sizeof address.DestAddress - 1);
    return Send(tag, [&](CtiRequest* r) { return BuildLineCallInitiateRequest(line, global, address, nullptr, 0, r); });
  }

  void Record(CTapiApiObject* item) {
    // The consumer plays the provider's event thread: the port's completions run here.
    if (item->GetApiID() == kApiInternalCtiCompletion) {
      // Runs before the lock below is taken: the completion may call Send's callback, which locks
      // the same non-recursive mutex and would deadlock. A completion is no event, so it is not
      // recorded itself.
      static_cast<CCtiCompletionItem*>(item)->Run();
      return;
    }
    Seen s;
    s.apiId = item->GetApiID();
    if (auto* e = dynamic_cast<CTapiApiCtiLineNewCallEvent*>(item)) {
      const auto& d = e->m_Data;
      // The values follow Seen's field order; the 0 after the state stands for the cause, which
      // this event lacks. The fields left out return to their defaults, so requestId is -1 again.
      s = {s.apiId, d.lineHandle.lineId, d.CallHandle.callLegId, d.GlobalCallHandle.callId, d.dwState, 0, d.dwOrigin,
           d.CallingParty, d.CalledParty};
    } else if (auto* e = dynamic_cast<CTapiApiCtiLineExistingCallEvent*>(item)) {
      const auto& d = e->m_Data;
      s = {s.apiId, d.lineHandle.lineId, d.CallHandle.callLegId, d.GlobalCallHandle.callId, d.dwState, 0, d.dwOrigin,
           d.CallingParty, d.CalledParty};
    } else if (auto* e = dynamic_cast<CTapiApiCtiLineCallStateEvent*>(item)) {
      const auto& d = e->m_Data;
      // A call-state event brings a cause but neither global id nor origin here, hence the two
      // zeros around state and cause.
      s = {s.apiId, d.lineHandle.lineId, d.callHandle.callLegId, 0, d.dwState, d.dwCause, 0, d.CallingParty,
           d.CalledParty};
    } else if (auto* e = dynamic_cast<CTapiApiCtiLineInServiceEvent*>(item)) {
      s.lineId = e->m_Data.lineHandle.lineId;
    } else if (auto* e = dynamic_cast<CTapiApiCtiLineOutOfServiceEvent*>(item)) {
      s.lineId = e->m_Data.lineHandle.lineId;
      // The out-of-service reason is kept in the cause field.
      s.cause = e->m_Data.dwReason;
    }
    // Objects of other types are recorded as well, with their message number alone and lineId 0.
    // Tests that look for them must therefore not ask for a line.
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(s);
  }

  std::vector<Seen> Snapshot() {
    // Returns a copy, so callers can walk it without the lock while further objects are being
    // recorded.
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  // The call states the line reported, in order.
  std::vector<StateCause> States(const CtiLineHandle& line) {
    std::vector<StateCause> out;
    for (const Seen& s : Snapshot()) {
      // 85 is the call-state event. Filtering by line handle means that a reopened line, which has
      // a new handle, starts with an empty history.
      if (s.apiId == 85 && s.lineId == line.lineId) out.push_back({s.state, s.cause});
    }
    return out;
  }
  // Waits until the line reported exactly these states (more fail at once).
  bool AwaitStates(const CtiLineHandle& line, const std::vector<StateCause>& want) {
    // The wait's own result is dropped, since the comparison decides. With three states wanted,
    // two after five seconds fail, and so does a fourth that is already there. The list is the
    // line's whole history, so later checks must repeat the earlier states, and a check must come
    // before the request that adds the next state.
    FakeProvider::WaitFor([&] { return States(line).size() >= want.size(); }, 5s);
    return States(line) == want;
  }
  bool AwaitObject(int32_t apiId, DWORD lineId, Seen* out) {
    // Finds the oldest match since the start of the test, so an object recorded before the call
    // counts too. A lineId of 0 matches any line. The output is written only on success.
    return FakeProvider::WaitFor(
        [&] {
          for (const Seen& s : Snapshot()) {
            if (s.apiId == apiId && (lineId == 0 || s.lineId == lineId)) {
              *out = s;
              return true;
            }
          }
          return false;
        },
        5s);
  }
  // The answer to the request with this id.
  bool AwaitAnswer(int32_t requestId, Seen* out) {
    // Tags must be unique within a test: with a repeated one the older answer would be found at
    // once.
    return FakeProvider::WaitFor(
        [&] {
          for (const Seen& s : Snapshot()) {
            if (s.requestId == requestId) {
              *out = s;
              return true;
            }
          }
          return false;
        },
        5s);
  }
  // The far end calls the open line; the line's new-call object.
  bool Incoming(const std::string& from, const CtiLineHandle& line, const std::string& number, Seen* offered) {
    // The line must be open already, because the wait is for its own new-call object. A second
    // incoming call on the same line handle would get the first call's object back.
    std::string error;
    EXPECT_TRUE(sw.Execute("incoming " + from + " " + number, &error)) << error;
    return AwaitObject(48, line.lineId, offered);
  }
  // Places a call and returns the caller's leg from the answer.
  CtiCallHandle Call(const CtiLineHandle& line, const std::string& from, const std::string& to, int32_t requestId) {
    // For calls that must succeed, since it expects result 0. A test that wants the initiation to
    // fail uses MakeCall and AwaitAnswer instead.
    EXPECT_EQ(MakeCall(line, from, to, requestId), 0u);
    Seen answer;
    EXPECT_TRUE(AwaitAnswer(requestId, &answer));
    EXPECT_EQ(answer.result, 0u);
    return CtiCallHandle{kSwitchVormelId, answer.legId};
  }

  // Guards seen, which is written while objects and answers arrive and read by the test. Both are
  // declared first and so destroyed last, after the provider that records into them.
  std::mutex mutex;
  std::vector<Seen> seen;
  SimPopulation population;
  ParlowSimServer sim;
  SimSwitch sw;
  FakeProvider provider;
};

// DWORD copies of the state constants, so that they have the type of Seen's fields and of
// StateCause.
const DWORD kDialing = kStateDialing, kProceeding = kStateProceeding, kRingback = kStateRingback,
            kOffering = kStateOffering, kConnected = kStateConnected, kOnHold = kStateOnHold,
            kDisconnected = kStateDisconnected, kIdle = kStateIdle;

TEST(SwitchSession, OpenedLinesComeIntoServiceWithDistinctHandles) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle a = t.Open(kA, 0), b = t.Open(kB, 1);
  EXPECT_NE(a.lineId, 0u);
  EXPECT_NE(a.lineId, b.lineId);
  Seen s;
  EXPECT_TRUE(t.AwaitObject(114, a.lineId, &s));
  EXPECT_TRUE(t.AwaitObject(114, b.lineId, &s));
  // A second open of the same number names the open line's handle.
  CtiLineHandle again;
  // Nothing is opened here, so the call needs no filter; the error still fills in the handle.
  EXPECT_EQ(t.Cti().CtiLineOpenLine("SEP000000000", kA.c_str(), nullptr, &again, nullptr), kCtiLineAlreadyOpen);
  EXPECT_EQ(again, a);
}

TEST(SwitchSession, ACallBetweenTwoLinesIsOfferedAnsweredHeldRetrievedAndDropped) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle a = t.Open(kA, 0), b = t.Open(kB, 1);
  CtiCallHandle callA = t.Call(a, kA, kB, 11);

  Seen newA, newB;
  // The caller's line gets a new-call object for its own leg too, and its leg id must be the one
  // from the answer.
  ASSERT_TRUE(t.AwaitObject(48, a.lineId, &newA));
  EXPECT_EQ(newA.legId, callA.callLegId);
  // The origin depends on the side and on the other party. In these tests a caller sees 4 when
  // calling another line and 5 when calling a far end; a called line sees 1 for a call from a line
  // and 3 for one from a far end.
  EXPECT_EQ(newA.origin, 4u);
  EXPECT_EQ(newA.calling, kA);
  EXPECT_EQ(newA.called, kB);
  ASSERT_TRUE(t.AwaitObject(48, b.lineId, &newB));
  // The two legs of one call share the global id, while each line has its own leg id. Requests
  // name the leg, so B must answer with its own.
  EXPECT_EQ(newB.globalId, newA.globalId);
  EXPECT_NE(newB.legId, newA.legId);
  EXPECT_EQ(newB.state, kOffering);
  EXPECT_EQ(newB.origin, 1u);
  EXPECT_EQ(newB.calling, kA);
  CtiCallHandle callB{kSwitchVormelId, newB.legId};
  EXPECT_TRUE(t.AwaitStates(a, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}}));
  EXPECT_TRUE(t.AwaitStates(b, {{kOffering, 0}}));

  Seen r;
  EXPECT_EQ(t.Answer(12, b, callB), 0u);
  ASSERT_TRUE(t.AwaitAnswer(12, &r));
  // A successful answer has the number after its request's: 52 gives 53 here, and below 74 gives
  // 75, 78 gives 79 and 66 gives 67.
  EXPECT_EQ(r.apiId, 53);
  EXPECT_TRUE(t.AwaitStates(b, {{kOffering, 0}, {kConnected, 0}}));
  EXPECT_TRUE(t.AwaitStates(a, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}, {kConnected, 0}}));

  EXPECT_EQ(t.Hold(13, a, callA), 0u);
  ASSERT_TRUE(t.AwaitAnswer(13, &r));
  EXPECT_EQ(r.apiId, 75);
  EXPECT_EQ(t.Retrieve(14, a, callA), 0u);
  ASSERT_TRUE(t.AwaitAnswer(14, &r));
  EXPECT_EQ(r.apiId, 79);
  EXPECT_TRUE(t.AwaitStates(
      a, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}, {kConnected, 0}, {kOnHold, 0}, {kConnected, 0}}));

  // The side that hangs up goes straight to idle. The other side is first told that the call is
  // disconnected and then goes idle, both with the normal cause.
  EXPECT_EQ(t.Disconnect(15, b, callB), 0u);
  ASSERT_TRUE(t.AwaitAnswer(15, &r));
  EXPECT_EQ(r.apiId, 67);
  EXPECT_TRUE(t.AwaitStates(b, {{kOffering, 0}, {kConnected, 0}, {kIdle, kCauseNormal}}));
  EXPECT_TRUE(t.AwaitStates(a, {{kDialing, 0},
                                {kProceeding, 0},
                                {kRingback, 0},
                                {kConnected, 0},
                                {kOnHold, 0},
                                {kConnected, 0},
                                {kDisconnected, kCauseNormal},
                                {kIdle, kCauseNormal}}));
  // Checked only after both lines reported idle, so neither leg may remain in the switch.
  EXPECT_TRUE(t.sw.Legs().empty());
}

TEST(SwitchSession, RequestsInTheWrongStateOrForUnknownCallsAreRefused) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle a = t.Open(kA, 0);
  t.Open(kB, 1);
  // Leaves A in ringback and B ringing unanswered, the state in which the requests below must be
  // refused.
  CtiCallHandle callA = t.Call(a, kA, kB, 21);
  struct Case {
    int32_t id;
    DWORD sent;
    DWORD code;
  };
  Seen r;
  // The caller cannot answer its own call, nor hold or retrieve it while it rings.
  EXPECT_EQ(t.Answer(22, a, callA), 0u);
  EXPECT_EQ(t.Hold(23, a, callA), 0u);
  EXPECT_EQ(t.Retrieve(24, a, callA), 0u);
  // Two kinds of bad handle: first an unknown call on a good line, then a good call on an unknown
  // line. Both get the illegal-handle error.
  EXPECT_EQ(t.Hold(25, a, CtiCallHandle{kSwitchVormelId, 9999}), 0u);
  EXPECT_EQ(t.Hold(26, CtiLineHandle{kSwitchVormelId, 9999}, callA), 0u);
  for (Case c : {Case{22, 52, kCtiIllegalCallState}, Case{23, 74, kCtiIllegalCallState},
                 Case{24, 78, kCtiIllegalCallState}, Case{25, 74, kCtiIllegalHandle}, Case{26, 74, kCtiIllegalHandle}}) {
    ASSERT_TRUE(t.AwaitAnswer(c.id, &r)) << c.id;
    // A refused request brings no response message, so the message number is 0 and only the result
    // tells why.
    EXPECT_EQ(r.apiId, 0) << c.id;
    EXPECT_EQ(r.result, c.code) << c.id;
  }
  LegSnapshot leg;
  // Asks the switch itself: the five refusals must have left the caller's leg as it was.
  ASSERT_TRUE(t.sw.LegOf(kA, &leg));
  EXPECT_EQ(leg.state, kRingback);

  // Any request can be made to fail with a chosen CTI error, and then not.
  std::string error;
  // The setting names the request by message number, 66 for disconnect, and stays until it is set
  // to 0. The failed request must not touch the leg, so the same disconnect can succeed
  // afterwards.
  ASSERT_TRUE(t.sw.Execute("fail-request 66 0x8CCC00C4", &error)) << error;
  EXPECT_EQ(t.Disconnect(27, a, callA), 0u);
  ASSERT_TRUE(t.AwaitAnswer(27, &r));
  EXPECT_EQ(r.result, 0x8CCC00C4u);
  ASSERT_TRUE(t.sw.LegOf(kA, &leg));
  ASSERT_TRUE(t.sw.Execute("fail-request 66 0", &error)) << error;
  EXPECT_EQ(t.Disconnect(28, a, callA), 0u);
  ASSERT_TRUE(t.AwaitAnswer(28, &r));
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.apiId, 67);
}

TEST(SwitchSession, FarEndsThatAreBusyRefuseOrFailAndOneThatNeverAnswers) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  std::string error;
  ASSERT_TRUE(t.sw.Execute("far-end 5550001 busy", &error)) << error;
  ASSERT_TRUE(t.sw.Execute("far-end 5550002 refuse 21", &error)) << error;
  ASSERT_TRUE(t.sw.Execute("far-end 5550003 fail 0x8CCC0046", &error)) << error;
  ASSERT_TRUE(t.sw.Execute("far-end 5550004 no-answer", &error)) << error;
  // A and B take one far end each, because AwaitStates compares a line's whole history. C can take
  // two, since its first call fails before any state is reported.
  CtiLineHandle a = t.Open(kA, 0), b = t.Open(kB, 1), c = t.Open(kC, 2);

  t.Call(a, kA, "5550001", 31);
  EXPECT_TRUE(t.AwaitStates(a, {{kDialing, 0}, {kProceeding, 0}, {kDisconnected, kCauseBusy}, {kIdle, kCauseBusy}}));
  Seen newA;
  ASSERT_TRUE(t.AwaitObject(48, a.lineId, &newA));
  EXPECT_EQ(newA.origin, 5u);

  t.Call(b, kB, "5550002", 32);
  // The code given with refuse comes back unchanged as the cause of both the disconnected and the
  // idle state.
  EXPECT_TRUE(t.AwaitStates(b, {{kDialing, 0}, {kProceeding, 0}, {kDisconnected, 21}, {kIdle, 21}}));

  // The call request itself fails with the far end's CTI error; no call comes up.
  EXPECT_EQ(t.MakeCall(c, kC, "5550003", 33), 0u);
  Seen r;
  ASSERT_TRUE(t.AwaitAnswer(33, &r));
  EXPECT_EQ(r.apiId, 0);
  EXPECT_EQ(r.result, 0x8CCC0046u);

  CtiCallHandle ringing = t.Call(c, kC, "5550004", 34);
  // The list begins with this call's dialing, which also shows that the failed call before it
  // reported no states on this line.
  EXPECT_TRUE(t.AwaitStates(c, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}}));
  // Ringing until the caller gives up.
  EXPECT_EQ(t.Disconnect(35, c, ringing), 0u);
  // The caller gives up itself, so it goes from ringback to idle without a disconnected state.
  EXPECT_TRUE(t.AwaitStates(c, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}, {kIdle, kCauseNormal}}));
  EXPECT_TRUE(t.sw.Legs().empty());
}

TEST(SwitchSession, FarEndDelaysRunOnTheTestClock) {
  // Declared before the switchboard, so it is destroyed after the switch whose timers run on it.
  halvo::timers::TestClock clock;
  Switchboard t;
  ASSERT_TRUE(t.Start());
  t.sw.SetFarEnd("5550010", FarEndBehaviour{FarEndBehaviour::Kind::Answer, 2000, 0});
  t.sw.SetFarEnd("5550011", FarEndBehaviour{FarEndBehaviour::Kind::NoAnswer, 5000, 0});
  CtiLineHandle a = t.Open(kA, 0), b = t.Open(kB, 1);
  t.Call(a, kA, "5550010", 41);
  t.Call(b, kB, "5550011", 42);
  // Both calls must ring before the clock moves: a delay that began after an advance would end
  // later than the steps below expect.
  EXPECT_TRUE(t.AwaitStates(a, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}}));
  EXPECT_TRUE(t.AwaitStates(b, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}}));
  clock.Advance(1999);
  LegSnapshot leg;
  // No event is due yet, so the switch is asked directly: at 1999 of 2000 the far end has not
  // answered.
  ASSERT_TRUE(t.sw.LegOf(kA, &leg));
  EXPECT_EQ(leg.state, kRingback);
  clock.Advance(1);
  EXPECT_TRUE(t.AwaitStates(a, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}, {kConnected, 0}}));
  // The clock now stands at 1999 + 1 + 3000 = 5000, the delay of the far end that never answers,
  // and B's call ends with the no-answer cause.
  clock.Advance(3000);
  EXPECT_TRUE(t.AwaitStates(
      b, {{kDialing, 0}, {kProceeding, 0}, {kRingback, 0}, {kDisconnected, kCauseNoAnswer}, {kIdle, kCauseNoAnswer}}));
}

TEST(SwitchSession, AnIncomingCallFromAFarEndIsAcceptedAnsweredAndLeftByTheFarEnd) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle b = t.Open(kB, 1);
  std::string error;
  Seen offered;
  ASSERT_TRUE(t.Incoming("5550100", b, kB, &offered));
  EXPECT_EQ(offered.calling, "5550100");
  EXPECT_EQ(offered.called, kB);
  EXPECT_EQ(offered.origin, 3u);
  // No session request allocated a global handle for this call, so the switch numbers it from its
  // own range.
  EXPECT_GE(offered.globalId, CallModel::kFirstOwnGlobalId);
  CtiCallHandle call{kSwitchVormelId, offered.legId};
  Seen r;
  EXPECT_EQ(t.Accept(51, b, call), 0u);
  ASSERT_TRUE(t.AwaitAnswer(51, &r));
  // Here 51 is the message number of the accept response; that the tag is 51 as well is chance.
  EXPECT_EQ(r.apiId, 51);
  EXPECT_EQ(t.Answer(52, b, call), 0u);
  ASSERT_TRUE(t.AwaitAnswer(52, &r));
  EXPECT_TRUE(t.AwaitStates(b, {{kOffering, 0}, {kStateAccepted, 0}, {kConnected, 0}}));
  ASSERT_TRUE(t.sw.Execute("far-hangup 5550100", &error)) << error;
  EXPECT_TRUE(t.AwaitStates(b, {{kOffering, 0},
                                {kStateAccepted, 0},
                                {kConnected, 0},
                                {kDisconnected, kCauseNormal},
                                {kIdle, kCauseNormal}}));
  // Commands about what is not there are refused with a reason.
  EXPECT_FALSE(t.sw.Execute("far-hangup 5550100", &error));
  // 5550200 is none of the three line numbers, so isLineNumber turns it down.
  EXPECT_FALSE(t.sw.Execute("incoming 5550100 5550200", &error));
  EXPECT_NE(error.find("no such line"), std::string::npos);
}

TEST(SwitchSession, DialingFromDialToneAndALineThatKeepsItsDisconnectedCall) {
  ModelConfig keep;
  // With this off, a line whose other side ended the call stays disconnected instead of going idle
  // by itself.
  keep.idleAfterDisconnect = false;
  Switchboard t(keep);
  ASSERT_TRUE(t.Start());
  CtiLineHandle a = t.Open(kA, 0), b = t.Open(kB, 1);
  CtiCallHandle callA = t.Call(a, kA, "", 61);
  EXPECT_TRUE(t.AwaitStates(a, {{kStateDialtone, 0}}));
  Seen r;
  EXPECT_EQ(t.Dial(62, a, callA, kB), 0u);
  ASSERT_TRUE(t.AwaitAnswer(62, &r));
  EXPECT_EQ(r.apiId, 65);
  EXPECT_TRUE(t.AwaitStates(a, {{kStateDialtone, 0}, {kDialing, 0}, {kProceeding, 0}, {kRingback, 0}}));
  Seen offered;
  ASSERT_TRUE(t.AwaitObject(48, b.lineId, &offered));
  // The called line refuses the offered call: a rejected call to the caller,
  // which stays disconnected until its own line drops it.
  EXPECT_EQ(t.Disconnect(63, b, CtiCallHandle{kSwitchVormelId, offered.legId}), 0u);
  // The list ends at disconnected with no idle after it. The cause is rejected, not normal,
  // because B dropped the call before answering it.
  EXPECT_TRUE(t.AwaitStates(a, {{kStateDialtone, 0},
                                {kDialing, 0},
                                {kProceeding, 0},
                                {kRingback, 0},
                                {kDisconnected, kCauseRejected}}));
  // Closing the call from the caller's own line is what finally removes the last leg.
  EXPECT_EQ(SendCallClose(t.Cti(), a, callA), 0u);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.sw.Legs().empty(); }, 30s));
}

TEST(SwitchSession, AReopenedLineLearnsTheCallsItHasAndALostLinkClosesTheLines) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle a = t.Open(kA, 0);
  t.Call(a, kA, kB, 71);  // B is not open: its phone rings all the same
  LegSnapshot atB;
  // B has no open line and so no events; only the switch can tell that its phone rings.
  ASSERT_TRUE(t.sw.LegOf(kB, &atB));
  EXPECT_EQ(atB.state, kOffering);
  CtiLineHandle b = t.Open(kB, 1);
  Seen existing;
  // A line opened while it has a call gets the existing-call object, 49, not a new-call object,
  // and with the leg id the switch already held.
  ASSERT_TRUE(t.AwaitObject(49, b.lineId, &existing));
  EXPECT_EQ(existing.legId, atB.legId);
  EXPECT_EQ(existing.state, kOffering);
  EXPECT_EQ(existing.calling, kA);

  // The link goes: the server closes the lines it opened; the calls stay,
  // and lines opened on the new link are told of them again.
  const uint32_t links = t.sim.ConnectionsAccepted();
  t.sim.DropAll();
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.sim.OpensCompleted() >= 2 && t.sim.ConnectionsAccepted() > links; },
                                    10s));
  CtiLineHandle again;
  // The result is 0 and not the already-open error, because the lost link closed the old handle.
  ASSERT_EQ(t.Cti().CtiLineOpenLine("SEP000000001", kB.c_str(), ProviderFilter(), &again, nullptr), 0u);
  EXPECT_NE(again.lineId, b.lineId);
  ASSERT_TRUE(FakeProvider::WaitFor(
      [&] {
        int n = 0;
        for (const Seen& s : t.Snapshot()) n += s.apiId == 49 && s.lineId == again.lineId;
        // Exactly one: the call is told once per open. The object from the first link carries the
        // old line handle and is not counted.
        return n == 1;
      },
      5s));
}

TEST(SwitchSession, AScriptWaitsForTheLineAndPlacesAnIncomingCall) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  SimScript script;
  std::string error;
  ASSERT_TRUE(script.Parse("wait-open\n"
                           "wait-line " + kC + "\n"
                           "incoming 5550199 " + kC + "\n",
                           &error))
      << error;
  std::atomic<bool> stop{false};
  // The script may start before the line is opened, since wait-line holds back the incoming call
  // until then. The thread uses the script, the flag and the switchboard by reference and must be
  // joined before they go.
  std::thread runner([&] { script.Run(t.sim, stop, &t.sw); });
  CtiLineHandle c = t.Open(kC, 2);
  Seen offered;
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
  // which ends the whole program.
  EXPECT_TRUE(t.AwaitObject(48, c.lineId, &offered));
  EXPECT_EQ(offered.calling, "5550199");
  stop = true;
  runner.join();
}

TEST(SwitchSession, LineAndCallEventsReachTheSessionAsTheirEventObjects) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle b = t.Open(kB, 1);
  std::string error;
  Seen offered;
  // Events about a call need one on the line, so an offered call is set up first.
  ASSERT_TRUE(t.Incoming("5550100", b, kB, &offered));
  // Each event, by the message number the session hands on as its object's id.
  const std::pair<std::string, int32_t> events[] = {
      {"ring", 87},
      {"tone tone=2", 89},
      {"security status=1", 245},
      {"monitoring-started", 237},
      {"monitoring-ended cause=17", 238},
      {"recording-started", 239},
      {"recording-ended cause=16", 240},
      {"attribute callAttributeType=2 address=100099", 241},
      {"presentation presentable=1", 249},
      {"intercom curr=5551234|Desk", 226},
      {"intercom-failed", 227},
      {"park-status transactionId=T1 status=1", 254},
      {"monitor-terminated transactionId=1 cause=16", 265},
      {"out-of-service reason=2", 113},
      {"close reason=4", 47},
  };
  for (const auto& [event, apiId] : events) {
    // Puts the line number between the event's name and its fields: "tone tone=2" becomes
    // "line-event tone", the number, then " tone=2", whose leading space comes from the cut.
    // "ring" has no fields and gets nothing after the number.
    const size_t space = event.find(' ');
    const std::string line = "line-event " + event.substr(0, space) + " " + kB +
                             (space == std::string::npos ? "" : event.substr(space));
    LineEventCommand c;
    ASSERT_TRUE(ParseLineEventCommand(line, &c, &error)) << line << ": " << error;
    ASSERT_TRUE(SendLineEvent(t.sim, &t.sw, &t.population, c, &error)) << line << ": " << error;
    Seen s;
    // Matches on the message number alone, since Record leaves lineId 0 for most of these types.
    EXPECT_TRUE(t.AwaitObject(apiId, 0, &s)) << line;
  }
  // Nothing goes out for a line that is not open or a line without a call.
  LineEventCommand c;
  ASSERT_TRUE(ParseLineEventCommand("line-event close " + kC, &c, &error));
  EXPECT_FALSE(SendLineEvent(t.sim, &t.sw, &t.population, c, &error));
  EXPECT_NE(error.find("not open"), std::string::npos);
  // A is opened without a call, so the next command gets past the not-open check and fails for
  // want of a call.
  t.Open(kA, 0);
  ASSERT_TRUE(ParseLineEventCommand("line-event ring " + kA, &c, &error));
  EXPECT_FALSE(SendLineEvent(t.sim, &t.sw, &t.population, c, &error));
  EXPECT_NE(error.find("no call"), std::string::npos);
  // The device of a line is found through the population once opened.
  ASSERT_TRUE(ParseLineEventCommand("line-event do-not-disturb " + kA + " DNDStatus=1", &c, &error));
  // An open line is not enough for this event: it goes to the device, which the session has not
  // opened.
  EXPECT_FALSE(SendLineEvent(t.sim, &t.sw, &t.population, c, &error));
  EXPECT_NE(error.find("never opened"), std::string::npos);
}

TEST(SwitchSession, TheLineInformationAnswerCarriesTheLampAndForwardingSet) {
  Switchboard t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle a = t.Open(kA, 0);
  // Before anything is set: lamp off, no forwarding.
  LineGetInfoResult info;
  ASSERT_EQ(t.Cti().CtiLineLineInfo(a, &info, 0), 0u);
  EXPECT_EQ(info.dwMessageWaitingLampMode, 1u);
  EXPECT_STREQ(info.LineDir, kA.c_str());
  EXPECT_STREQ(info.DeviceName, "SEP000000000");
  EXPECT_STREQ(info.ForwardAllDestination, "");
  std::string error;
  // Only the named fields change, so the busy destination is still empty below.
  ASSERT_TRUE(t.sw.Execute("line-info " + kA + " lamp=2 forward-all=5551000 forward-no-answer=5552000", &error)) << error;
  LineGetInfoResult set;
  ASSERT_EQ(t.Cti().CtiLineLineInfo(a, &set, 0), 0u);
  EXPECT_EQ(set.dwMessageWaitingLampMode, 2u);
  EXPECT_STREQ(set.ForwardAllDestination, "5551000");
  EXPECT_STREQ(set.ForwardBusyDestination, "");
  EXPECT_STREQ(set.ForwardNoAnswerDestination, "5552000");
  // An empty destination clears it; the rest stays.
  ASSERT_TRUE(t.sw.Execute("line-info " + kA + " forward-all=", &error)) << error;
  // Reuses the filled result, so the empty destination below must come from this answer: the field
  // held 5551000 before.
  ASSERT_EQ(t.Cti().CtiLineLineInfo(a, &set, 0), 0u);
  EXPECT_STREQ(set.ForwardAllDestination, "");
  EXPECT_STREQ(set.ForwardNoAnswerDestination, "5552000");
  EXPECT_EQ(set.dwMessageWaitingLampMode, 2u);
  // The malformed forms in turn: no arguments, a lamp that is not a number, an unknown key, a
  // destination that is not a number, and a key without a value.
  for (const char* bad : {"line-info", "line-info 100000 lamp=x", "line-info 100000 forward=1",
                          "line-info 100000 forward-all=abc", "line-info 100000 lamp"}) {
    EXPECT_FALSE(t.sw.Execute(bad, &error)) << bad;
  }
}

}  // namespace
