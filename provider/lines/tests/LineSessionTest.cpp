// The line against the simulator over loopback through the real CTI
// session: opening and re-opening at the server, call requests with their
// responses and completions (each exactly once), calls that go before their
// responses, and refused new calls offered again on the test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <map>
#include <mutex>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/timers/TestClock.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/tests/EventThreadRouting.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::FakeProvider;
using halvo::test::TapiRecorder;
using namespace std::chrono_literals;

namespace {

// Members in the order in which they may go: the session (and its consumer)
// first, the simulator next, the lines last.
struct Fixture {
  explicit Fixture(parlowsim::PopulationConfig config = {}) : population(config) {
    lineProvider.lineList = &list;
    // A test's extraHandler sees each request first. Returning true means it has answered;
    // returning false leaves the answer to the population. handlerLock is held through both, so
    // requests are handled one at a time and extraHandler can be set while the simulator is
    // running.
    sim.SetRequestHandler([this](const auto& m, auto* out) {
      std::lock_guard<std::mutex> guard(handlerLock);
      if (extraHandler && extraHandler(m, out)) return true;
      return population.Handle(m, out);
    });
    session.onItem = [this](CTapiApiObject* item) { Route(item); };
  }
  // The release must come before the shutdown, because a request handler may still be blocked in
  // released.wait(). Shutdown is called here in the body, while all members still exist, since
  // Route uses list and routed.
  ~Fixture() {
    ReleaseAnswers();
    session.Shutdown();
  }
  // The server answers requests of this number only once the test releases them.
  void HoldBackAnswersTo(DWORD pdu) {
    std::lock_guard<std::mutex> guard(handlerLock);
    // The handler waits and then returns false, so the population still gives the normal answer,
    // only later. It waits while holding handlerLock, so other requests are held up behind it as
    // well. Once released, the shared future stays ready and later requests of this number pass
    // without delay. This replaces an extraHandler the test set before.
    extraHandler = [this, pdu](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>*) {
      if (parlowsim::Get32At(m, 16) == pdu) released.wait();
      return false;
    };
  }
  void ReleaseAnswers() {
    // A second set_value on a promise throws, and this runs both from tests and from the
    // destructor, so the exchange lets only the first caller through. handlerLock must not be
    // taken here: the waiting handler holds it, and neither side could go on.
    if (!releasedOnce.exchange(true)) release.set_value();
  }

  // The order matters. The simulator starts on port 0 and has to be running before its real port
  // is put in the server list. The session must be created and connected before the provider and
  // the line list are given its CTI interface.
  bool Start() {
    if (!sim.Start("127.0.0.1", 0, parlowsim::Scenario{})) return false;
    session.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    if (session.Create() != 0 || session.GetCtiInterface()->ctiConnect() != 1) return false;
    lineProvider.cti = session.GetCtiInterface();
    list.Init(&lineProvider, session.GetCtiInterface());
    return true;
  }
  std::shared_ptr<CQuenfelTSPLine> OpenLine(DWORD permLineId = 0x10, const char* dn = "1001") {
    LineAttributes a;
    a.dn = dn;
    a.partition = "Part";
    a.permLineId = permLineId;
    auto line = list.AddLine(device, a, false);
    HDRVLINE hd = nullptr;
    // A failed open is recorded without ending the helper, so the caller still gets the line.
    // Tests that depend on an open line check that themselves.
    EXPECT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
    list.AddToTSPILineHandle2PermLineIDMap(line, permLineId);
    return line;
  }
  size_t CountSent(DWORD pdu) {
    size_t n = 0;
    // Frames shorter than 36 bytes are skipped before the request number at offset 16 is read. The
    // count runs from the start of the simulator, so a test that cares about one step compares
    // with an earlier count or knows that nothing was sent before.
    for (auto& f : sim.RawFrames()) n += f.size() >= 36 && jyrLoad32(f.data() + 16) == pdu;
    return n;
  }
  std::vector<uint8_t> LastSent(DWORD pdu) {
    // Stays empty when no such request was sent, so callers first make sure of the count before
    // they read fields from the result.
    std::vector<uint8_t> last;
    for (auto& f : sim.RawFrames()) {
      if (f.size() >= 36 && jyrLoad32(f.data() + 16) == pdu) last = f;
    }
    return last;
  }
  // The provider's own response workers take the server's answers.
  void Route(CTapiApiObject* item) {
    // The counter rises only after the routing has returned, so a test that waits for it knows
    // that the item's effects, such as a completion, have already happened.
    if (halvo::test::RouteLikeTheEventThread(list, item)) ++routed;
  }
  bool WaitCompletions(size_t count) {
    // Waits for at least this many completions and gives up after five seconds. It would not
    // notice one too many, so tests for exactly one completion also compare the size afterwards.
    return FakeProvider::WaitFor([&] { return lineProvider.Completions().size() >= count; }, 5s);
  }
  // A new call offered by the server on the line.
  std::shared_ptr<CQuenfelTSPCall> Offer(CQuenfelTSPLine& line, DWORD leg) { return halvo::test::OfferCall(line, leg); }

