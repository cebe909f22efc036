// The call control requests of a line against a recording port (no sockets):
// which requests leave under which rules, what they send, how each end of a
// request reaches TAPI (by the message it went out as, and when its call
// goes first), a request that cannot leave, a call closed with a request
// outstanding, and that nothing of the line is locked while a request leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "provider/calls/CallStateTables.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/features/CallRequestCompletion.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/features/CallRequestEntry.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "provider/lines/tests/RecordingPort.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::RecordingPort;
using halvo::test::TapiRecorder;

namespace {

using Completions = std::vector<std::pair<DWORD, LONG>>;

using halvo::test::Answer;

class CallControlRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider.lineList = &list;
    provider.port = &port;
    list.Init(&provider, nullptr);
    device->handleValid = false;  // the line opens without the server
  }
  std::shared_ptr<CQuenfelTSPLine> Open(LineAttributes a = {}) {
    if (a.dn[0] == 0) a.dn = "1000";
    a.permLineId = next++;
    auto line = list.AddLine(device, a, false);
    HDRVLINE hd = nullptr;
    EXPECT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
    list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
    return line;
  }
  std::shared_ptr<CQuenfelTSPCall> Offer(CQuenfelTSPLine& line, DWORD leg) { return halvo::test::OfferCall(line, leg); }

  RecordingPort port;
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  TapiRecorder tapi;
  DWORD next = 0x10;
};

// One request of the family, sent by the export's side: the id registered
// with the provider before the line sends anything.
struct Request {
  const char* name;
  DWORD messageNumber;
  std::function<LONG(CQuenfelTSPLine&, DWORD index, DWORD id)> send;
};

const std::vector<Request>& Family() {
  static const std::vector<Request> family = {
      {"dial", 64, [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Dial(i, id, u"2000", 0); }},
      {"drop", 66, [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Drop(i, id, nullptr, 0); }},
      {"hold", 74, [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Hold(i, id); }},
      {"unhold", 78, [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Unhold(i, id); }},
      {"accept", 50, [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Accept(i, id, nullptr, 0); }},
      {"answer", 52, [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Answer(i, id, nullptr, 0); }},
      {"redirect", 76, [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Redirect(i, id, u"2000", 0); }},
      {"blind transfer", 76,
       [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.BlindTransfer(i, id, u"2000", 0); }},
  };
  return family;
}

const Request& Named(const char* name) {
  for (const Request& r : Family()) {
    if (std::string(r.name) == name) return r;
  }
  throw std::invalid_argument(name);
}

