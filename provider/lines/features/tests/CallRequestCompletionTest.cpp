// How a request a line sent for one of its calls ends, against a recording
// port (no sockets): what TAPI hears for each message by answer or refusal,
// what a call that goes first makes of each kind of request, and a set-up
// answer telling whether the consult call rolled over to another line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CallStateTables.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/features/CallRequestCompletion.h"
#include "provider/lines/features/CallRequestEntry.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "provider/lines/tests/RecordingPort.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::RecordingPort;
using halvo::test::TapiRecorder;

namespace {

using Completions = std::vector<std::pair<DWORD, LONG>>;
namespace M = JyrMsg;

TEST(CallRequestResults, AnAnswerOrARefusalMapsByTheMessageThatWentOut) {
  constexpr DWORD kMapped = 0x8CCC0071;   // a code the CTI error mapping lists
  constexpr DWORD kUnmapped = 0x8CCC0002;  // one it does not
  const LONG mapped = MapCtiErrorOr(kMapped, 0);
  ASSERT_NE(mapped, 0);
  struct Case {
    DWORD sent;
    LONG answeredOk, answeredUnmapped, refusedUnmapped;
  } cases[] = {
      {M::CallDialRequest, 0, 0, LINEERR_INVALLINESTATE},
      {M::CallHoldRequest, 0, 0, LINEERR_INVALCALLSTATE},
      {M::CallDisconnectRequest, 0, 0, LINEERR_INVALCALLSTATE},
      {M::CallCompleteConferenceRequest, 0, 0, LINEERR_OPERATIONFAILED},
      {M::LineCallTalkbackRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {M::CallStartRecordingRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {M::CallStopRecordingRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {M::CallConferenceDropPartyRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {M::CallMonitorUpdateRequest, 0, LINEERR_INVALLINESTATE, LINEERR_INVALLINESTATE},
      {M::CallStartSendMediaToBIBRequest, 0, LINEERR_OPERATIONFAILED, LINEERR_INVALLINESTATE},
      {M::CallStopSendMediaToBIBRequest, 0, LINEERR_OPERATIONFAILED, LINEERR_INVALLINESTATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("message " + std::to_string(c.sent));
    EXPECT_EQ(PlainAnswerResult(c.sent, 0), c.answeredOk);
    EXPECT_EQ(PlainAnswerResult(c.sent, kUnmapped), c.answeredUnmapped);
    EXPECT_EQ(PlainRefusalResult(c.sent, kUnmapped), c.refusedUnmapped);
    // A refusal the mapping lists reaches TAPI as mapped, but a refused drop
    // always says the call's state did not allow it.
    EXPECT_EQ(PlainRefusalResult(c.sent, kMapped), c.sent == M::CallDisconnectRequest ? LINEERR_INVALCALLSTATE : mapped);
    // An answer that carries a refusal never completes with 0 where the request checks it.
    if (c.answeredUnmapped != 0) {
      EXPECT_EQ(PlainAnswerResult(c.sent, kMapped), mapped);
    }
  }
}

class CallRequestCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider.lineList = &list;
    provider.port = &port;
    list.Init(&provider, nullptr);
    device->handleValid = false;  // the line opens without the server
    line = list.AddLine(device, Attributes(), false);
    HDRVLINE hd = nullptr;
    ASSERT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
    list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
  }
  static LineAttributes Attributes() {
    LineAttributes a;
    a.dn = "1000";
    a.permLineId = 0x10;
    return a;
  }
  std::shared_ptr<CQuenfelTSPCall> Offer(DWORD leg) { return halvo::test::OfferCall(*line, leg); }
  void State(CQuenfelTSPCall& call, DWORD state) {
    call.CallStateEvent(state, state == halvo::calls::kCtiIdle ? 16 : 0, 1, false, 0, false, false, false);
  }

  RecordingPort port;
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  TapiRecorder tapi;
  std::shared_ptr<CQuenfelTSPLine> line;
};

// A call that goes before the switch answered ends each of its requests
// once, before the close returns: a drop or a redirect of a call already
// idle as done, everything else as refused.
TEST_F(CallRequestCompletionTest, AClosedCallEndsEachRequestByItsKindAndState) {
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
  DWORD leg = 600;
  DWORD id = 0x600;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Offer(++leg);
    ASSERT_NE(call, nullptr);
    State(*call, halvo::calls::kCtiConnected);
    provider.AddRequestID(++id);
    const size_t sent = port.Count();
    ASSERT_EQ(c.send(*line, call->GetCallIndex(), id), LONG(id));
    ASSERT_EQ(call->GetOutstandingRequestCount(), 1u);
    if (c.idleAtClose) State(*call, halvo::calls::kCtiIdle);
    EXPECT_EQ(callreq::Close(*call), 0);
    expected.emplace_back(id, c.tapiResult);
    EXPECT_EQ(provider.Completions(), expected);
    EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
    // The switch's late answer reaches TAPI no more.
    port.TakeCompletion(sent)->Succeeded(halvo::test::Answer(port.Request(sent).messageNumber + 1));
    EXPECT_EQ(provider.Completions(), expected);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// A set-up answer names where the switch put the consult call: on this line
// it keeps the leg the answer gives it; on another line (rolled over) the
// consult call here goes idle. Either way the request completes with 0, once.
TEST_F(CallRequestCompletionTest, ASetUpAnswerTellsWhetherTheConsultCallRolledOver) {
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
  DWORD leg = 700;
  DWORD id = 0x700;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto initial = Offer(++leg);
    auto consult = line->GetCallList().GetNewCall();
    ASSERT_NE(initial, nullptr);
    ASSERT_NE(consult, nullptr);
    ASSERT_TRUE(line->FireNewCall(*consult));
    provider.AddRequestID(++id);
    auto request = std::make_shared<CallRequest>(line, provider.ResumeRequest(id), M::CallSetupTransferRequest,
                                                 M::CallSetupTransferRequest, consult->GetLiveHandle(),
                                                 initial->GetCtiCallHandle());
    initial->FileRequest(request);
    CtiSetupConsultData answer;
    answer.messageNumber = M::CallSetupTransferResponse;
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