  parlowsim::SimPopulation population;
  std::mutex handlerLock;
  std::promise<void> release;
  // Must stay below release: members are initialized in the order of their declaration, and this
  // one takes its future from that promise.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> releasedOnce{false};
  parlowsim::ParlowSimServer::RequestHandler extraHandler;
  // Declared after the population, the lock, the future and extraHandler, because the request
  // handler uses them. Members are destroyed in reverse order, so they all outlive the simulator.
  parlowsim::ParlowSimServer sim;
  FakeProvider session;
  std::atomic<int> routed{0};
  TapiRecorder tapi;
  FakeLineProvider lineProvider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
};

// Request 37 opens the line and 41 closes it. The line must be found by its CTI handle while it is
// open and no longer afterwards, and the close must reach the device and TAPI exactly once.
TEST(LineSession, OpenAndCloseAtTheServer) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  ASSERT_TRUE(line->IsOpen());
  // Copied while the line is open, because the line's own handle is no longer valid after the
  // close and the lookup below still needs the old value.
  const CtiLineHandle handle = line->GetCtiLineHandle();
  ASSERT_TRUE(handle.vormelId != 0 && handle.lineId != 0);
  EXPECT_EQ(t.list.FindLineByCtiLineHandle(handle), line);
  EXPECT_EQ(t.CountSent(37), 1u);
  const auto open = t.LastSent(37);
  EXPECT_EQ(parlowsim::ReadString(open, 36), "SEP000000001");
  EXPECT_EQ(parlowsim::ReadString(open, 44), "1001");
  // The default event filter goes on the wire, one 32-bit BOOL per member.
  const DWORD filterOffset = parlowsim::Get32At(open, 52);
  BYTE filter[kLineEventFilterSize];
  line->GetEventFilter(filter);
  for (size_t i = 0; i < kLineEventFilterSize; ++i) {
    // The line keeps one byte per member while the wire has four, so member 3 is read at
    // filterOffset + 12. Only zero against nonzero is compared, as the two sides need not use the
    // same value for true.
    EXPECT_EQ(parlowsim::Get32At(open, filterOffset + 4 * i) != 0, filter[i] != 0) << i;
  }

  EXPECT_EQ(line->Close(true), 0);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(41) == 1; }, 30s));
  EXPECT_EQ(t.list.FindLineByCtiLineHandle(handle), nullptr);
  EXPECT_FALSE(line->IsCtiLineHandleValid());
  EXPECT_EQ(t.device->closes.load(), 1);
  EXPECT_EQ(t.tapi.Count(LINE_CLOSE), 1u);
}

TEST(LineSession, AnAlreadyOpenLineIsClosedAndOpenedOnceMore) {
  Fixture t;
  std::atomic<int> opens{0};
  t.extraHandler = [&](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
    // The number is tested first, so opens counts open requests only. The first open is refused
    // below; the second finds opens at 1 and goes on to the population, which answers it normally.
    if (parlowsim::Get32At(m, 16) != 37 || opens++ != 0) return false;
    // The refusal names the handle of the stale opening only in its text. The line has to take 1
    // and 42 out of that text, close that handle and open again, which is why the close request is
    // checked for exactly these two numbers.
    out->push_back(parlowsim::MessageBuilder(0, 48)
                       .Word(32, parlowsim::Get32At(m, 32))
                       .Word(36, 0x8CCC0114)
                       .String(40, "Line already open. Handle= {1,42}")
                       .Finish());
    return true;
  };
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  EXPECT_TRUE(line->IsOpen());
  EXPECT_EQ(t.CountSent(37), 2u);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(41) == 1; }, 30s));
  const auto close = t.LastSent(41);
  EXPECT_EQ(parlowsim::Get32At(close, 36), 1u);
  EXPECT_EQ(parlowsim::Get32At(close, 40), 42u);
}

TEST(LineSession, TheLineInformationRequestNamesTheLine) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  // Opening the line may already have sent such a request, so the test looks for one more than
  // before and not for a total of one.
  const size_t before = t.CountSent(LineGetInfoRequest::PDU);
  line->GetInfoRequest();
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(LineGetInfoRequest::PDU) == before + 1; }, 30s));
  const auto request = t.LastSent(LineGetInfoRequest::PDU);
  EXPECT_EQ(parlowsim::Get32At(request, 36), line->GetCtiLineHandle().vormelId);
  EXPECT_EQ(parlowsim::Get32At(request, 40), line->GetCtiLineHandle().lineId);
}

// MakeCall returns the request id at once, and the result follows later as a completion under the
// same id. The TAPI handle passed in must be found on the new call before the server has to
// answer.
TEST(LineSession, MakeCallCompletesOnceWithTheServersAnswer) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  line->LineInServiceEvent();
  TapiRequestToken request = t.lineProvider.Register(21);
  HDRVCALL hdCall = nullptr;
  EXPECT_EQ(line->MakeCall(request, reinterpret_cast<HTAPICALL>(uintptr_t(0x777)), &hdCall, u"2002", 0, nullptr),
            21);
  // Tells the provider fake that the request function has returned. Tests that register a token
  // themselves do this after each accepted MakeCall and before they wait for its completion.
  t.lineProvider.Returned(21);
  ASSERT_NE(hdCall, nullptr);
  EXPECT_EQ(line->FindCall(hdCall)->GetHtCall(), reinterpret_cast<HTAPICALL>(uintptr_t(0x777)));
  ASSERT_TRUE(t.WaitCompletions(1));
  EXPECT_EQ(t.lineProvider.Completions()[0], std::make_pair(DWORD(21), LONG(0)));
  EXPECT_EQ(t.CountSent(11), 1u);
  EXPECT_EQ(t.CountSent(43), 1u);
  EXPECT_EQ(t.lineProvider.strayCompletions.load(), 0);
  EXPECT_FALSE(t.lineProvider.IsTokenPending(21));
}