TEST_F(CallControlRequestTest, RulesDecideWhetherARequestLeaves) {
  // What each kind of line answers; "sent" means the request id. (Park and
  // pickup numbers are lines of their own, without calls of this kind.)
  enum Kind { kPlain, kIntercom, kRoutePoint, kNoCall, kOutOfService };
  constexpr LONG kSent = 1;
  constexpr LONG kUnavail = LINEERR_OPERATIONUNAVAIL;
  struct Case {
    const char* request;
    LONG plain, intercom, routePoint, noCall, outOfService;
  } cases[] = {
      {"dial", kSent, kSent, kUnavail, -1, kSent},
      {"drop", kSent, kSent, kSent, -1, LINEERR_RESOURCEUNAVAIL},
      {"hold", kSent, kUnavail, kUnavail, -1, kSent},
      {"unhold", kSent, kUnavail, kUnavail, -1, kSent},
      {"accept", kSent, kUnavail, kSent, -1, kSent},
      {"answer", kSent, kUnavail, kUnavail, -1, kSent},
      {"redirect", kSent, kUnavail, kSent, -1, kSent},
      {"blind transfer", kSent, kUnavail, kSent, -1, kSent},
  };
  DWORD leg = 100;
  DWORD id = 0x100;
  for (const Case& c : cases) {
    const Request& request = Named(c.request);
    const LONG expected[] = {c.plain, c.intercom, c.routePoint, c.noCall, c.outOfService};
    for (int kind = kPlain; kind <= kOutOfService; ++kind) {
      SCOPED_TRACE(std::string(c.request) + " on line kind " + std::to_string(kind));
      LineAttributes a;
      a.lineType = kind == kIntercom ? 1 : 0;
      device->type = kind == kRoutePoint ? 73 : 7;
      provider.tspState = kTspStateInService;
      auto line = Open(a);
      auto call = Offer(*line, ++leg);
      ASSERT_NE(call, nullptr);
      if (kind == kOutOfService) provider.tspState = kTspStateOutOfService;
      const DWORD index = kind == kNoCall ? call->GetCallIndex() + 1 : call->GetCallIndex();
      const size_t before = port.Count();
      provider.AddRequestID(++id);
      const LONG result = request.send(*line, index, id);
      const bool sent = expected[kind] == kSent;
      EXPECT_EQ(result, sent ? LONG(id) : expected[kind]);
      EXPECT_EQ(port.Count(), before + (sent ? 1 : 0));
      EXPECT_EQ(call->GetOutstandingRequestCount(), sent ? 1u : 0u);
      if (sent) {
        const CtiRequest message = port.Request(before);
        EXPECT_EQ(message.messageNumber, request.messageNumber);
        ASSERT_GE(message.message.size(), 52u);
        EXPECT_EQ(jyrLoad32(message.message.data() + 16), request.messageNumber);
        // The line's and the call's CTI handles, as the call has them.
        EXPECT_EQ(jyrLoad32(message.message.data() + 44), 1u);
        EXPECT_EQ(jyrLoad32(message.message.data() + 48), leg);
        port.TakeCompletion(before)->Succeeded(Answer(request.messageNumber + 1));
        EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
      }
      provider.FindAndRemoveRequestID(id);
    }
  }
  provider.tspState = kTspStateInService;
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(CallControlRequestTest, EachEndOfARequestReachesTapiOnce) {
  auto line = Open();
  struct Case {
    const char* request;
    const char* end;
    std::function<void(ICtiCompletion&)> run;
    LONG tapiResult;
  } cases[] = {
      {"drop", "answered", [](ICtiCompletion& c) { c.Succeeded(Answer(67)); }, 0},
      {"drop", "refused", [](ICtiCompletion& c) { c.Failed(0x8CCC0034); }, LINEERR_INVALCALLSTATE},
      {"hold", "answered", [](ICtiCompletion& c) { c.Succeeded(Answer(75)); }, 0},
      {"hold", "refused, unmapped", [](ICtiCompletion& c) { c.Failed(0x8CCC0002); }, LINEERR_INVALCALLSTATE},
      {"hold", "link lost", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); },
       LINEERR_INVALCALLSTATE},
      {"unhold", "refused", [](ICtiCompletion& c) { c.Failed(0x8CCC0071); }, LINEERR_INVALLINEHANDLE},
      {"answer", "refused, unmapped", [](ICtiCompletion& c) { c.Failed(0x8CCC0002); }, LINEERR_INVALLINESTATE},
      {"dial", "session stopped", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::Stopped); },
       LINEERR_INVALLINESTATE},
      {"redirect", "refused, unmapped", [](ICtiCompletion& c) { c.Failed(0x8CCC0002); }, LINEERR_INVALLINESTATE},
  };
  DWORD leg = 200;
  DWORD id = 0x200;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + ", " + c.end);
    auto call = Offer(*line, ++leg);
    ASSERT_NE(call, nullptr);
    provider.AddRequestID(++id);
    ASSERT_EQ(Named(c.request).send(*line, call->GetCallIndex(), id), LONG(id));
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(port.Count() - 1);
    c.run(*completion);
    c.run(*completion);  // a second end finds the request settled
    expected.emplace_back(id, c.tapiResult);
    EXPECT_EQ(provider.Completions(), expected);
    EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(CallControlRequestTest, ADropAnsweredLetsTheNextDropOfTheCallGo) {
  auto line = Open();
  auto call = Offer(*line, 300);
  ASSERT_NE(call, nullptr);
  provider.AddRequestID(0x301);
  call->SetDropPending(true);  // as the call marks it before asking its line
  ASSERT_EQ(line->Drop(call->GetCallIndex(), 0x301, nullptr, 0), 0x301);
  port.TakeCompletion(0)->Succeeded(Answer(67));
  EXPECT_FALSE(call->IsDropPending());
  EXPECT_EQ(provider.Completions(), (Completions{{0x301, 0}}));
}

