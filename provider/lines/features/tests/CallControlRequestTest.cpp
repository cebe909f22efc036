// The call control requests of a line against a recording port (no sockets):
// which requests leave under which rules, what they send, how each end of a
// request reaches TAPI (by the message it went out as, and when its call
// goes first), a request that cannot leave, a call closed with a request
// outstanding, and that nothing of the line is locked while a request leaves;
// and the requests the line files on a call and settles itself (park, a
// device-specific tone).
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
#include "platform/tapi/VarStruct.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/features/CallRequestCompletion.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/RequestDoneAtOnce.h"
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

// The tests drive real line and call objects; the provider, device, port and TAPI sink around them
// are test doubles. The path checked is an export with a registered id, the line's rules, a
// message in the port, then an end that a test plays by hand through the completion it takes from
// the port.
class CallControlRequestTest : public ::testing::Test {
 protected:
  // The provider gets its list and port before the list is initialised with the provider, so lines
  // added later find both in place. Tests that need a provider without a port clear the pointer
  // themselves.
  void SetUp() override {
    provider.lineList = &list;
    provider.port = &port;
    list.Init(&provider, nullptr);
    device->handleValid = false;  // the line opens without the server
  }
  // Adds a line, opens it towards the TAPI recorder and maps its handle to its permanent id. A
  // caller that names no number gets "1000", which the set-up answer test relies on when it
  // decides whether a consult call stayed on the same line.
  std::shared_ptr<CQuenfelTSPLine> Open(LineAttributes a = {}) {
    if (a.dn[0] == 0) a.dn = "1000";
    // Lines opened in one test must not share a permanent id, because the handle map below is
    // filled from it. The first line of a test gets 0x10, the next 0x11.
    a.permLineId = next++;
    auto line = list.AddLine(device, a, false);
    HDRVLINE hd = nullptr;
    // This has to be EXPECT: the fatal ASSERT form returns without a value and does not compile in
    // a function that returns the line.
    EXPECT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
    list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
    return line;
  }
  // The leg passed here comes back at offset 48 of the messages sent for this call, so the tests
  // give their calls different legs to tell which call a message went out on.
  std::shared_ptr<CQuenfelTSPCall> Offer(CQuenfelTSPLine& line, DWORD leg) { return halvo::test::OfferCall(line, leg); }
  // Ends the request sent last twice with `run` (the second end finds it
  // settled): TAPI hears `result` once and the call keeps nothing filed.
  void EndLastRequestTwice(const std::function<void(ICtiCompletion&)>& run, DWORD id, LONG result,
                           const CQuenfelTSPCall& call, Completions* expected) {
    // Needs at least one recorded request, since with a count of 0 the index would wrap. Taking
    // the completion makes this helper its owner, so it lives until both ends have run and is
    // destroyed on return.
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(port.Count() - 1);
    run(*completion);
    run(*completion);
    // The provider's list of completions grows over the whole test, so the caller keeps one
    // expected list across its cases. A second completion for an earlier id would show up in the
    // comparison too.
    expected->emplace_back(id, result);
    EXPECT_EQ(provider.Completions(), *expected);
    EXPECT_EQ(call.GetOutstandingRequestCount(), 0u);
  }

  // The port and the provider are declared before the list and so are destroyed after it. The list
  // holds a plain pointer to the provider, and the provider one to the port, so this order has to
  // stay.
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
  // The name is the key for lookups, not the message number: redirect and blind transfer both go
  // out as message 76.
  const char* name;
  // Expected both in the port's record and at offset 16 of the message bytes. The tests build the
  // matching answer as this number plus one, for example 74 for a hold and 75 for its answer.
  DWORD messageNumber;
  // Takes the index of the call within the line, not a call object, so a test can also pass an
  // index that no call has. It returns what the line returned: the request id when sent, or an
  // error.
  std::function<LONG(CQuenfelTSPLine&, DWORD index, TapiRequestToken& request)> send;
};

// The table is built on first use and shared by the tests after that. The entries must therefore
// keep no state of a single test; they work on the line, index and token handed to them.
const std::vector<Request>& CallControlFamily() {
  static const std::vector<Request> family = {
      {"dial", 64, [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Dial(i, r, u"2000", 0); }},
      {"drop", 66, [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Drop(i, r, nullptr, 0); }},
      {"hold", 74, [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Hold(i, r); }},
      {"unhold", 78, [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Unhold(i, r); }},
      {"accept", 50, [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Accept(i, r, nullptr, 0); }},
      {"answer", 52, [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Answer(i, r, nullptr, 0); }},
      {"redirect", 76, [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Redirect(i, r, u"2000", 0); }},
      {"blind transfer", 76,
       [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.BlindTransfer(i, r, u"2000", 0); }},
  };
  return family;
}

// The server's answer to a park, laid out by hand: where the call was
// parked and the partition of that number.
std::unique_ptr<CTapiApiObject> ParkAnswer(const std::string& dn, const std::string& partition) {
  // The fixed part is 56 bytes, with an offset and length pair for the number at 40 and one for
  // the partition at 48. The texts follow it. For "7000" and "P1" the number lies at 56 with
  // length 5, the partition at 61 with length 3, and the whole answer is 64 bytes.
  std::vector<uint8_t> m(56, 0);
  // Asks the vector for its data on each write, because appending a text may move the buffer and a
  // pointer kept from before would dangle.
  auto put = [&](size_t at, DWORD value) { jyrStore32(m.data() + at, value); };
  // The offset must be stored before the text is appended, as the current size is where the text
  // will start. The stored length counts the terminating zero, so an empty text has length 1
  // rather than 0.
  auto text = [&](size_t at, const std::string& value) {
    put(at, DWORD(m.size()));
    put(at + 4, DWORD(value.size() + 1));
    m.insert(m.end(), value.begin(), value.end());
    m.push_back(0);
  };
  // The texts go in before the header is filled, since two header fields depend on the final size.
  text(40, dn);
  text(48, partition);
  // The length field leaves out the first 8 bytes of the block: a 64-byte answer carries 56 here.
  put(0, DWORD(m.size() - 8));
  put(8, JYR_MAGIC_COOKIE);
  put(12, JYR_PROTOCOL_VERSION);
  put(16, 142);
  put(20, 32);
  put(24, 24);
  // The bytes of text behind the fixed part, terminators included: 5 + 3 = 8 for "7000" and "P1".
  put(28, DWORD(m.size() - 56));
  return std::make_unique<CTapiResponsePark>(JyrMessageView(m.data(), m.size()));
}