TEST(LineSession, MakeCallTakesAPriorityInItsRangeAndATimeOutInsideTheStructure) {
  struct ParamsWithPriority {
    // The priority lies directly behind the TAPI structure, and dwDevSpecificOffset points to it.
    // Both parts are in one object, so the offset from the start of the parameters reaches it.
    LINECALLPARAMS params;
    DWORD priority;
  };
  // Only a mark in the table: an accepted call returns its request id, which differs from row to
  // row, while a refused one returns the error code given in the row.
  constexpr LONG kTaken = 1;
  constexpr DWORD kFull = sizeof(ParamsWithPriority);
  constexpr DWORD kBeforeTimeout = offsetof(LINECALLPARAMS, dwNoAnswerTimeout);
  struct Row {
    const char* name;
    DWORD totalSize;
    DWORD timeoutSeconds;
    DWORD priority;  // 0: no device-specific area
    LONG result;     // kTaken: the request id
    DWORD timeoutMs;
    DWORD keptPriority;
  };
  // The last two rows both have 30 seconds in memory. With a total size that ends before
  // dwNoAnswerTimeout the value must be ignored, giving 0 ms; four bytes more take in the whole
  // field, giving 30 * 1000 = 30000 ms. Without a device-specific area the call gets priority 1.
  const Row rows[] = {
      {"priority 1", kFull, 0, 1, kTaken, 0, 1},
      {"priority 3 and a time-out", kFull, 30, 3, kTaken, 30000, 3},
      {"priority 0", kFull, 0, 100, LINEERR_OPERATIONFAILED, 0, 0},
      {"priority 4", kFull, 0, 4, LINEERR_OPERATIONFAILED, 0, 0},
      {"a structure that ends before its time-out", kBeforeTimeout, 30, 0, kTaken, 0, 1},
      {"a structure that ends with its time-out", kBeforeTimeout + 4, 30, 0, kTaken, 30000, 1},
  };
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  line->LineInServiceEvent();
  line->SetExtVersion(0x80001);
  DRV_REQUESTID id = 80;
  size_t taken = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParamsWithPriority p{};
    p.params.dwTotalSize = row.totalSize;
    p.params.dwNoAnswerTimeout = row.timeoutSeconds;
    if (row.priority != 0) {
      p.params.dwDevSpecificOffset = offsetof(ParamsWithPriority, priority);
      p.params.dwDevSpecificSize = sizeof(DWORD);
      // A row's priority of 0 already means that there is no area, so 100 stands for an area that
      // really contains a 0.
      p.priority = row.priority == 100 ? 0 : row.priority;
    }
    ++id;
    TapiRequestToken request = t.lineProvider.Register(id);
    HDRVCALL hdCall = nullptr;
    const LONG result = line->MakeCall(request, nullptr, &hdCall, u"2002", 0, &p.params);
    if (row.result != kTaken) {
      EXPECT_EQ(result, row.result);
      // A request refused at once gets no completion, so its token is taken back here and the row
      // is not counted in taken.
      request.Withdraw();
      continue;
    }
    ASSERT_EQ(result, LONG(id));
    t.lineProvider.Returned(id);
    ++taken;
    auto call = line->FindCall(hdCall);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetNoAnswerTimeoutMs(), row.timeoutMs);
    EXPECT_EQ(call->GetFeaturePriority(), row.keptPriority);
  }
  ASSERT_TRUE(t.WaitCompletions(taken));
  for (const auto& [request, result] : t.lineProvider.Completions()) EXPECT_EQ(result, 0) << request;
  // Four of the six rows are accepted, so four requests of number 43 are expected. More would mean
  // that a refused priority had still gone to the server.
  EXPECT_EQ(t.CountSent(43), taken);
}

// The refusal comes after MakeCall has returned its id and a call handle. The completion must
// carry the mapped error, and the call made in advance must be gone, so the handle the application
// got finds nothing.
TEST(LineSession, AFailedMakeCallRemovesItsCallAndMapsTheError) {
  parlowsim::PopulationConfig config;
  config.failPdu = 43;
  config.failCode = 0x8CCC0034;
  Fixture t(config);
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  line->LineInServiceEvent();
  TapiRequestToken request = t.lineProvider.Register(22);
  HDRVCALL hdCall = nullptr;
  EXPECT_EQ(line->MakeCall(request, nullptr, &hdCall, u"9", 0, nullptr), 22);
  t.lineProvider.Returned(22);
  ASSERT_TRUE(t.WaitCompletions(1));
  EXPECT_EQ(t.lineProvider.Completions()[0], std::make_pair(DWORD(22), LINEERR_INVALADDRESS));
  EXPECT_EQ(line->GetCallList().GetCallCount(), 0u);
  EXPECT_EQ(line->FindCall(hdCall), nullptr);
}