TEST_F(CallControlRequestTest, ARequestThatCannotLeaveIsAnErrorAndLeavesNothingPending) {
  auto line = Open();
  auto call = Offer(*line, 310);
  ASSERT_NE(call, nullptr);
  port.sendResult = kResultNoLink;
  for (const Request& request : Family()) {
    SCOPED_TRACE(request.name);
    provider.AddRequestID(0x311);
    EXPECT_EQ(request.send(*line, call->GetCallIndex(), 0x311), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
    provider.FindAndRemoveRequestID(0x311);
  }
  EXPECT_TRUE(provider.Completions().empty());
  // Without a port nothing is recorded either.
  provider.port = nullptr;
  EXPECT_EQ(line->Hold(call->GetCallIndex(), 0x312), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
}

TEST_F(CallControlRequestTest, AClosedCallEndsItsOutstandingRequestBeforeTheCloseReturns) {
  auto line = Open();
  auto call = Offer(*line, 320);
  ASSERT_NE(call, nullptr);
  provider.AddRequestID(0x321);
  ASSERT_EQ(line->Hold(call->GetCallIndex(), 0x321), 0x321);
  EXPECT_EQ(callreq::Close(*call), 0);
  EXPECT_EQ(provider.Completions(), (Completions{{0x321, LINEERR_INVALCALLSTATE}}));
  // The server's answer after the close reaches TAPI no more.
  port.TakeCompletion(0)->Succeeded(Answer(75));
  EXPECT_EQ(provider.Completions(), (Completions{{0x321, LINEERR_INVALCALLSTATE}}));
}

TEST_F(CallControlRequestTest, AnAnswerAfterTheLineWentCompletesNothing) {
  auto line = Open();
  auto call = Offer(*line, 330);
  ASSERT_NE(call, nullptr);
  provider.AddRequestID(0x331);
  ASSERT_EQ(line->Hold(call->GetCallIndex(), 0x331), 0x331);
  std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(0);
  EXPECT_EQ(line->Close(true), 0);
  const Completions atClose = provider.Completions();
  EXPECT_EQ(atClose.size(), 1u);
  call.reset();
  list.RemoveLine(line, false);
  line.reset();
  completion->Succeeded(Answer(75));
  EXPECT_EQ(provider.Completions(), atClose);
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// Transfer and conference requests on calls the line has: the message that
// leaves, on which leg, and the call that files the request until its answer.
TEST_F(CallControlRequestTest, TransferAndConferenceRequestsLeaveFiledOnTheirCall) {
  auto line = Open();
  struct Case {
    const char* name;
    DWORD messageNumber;
    DWORD answerNumber;
    // Sends for (call, other); returns the call that files the request.
    std::function<LONG(CQuenfelTSPLine&, CQuenfelTSPCall&, CQuenfelTSPCall&, DWORD, HDRVCALL*)> send;
    bool filedOnOther;
  } cases[] = {
      {"direct transfer", 172, 173,
       [](CQuenfelTSPLine& l, CQuenfelTSPCall& c, CQuenfelTSPCall& o, DWORD id, HDRVCALL*) {
         return l.DirectTransfer(c.GetCallIndex(), id, &o);
       },
       false},
      {"add to conference", 60, 61,
       [](CQuenfelTSPLine& l, CQuenfelTSPCall& c, CQuenfelTSPCall& o, DWORD id, HDRVCALL*) {
         return l.AddToConference(c.GetCallIndex(), id, &o);
       },
       true},
      {"join into a new conference", 174, 175,
       [](CQuenfelTSPLine& l, CQuenfelTSPCall& c, CQuenfelTSPCall& o, DWORD id, HDRVCALL* conf) {
         return l.Join(c.GetCallIndex(), id, &o, reinterpret_cast<HTAPICALL>(uintptr_t(0x77)), conf);
       },
       false},
  };
  DWORD leg = 400;
  DWORD id = 0x400;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Offer(*line, ++leg);
    auto other = Offer(*line, ++leg);
    ASSERT_NE(call, nullptr);
    ASSERT_NE(other, nullptr);
    const size_t before = port.Count();
    provider.AddRequestID(++id);
    HDRVCALL conf = nullptr;
    ASSERT_EQ(c.send(*line, *call, *other, id, &conf), LONG(id));
    ASSERT_EQ(port.Count(), before + 1);
    const CtiRequest message = port.Request(before);
    EXPECT_EQ(message.messageNumber, c.messageNumber);
    ASSERT_GE(message.message.size(), 52u);
    EXPECT_EQ(jyrLoad32(message.message.data() + 16), c.messageNumber);
    // The leg it goes out on: the other call for an add, else the call.
    EXPECT_EQ(jyrLoad32(message.message.data() + 48), c.filedOnOther ? leg : leg - 1);
    std::shared_ptr<CQuenfelTSPCall> filed = c.filedOnOther ? other : call;
    if (conf != nullptr) filed = line->FindCall(conf);  // a new conference files the join
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->GetOutstandingRequestCount(), 1u);
    port.TakeCompletion(before)->Succeeded(Answer(c.answerNumber));
    EXPECT_EQ(filed->GetOutstandingRequestCount(), 0u);
    expected.emplace_back(id, 0);
    EXPECT_EQ(provider.Completions(), expected);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(CallControlRequestTest, AJoinThatCannotLeaveLeavesNoConferenceBehind) {
  auto line = Open();
  auto call = Offer(*line, 420);
  auto other = Offer(*line, 421);
  ASSERT_NE(call, nullptr);
  ASSERT_NE(other, nullptr);
  const size_t calls = line->GetCallList().GetCallCount();
  port.sendResult = kResultNoLink;
  provider.AddRequestID(0x421);
  HDRVCALL conf = nullptr;
  EXPECT_EQ(line->Join(call->GetCallIndex(), 0x421, other.get(), nullptr, &conf), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(line->GetCallList().GetCallCount(), calls);
  EXPECT_EQ(call->GetConfParentCall(), nullptr);
  EXPECT_EQ(other->GetConfParentCall(), nullptr);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
  EXPECT_EQ(port.Count(), 0u);
  EXPECT_TRUE(provider.Completions().empty());
}

TEST_F(CallControlRequestTest, ARequestHeldInSendKeepsNoOtherRequestOfItsLineWaiting) {
  auto line = Open();
  auto first = Offer(*line, 340);
  auto second = Offer(*line, 341);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  provider.AddRequestID(0x341);
  provider.AddRequestID(0x342);
  port.HoldNextSend();
  LONG held = 0;
  std::thread holder([&] { held = line->Hold(first->GetCallIndex(), 0x341); });
  port.AwaitHeldSender();
  // The hold sits inside Send; a dial on another call of the same line runs
  // through its rules, builds and leaves meanwhile. (Were a line or call
  // lock held across Send, it would wait until the release: the bound turns
  // that into a failure rather than a hang.)
  std::future<LONG> dial =
      std::async(std::launch::async, [&] { return line->Dial(second->GetCallIndex(), 0x342, u"2000", 0); });
  const bool leftWhileHeld = dial.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(leftWhileHeld);
  EXPECT_EQ(port.Count(), leftWhileHeld ? 1u : 0u);
  // The call whose request is held answers its questions meanwhile too.
  EXPECT_EQ(first->GetOutstandingRequestCount(), 1u);
  port.Release();
  EXPECT_EQ(dial.get(), 0x342);
  holder.join();
  EXPECT_EQ(held, 0x341);
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{64, 74}));
}

// ---- the call's side, as the gate hands a request over with the call ----

TEST_F(CallControlRequestTest, ACallWithoutACtiCallHandleIsRefusedBeforeItsLineIsAsked) {
  struct Case {
    const char* name;
    std::function<LONG(CQuenfelTSPCall&, DWORD id)> request;
    bool needsHandle;
  } cases[] = {
      {"dial", [](CQuenfelTSPCall& c, DWORD id) { return callreq::Dial(c, id, u"2000", 0); }, true},
      {"hold", [](CQuenfelTSPCall& c, DWORD id) { return callreq::Hold(c, id); }, true},
      {"unhold", [](CQuenfelTSPCall& c, DWORD id) { return callreq::Unhold(c, id); }, true},
      {"accept", [](CQuenfelTSPCall& c, DWORD id) { return callreq::Accept(c, id, nullptr, 0); }, true},
      {"redirect", [](CQuenfelTSPCall& c, DWORD id) { return callreq::Redirect(c, id, u"2000", 0); }, true},
      {"blind transfer", [](CQuenfelTSPCall& c, DWORD id) { return callreq::BlindTransfer(c, id, u"2000", 0); },
       true},
      {"park", [](CQuenfelTSPCall& c, DWORD id) { return callreq::Park(c, id, 2, nullptr, nullptr); }, true},
      {"set-up transfer", [](CQuenfelTSPCall& c, DWORD id) { return callreq::SetupTransfer(c, id, nullptr, nullptr, nullptr); },
       true},
      // An offered call may be answered before the server named its leg.
      {"answer", [](CQuenfelTSPCall& c, DWORD id) { return callreq::Answer(c, id, nullptr, 0); }, false},
  };
  auto line = Open();
  DWORD leg = 500;
  DWORD id = 0x500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Offer(*line, ++leg);
    ASSERT_NE(call, nullptr);
    call->ClearCtiCallHandle();
    const size_t before = port.Count();
    provider.AddRequestID(++id);
    const LONG result = c.request(*call, id);
    EXPECT_EQ(result, c.needsHandle ? LONG(LINEERR_OPERATIONUNAVAIL) : LONG(id));
    EXPECT_EQ(port.Count(), before + (c.needsHandle ? 0 : 1));
    if (c.needsHandle) provider.FindAndRemoveRequestID(id);
  }
}

TEST_F(CallControlRequestTest, ADropThatCannotLeaveLeavesTheCallDroppable) {
  auto line = Open();
  auto call = Offer(*line, 510);
  ASSERT_NE(call, nullptr);
  port.sendResult = kResultNoLink;
  provider.AddRequestID(0x511);
  EXPECT_EQ(callreq::Drop(*call, 0x511, nullptr, 0), LINEERR_OPERATIONFAILED);
  EXPECT_FALSE(call->IsDropPending());
  provider.FindAndRemoveRequestID(0x511);
  port.sendResult = 0;
  provider.AddRequestID(0x512);
  EXPECT_EQ(callreq::Drop(*call, 0x512, nullptr, 0), 0x512);
  EXPECT_TRUE(call->IsDropPending());
  // A second drop while the first is out is refused; the answer frees it.
  EXPECT_EQ(callreq::Drop(*call, 0x513, nullptr, 0), LINEERR_INVALCALLSTATE);
  port.TakeCompletion(0)->Succeeded(Answer(67));
  EXPECT_EQ(provider.Completions(), (Completions{{0x512, 0}}));
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{66}));
}