// A VARSTRING with room for a park's answer, and the text it holds.
struct ParkedAt {
  // TAPI has the owner of a VARSTRING state its room in dwTotalSize before passing it on. The byte
  // vector is a member with its own initializer, so it already has its full size when this body
  // runs.
  ParkedAt() { At()->dwTotalSize = DWORD(bytes.size()); }
  VARSTRING* At() { return reinterpret_cast<VARSTRING*>(bytes.data()); }
  // Returns an empty text while nothing was stored. Otherwise it reads from dwStringOffset,
  // counted from the start of the structure, up to the first zero unit, so it relies on the stored
  // text being terminated.
  std::u16string Text() {
    if (At()->dwStringSize == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + At()->dwStringOffset));
  }
  // Leaves 64 bytes for the text, which is 32 UTF-16 units with the terminator. The zero fill
  // matters: tests read dwUsedSize of 0 as proof that nobody wrote to the structure yet.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(VARSTRING) + 64, 0);
};

// A name that is not in the table throws, so a misspelt case shows up as a failed test instead of
// quietly running another request. The reference stays valid because the table is static.
const Request& Named(const char* name) {
  for (const Request& r : CallControlFamily()) {
    if (std::string(r.name) == name) return r;
  }
  throw std::invalid_argument(name);
}