// The error depends on the request as well as on the server's code: 0x8CCC0034 becomes
// LINEERR_INVALCALLSTATE for a drop but LINEERR_INVALADDRESS for a new call. A code without a
// mapping gets the request's own default, so 0x8CCC0002 gives different errors for hold and
// answer.
TEST(LineSession, CallRequestsCompleteThroughTheirCall) {
  struct Row {
    const char* name;
    DWORD pdu;
    uint32_t failCode;  // 0: the server answers with success
    LONG expected;
  };
  const Row rows[] = {
      {"drop", 66, 0, 0},
      {"drop refused", 66, 0x8CCC0034, LINEERR_INVALCALLSTATE},
      {"hold", 74, 0, 0},
      {"hold refused, unmapped", 74, 0x8CCC0002, LINEERR_INVALCALLSTATE},
      {"unhold refused", 78, 0x8CCC0071, LINEERR_INVALLINEHANDLE},
      {"answer", 52, 0, 0},
      {"answer refused, unmapped", 52, 0x8CCC0002, LINEERR_INVALLINESTATE},
      {"accept", 50, 0, 0},
      {"dial", 64, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    parlowsim::PopulationConfig config;
    if (row.failCode != 0) {
      config.failPdu = row.pdu;
      config.failCode = row.failCode;
    }
    // Each row needs its own fixture, because the request to refuse is part of the configuration
    // the population is built with.
    Fixture t(config);
    ASSERT_TRUE(t.Start());
    auto line = t.OpenLine();
    auto call = t.Offer(*line, 55);
    ASSERT_NE(call, nullptr);
    const DWORD index = call->GetCallIndex();
    const LONG sent = t.lineProvider.Export(30, [&](TapiRequestToken& r) -> LONG {
      switch (row.pdu) {
        case 66: return line->Drop(index, r, nullptr, 0);
        case 74: return line->Hold(index, r);
        case 78: return line->Unhold(index, r);
        case 52: return line->Answer(index, r, nullptr, 0);
        case 50: return line->Accept(index, r, nullptr, 0);
        case 64: return line->Dial(index, r, u"123", 0);
      }
      // A row with a number missing from the switch ends here and fails the check for 30 below, so
      // it cannot pass without having sent anything.
      return 0;
    });
    EXPECT_EQ(sent, 30);
    ASSERT_TRUE(t.WaitCompletions(1));
    EXPECT_EQ(t.lineProvider.Completions()[0].second, row.expected);
    EXPECT_EQ(t.lineProvider.Completions().size(), 1u);
    EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
  }
}

// Each request here is refused by its return value, so nothing may stay pending and nothing may
// reach the server. The id 40 can be used again each time for the same reason. The last drop names
// an existing call, which leaves the provider's state as the only cause of the refusal.
TEST(LineSession, RequestsForAMissingCallOrOutOfServiceAreRefusedAtOnce) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto drop = [&](DWORD index) {
    return t.lineProvider.Export(40, [&](TapiRequestToken& r) { return line->Drop(index, r, nullptr, 0); });
  };
  EXPECT_EQ(drop(7), -1);
  EXPECT_EQ(t.lineProvider.Export(40, [&](TapiRequestToken& r) { return line->Hold(7, r); }), -1);
  EXPECT_EQ(drop(5000), -1);
  auto call = t.Offer(*line, 56);
  ASSERT_NE(call, nullptr);
  t.lineProvider.tspState = kTspStateOutOfService;
  // Nothing could complete a drop sent now: it is refused instead.
  EXPECT_EQ(drop(call->GetCallIndex()), LINEERR_RESOURCEUNAVAIL);
  EXPECT_FALSE(t.lineProvider.IsPending(40));
  EXPECT_EQ(t.CountSent(66), 0u);
}

TEST(LineSession, AResponseForACallThatWentStillCompletesOnce) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 57);
  ASSERT_NE(call, nullptr);
  t.HoldBackAnswersTo(74);  // until the call is gone
  EXPECT_EQ(t.lineProvider.Export(50, [&](TapiRequestToken& r) { return line->Hold(call->GetCallIndex(), r); }), 50);
  line->GetCallList().RemoveCall(*call);
  // The list has already let go of the call; this drops the test's own reference too, before the
  // answer is released. The hold must still complete although its call can no longer be looked up.
  call.reset();
  t.ReleaseAnswers();
  ASSERT_TRUE(t.WaitCompletions(1));
  // One completion may already be there before the late answer is handled. Waiting for a routed
  // item before comparing the size gives a wrong second completion the time to show up.
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.routed.load() >= 1; }, 30s));
  EXPECT_EQ(t.lineProvider.Completions().size(), 1u);
  EXPECT_EQ(t.lineProvider.Completions()[0].first, 50u);
}

TEST(LineSession, ALineClosedBeforeItsMakeCallAnswerEndsTheRequestOnce) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  line->LineInServiceEvent();
  t.HoldBackAnswersTo(43);
  TapiRequestToken request = t.lineProvider.Register(70);
  HDRVCALL hdCall = nullptr;
  EXPECT_EQ(line->MakeCall(request, nullptr, &hdCall, u"2002", 0, nullptr), 70);
  t.lineProvider.Returned(70);
  line->Close(true);
  // Checked without waiting: Close itself must end the outstanding MakeCall with an error before
  // it returns, as the server's answer is still held back at this point.
  ASSERT_EQ(t.lineProvider.Completions().size(), 1u);
  EXPECT_EQ(t.lineProvider.Completions()[0], std::make_pair(DWORD(70), LINEERR_OPERATIONFAILED));
  t.ReleaseAnswers();
  // The late answer finds neither the line nor a pending request.
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(41) == 1; }, 30s));
  EXPECT_EQ(t.lineProvider.Completions().size(), 1u);
  // Calls the path for an answer without a line directly, so the check does not depend on when the
  // late answer arrives. Request 70 has already been completed and must not complete again.
  t.list.CompleteResponseOfMissingLine(70, false, 0);
  EXPECT_EQ(t.lineProvider.Completions().size(), 1u);
}

