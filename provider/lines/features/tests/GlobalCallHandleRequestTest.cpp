// The requests that carry a new global call handle (make call, unpark,
// conference and transfer set-ups, monitoring, transfer without media)
// against a recording port: the handle is asked for first and the request
// built for it leaves from that answer's completion. Each family with both
// answers, a refusal of either, the link lost between the two, a second step
// that cannot leave, and a first step that cannot leave (refused at once).
// Nothing of the line is locked while either step is inside Send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CallStateTables.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/port/ReceiveThreadCompletion.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/features/CallRequestEntry.h"
#include "provider/lines/features/LineDevSpecificTypes.h"
#include "provider/lines/features/tests/TypedRecord.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "provider/lines/tests/RecordingPort.h"

using halvo::test::Answer;
using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::GlobalCallHandleAnswer;
using halvo::test::RecordingPort;
using halvo::test::TapiRecorder;
using halvo::test::TypedRecord;

namespace {

using Completions = std::vector<std::pair<DWORD, LONG>>;

constexpr CtiGlobalCallHandle kNewHandle{7, 0x00ABCDEF};
// A handle of its own for each case (calls of earlier cases stay on the line).
CtiGlobalCallHandle NewHandle(DWORD id) { return {7, 0x00AB0000 | id}; }
// Maps to LINEERR_CALLUNAVAIL.
constexpr DWORD kRefusal = 0x8CCC00C4;

// The switch's answer to a set-up: the consult call on this line.
class SetupAnswer : public CTapiResponseCall {
 public:
  SetupAnswer(DWORD number, const char* dn) : CTapiResponseCall(int32_t(number), 1) {
    m_Head.messageNumber = number;
    m_Head.consultCallHandle = {1, 0x900};
    std::strncpy(m_Head.ConsultCallDN, dn, sizeof m_Head.ConsultCallDN - 1);
  }
  void SetRequestMessageNumber(DWORD) override {}
  void SetRequestContext(const CtiRequestContext&) override {}
  const CtiResponseData& Head() const override { return m_Head; }