TEST_F(CallControlRequestTest, RulesDecideWhetherARequestLeaves) {
  // What each kind of line answers; "sent" means the request id. (Park and
  // pickup numbers are lines of their own, without calls of this kind.)
  enum Kind { kPlain, kIntercom, kRoutePoint, kNoCall, kOutOfService };
  // A marker for the table and not a real result. It cannot be mistaken for an expected error,
  // since the LINEERR codes and the -1 for an unknown call are negative.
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
  // Legs and ids count up over all cases, so a message or completion left from an earlier case
  // cannot pass for one of the current case.
  DWORD leg = 100;
  DWORD id = 0x100;
  for (const Case& c : cases) {
    const Request& request = Named(c.request);
    const LONG expected[] = {c.plain, c.intercom, c.routePoint, c.noCall, c.outOfService};
    for (int kind = kPlain; kind <= kOutOfService; ++kind) {
      SCOPED_TRACE(std::string(c.request) + " on line kind " + std::to_string(kind));
      LineAttributes a;
      a.lineType = kind == kIntercom ? 1 : 0;
      // The route point comes from the device type while the intercom line comes from the line's
      // own attributes. Both are set before the line is opened, and the device is shared, so the
      // type is written again for each kind.
      device->type = kind == kRoutePoint ? 73 : 7;
      // The out-of-service case before this one left the provider in that state, so it is put back
      // before a new line opens and gets its call.
      provider.tspState = kTspStateInService;
      auto line = Open(a);
      auto call = Offer(*line, ++leg);
      ASSERT_NE(call, nullptr);
      // The provider goes out of service after the call was offered, so the request meets the
      // state as it is when it is made. Of the eight requests the table expects just the drop to
      // be refused then.
      if (kind == kOutOfService) provider.tspState = kTspStateOutOfService;
      // The line was opened for this case and has one call, so the index after that call's belongs
      // to no call. The line must then answer -1 and send nothing.
      const DWORD index = kind == kNoCall ? call->GetCallIndex() + 1 : call->GetCallIndex();
      const size_t before = port.Count();
      const LONG result =
          provider.Export(++id, [&](TapiRequestToken& r) { return request.send(*line, index, r); });
      const bool sent = expected[kind] == kSent;
      // A request that left returns its own id, as TAPI expects of an asynchronous function; a
      // refused one returns the error itself and gets no completion later.
      EXPECT_EQ(result, sent ? LONG(id) : expected[kind]);
      EXPECT_EQ(port.Count(), before + (sent ? 1 : 0));
      EXPECT_EQ(call->GetOutstandingRequestCount(), sent ? 1u : 0u);
      if (sent) {
        const CtiRequest message = port.Request(before);
        EXPECT_EQ(message.messageNumber, request.messageNumber);
        // The checks below read four bytes at offset 48, so 52 bytes is the least that keeps them
        // inside the message. ASSERT stops the test before a shorter one is read.
        ASSERT_GE(message.message.size(), 52u);
        EXPECT_EQ(jyrLoad32(message.message.data() + 16), request.messageNumber);
        // The line's and the call's CTI handles, as the call has them.
        EXPECT_EQ(jyrLoad32(message.message.data() + 44), 1u);
        EXPECT_EQ(jyrLoad32(message.message.data() + 48), leg);
        // Ends the sent request, so that the pending check after this block holds for both
        // outcomes: refused ids were withdrawn, sent ones have completed.
        port.TakeCompletion(before)->Succeeded(Answer(request.messageNumber + 1));
        EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
      }
      EXPECT_FALSE(provider.IsPending(id));
    }
  }
  provider.tspState = kTspStateInService;
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// A refusal code known to the error mapping decides the result, as 0x8CCC0071 does for the unhold.
// For an unmapped code or a lost session the request's own fallback applies: a hold ends with
// LINEERR_INVALCALLSTATE, a dial, answer or redirect with LINEERR_INVALLINESTATE.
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
    ++id;
    ASSERT_EQ(provider.Export(id, [&](TapiRequestToken& r) { return Named(c.request).send(*line, call->GetCallIndex(), r); }),
              LONG(id));
    EndLastRequestTwice(c.run, id, c.tapiResult, *call, &expected);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// The mark is set here by hand because the test asks the line directly and so goes round the
// call's side, which sets it in normal use. The answer must clear it, or later drops of this call
// would be refused.
TEST_F(CallControlRequestTest, ADropAnsweredLetsTheNextDropOfTheCallGo) {
  auto line = Open();
  auto call = Offer(*line, 300);
  ASSERT_NE(call, nullptr);
  call->SetDropPending(true);  // as the call marks it before asking its line
  ASSERT_EQ(provider.Export(0x301, [&](TapiRequestToken& r) { return line->Drop(call->GetCallIndex(), r, nullptr, 0); }),
            0x301);
  port.TakeCompletion(0)->Succeeded(Answer(67));
  EXPECT_FALSE(call->IsDropPending());
  EXPECT_EQ(provider.Completions(), (Completions{{0x301, 0}}));
}

TEST_F(CallControlRequestTest, ARequestThatCannotLeaveIsAnErrorAndLeavesNothingPending) {
  auto line = Open();
  auto call = Offer(*line, 310);
  ASSERT_NE(call, nullptr);
  // From here on the port refuses to send. The request has passed the line's rules by then, so the
  // line has to take back what it filed on the call.
  port.sendResult = kResultNoLink;
  for (const Request& request : CallControlFamily()) {
    SCOPED_TRACE(request.name);
    // The same id is used for all eight requests. That works because a request refused at once
    // withdraws its id before the export returns.
    EXPECT_EQ(provider.Export(0x311, [&](TapiRequestToken& r) { return request.send(*line, call->GetCallIndex(), r); }),
              LINEERR_OPERATIONFAILED);
    EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
    EXPECT_FALSE(provider.IsPending(0x311));
  }
  // The caller learnt of the failure from the return value, so a completion for the same id would
  // report it twice.
  EXPECT_TRUE(provider.Completions().empty());
  // Without a port nothing is recorded either.
  provider.port = nullptr;
  EXPECT_EQ(provider.Export(0x312, [&](TapiRequestToken& r) { return line->Hold(call->GetCallIndex(), r); }),
            LINEERR_OPERATIONFAILED);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
}

// Every call request as the gate hands it over with its token, refused
// before anything reached the switch: the export answers the error, TAPI
// hears no completion for the id, the id is pending no more and nothing of
// the request is left on the calls or the line.
TEST_F(CallControlRequestTest, ARequestRefusedAtOnceFiresNothingAndWithdrawsItsId) {
  using Send = std::function<LONG(CQuenfelTSPLine&, CQuenfelTSPCall&, CQuenfelTSPCall&, TapiRequestToken&)>;
  const HTAPICALL ht = reinterpret_cast<HTAPICALL>(uintptr_t(0x61));
  // The out parameters for the handles of newly made calls. They are static, so the address handed
  // to a request stays valid even after the test function has returned.
  static HDRVCALL out1 = nullptr;
  static HDRVCALL out2 = nullptr;
  // The second call is there for the requests that join two calls: complete transfer, join and add
  // to conference. The others ignore it, but the checks below look at both calls in all cases.
  struct Case {
    const char* name;
    Send send;
  } requests[] = {
      {"dial", [](auto&, auto& c, auto&, auto& r) { return callreq::Dial(c, r, u"2000", 0); }},
      {"drop", [](auto&, auto& c, auto&, auto& r) { return callreq::Drop(c, r, nullptr, 0); }},
      {"hold", [](auto&, auto& c, auto&, auto& r) { return callreq::Hold(c, r); }},
      {"unhold", [](auto&, auto& c, auto&, auto& r) { return callreq::Unhold(c, r); }},
      {"accept", [](auto&, auto& c, auto&, auto& r) { return callreq::Accept(c, r, nullptr, 0); }},
      {"answer", [](auto&, auto& c, auto&, auto& r) { return callreq::Answer(c, r, nullptr, 0); }},
      {"redirect", [](auto&, auto& c, auto&, auto& r) { return callreq::Redirect(c, r, u"2000", 0); }},
      {"blind transfer", [](auto&, auto& c, auto&, auto& r) { return callreq::BlindTransfer(c, r, u"2000", 0); }},
      {"park", [](auto&, auto& c, auto&, auto& r) {
         return callreq::Park(c, r, LINEPARKMODE_DIRECTED, u"7100", nullptr);
       }},
      {"complete transfer", [](auto&, auto& c, auto& o, auto& r) { return callreq::CompleteTransfer(c, r, &o); }},
      {"join", [&](auto&, auto& c, auto& o, auto& r) { return callreq::Join(c, r, &o, ht, &out1); }},
      {"add to conference", [](auto&, auto& c, auto& o, auto& r) { return callreq::AddToConference(c, r, &o); }},
      {"set-up conference", [&](auto&, auto& c, auto&, auto& r) {
         return callreq::SetupConference(c, r, ht, &out1, ht, &out2, 3, nullptr);
       }},
      {"prepare add to conference", [&](auto&, auto& c, auto&, auto& r) {
         return callreq::PrepareAddToConference(c, r, ht, &out1, nullptr);
       }},
      {"set-up transfer", [&](auto&, auto& c, auto&, auto& r) {
         return callreq::SetupTransfer(c, r, ht, &out1, nullptr);
       }},
      {"device-specific tone", [](auto& l, auto& c, auto&, auto& r) {
         std::vector<uint8_t> record(16, 0);
         jyrStore32(record.data(), 34);
         return l.DevSpecific(r, 0, c.GetHdCall(), record.data(), DWORD(record.size()));
       }},
  };
  // Two ways to fail late: a port that refuses the send, and no port at all. In both the request
  // has already passed its checks, so calls it made and marks it set have to be undone.
  struct Refusal {
    const char* name;
    std::function<void()> set;
  } refusals[] = {
      {"cannot leave", [this] { port.sendResult = kResultNoLink; }},
      {"no request port", [this] { provider.port = nullptr; }},
  };
  auto line = Open();
  // The admission of device-specific records looks at the extension version and at whether the
  // line is in service. Both are set so that the tone can get as far as the port; a refusal before
  // that would also be negative and would hide what is tested here.
  line->SetExtVersion(kHighestExtVersion);
  line->SetInService(true);
  DWORD leg = 0x900;
  DWORD id = 0x900;
  for (const Refusal& refusal : refusals) {
    for (const Case& c : requests) {
      SCOPED_TRACE(std::string(c.name) + ", " + refusal.name);
      auto call = Offer(*line, ++leg);
      auto other = Offer(*line, ++leg);
      ASSERT_NE(call, nullptr);
      ASSERT_NE(other, nullptr);
      // Counted after both offers and before the request, so a consult or conference call that a
      // failed request leaves behind shows as a higher count at the end.
      const size_t calls = line->GetCallList().GetCallCount();
      refusal.set();
      const LONG result = provider.Export(++id, [&](TapiRequestToken& r) { return c.send(*line, *call, *other, r); });
      // Both settings are restored whichever refusal was active, so the offers of the next case
      // start with a working port.
      port.sendResult = 0;
      provider.port = &port;
      EXPECT_LT(result, 0);
      EXPECT_TRUE(provider.Completions().empty());
      EXPECT_FALSE(provider.IsPending(id));
      EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
      EXPECT_EQ(other->GetOutstandingRequestCount(), 0u);
      // A join or an add ties calls to a conference parent. After a refusal neither call may still
      // point to one, as that conference does not exist.
      EXPECT_EQ(call->GetConfParentCall(), nullptr);
      EXPECT_EQ(other->GetConfParentCall(), nullptr);
      EXPECT_FALSE(call->IsDropPending());
      EXPECT_EQ(line->GetCallList().GetCallCount(), calls);
    }
  }
  EXPECT_EQ(port.Count(), 0u);
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// A request done at once reaches TAPI only when its item runs on the event
// thread; an item never run fails a request returned as pending, and
// leaves one whose export still runs to that export.
TEST(RequestDoneAtOnce, SettlesWhenItsItemRunsOrIsDroppedUnrun) {
  // Three paths in turn: an item that runs, an item dropped after its export returned, and an item
  // dropped while its export still runs. Ids 1 and 2 end with one completion each, id 3 with none.
  FakeLineProvider provider;
  std::unique_ptr<CTapiApiObject> ran = RequestDoneAtOnce(provider.Register(1), 0);
  // Tells the provider that the export has returned the id as pending. From then on TAPI waits for
  // a completion, which is what separates id 2 from id 3 below.
  provider.Returned(1);
  EXPECT_TRUE(provider.Completions().empty());
  static_cast<CCtiCompletionItem&>(*ran).Run();
  // The second run, and the reset after it, must find the request settled and add nothing.
  static_cast<CCtiCompletionItem&>(*ran).Run();
  ran.reset();
  EXPECT_EQ(provider.Completions(), (Completions{{1, 0}}));

  std::unique_ptr<CTapiApiObject> dropped = RequestDoneAtOnce(provider.Register(2), 0);
  provider.Returned(2);
  dropped.reset();
  EXPECT_EQ(provider.Completions(), (Completions{{1, 0}, {2, LINEERR_OPERATIONFAILED}}));

  // Here the item dies inside the export, before any id was returned. The export's own error is
  // the report, so the id is withdrawn and the list of completions stays at two.
  EXPECT_EQ(provider.Export(3, [](TapiRequestToken& r) {
              RequestDoneAtOnce(std::move(r), 0).reset();
              return LONG(LINEERR_OPERATIONFAILED);
            }),
            LINEERR_OPERATIONFAILED);
  EXPECT_EQ(provider.Completions().size(), 2u);
  EXPECT_FALSE(provider.IsPending(3));
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(CallControlRequestTest, AClosedCallEndsItsOutstandingRequestBeforeTheCloseReturns) {
  auto line = Open();
  auto call = Offer(*line, 320);
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(provider.Export(0x321, [&](TapiRequestToken& r) { return line->Hold(call->GetCallIndex(), r); }), 0x321);
  // Close settles the hold itself, with the result a refused hold would give. TAPI has its
  // completion before Close returns, and the port's completion that is still out then finds the
  // request settled.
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
  ASSERT_EQ(provider.Export(0x331, [&](TapiRequestToken& r) { return line->Hold(call->GetCallIndex(), r); }), 0x331);
  // Taken out of the port while call and line still exist, so the test holds an end that outlives
  // both.
  std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(0);
  EXPECT_EQ(line->Close(true), 0);
  const Completions atClose = provider.Completions();
  EXPECT_EQ(atClose.size(), 1u);
  // The test lets go of the call, has the list remove the line and then drops its own line
  // pointer. The late answer must not depend on either object still being there.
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
    std::function<LONG(CQuenfelTSPLine&, CQuenfelTSPCall&, CQuenfelTSPCall&, TapiRequestToken&, HDRVCALL*)> send;
    // Says which of the two calls carries the request: its leg is in the message and the request
    // is filed on it. An add goes out on the call being added and not on the call it was asked of.
    bool filedOnOther;
  } cases[] = {
      {"direct transfer", 172, 173,
       [](CQuenfelTSPLine& l, CQuenfelTSPCall& c, CQuenfelTSPCall& o, TapiRequestToken& r, HDRVCALL*) {
         return l.DirectTransfer(c.GetCallIndex(), r, &o);
       },
       false},
      {"add to conference", 60, 61,
       [](CQuenfelTSPLine& l, CQuenfelTSPCall& c, CQuenfelTSPCall& o, TapiRequestToken& r, HDRVCALL*) {
         return l.AddToConference(c.GetCallIndex(), r, &o);
       },
       true},
      {"join into a new conference", 174, 175,
       [](CQuenfelTSPLine& l, CQuenfelTSPCall& c, CQuenfelTSPCall& o, TapiRequestToken& r, HDRVCALL* conf) {
         return l.Join(c.GetCallIndex(), r, &o, reinterpret_cast<HTAPICALL>(uintptr_t(0x77)), conf);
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
    // Stays null except for the join, which creates a conference call and returns its handle here.
    // The check further down uses that to find the call that files the request.
    HDRVCALL conf = nullptr;
    ++id;
    ASSERT_EQ(provider.Export(id, [&](TapiRequestToken& r) { return c.send(*line, *call, *other, r, &conf); }),
              LONG(id));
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
  // Two calls at this point. The join creates the conference call before it sends, so the count
  // returns to two just when the failed send removes that call again.
  const size_t calls = line->GetCallList().GetCallCount();
  port.sendResult = kResultNoLink;
  HDRVCALL conf = nullptr;
  EXPECT_EQ(provider.Export(0x421, [&](TapiRequestToken& r) {
              return line->Join(call->GetCallIndex(), r, other.get(), nullptr, &conf);
            }),
            LINEERR_OPERATIONFAILED);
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
  // Must be armed before the hold starts, and the dial must start after the hold is known to sit
  // in Send. Otherwise the dial could be the one that gets stuck.
  port.HoldNextSend();
  LONG held = 0;
  std::thread holder([&] {
    held = provider.Export(0x341, [&](TapiRequestToken& r) { return line->Hold(first->GetCallIndex(), r); });
  });
  port.AwaitHeldSender();
  // The hold sits inside Send; a dial on another call of the same line runs
  // through its rules, builds and leaves meanwhile. (Were a line or call
  // lock held across Send, it would wait until the release: the bound turns
  // that into a failure rather than a hang.)
  std::future<LONG> dial =
      std::async(std::launch::async, [&] {
        return provider.Export(0x342, [&](TapiRequestToken& r) { return line->Dial(second->GetCallIndex(), r, u"2000", 0); });
      });
  const bool leftWhileHeld = dial.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that was not joined, which
  // ends the process. The release below has to be reached in any case, as it lets both threads
  // finish.
  EXPECT_TRUE(leftWhileHeld);
  EXPECT_EQ(port.Count(), leftWhileHeld ? 1u : 0u);
  // The call whose request is held answers its questions meanwhile too.
  EXPECT_EQ(first->GetOutstandingRequestCount(), 1u);
  port.Release();
  EXPECT_EQ(dial.get(), 0x342);
  // The other thread writes the result that is compared next, so it must be joined first.
  holder.join();
  EXPECT_EQ(held, 0x341);
  // The port notes a message once its send goes through. The dial therefore comes first, although
  // the hold was started before it.
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{64, 74}));
}

// ---- requests the line files on a call and settles itself ----

TEST_F(CallControlRequestTest, AParkIsFiledOnItsCallAndEndsOnceWithWhereTheCallWent) {
  // A park also delivers a text, the place where the call went. Refused and abandoned parks must
  // leave the application's structure empty, and a directed park has no structure because the
  // caller already named the number.
  struct Case {
    const char* name;
    DWORD mode;
    DWORD extVersion;
    std::function<void(ICtiCompletion&)> run;
    LONG tapiResult;
    std::u16string parkedAt;
  } cases[] = {
      {"non-directed, answered", LINEPARKMODE_NONDIRECTED, kExtVersion7_0,
       [](ICtiCompletion& c) { c.Succeeded(ParkAnswer("7000", "P1")); }, 0, u"P1:7000"},
      {"non-directed, answered, before partitions", LINEPARKMODE_NONDIRECTED, kExtVersion6_1,
       [](ICtiCompletion& c) { c.Succeeded(ParkAnswer("7000", "P1")); }, 0, u"7000"},
      {"directed, answered", LINEPARKMODE_DIRECTED, kExtVersion7_0,
       [](ICtiCompletion& c) { c.Succeeded(ParkAnswer("", "")); }, 0, u""},
      {"refused, invalid park mode", LINEPARKMODE_DIRECTED, kExtVersion7_0,
       [](ICtiCompletion& c) { c.Failed(0x8CCC0080); }, LINEERR_INVALPARKMODE, u""},
      {"refused, mapped", LINEPARKMODE_NONDIRECTED, kExtVersion7_0,
       [](ICtiCompletion& c) { c.Failed(0x8CCC0049); }, LINEERR_RESOURCEUNAVAIL, u""},
      {"refused, unmapped", LINEPARKMODE_NONDIRECTED, kExtVersion7_0,
       [](ICtiCompletion& c) { c.Failed(0x8CCC0002); }, LINEERR_OPERATIONFAILED, u""},
      {"link lost", LINEPARKMODE_NONDIRECTED, kExtVersion7_0,
       [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_OPERATIONFAILED, u""},
  };
  auto line = Open();
  DWORD leg = 600;
  DWORD id = 0x600;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The version decides how the number is written. With 7.0 the answer "7000" in partition "P1"
    // is stored as "P1:7000"; with 6.1 the same answer gives "7000".
    line->SetExtVersion(c.extVersion);
    auto call = Offer(*line, ++leg);
    ASSERT_NE(call, nullptr);
    ParkedAt parked;
    const bool directed = c.mode == LINEPARKMODE_DIRECTED;
    ++id;
    ASSERT_EQ(provider.Export(id, [&](TapiRequestToken& r) {
                return line->Park(call->GetCallIndex(), r, c.mode, directed ? u"7100" : nullptr,
                                  directed ? nullptr : parked.At());
              }),
              LONG(id));
    // Filed on the call until it ends; nothing written before.
    EXPECT_EQ(call->GetOutstandingRequestCount(), 1u);
    EXPECT_EQ(parked.At()->dwUsedSize, 0u);
    // The port keeps the messages of earlier cases, so the newest is at the count minus one.
    const CtiRequest message = port.Request(port.Count() - 1);
    EXPECT_EQ(message.messageNumber, 141u);
    EXPECT_EQ(jyrLoad32(message.message.data() + 48), leg);
    EXPECT_EQ(jyrLoad32(message.message.data() + 52), directed ? 1u : 0u);
    // A directed park appends the number "7100" with its terminator to the 64 fixed bytes, which
    // makes 69. A non-directed one has no number to append.
    EXPECT_EQ(message.message.size(), directed ? 64u + 5 : 64u);
    EndLastRequestTwice(c.run, id, c.tapiResult, *call, &expected);
    // Checked after both ends ran, so the text must come from the first and survive the second.
    EXPECT_EQ(parked.Text(), c.parkedAt);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(CallControlRequestTest, AParkAnsweredAfterItsCallClosedWritesNothing) {
  auto line = Open();
  auto call = Offer(*line, 620);
  ASSERT_NE(call, nullptr);
  ParkedAt parked;
  ASSERT_EQ(provider.Export(0x621, [&](TapiRequestToken& r) {
              return line->Park(call->GetCallIndex(), r, LINEPARKMODE_NONDIRECTED, nullptr, parked.At());
            }),
            0x621);
  std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(port.Count() - 1);
  // The close ends the park first: the application may free its structure then.
  EXPECT_EQ(callreq::Close(*call), 0);
  const Completions atClose = provider.Completions();
  // One completion, and an error: the call is gone and nobody knows yet where it would have been
  // parked. The exact code is left open here.
  ASSERT_EQ(atClose.size(), 1u);
  EXPECT_EQ(atClose[0].first, 0x621u);
  EXPECT_NE(atClose[0].second, 0);
  // The answer is a good one with a number and a partition. It must still leave the structure
  // alone, since the application was free to release that memory once its request had ended.
  completion->Succeeded(ParkAnswer("7000", "P1"));
  EXPECT_EQ(provider.Completions(), atClose);
  EXPECT_EQ(parked.At()->dwUsedSize, 0u);
  EXPECT_EQ(parked.Text(), u"");
}

TEST_F(CallControlRequestTest, AParkThatCannotLeaveIsAnErrorAndLeavesNothingFiled) {
  auto line = Open();
  auto call = Offer(*line, 630);
  ASSERT_NE(call, nullptr);
  ParkedAt parked;
  port.sendResult = kResultNoLink;
  // The structure was handed over with the request, yet the error tells the caller that it has it
  // back. No park may stay filed that could write to it later.
  EXPECT_LT(provider.Export(0x631, [&](TapiRequestToken& r) {
              return line->Park(call->GetCallIndex(), r, LINEPARKMODE_NONDIRECTED, nullptr, parked.At());
            }),
            0);
  EXPECT_FALSE(provider.IsPending(0x631));
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
  EXPECT_TRUE(provider.Completions().empty());
}

// The device-specific tone is a request of its own call: answered, refused
// or unanswered, it ends once; the server's answer carries the tone's result.
TEST_F(CallControlRequestTest, ADeviceSpecificToneIsFiledOnItsCallAndEndsOnce) {
  // The tone does not go through the error mapping: 0x8CCC0049 ends it with
  // LINEERR_OPERATIONFAILED, while the same code ends a park with LINEERR_RESOURCEUNAVAIL.
  struct Case {
    const char* name;
    std::function<void(ICtiCompletion&)> run;
    LONG tapiResult;
  } cases[] = {
      {"answered", [](ICtiCompletion& c) { c.Succeeded(Answer(71)); }, 0},
      {"refused", [](ICtiCompletion& c) { c.Failed(0x8CCC0049); }, LINEERR_OPERATIONFAILED},
      {"link lost", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_OPERATIONFAILED},
  };
  auto line = Open();
  line->SetExtVersion(kHighestExtVersion);
  line->SetInService(true);
  DWORD leg = 640;
  DWORD id = 0x640;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Offer(*line, ++leg);
    ASSERT_NE(call, nullptr);
    std::vector<uint8_t> record(16, 0);
    jyrStore32(record.data(), 34);     // play a tone
    jyrStore32(record.data() + 8, 9);  // the tone
    jyrStore32(record.data() + 12, 1);
    const LONG sent = provider.Export(++id, [&](TapiRequestToken& request) {
      return line->DevSpecific(request, 0, call->GetHdCall(), record.data(), DWORD(record.size()));
    });
    ASSERT_EQ(sent, LONG(id));
    EXPECT_EQ(call->GetOutstandingRequestCount(), 1u);
    const CtiRequest message = port.Request(port.Count() - 1);
    EXPECT_EQ(message.messageNumber, 70u);
    EXPECT_EQ(jyrLoad32(message.message.data() + 48), leg);
    // The values at offsets 8 and 12 of the application's record arrive at offsets 52 and 56 of
    // the message, so the 9 and the 1 put in above are expected here.
    EXPECT_EQ(jyrLoad32(message.message.data() + 52), 9u);
    EXPECT_EQ(jyrLoad32(message.message.data() + 56), 1u);
    EndLastRequestTwice(c.run, id, c.tapiResult, *call, &expected);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// A park or a tone held inside Send keeps no other request of the line
// waiting (no lock of the line or the call is held across the send).
TEST_F(CallControlRequestTest, AFiledRequestHeldInSendKeepsNoOtherRequestOfItsLineWaiting) {
  auto line = Open();
  line->SetExtVersion(kHighestExtVersion);
  line->SetInService(true);
  struct Case {
    const char* name;
    DWORD heldNumber;
    std::function<LONG(CQuenfelTSPCall&, DWORD id)> held;
  } cases[] = {
      {"park", 141,
       [&](CQuenfelTSPCall& call, DWORD id) {
         return provider.Export(id, [&](TapiRequestToken& r) {
           return line->Park(call.GetCallIndex(), r, LINEPARKMODE_DIRECTED, u"7100", nullptr);
         });
       }},
      {"device-specific tone", 70,
       [&](CQuenfelTSPCall& call, DWORD id) {
         std::vector<uint8_t> record(16, 0);
         jyrStore32(record.data(), 34);
         return provider.Export(id, [&](TapiRequestToken& request) {
           return line->DevSpecific(request, 0, call.GetHdCall(), record.data(), DWORD(record.size()));
         });
       }},
  };
  DWORD leg = 660;
  DWORD id = 0x660;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = Offer(*line, ++leg);
    auto second = Offer(*line, ++leg);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both ids are drawn before the threads start, so the counter is touched by this thread alone.
    const DWORD heldId = ++id;
    const DWORD otherId = ++id;
    // The port is shared by both cases. Counts and numbers are therefore compared from this
    // position on, not from the start.
    const size_t before = port.Count();
    port.HoldNextSend();
    LONG held = 0;
    std::thread holder([&] { held = c.held(*first, heldId); });
    port.AwaitHeldSender();
    std::future<LONG> hold =
        std::async(std::launch::async, [&] {
          return provider.Export(otherId, [&](TapiRequestToken& r) { return line->Hold(second->GetCallIndex(), r); });
        });
    const bool leftWhileHeld = hold.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(leftWhileHeld);
    EXPECT_EQ(port.Count(), before + (leftWhileHeld ? 1u : 0u));
    port.Release();
    EXPECT_EQ(hold.get(), LONG(otherId));
    holder.join();
    EXPECT_EQ(held, LONG(heldId));
    const std::vector<DWORD> numbers = port.Numbers();
    // What left in this case, in order: the hold that was not blocked, then the park or tone once
    // it was released. In the first case that is 74, 141.
    EXPECT_EQ(std::vector<DWORD>(numbers.begin() + before, numbers.end()), (std::vector<DWORD>{74, c.heldNumber}));
  }
}

// ---- the call's side, as the gate hands a request over with the call ----

TEST_F(CallControlRequestTest, ACallWithoutACtiCallHandleIsRefusedBeforeItsLineIsAsked) {
  // These requests start at the call and not at the line. A call without a handle cannot be named
  // in a message, so the call's side refuses before the line is asked; the answer request is the
  // exception.
  struct Case {
    const char* name;
    std::function<LONG(CQuenfelTSPCall&, TapiRequestToken& request)> request;
    bool needsHandle;
  } cases[] = {
      {"dial", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::Dial(c, r, u"2000", 0); }, true},
      {"hold", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::Hold(c, r); }, true},
      {"unhold", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::Unhold(c, r); }, true},
      {"accept", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::Accept(c, r, nullptr, 0); }, true},
      {"redirect", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::Redirect(c, r, u"2000", 0); }, true},
      {"blind transfer", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::BlindTransfer(c, r, u"2000", 0); },
       true},
      {"park", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::Park(c, r, 2, nullptr, nullptr); }, true},
      {"set-up transfer", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::SetupTransfer(c, r, nullptr, nullptr, nullptr); },
       true},
      // An offered call may be answered before the server named its leg.
      {"answer", [](CQuenfelTSPCall& c, TapiRequestToken& r) { return callreq::Answer(c, r, nullptr, 0); }, false},
  };
  auto line = Open();
  DWORD leg = 500;
  DWORD id = 0x500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Offer(*line, ++leg);
    ASSERT_NE(call, nullptr);
    // The offer gave the call a handle, so it is cleared here to get a call that exists for TAPI
    // but has no leg to name.
    call->ClearCtiCallHandle();
    const size_t before = port.Count();
    const LONG result = provider.Export(++id, [&](TapiRequestToken& r) { return c.request(*call, r); });
    EXPECT_EQ(result, c.needsHandle ? LONG(LINEERR_OPERATIONUNAVAIL) : LONG(id));
    EXPECT_EQ(port.Count(), before + (c.needsHandle ? 0 : 1));
    // The answer request is still out at this point because nothing ended it, so its id must be
    // pending. The refused ones were withdrawn.
    EXPECT_EQ(provider.IsPending(id), !c.needsHandle);
  }
}