TEST(LineSession, ARefusedNewCallIsOfferedAgainByTheRetryTimer) {
  // Declared before the fixture, so that the clock is there before the line sets any timer and is
  // still there when the fixture is destroyed.
  halvo::timers::TestClock clock;
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  // The first offer and the first retry are refused and the second retry is accepted, which makes
  // three LINE_NEWCALL messages in all. Until then the call has no TAPI handle and one event stays
  // pending.
  t.tapi.refuseNewCalls = 2;
  auto call = t.Offer(*line, 60);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetHtCall(), nullptr);
  EXPECT_EQ(line->GetTotalPendingLineEvents(), 1u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    clock.Advance(kPendingLineEventRetryMs);
    auto events = t.lineProvider.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->GetApiID(), kApiInternalPendingLineEventTrigger);
    // The timer only queues a trigger item. The test takes it from the provider and does the event
    // thread's part itself by firing the pending events. While the offer is refused, the timer
    // must be set again for the next round.
    line->FireAllPendingLineEvents();
  }
  EXPECT_EQ(line->GetTotalPendingLineEvents(), 0u);
  EXPECT_EQ(t.tapi.Count(LINE_NEWCALL), 3u);
  ASSERT_NE(call->GetHtCall(), nullptr);
  // The accepted offer is followed by the call's present state.
  const auto events = t.tapi.Events();
  ASSERT_GE(events.size(), 2u);
  size_t lastNewCall = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].msg == LINE_NEWCALL) lastNewCall = i;
  }
  ASSERT_LT(lastNewCall + 1, events.size());
  EXPECT_EQ(events[lastNewCall + 1].msg, LINE_CALLSTATE);
  EXPECT_EQ(events[lastNewCall + 1].htCall, call->GetHtCall());
}

TEST(LineSession, ANewCallRefusedWithoutEndIsGivenUp) {
  halvo::timers::TestClock clock;
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  // Must stay above kPendingLineEventMaxRetries + 1, the number of offers expected below;
  // otherwise an offer would be accepted before the line gives up.
  t.tapi.refuseNewCalls = 1000;
  auto call = t.Offer(*line, 61);
  ASSERT_NE(call, nullptr);
  // The bound lies a little above the permitted retries, so a line that never gives up fails the
  // checks below and does not loop forever.
  for (DWORD i = 0; i < kPendingLineEventMaxRetries + 2 && line->GetTotalPendingLineEvents() != 0; ++i) {
    clock.Advance(kPendingLineEventRetryMs);
    t.lineProvider.TakeEvents();
    line->FireAllPendingLineEvents();
  }
  EXPECT_EQ(line->GetTotalPendingLineEvents(), 0u);
  EXPECT_EQ(t.tapi.Count(LINE_NEWCALL), kPendingLineEventMaxRetries + 1);
  EXPECT_TRUE(call->IsClosePending() || call->GetCtiCallState() == 22);
}

TEST(LineSession, SelectAndPrivacyChangesFireTheStateOnlyWhenTheyShould) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 63);
  ASSERT_NE(call, nullptr);
  auto states = [&] { return t.tapi.Count(LINE_CALLSTATE); };
  auto select = std::make_unique<CtiPrivacyLikeData<100>>();
  select->callHandle = {7, 63};  // another server id: the call leg alone decides
  struct SelectStep {
    DWORD status;
    bool fires;
  };
  // The new status is stored at every step, but TAPI hears of it only when the status becomes 2 or
  // goes from 2 straight to 0. The ways from 2 to 1 and from 1 to 0 stay silent.
  for (const SelectStep& step : {SelectStep{1, false}, SelectStep{2, true}, SelectStep{1, false},
                                 SelectStep{0, false}, SelectStep{2, true}, SelectStep{0, true}}) {
    const size_t before = states();
    select->dwCallSelectStatus = step.status;
    line->CallSelectChangedEvent(*select);
    EXPECT_EQ(states() - before, step.fires ? 1u : 0u) << "select " << step.status;
    EXPECT_EQ(call->GetCallSelectStatus(), step.status);
  }
  auto privacy = std::make_unique<CtiPrivacyLikeData<49>>();
  privacy->callHandle = {1, 63};
  struct PrivacyStep {
    DWORD privacy, remoteInUse;
    bool fires;
  };
  // In these steps a report needs both a changed privacy value and no remote use. The second step
  // changes nothing; the third and fourth change the privacy while the call is in remote use; the
  // last one changes it from 1 to 0 without remote use and is reported.
  for (const PrivacyStep& step : {PrivacyStep{1, 0, true}, PrivacyStep{1, 0, false}, PrivacyStep{0, 1, false},
                                  PrivacyStep{1, 1, false}, PrivacyStep{0, 0, true}}) {
    const size_t before = states();
    privacy->bPrivacy = step.privacy;
    privacy->bRemoteInUse = step.remoteInUse;
    line->CallPrivacyChangedEvent(*privacy);
    EXPECT_EQ(states() - before, step.fires ? 1u : 0u) << "privacy " << step.privacy << " " << step.remoteInUse;
  }
}