TEST_F(CallControlRequestTest, ACallClosesAtItsLineOnceAndItsSecondCloseIsRefused) {
  auto line = Open();
  auto call = Offer(*line, 520);
  ASSERT_NE(call, nullptr);
  auto removals = [&] {
    size_t n = 0;
    for (int32_t id : provider.EventIds()) n += id == int32_t(kApiInternalRemoveCallEvent);
    return n;
  };
  const size_t before = removals();
  EXPECT_EQ(callreq::Close(*call), 0);
  EXPECT_EQ(callreq::Close(*call), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(removals(), before + 1);
  EXPECT_FALSE(call->GetCtiCallHandle().IsSet());
}

TEST_F(CallControlRequestTest, ToneGenerationServesOnlyTheBeepAndAToneThatCannotPlayIsNotLeftRunning) {
  auto line = Open();
  auto call = Offer(*line, 530);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(callreq::GenerateTone(*call, 1, LINETONEMODE_CUSTOM, 0, 0, nullptr), LINEERR_INVALTONEMODE);
  // Without the server's session the beep cannot play: an error, and the
  // beep's tone-change then ends nothing.
  EXPECT_NE(callreq::GenerateTone(*call, 2, LINETONEMODE_BEEP, 0, 0, nullptr), 0);
  const size_t events = tapi.Events().size();
  call->CallToneChangedEvent(45, 0, 0, 0);
  EXPECT_EQ(tapi.Events().size(), events);
  // Digits likewise, and a second generation is not refused as running.
  EXPECT_NE(callreq::GenerateDigits(*call, 3, LINEDIGITMODE_DTMF, u"12", 0), 0);
  EXPECT_EQ(call->BeginDigitGeneration(4, u"1"), 0);
}

// The no-answer timer's worker on the event thread: the provider's own drop,
// which TAPI never hears of.
TEST_F(CallControlRequestTest, TheNoAnswerWorkerDropsADialledCallWithTheInternalRequest) {
  auto line = Open();
  auto call = Offer(*line, 540);
  ASSERT_NE(call, nullptr);
  call->SetCtiCallState(halvo::calls::kCtiRingback);
  EXPECT_TRUE(callreq::NoAnswerTimerFired(call->GetLiveHandle()));
  EXPECT_TRUE(call->UsesNoAnswerDisconnectReason());
  ASSERT_EQ(port.Numbers(), (std::vector<DWORD>{66}));
  port.TakeCompletion(0)->Succeeded(Answer(67));
  EXPECT_TRUE(provider.Completions().empty());
  EXPECT_EQ(provider.strayCompletions.load(), 0);
  // The application's own drop then completes at once, with nothing sent.
  provider.AddRequestID(0x541);
  EXPECT_EQ(callreq::Drop(*call, 0x541, nullptr, 0), 0x541);
  EXPECT_EQ(port.Count(), 1u);
}

TEST_F(CallControlRequestTest, ANoAnswerDropThatCannotLeaveLeavesTheApplicationsDropNormal) {
  auto line = Open();
  auto call = Offer(*line, 550);
  ASSERT_NE(call, nullptr);
  call->SetCtiCallState(halvo::calls::kCtiRingback);
  port.sendResult = kResultNoLink;
  EXPECT_TRUE(callreq::NoAnswerTimerFired(call->GetLiveHandle()));
  EXPECT_FALSE(call->UsesNoAnswerDisconnectReason());
  port.sendResult = 0;
  provider.AddRequestID(0x551);
  EXPECT_EQ(callreq::Drop(*call, 0x551, nullptr, 0), 0x551);
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{66}));
  EXPECT_TRUE(provider.Completions().empty());
}