TEST_F(CallControlRequestTest, ADropThatCannotLeaveLeavesTheCallDroppable) {
  auto line = Open();
  auto call = Offer(*line, 510);
  ASSERT_NE(call, nullptr);
  port.sendResult = kResultNoLink;
  // Goes through the call's side, which marks the call as having a drop under way and refuses
  // another while the mark is set. The line's own Drop does not show this.
  auto drop = [&](DWORD id) {
    return provider.Export(id, [&](TapiRequestToken& r) { return callreq::Drop(*call, r, nullptr, 0); });
  };
  EXPECT_EQ(drop(0x511), LINEERR_OPERATIONFAILED);
  // The mark was set for a drop that did not leave. If it stayed, the call could not be dropped
  // any more, as no answer would come to clear it.
  EXPECT_FALSE(call->IsDropPending());
  EXPECT_FALSE(provider.IsPending(0x511));
  port.sendResult = 0;
  EXPECT_EQ(drop(0x512), 0x512);
  EXPECT_TRUE(call->IsDropPending());
  // A second drop while the first is out is refused; the answer frees it.
  EXPECT_EQ(drop(0x513), LINEERR_INVALCALLSTATE);
  // Index 0 is the drop with id 0x512: the first attempt was not recorded by the port and the
  // third did not get that far.
  port.TakeCompletion(0)->Succeeded(Answer(67));
  EXPECT_EQ(provider.Completions(), (Completions{{0x512, 0}}));
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{66}));
}