TEST(LineSession, NewCallEventsCreateOneCallPerLegAndOfferOnlyPresentableCalls) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 64);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(t.tapi.Count(LINE_NEWCALL), 1u);
  // The same leg again: no second call, no second offer, the parties updated.
  auto again = std::make_unique<CtiNewCallEventData>();
  again->CallHandle = {1, 64};
  again->GlobalCallHandle = {1, 9064};
  again->CallPresentable = 1;
  std::strcpy(again->CallingParty, "3003");
  line->NewCallEvent(*again);
  EXPECT_EQ(line->GetCallList().GetCallCount(), 1u);
  EXPECT_EQ(t.tapi.Count(LINE_NEWCALL), 1u);
  // A call that may not be shown yet is made without an offer.
  auto hidden = std::make_unique<CtiNewCallEventData>();
  hidden->CallHandle = {1, 65};
  hidden->GlobalCallHandle = {1, 9065};
  // The call must be in the list, so that later events for leg 65 can find it, but the application
  // must not hear of it yet.
  hidden->CallPresentable = 0;
  line->NewCallEvent(*hidden);
  EXPECT_EQ(line->GetCallList().GetCallCount(), 2u);
  EXPECT_EQ(t.tapi.Count(LINE_NEWCALL), 1u);
}

TEST(LineSession, CallStatesReachTheCallWithAFakedDisconnectBeforeIdle) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 66);
  ASSERT_NE(call, nullptr);
  auto event = std::make_unique<CtiCallStateEventData>();
  event->callHandle = {3, 66};  // another server id: the call leg alone decides
  event->dwState = 8;
  event->dwCause = 16;
  event->dwCallReason = 1;
  line->CallStateEvent(*event);
  EXPECT_EQ(call->GetCtiCallState(), 8u);
  std::vector<DWORD> states;
  auto collect = [&] {
    states.clear();
    for (const auto& e : t.tapi.Events()) {
      if (e.msg == LINE_CALLSTATE && e.htCall == call->GetHtCall()) states.push_back(DWORD(e.p1));
    }
  };
  collect();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), LINECALLSTATE_CONNECTED);
  // The server goes from state 8 directly to state 1. TAPI must see a disconnect before the idle,
  // so this single event has to add two call states, in that order.
  event->dwState = 1;
  line->CallStateEvent(*event);
  collect();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(states.back(), LINECALLSTATE_IDLE);
  // An event for a leg the line does not have is dropped.
  event->callHandle = {1, 999};
  const size_t before = t.tapi.Events().size();
  line->CallStateEvent(*event);
  EXPECT_EQ(t.tapi.Events().size(), before);
}

// An event the event thread prepared before TAPI closed the call (it read
// the call's TAPI handle first) must not reach TAPI once lineCloseCall returned.
TEST(LineSession, NoEventOfACallReachesTapiAfterItsClose) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 67);
  ASSERT_NE(call, nullptr);
  const HTAPICALL htCall = call->GetHtCall();
  ASSERT_NE(htCall, nullptr);
  // Shows that an event with this handle does reach TAPI while the call is open. Without it, the
  // unchanged count after the close would prove little.
  line->FireLineEvent(htCall, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, 0, 0);
  auto count = [&] {
    size_t n = 0;
    for (const auto& e : t.tapi.Events()) n += e.htCall == htCall;
    return n;
  };
  const size_t before = count();
  ASSERT_GT(before, 0u);
  ASSERT_EQ(line->CloseCall(call->GetCallIndex()), 0);
  line->FireLineEvent(htCall, LINE_CALLSTATE, LINECALLSTATE_IDLE, 0, 0);
  EXPECT_EQ(count(), before);
}

// Once TAPI closed a call it has no handle of it: a change the event thread
// reports for that call afterwards (its call information, its device-specific
// bits) reaches TAPI as nothing, while line events without a call still go.
TEST(LineSession, CallEventsWithoutTapisHandleOfTheCallAreNotSent) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  const size_t before = t.tapi.Events().size();
  for (DWORD message : {LINE_CALLSTATE, LINE_CALLINFO, LINE_CALLDEVSPECIFIC, LINE_CALLDEVSPECIFICFEATURE,
                        LINE_GATHERDIGITS, LINE_GENERATE, LINE_MONITORDIGITS, LINE_MONITORMEDIA, LINE_MONITORTONE}) {
    SCOPED_TRACE(message);
    line->FireLineEvent(nullptr, message, 8, 0x68, 0);
    EXPECT_EQ(t.tapi.Events().size(), before);
  }
  // The same arguments as in the loop with a message that belongs to the line, so the message
  // alone decides whether a missing call handle stops the event.
  line->FireLineEvent(nullptr, LINE_DEVSPECIFIC, 8, 0x68, 0);
  ASSERT_EQ(t.tapi.Events().size(), before + 1);
  EXPECT_EQ(t.tapi.Events().back().htCall, nullptr);
}