TEST_F(CallControlRequestTest, ALateOrStaleNoAnswerItemIsIgnored) {
  auto line = Open();
  auto call = Offer(*line, 560);
  ASSERT_NE(call, nullptr);
  call->SetCtiCallState(halvo::calls::kCtiConnected);  // answered before the item was handled
  EXPECT_FALSE(callreq::NoAnswerTimerFired(call->GetLiveHandle()));
  const halvo::LiveHandle handle = call->GetLiveHandle();
  line->GetCallList().RemoveCall(*call);
  call.reset();
  EXPECT_FALSE(callreq::NoAnswerTimerFired(handle));
  EXPECT_EQ(port.Count(), 0u);
}

// ---- how a call request ends: by the message it went out as, and when its call goes first ----

TEST(CallRequestResults, AnAnswerOrARefusalMapsByTheMessageThatWentOut) {
  constexpr DWORD kMapped = 0x8CCC0071;   // a code the CTI error mapping lists
  constexpr DWORD kUnmapped = 0x8CCC0002;  // one it does not
  const LONG mapped = MapCtiErrorOr(kMapped, 0);
  ASSERT_NE(mapped, 0);
  struct Case {
    DWORD sent;
    LONG answeredOk, answeredUnmapped, refusedUnmapped;
  } cases[] = {
      {JyrMsg::CallDialRequest, 0, 0, LINEERR_INVALLINESTATE},
      {JyrMsg::CallHoldRequest, 0, 0, LINEERR_INVALCALLSTATE},
      {JyrMsg::CallDisconnectRequest, 0, 0, LINEERR_INVALCALLSTATE},
      {JyrMsg::CallCompleteConferenceRequest, 0, 0, LINEERR_OPERATIONFAILED},
      {JyrMsg::LineCallTalkbackRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {JyrMsg::CallStartRecordingRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {JyrMsg::CallStopRecordingRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {JyrMsg::CallConferenceDropPartyRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {JyrMsg::CallMonitorUpdateRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {JyrMsg::CallStartSendMediaToBIBRequest, 0, LINEERR_OPERATIONFAILED, LINEERR_INVALLINESTATE},
      {JyrMsg::CallStopSendMediaToBIBRequest, 0, LINEERR_OPERATIONFAILED, LINEERR_INVALLINESTATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("message " + std::to_string(c.sent));
    EXPECT_EQ(PlainAnswerResult(c.sent, 0), c.answeredOk);
    EXPECT_EQ(PlainAnswerResult(c.sent, kUnmapped), c.answeredUnmapped);
    EXPECT_EQ(PlainRefusalResult(c.sent, kUnmapped), c.refusedUnmapped);
    // A refusal the mapping lists reaches TAPI as mapped, but a refused drop
    // always says the call's state did not allow it.
    EXPECT_EQ(PlainRefusalResult(c.sent, kMapped), c.sent == JyrMsg::CallDisconnectRequest ? LINEERR_INVALCALLSTATE : mapped);
    // An answer that carries a refusal never completes with 0 where the request checks it.
    if (c.answeredUnmapped != 0) {
      EXPECT_EQ(PlainAnswerResult(c.sent, kMapped), mapped);
    }
  }
}

// A call that goes before the switch answered ends each of its requests
// once, before the close returns: a drop or a redirect of a call already
// idle as done, everything else as refused.
// The call's own state change, as a call-state event sets it.
void ChangeState(CQuenfelTSPCall& call, DWORD state) {
  call.CallStateEvent(state, state == halvo::calls::kCtiIdle ? 16 : 0, 1, false, 0, false, false, false);
}

TEST_F(CallControlRequestTest, AClosedCallEndsEachRequestByItsKindAndState) {
  using Send = std::function<LONG(CQuenfelTSPLine&, DWORD index, DWORD id)>;
  struct Case {
    const char* name;
    Send send;
    bool idleAtClose;
    LONG tapiResult;
  } cases[] = {
      {"drop of a call gone idle", [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Drop(i, id, nullptr, 0); },
       true, 0},
      {"drop of a connected call", [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Drop(i, id, nullptr, 0); },
       false, LINEERR_INVALCALLSTATE},
      {"redirect of a call gone idle",
       [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Redirect(i, id, u"2000", 0); }, true, 0},
      {"redirect of a connected call",
       [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Redirect(i, id, u"2000", 0); }, false,
       LINEERR_INVALLINESTATE},
      {"hold", [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Hold(i, id); }, false, LINEERR_INVALCALLSTATE},
      {"unhold", [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Unhold(i, id); }, false,
       LINEERR_INVALLINESTATE},
      {"dial of a call gone idle", [](CQuenfelTSPLine& l, DWORD i, DWORD id) { return l.Dial(i, id, u"2000", 0); },
       true, LINEERR_INVALLINESTATE},
  };
  auto line = Open();
  DWORD leg = 600;
  DWORD id = 0x600;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Offer(*line, ++leg);
    ASSERT_NE(call, nullptr);
    ChangeState(*call, halvo::calls::kCtiConnected);
    provider.AddRequestID(++id);
    const size_t sent = port.Count();
    ASSERT_EQ(c.send(*line, call->GetCallIndex(), id), LONG(id));
    ASSERT_EQ(call->GetOutstandingRequestCount(), 1u);
    if (c.idleAtClose) ChangeState(*call, halvo::calls::kCtiIdle);
    EXPECT_EQ(callreq::Close(*call), 0);
    expected.emplace_back(id, c.tapiResult);
    EXPECT_EQ(provider.Completions(), expected);
    EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
    // The switch's late answer reaches TAPI no more.
    port.TakeCompletion(sent)->Succeeded(Answer(port.Request(sent).messageNumber + 1));
    EXPECT_EQ(provider.Completions(), expected);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// A set-up answer names where the switch put the consult call: on this line
// it keeps the leg the answer gives it; on another line (rolled over) the
// consult call here goes idle. Either way the request completes with 0, once.
TEST_F(CallControlRequestTest, ASetUpAnswerTellsWhetherTheConsultCallRolledOver) {
  struct Case {
    const char* name;
    const char* dn;
    const char* partition;
    bool rolledOver;
  } cases[] = {
      {"same line", "1000", "", false},
      {"another number", "1001", "", true},
      {"another partition", "1000", "P2", true},
  };
  auto line = Open();
  DWORD leg = 700;
  DWORD id = 0x700;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto initial = Offer(*line, ++leg);
    auto consult = line->GetCallList().GetNewCall();
    ASSERT_NE(initial, nullptr);
    ASSERT_NE(consult, nullptr);
    ASSERT_TRUE(line->FireNewCall(*consult));
    provider.AddRequestID(++id);
    auto request = std::make_shared<CallRequest>(line, provider.ResumeRequest(id), JyrMsg::CallSetupTransferRequest,
                                                 JyrMsg::CallSetupTransferRequest, consult->GetLiveHandle(),
                                                 initial->GetCtiCallHandle());
    initial->FileRequest(request);
    CtiSetupConsultData answer;
    answer.messageNumber = JyrMsg::CallSetupTransferResponse;
    answer.consultCallHandle = {1, leg + 50};
    std::strcpy(answer.ConsultCallDN, c.dn);
    std::strcpy(answer.ConsultCallPartition, c.partition);
    std::unique_ptr<ICtiCompletion> completion = CallRequest::CompletionOf(request);
    request->Answered(&answer);
    completion->Failed(0x8CCC0002);  // a second end finds it settled
    expected.emplace_back(id, 0);
    EXPECT_EQ(provider.Completions(), expected);
    EXPECT_EQ(initial->GetOutstandingRequestCount(), 0u);
    EXPECT_EQ(consult->GetCtiCallState() == halvo::calls::kCtiIdle, c.rolledOver);
    if (!c.rolledOver) {
      EXPECT_EQ(consult->GetCtiCallHandle(), answer.consultCallHandle);
    }
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

}  // namespace