TEST_F(CallControlRequestTest, ACallClosesAtItsLineOnceAndItsSecondCloseIsRefused) {
  auto line = Open();
  auto call = Offer(*line, 520);
  ASSERT_NE(call, nullptr);
  // Counts the remove-call events the provider was given. The offer or the opening may have queued
  // events too, so the test compares against the count taken before the first close.
  auto removals = [&] {
    size_t n = 0;
    for (int32_t id : provider.EventIds()) n += id == int32_t(kApiInternalRemoveCallEvent);
    return n;
  };
  const size_t before = removals();
  EXPECT_EQ(callreq::Close(*call), 0);
  EXPECT_EQ(callreq::Close(*call), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(removals(), before + 1);
  // The first close also clears the handle, so later requests on this call object are turned away
  // as on a call without a leg.
  EXPECT_FALSE(call->GetCtiCallHandle().IsSet());
}

TEST_F(CallControlRequestTest, ToneGenerationServesOnlyTheBeepAndAToneThatCannotPlayIsNotLeftRunning) {
  auto line = Open();
  auto call = Offer(*line, 530);
  ASSERT_NE(call, nullptr);
  // The tone mode is checked first, so this error comes from the mode and not from the missing
  // session that stops the beep below.
  EXPECT_EQ(callreq::GenerateTone(*call, 1, LINETONEMODE_CUSTOM, 0, 0, nullptr), LINEERR_INVALTONEMODE);
  // Without the server's session the beep cannot play: an error, and the
  // beep's tone-change then ends nothing.
  EXPECT_NE(callreq::GenerateTone(*call, 2, LINETONEMODE_BEEP, 0, 0, nullptr), 0);
  const size_t events = tapi.Events().size();
  // Had the failed beep stayed marked as running, this event would end it and TAPI would be told
  // of a generation it was already refused. The event count must not move.
  call->CallToneChangedEvent(45, 0, 0, 0);
  EXPECT_EQ(tapi.Events().size(), events);
  // Digits likewise, and a second generation is not refused as running.
  EXPECT_NE(callreq::GenerateDigits(*call, 3, LINEDIGITMODE_DTMF, u"12", 0), 0);
  // Begins a generation directly on the call. It succeeds only if the failed one before it was
  // taken back; a leftover would make this one look like a second generation.
  EXPECT_EQ(call->BeginDigitGeneration(4, u"1"), 0);
}

// The no-answer timer's worker on the event thread: the provider's own drop,
// which TAPI never hears of.
TEST_F(CallControlRequestTest, TheNoAnswerWorkerDropsADialledCallWithTheInternalRequest) {
  auto line = Open();
  auto call = Offer(*line, 540);
  ASSERT_NE(call, nullptr);
  // The timer's drop applies while the far end is still ringing. The next tests show the other
  // side: once connected, the item is ignored.
  call->SetCtiCallState(halvo::calls::kCtiRingback);
  // The worker gets a live handle instead of a pointer, as the call may be gone by the time the
  // item runs.
  EXPECT_TRUE(callreq::NoAnswerTimerFired(call->GetLiveHandle()));
  EXPECT_TRUE(call->UsesNoAnswerDisconnectReason());
  ASSERT_EQ(port.Numbers(), (std::vector<DWORD>{66}));
  port.TakeCompletion(0)->Succeeded(Answer(67));
  // The message is the same 66 as for an application's drop, but there is no TAPI id behind it.
  // Its answer must end quietly, without a completion and without a stray one.
  EXPECT_TRUE(provider.Completions().empty());
  EXPECT_EQ(provider.strayCompletions.load(), 0);
  // The application's own drop then completes at once, with nothing sent.
  EXPECT_EQ(provider.Export(0x541, [&](TapiRequestToken& r) { return callreq::Drop(*call, r, nullptr, 0); }), 0x541);
  EXPECT_EQ(port.Count(), 1u);
}

TEST_F(CallControlRequestTest, ANoAnswerDropThatCannotLeaveLeavesTheApplicationsDropNormal) {
  auto line = Open();
  auto call = Offer(*line, 550);
  ASSERT_NE(call, nullptr);
  call->SetCtiCallState(halvo::calls::kCtiRingback);
  port.sendResult = kResultNoLink;
  // True although nothing left: the result says that the timer still applied to this call, not
  // that a drop went out.
  EXPECT_TRUE(callreq::NoAnswerTimerFired(call->GetLiveHandle()));
  // The mark makes the application's own drop complete without sending. It must be taken back
  // here, or the call would stay up at the switch while the application believes it dropped.
  EXPECT_FALSE(call->UsesNoAnswerDisconnectReason());
  port.sendResult = 0;
  EXPECT_EQ(provider.Export(0x551, [&](TapiRequestToken& r) { return callreq::Drop(*call, r, nullptr, 0); }), 0x551);
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{66}));
  EXPECT_TRUE(provider.Completions().empty());
}