TEST(LineSession, AConferenceLegsIdleIsKeptBackOnce) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 67);
  ASSERT_NE(call, nullptr);
  auto event = std::make_unique<CtiCallStateEventData>();
  event->callHandle = {1, 67};
  event->dwState = 10;
  event->dwCallReason = 1;
  line->CallStateEvent(*event);
  // Taken after the report of state 10, so that only the idle and connect events below are
  // measured against it.
  const size_t before = t.tapi.Count(LINE_CALLSTATE);
  event->dwState = 1;
  event->dwCause = 16;
  event->dwCallReason = 9;
  // On this held call, an idle with reason 9 must produce neither the disconnect nor the idle that
  // an ordinary idle gives. The call only records that it was kept back, and a repeated event
  // changes nothing for TAPI.
  line->CallStateEvent(*event);
  EXPECT_EQ(t.tapi.Count(LINE_CALLSTATE), before);
  EXPECT_EQ(call->GetIdleProcessingState(), 1u);
  line->CallStateEvent(*event);
  EXPECT_EQ(t.tapi.Count(LINE_CALLSTATE), before);
  // A connect of a conference leg on a held call is taken without a report.
  event->dwState = 8;
  event->dwCallReason = 39;
  call->SetIdleProcessingState(0);
  line->CallStateEvent(*event);
  EXPECT_EQ(call->GetCtiCallState(), 8u);
  EXPECT_EQ(t.tapi.Count(LINE_CALLSTATE), before);
}

// The codes each sent play-DTMF list carries, read back from the wire.
std::vector<std::vector<DWORD>> SentDtmfLists(Fixture& t) {
  std::vector<std::vector<DWORD>> lists;
  for (auto& f : t.sim.RawFrames()) {
    if (f.size() < 36 || jyrLoad32(f.data() + 16) != 68) continue;
    // The digits array is the first variable item: {offset, size, count, 4}.
    size_t at = 0;
    // The position of the digits item is not assumed but searched for in steps of four bytes. It
    // is recognized by an element size of 4 and a byte size of four times the count; six codes,
    // for example, appear as size 24, count 6, element size 4.
    for (size_t pos = 36; pos + 16 <= f.size(); pos += 4) {
      if (jyrLoad32(f.data() + pos + 12) == 4 && jyrLoad32(f.data() + pos + 4) == 4 * jyrLoad32(f.data() + pos + 8)) {
        at = pos;
        break;
      }
    }
    std::vector<DWORD> codes;
    // The search starts at 36, so 0 can stand for not found. Such a frame still adds an empty
    // list, which keeps the number of lists equal to the number of requests sent.
    if (at != 0) {
      const DWORD offset = jyrLoad32(f.data() + at), count = jyrLoad32(f.data() + at + 8);
      for (DWORD i = 0; i < count && offset + 4 * (i + 1) <= f.size(); ++i) codes.push_back(jyrLoad32(f.data() + offset + 4 * i));
    }
    lists.push_back(codes);
  }
  return lists;
}

TEST(LineSession, DigitsGoOutInListsOfAtMost1024Codes) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 68);
  ASSERT_NE(call, nullptr);
  const CtiCallHandle handle{1, 68};
  EXPECT_EQ(line->GenerateDigits(handle, LINEDIGITMODE_PULSE, u"1", 0), LINEERR_INVALDIGITMODE);
  // A character outside the table refuses the whole string, before any list leaves.
  EXPECT_EQ(line->GenerateDigits(handle, LINEDIGITMODE_DTMF, u"12AB*#a", 50), LINEERR_INVALDIGITS);
  EXPECT_TRUE(SentDtmfLists(t).empty());
  EXPECT_EQ(line->GenerateDigits(handle, LINEDIGITMODE_DTMF, u"12AB*#", 50), 0);
  auto lists = SentDtmfLists(t);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0], (std::vector<DWORD>{1, 2, 10, 11, 14, 15}));
  // Once these two strings are sent there are four lists: one from the six digits above, one from
  // the 1024 digits, and two from the 1025 digits, split into 1024 and 1.
  const std::u16string full(1024, u'7'), more(1025, u'7');
  EXPECT_EQ(line->GenerateDigits(handle, LINEDIGITMODE_DTMF, full.c_str(), 0), 0);
  EXPECT_EQ(SentDtmfLists(t).size(), 2u);
  EXPECT_EQ(line->GenerateDigits(handle, LINEDIGITMODE_DTMF, more.c_str(), 0), 0);
  lists = SentDtmfLists(t);
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[2].size(), 1024u);
  EXPECT_EQ(lists[3], (std::vector<DWORD>{7}));
}

TEST(LineSession, DtmfCodesAndCharactersMapBothWays) {
  // The position of a character is its code, so 'A' is 10, '*' is 14 and '#' is 15. Lower case
  // letters are not accepted.
  const char characters[] = "0123456789ABCD*#";
  for (DWORD code = 0; code < 16; ++code) {
    EXPECT_EQ(CQuenfelTSPLine::CharToCtiDtmf(characters[code]), code);
    EXPECT_EQ(CQuenfelTSPLine::CtiDtmfToChar(code), characters[code]);
  }
  EXPECT_EQ(CQuenfelTSPLine::CharToCtiDtmf('a'), kUnknownDtmfCode);
  EXPECT_EQ(CQuenfelTSPLine::CharToCtiDtmf('E'), kUnknownDtmfCode);
  // Codes outside the table are not reported as characters.
  EXPECT_EQ(CQuenfelTSPLine::CtiDtmfToChar(16), 0);
  EXPECT_EQ(CQuenfelTSPLine::CtiDtmfToChar(0xFFFFFFFF), 0);
}