 private:
  CtiSetupConsultData m_Head;
};

bool CarriesHandle(const CtiRequest& request, const CtiGlobalCallHandle& handle) {
  uint8_t pattern[8];
  jyrStore32(pattern, handle.vormelId);
  jyrStore32(pattern + 4, handle.callId);
  const auto& m = request.message;
  return std::search(m.begin(), m.end(), std::begin(pattern), std::end(pattern)) != m.end();
}

class GlobalCallHandleRequestTest : public ::testing::Test {
 public:
  void SetUp() override {
    provider.lineList = &list;
    provider.port = &port;
    list.Init(&provider, nullptr);
    device->handleValid = false;  // the lines open without the server
    line = Open("1000");
    target = Open("1001");
  }
  std::shared_ptr<CQuenfelTSPLine> Open(const char* dn) {
    LineAttributes a;
    a.dn = dn;
    a.permLineId = next++;
    auto opened = list.AddLine(device, a, false);
    HDRVLINE hd = nullptr;
    EXPECT_EQ(opened->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
    list.AddToTSPILineHandle2PermLineIDMap(opened, opened->GetPermLineID());
    opened->SetExtVersion(kExtVersionB_0);
    opened->SetInService(true);
    return opened;
  }
  std::shared_ptr<CQuenfelTSPCall> Offer(CQuenfelTSPLine& on, DWORD leg) { return halvo::test::OfferCall(on, leg); }
  // The call of the line that took the handle (null: none did).
  std::shared_ptr<CQuenfelTSPCall> CallWithHandle(const CtiGlobalCallHandle& handle) {
    for (const auto& call : line->GetCallList().GetCalls()) {
      if (call != nullptr && call->GetCtiGlobalCallHandle() == handle) return call;
    }
    return nullptr;
  }
  // Where the request of that number went in the port's record.
  size_t IndexOf(DWORD number) {
    const std::vector<DWORD> numbers = port.Numbers();
    return size_t(std::find(numbers.begin(), numbers.end(), number) - numbers.begin());
  }
  size_t NewCalls() {
    size_t n = 0;
    for (const TapiRecorder::Event& e : tapi.Events()) n += e.msg == LINE_NEWCALL;
    return n;
  }

  RecordingPort port;
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  TapiRecorder tapi;
  DWORD next = 0x10;
  std::shared_ptr<CQuenfelTSPLine> line;
  std::shared_ptr<CQuenfelTSPLine> target;
};

// One family: how its export starts (on a line with an offered call at leg
// 0x500 and a connected call on the target line), the message its second
// step sends, the switch's answer to it, and whether its new call is told to
// TAPI as a new call (else the export hands it back).
struct Family {
  const char* name;
  DWORD second;
  std::function<LONG(GlobalCallHandleRequestTest&, CQuenfelTSPCall& initial, DWORD id)> start;
  std::function<std::unique_ptr<CTapiApiObject>()> answer;
  bool announced;
};

const std::vector<Family>& Families() {
  static const HTAPICALL kHt = reinterpret_cast<HTAPICALL>(uintptr_t(0x61));
  static const std::vector<Family> families = {
      {"make call", JyrMsg::LineCallInitiateRequest,
       [](GlobalCallHandleRequestTest& t, CQuenfelTSPCall&, DWORD id) {
         return t.provider.Export(id, [&](TapiRequestToken& r) {
           HDRVCALL hd = nullptr;
           return t.line->MakeCall(r, kHt, &hd, u"2000", 0, nullptr);
         });
       },
       [] { return Answer(JyrMsg::LineCallInitiateResponse); }, false},
      {"unpark", JyrMsg::LineCallUnParkRequest,
       [](GlobalCallHandleRequestTest& t, CQuenfelTSPCall&, DWORD id) {
         return t.provider.Export(id, [&](TapiRequestToken& r) {
           HDRVCALL hd = nullptr;
           return t.line->Unpark(r, 0, kHt, &hd, u"7000");
         });
       },
       [] { return Answer(JyrMsg::LineCallUnParkResponse); }, false},
      {"set-up conference", JyrMsg::CallSetupConferenceRequest,
       [](GlobalCallHandleRequestTest& t, CQuenfelTSPCall& initial, DWORD id) {
         return t.provider.Export(id, [&](TapiRequestToken& r) {
           HDRVCALL conf = nullptr;
           HDRVCALL consult = nullptr;
           return t.line->SetupConference(initial.GetCallIndex(), r, kHt, &conf, kHt, &consult, 3, nullptr);
         });
       },
       [] { return std::make_unique<SetupAnswer>(JyrMsg::CallSetupConferenceResponse, "1000"); }, false},
      {"set-up transfer", JyrMsg::CallSetupTransferRequest,
       [](GlobalCallHandleRequestTest& t, CQuenfelTSPCall& initial, DWORD id) {
         return t.provider.Export(id, [&](TapiRequestToken& r) {
           HDRVCALL consult = nullptr;
           return t.line->SetupTransfer(initial.GetCallIndex(), r, kHt, &consult, nullptr);
         });
       },
       [] { return std::make_unique<SetupAnswer>(JyrMsg::CallSetupTransferResponse, "1000"); }, false},
      {"monitoring", JyrMsg::LineCallStartMonitoringRequest,
       [](GlobalCallHandleRequestTest& t, CQuenfelTSPCall&, DWORD id) {
         auto record = TypedRecord(QLDST_START_CALL_MONITORING, 24);
         jyrStore32(record.data() + 8, t.target->GetPermLineID());
         return t.provider.Export(id, [&](TapiRequestToken& r) {
           return t.line->DevSpecific(r, 0, nullptr, record.data(), DWORD(record.size()));
         });
       },
       [] { return Answer(JyrMsg::LineCallStartMonitoringResponse); }, true},
      {"transfer without media", JyrMsg::CallSetupTransferRequest,
       [](GlobalCallHandleRequestTest& t, CQuenfelTSPCall& initial, DWORD id) {
         auto record = TypedRecord(QLDST_SETUP_TRANSFER_WITHOUT_MEDIA, 40);
         std::memcpy(record.data() + 12, "3003", 4);
         return t.provider.Export(id, [&](TapiRequestToken& r) {
           return t.line->DevSpecific(r, 0, initial.GetHdCall(), record.data(), DWORD(record.size()));
         });
       },
       [] { return std::make_unique<SetupAnswer>(JyrMsg::CallSetupTransferResponse, "1000"); }, true},
  };
  return families;
}

// How one case ends the two steps, and what TAPI hears.
// The port's records of the case start at base.
struct Ending {
  const char* name;
  std::function<void(RecordingPort&, const Family&, size_t base, const CtiGlobalCallHandle&)> run;
  bool secondSent;
  LONG result;
  bool newCallKept;
};

TEST_F(GlobalCallHandleRequestTest, EachFamilyEndsOnceHoweverEitherStepEnds) {
  const Ending endings[] = {
      {"both answered",
       [](RecordingPort& p, const Family& f, size_t base, const CtiGlobalCallHandle& h) {
         p.TakeCompletion(base)->Succeeded(GlobalCallHandleAnswer(h));
         p.TakeCompletion(base + 1)->Succeeded(f.answer());
       },
       true, 0, true},
      {"handle refused",
       [](RecordingPort& p, const Family&, size_t base, const CtiGlobalCallHandle&) {
         p.TakeCompletion(base)->Failed(kRefusal);
       },
       false, LINEERR_OPERATIONFAILED, false},
      {"handle answered with a failing result",
       [](RecordingPort& p, const Family&, size_t base, const CtiGlobalCallHandle& h) {
         p.TakeCompletion(base)->Succeeded(GlobalCallHandleAnswer(h, kRefusal));
       },
       false, LINEERR_OPERATIONFAILED, false},
      {"link lost before the handle came",
       [](RecordingPort& p, const Family&, size_t base, const CtiGlobalCallHandle&) {
         p.TakeCompletion(base)->Abandoned(CtiAbandonReason::LinkLost);
       },
       false, LINEERR_OPERATIONFAILED, false},
      {"second request refused",
       [](RecordingPort& p, const Family&, size_t base, const CtiGlobalCallHandle& h) {
         p.TakeCompletion(base)->Succeeded(GlobalCallHandleAnswer(h));
         p.TakeCompletion(base + 1)->Failed(kRefusal);
       },
       true, LINEERR_CALLUNAVAIL, false},
      {"link lost after the handle came",
       [](RecordingPort& p, const Family&, size_t base, const CtiGlobalCallHandle& h) {
         p.sendResult = kResultNoLink;
         p.TakeCompletion(base)->Succeeded(GlobalCallHandleAnswer(h));
         p.sendResult = 0;
       },
       false, LINEERR_OPERATIONFAILED, false},
  };
  DWORD leg = 0x500;
  DWORD id = 0x100;
  for (const Family& family : Families()) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(family.name) + ": " + ending.name);
      auto initial = Offer(*line, ++leg);
      auto watched = Offer(*target, ++leg);
      ASSERT_NE(initial, nullptr);
      ASSERT_NE(watched, nullptr);
      watched->SetCtiCallState(halvo::calls::kCtiConnected);
      const size_t callsBefore = line->GetCallList().GetCallCount();
      const size_t newCallsBefore = NewCalls();
      const Completions before = provider.Completions();