TEST_F(CallControlRequestTest, ALateOrStaleNoAnswerItemIsIgnored) {
  auto line = Open();
  auto call = Offer(*line, 560);
  ASSERT_NE(call, nullptr);
  call->SetCtiCallState(halvo::calls::kCtiConnected);  // answered before the item was handled
  EXPECT_FALSE(callreq::NoAnswerTimerFired(call->GetLiveHandle()));
  // Copied while the call exists, so the handle can be used after the call has left the list and
  // the test's own pointer is gone.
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
  // Asking with 0 as the fallback shows whether the code is listed: an unlisted one would give 0
  // back. The assertion below guards the table against a change in the mapping.
  const LONG mapped = MapCtiErrorOr(kMapped, 0);
  ASSERT_NE(mapped, 0);
  // An answer can itself carry an error code. For dial, hold and drop that code is ignored and the
  // result is 0; for talkback, recording and the others with a non-zero second column it counts.
  // The media requests fall back to different errors for an answer and for a refusal.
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
  using Send = std::function<LONG(CQuenfelTSPLine&, DWORD index, TapiRequestToken& request)>;
  // The state at the close decides for drop and redirect: a call already idle got what was asked,
  // so they end with 0. A dial fails even on an idle call, and the error is the one its own
  // refusal would give.
  struct Case {
    const char* name;
    Send send;
    bool idleAtClose;
    LONG tapiResult;
  } cases[] = {
      {"drop of a call gone idle", [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Drop(i, r, nullptr, 0); },
       true, 0},
      {"drop of a connected call", [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Drop(i, r, nullptr, 0); },
       false, LINEERR_INVALCALLSTATE},
      {"redirect of a call gone idle",
       [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Redirect(i, r, u"2000", 0); }, true, 0},
      {"redirect of a connected call",
       [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Redirect(i, r, u"2000", 0); }, false,
       LINEERR_INVALLINESTATE},
      {"hold", [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Hold(i, r); }, false, LINEERR_INVALCALLSTATE},
      {"unhold", [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Unhold(i, r); }, false,
       LINEERR_INVALLINESTATE},
      {"dial of a call gone idle", [](CQuenfelTSPLine& l, DWORD i, TapiRequestToken& r) { return l.Dial(i, r, u"2000", 0); },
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
    // The request starts on a connected call in all cases, so the idle cases differ just by the
    // change made after the message left.
    ChangeState(*call, halvo::calls::kCtiConnected);
    const size_t sent = port.Count();
    ++id;
    ASSERT_EQ(provider.Export(id, [&](TapiRequestToken& r) { return c.send(*line, call->GetCallIndex(), r); }),
              LONG(id));
    ASSERT_EQ(call->GetOutstandingRequestCount(), 1u);
    // Comes after the request was filed and before the close, so the result has to be chosen from
    // the state at the close and not from the one at sending.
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
    // Number and partition are compared with those of the line, which has "1000" from the fixture
    // and no partition. A difference in either one counts as rolled over, as the third case shows
    // with the same number in "P2".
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
    // The request is built by hand, without a send. It names the consult call by live handle, so
    // that call may vanish before the answer, and the initial call by its CTI handle.
    auto request = std::make_shared<CallRequest>(line, provider.Register(++id), JyrMsg::CallSetupTransferRequest,
                                                 JyrMsg::CallSetupTransferRequest, consult->GetLiveHandle(),
                                                 initial->GetCtiCallHandle());
    // Filed on the initial call, not on the consult call, so the initial call's count has to drop
    // to zero once the answer is in.
    initial->FileRequest(request);
    CtiSetupConsultData answer;
    answer.messageNumber = JyrMsg::CallSetupTransferResponse;
    // The leg for the consult call is well away from the offered ones: the first case offers 701
    // and answers 751. A handle equal to this one can have come just from the answer.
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
      // The consult call had no leg from an offer, so on the same line it must take over the
      // handle in the answer; later requests on it need that handle.
      EXPECT_EQ(consult->GetCtiCallHandle(), answer.consultCallHandle);
    }
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

}  // namespace