TEST(LineSession, MonitoredDtmfDigitsReachTapi) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 69);
  ASSERT_NE(call, nullptr);
  line->DTMFEvent({1, 69}, 15, 0);
  EXPECT_EQ(t.tapi.Count(LINE_MONITORDIGITS), 0u);
  // Digits are reported only while the call is monitored for them. The same event was silent
  // before this line and gives one message after it, with code 15 reported as '#'.
  call->SetMonitorDigitsMode(LINEDIGITMODE_DTMF);
  line->DTMFEvent({1, 69}, 15, 0);
  line->DTMFEvent({1, 70}, 15, 0);  // no such call
  ASSERT_EQ(t.tapi.Count(LINE_MONITORDIGITS), 1u);
  for (const auto& e : t.tapi.Events()) {
    if (e.msg != LINE_MONITORDIGITS) continue;
    EXPECT_EQ(e.p1, DWORD_PTR('#'));
    EXPECT_EQ(e.p2, LINEDIGITMODE_DTMF);
    EXPECT_EQ(e.htCall, call->GetHtCall());
  }
}

TEST(LineSession, HoldReversionAndBridgeNoticesFollowTheirSwitches) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  auto call = t.Offer(*line, 71);
  ASSERT_NE(call, nullptr);
  auto held = std::make_unique<CtiCallStateEventData>();
  held->callHandle = {1, 71};
  held->dwState = 10;
  held->dwCallReason = 1;
  line->CallStateEvent(*held);
  // Counts both the line and the call form of the message, so a notice sent in the wrong form
  // would not go unnoticed where none is expected.
  auto devSpecific = [&] { return t.tapi.Count(LINE_DEVSPECIFIC) + t.tapi.Count(LINE_CALLDEVSPECIFIC); };
  line->HoldReversionEvent({1, 71});
  EXPECT_TRUE(call->IsHoldReversionNotified());
  EXPECT_EQ(devSpecific(), 0u);
  line->SetHoldReversionNotify(true);
  line->SetExtVersion(0x90000);
  // The first event already marked the call while the switch was off, and that mark must not keep
  // this second one from being reported.
  line->HoldReversionEvent({1, 71});
  EXPECT_EQ(t.tapi.Count(LINE_CALLDEVSPECIFIC), 1u);
  // Bridge notices need the 11.0 extension.
  line->SendMediaToBIBEvent({1, 71}, true, 0);
  EXPECT_EQ(devSpecific(), 1u);
  line->SetExtVersion(0xB0000);
  line->SendMediaToBIBEvent({1, 71}, true, 0);
  // Of the value 0x1FF only the low byte is passed on, so the last event carries 0xFF. The event
  // for leg 72 after it finds no call and adds nothing, which leaves one hold notice and two
  // bridge notices.
  line->SendMediaToBIBEvent({1, 71}, false, 0x1FF);
  line->SendMediaToBIBEvent({1, 72}, false, 0);
  ASSERT_EQ(devSpecific(), 3u);
  const auto events = t.tapi.Events();
  EXPECT_EQ(events.back().p1, 22u);
  EXPECT_EQ(events.back().p2, 0xFFu);
}

TEST(LineSession, LosingTheLinkEndsTheCallsAndTheLineGoesOutOfService) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  // TAPI receives line state messages only for the states that were asked for, and the
  // out-of-service message is checked below.
  line->SetDeviceAndLineStatus(LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0);
  line->LineInServiceEvent();
  auto call = t.Offer(*line, 62);
  ASSERT_NE(call, nullptr);
  const CtiLineHandle handle = line->GetCtiLineHandle();
  t.list.LostCtiConnection();
  EXPECT_FALSE(line->IsInService());
  // The line stays open for TAPI although its CTI handle is gone. That lets ReOpenLine restore it
  // later without the application opening it again.
  EXPECT_TRUE(line->IsOpen());
  EXPECT_EQ(t.list.FindLineByCtiLineHandle(handle), nullptr);
  bool disconnected = false, idle = false;
  for (const auto& e : t.tapi.Events()) {
    if (e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_DISCONNECTED) disconnected = true;
    // Becomes true only if a disconnect was seen earlier in the list, so the check below covers
    // the order as well as the presence of both states.
    if (e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_IDLE) idle = disconnected;
  }
  EXPECT_TRUE(disconnected);
  EXPECT_TRUE(idle);
  const auto events = t.tapi.Events();
  EXPECT_EQ(events.back().msg, LINE_LINEDEVSTATE);
  EXPECT_EQ(events.back().p1, LINEDEVSTATE_OUTOFSERVICE);
  // After the reconnect the line opens again under a new handle.
  EXPECT_EQ(line->ReOpenLine(), 0u);
  EXPECT_TRUE(line->IsCtiLineHandleValid());
  EXPECT_EQ(t.list.FindLineByCtiLineHandle(line->GetCtiLineHandle()), line);
}

// The country code of the call an application makes stays with the call;
// two calls keep their own.
TEST(LineSession, AMadeCallKeepsItsCountryCode) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine();
  line->LineInServiceEvent();
  // Two different countries are used, so a fixed value or one left over from the first call would
  // fail on the second.
  const std::pair<DRV_REQUESTID, DWORD> made[] = {{31, 49}, {32, 1}};
  for (const auto& [id, country] : made) {
    TapiRequestToken request = t.lineProvider.Register(id);
    HDRVCALL hdCall = nullptr;
    ASSERT_EQ(line->MakeCall(request, nullptr, &hdCall, u"2002", country, nullptr), LONG(id));
    t.lineProvider.Returned(id);
    auto call = line->FindCall(hdCall);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetCountryCode(), country);
  }
  ASSERT_TRUE(t.WaitCompletions(2));
}

}  // namespace