      ++id;
      const CtiGlobalCallHandle handle = NewHandle(id);
      const size_t base = port.Count();
      ASSERT_EQ(family.start(*this, *initial, id), LONG(id));
      ASSERT_EQ(port.Count(), base + 1);
      ASSERT_EQ(port.Request(base).messageNumber, JyrMsg::ProviderAllocateGlobalCallHandleRequest);
      // A call TAPI is told of is made only with its handle.
      if (family.announced) {
        EXPECT_EQ(NewCalls(), newCallsBefore);
      }
      EXPECT_TRUE(provider.Completions() == before);

      ending.run(port, family, base, handle);
      ASSERT_EQ(port.Count(), base + (ending.secondSent ? 2u : 1u));
      if (ending.secondSent) {
        EXPECT_EQ(port.Request(base + 1).messageNumber, family.second);
        EXPECT_TRUE(CarriesHandle(port.Request(base + 1), handle));
      }
      Completions expected = before;
      expected.emplace_back(id, ending.result);
      EXPECT_EQ(provider.Completions(), expected);

      std::shared_ptr<CQuenfelTSPCall> made = CallWithHandle(handle);
      if (ending.newCallKept) {
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetTspCallInfo().GetTemplate().dwCallID,
                  (handle.vormelId << 22) | (handle.callId & 0x3FFFFF));
        if (family.announced) {
          EXPECT_EQ(NewCalls(), newCallsBefore + 1);
        }
      } else if (made != nullptr) {
        // Told to TAPI before its request failed: it goes idle instead.
        EXPECT_TRUE(family.announced);
        EXPECT_EQ(made->GetCtiCallState(), halvo::calls::kCtiIdle);
      } else {
        EXPECT_EQ(line->GetCallList().GetCallCount(), callsBefore);
      }
      if (!ending.newCallKept && !family.announced) {
        EXPECT_EQ(line->GetCallList().GetCallCount(), callsBefore);
        EXPECT_EQ(initial->GetConfParentCall(), nullptr);
        EXPECT_EQ(initial->GetCtiCallHandle(), (CtiCallHandle{1, leg - 1}));
      }
      EXPECT_EQ(initial->GetOutstandingRequestCount(), 0u);
    }
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// Only the made call's two steps build and send and settle under short
// locks alone: the receive thread may run them itself; every other family's
// steps stay on the event thread.
TEST_F(GlobalCallHandleRequestTest, OnlyAMadeCallsStepsMayRunOnTheReceiveThread) {
  auto mayRunThere = [](const ICtiCompletion* c) {
    const auto* here = dynamic_cast<const ReceiveThreadCompletion*>(c);
    return here != nullptr && here->MayRunOnReceiveThread();
  };
  DWORD leg = 0x700;
  DWORD id = 0x300;
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.name);
    const bool made = family.second == JyrMsg::LineCallInitiateRequest || family.second == JyrMsg::LineCallUnParkRequest;
    auto initial = Offer(*line, ++leg);
    auto watched = Offer(*target, ++leg);
    ASSERT_NE(initial, nullptr);
    ASSERT_NE(watched, nullptr);
    watched->SetCtiCallState(halvo::calls::kCtiConnected);
    ++id;
    const size_t base = port.Count();
    ASSERT_EQ(family.start(*this, *initial, id), LONG(id));
    std::unique_ptr<ICtiCompletion> first = port.TakeCompletion(base);
    EXPECT_EQ(mayRunThere(first.get()), made);
    first->Succeeded(GlobalCallHandleAnswer(NewHandle(id)));
    ASSERT_EQ(port.Count(), base + 2);
    std::unique_ptr<ICtiCompletion> second = port.TakeCompletion(base + 1);
    EXPECT_EQ(mayRunThere(second.get()), made);
    second->Succeeded(family.answer());
  }
}

TEST_F(GlobalCallHandleRequestTest, AFirstStepThatCannotLeaveIsRefusedAtOnceAndBuildsNothing) {
  DWORD leg = 0x600;
  DWORD id = 0x200;
  port.sendResult = kResultNoLink;
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.name);
    auto initial = Offer(*line, ++leg);
    auto watched = Offer(*target, ++leg);
    ASSERT_NE(initial, nullptr);
    ASSERT_NE(watched, nullptr);
    watched->SetCtiCallState(halvo::calls::kCtiConnected);
    const size_t calls = line->GetCallList().GetCallCount();
    const size_t newCalls = NewCalls();
    EXPECT_EQ(family.start(*this, *initial, ++id), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(line->GetCallList().GetCallCount(), calls);
    EXPECT_EQ(NewCalls(), newCalls);
    EXPECT_EQ(initial->GetConfParentCall(), nullptr);
    EXPECT_EQ(initial->GetOutstandingRequestCount(), 0u);
    EXPECT_FALSE(provider.IsPending(id));
  }
  EXPECT_EQ(port.Count(), 0u);
  EXPECT_TRUE(provider.Completions().empty());
}

// A consult call the provider told TAPI of itself (transfer without media)
// goes idle before TAPI hears that its set-up failed, whether the server
// refused the set-up or the initial call went first.
TEST_F(GlobalCallHandleRequestTest, AFailedTransferWithoutMediaIdlesItsConsultCallBeforeTheReply) {
  struct Case {
    const char* name;
    std::function<void(GlobalCallHandleRequestTest&, CQuenfelTSPCall& initial, size_t second)> fail;
  } cases[] = {
      {"set-up refused", [](GlobalCallHandleRequestTest& t, CQuenfelTSPCall&,
                            size_t second) { t.port.TakeCompletion(second)->Failed(kRefusal); }},
      {"initial call closed first",
       [](GlobalCallHandleRequestTest&, CQuenfelTSPCall& initial, size_t) { EXPECT_EQ(callreq::Close(initial), 0); }},
  };
  const Family& family = *std::find_if(Families().begin(), Families().end(), [](const Family& f) {
    return std::string(f.name) == "transfer without media";
  });
  DWORD leg = 0x800;
  DWORD id = 0x800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto initial = Offer(*line, ++leg);
    ASSERT_NE(initial, nullptr);
    const CtiGlobalCallHandle handle = NewHandle(++id);
    const size_t base = port.Count();
    ASSERT_EQ(family.start(*this, *initial, id), LONG(id));
    port.TakeCompletion(base)->Succeeded(GlobalCallHandleAnswer(handle));
    std::shared_ptr<CQuenfelTSPCall> consult = CallWithHandle(handle);
    ASSERT_NE(consult, nullptr);
    const HTAPICALL htConsult = consult->GetHtCall();
    ASSERT_NE(htConsult, nullptr);
    auto idles = [&] {
      size_t n = 0;
      for (const TapiRecorder::Event& e : tapi.Events()) {
        n += e.htCall == htConsult && e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_IDLE;
      }
      return n;
    };
    std::vector<size_t> idlesAtReply;
    provider.onCompletion = [&](DWORD completed, LONG) {
      if (completed == id) idlesAtReply.push_back(idles());
    };
    c.fail(*this, *initial, base + 1);
    provider.onCompletion = nullptr;
    ASSERT_EQ(idlesAtReply.size(), 1u);
    EXPECT_EQ(idlesAtReply[0], 1u);
    EXPECT_LT(provider.Completions().back().second, 0);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// TAPI closes the made call while its handle is on the way: the request
// ends with the call, and the handle that comes later sends nothing.
TEST_F(GlobalCallHandleRequestTest, AMadeCallClosedBeforeItsHandleCameSendsNothingMore) {
  HDRVCALL hd = nullptr;
  ASSERT_EQ(provider.Export(0x301, [&](TapiRequestToken& r) { return line->MakeCall(r, nullptr, &hd, u"2000", 0, nullptr); }),
            0x301);
  std::shared_ptr<CQuenfelTSPCall> call = line->FindCall(hd);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(line->CloseCall(call->GetCallIndex()), 0);
  EXPECT_EQ(provider.Completions(), (Completions{{0x301, LINEERR_OPERATIONFAILED}}));
  port.TakeCompletion(0)->Succeeded(GlobalCallHandleAnswer(kNewHandle));
  EXPECT_EQ(port.Count(), 1u);
  EXPECT_EQ(provider.Completions(), (Completions{{0x301, LINEERR_OPERATIONFAILED}}));
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// A make call asks for its handle before it builds its call: when the
// handle's answer comes back before the call is built, the export sends the
// initiate itself once it is; a refusal that comes that early still reaches
// TAPI as the request's completion, from the event thread, after the export.
TEST_F(GlobalCallHandleRequestTest, AMakeCallWhoseHandleCameBeforeItsCallWasBuiltEndsAsOneAnsweredLater) {
  struct Case {
    const char* name;
    std::function<void(ICtiCompletion&, const CtiGlobalCallHandle&)> answer;
    bool initiateSent;
  } cases[] = {
      {"handle given", [](ICtiCompletion& c, const CtiGlobalCallHandle& h) { c.Succeeded(GlobalCallHandleAnswer(h)); },
       true},
      {"handle refused", [](ICtiCompletion& c, const CtiGlobalCallHandle&) { c.Failed(kRefusal); }, false},
  };
  DWORD id = 0x900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CtiGlobalCallHandle handle = NewHandle(++id);
    const size_t base = port.Count();
    const size_t callsBefore = line->GetCallList().GetCallCount();
    port.afterSend = [&](size_t index) {
      if (index == base) c.answer(*port.TakeCompletion(index), handle);
    };
    HDRVCALL hd = nullptr;
    const LONG made = provider.Export(id, [&](TapiRequestToken& r) { return line->MakeCall(r, nullptr, &hd, u"2000", 0, nullptr); });
    port.afterSend = nullptr;
    ASSERT_EQ(made, LONG(id));
    EXPECT_TRUE(provider.Completions().empty() || provider.Completions().back().first != id);
    if (c.initiateSent) {
      ASSERT_EQ(port.Count(), base + 2);
      EXPECT_EQ(port.Request(base + 1).messageNumber, JyrMsg::LineCallInitiateRequest);
      EXPECT_TRUE(CarriesHandle(port.Request(base + 1), handle));
      std::shared_ptr<CQuenfelTSPCall> call = line->FindCall(hd);
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->GetCtiGlobalCallHandle(), handle);
      port.TakeCompletion(base + 1)->Succeeded(Answer(JyrMsg::LineCallInitiateResponse));
      EXPECT_EQ(provider.Completions().back(), (std::pair<DWORD, LONG>{id, 0}));
    } else {
      EXPECT_EQ(port.Count(), base + 1);
      EXPECT_EQ(line->GetCallList().GetCallCount(), callsBefore);
      // TAPI hears of it once the event thread runs (or drops) the item.
      for (auto& item : provider.TakeEvents()) item.reset();
      EXPECT_EQ(provider.Completions().back(), (std::pair<DWORD, LONG>{id, LINEERR_OPERATIONFAILED}));
    }
    EXPECT_FALSE(provider.IsPending(id));
  }
  EXPECT_EQ(NewCalls(), 0u);
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// Neither step holds a lock of the line inside Send: a dial of another call
// of the line leaves while each is held there.
TEST_F(GlobalCallHandleRequestTest, NeitherStepKeepsAnotherRequestOfTheLineWaiting) {
  auto other = Offer(*line, 0x700);
  ASSERT_NE(other, nullptr);
  auto dialWhileHeld = [&](DWORD id) {
    port.AwaitHeldSender();
    // Sent past the held sender: the port holds only the next Send.
    EXPECT_EQ(provider.Export(id, [&](TapiRequestToken& r) { return line->Dial(other->GetCallIndex(), r, u"2000", 0); }),
              LONG(id));
    port.Release();
  };

  port.HoldNextSend();
  std::future<LONG> made = std::async(std::launch::async, [&] {
    return provider.Export(0x401, [&](TapiRequestToken& r) {
      HDRVCALL hd = nullptr;
      return line->MakeCall(r, nullptr, &hd, u"2000", 0, nullptr);
    });
  });
  dialWhileHeld(0x402);
  ASSERT_EQ(made.get(), 0x401);

  port.HoldNextSend();
  std::unique_ptr<ICtiCompletion> first = port.TakeCompletion(IndexOf(JyrMsg::ProviderAllocateGlobalCallHandleRequest));
  std::thread eventThread([&] { first->Succeeded(GlobalCallHandleAnswer(kNewHandle)); });
  dialWhileHeld(0x403);
  eventThread.join();
  // Each held request left after the dial that went past it.
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{JyrMsg::CallDialRequest, JyrMsg::ProviderAllocateGlobalCallHandleRequest,
                                                  JyrMsg::CallDialRequest, JyrMsg::LineCallInitiateRequest}));
}

}  // namespace
