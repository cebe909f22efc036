// Line features against the simulator over loopback through the real CTI
// session: each device-specific request type as a table of line kind,
// extension version and record size with the answer and the CTI request it
// sends; forwarding, redirect, park and unpark with their completions, each
// exactly once; device ids.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/VarStruct.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CallStateTables.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/features/CallRequestEntry.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/tests/EventThreadRouting.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "provider/lines/tests/RecordingPort.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::FakeProvider;
using halvo::test::TapiRecorder;
using namespace std::chrono_literals;

namespace {

using Completions = std::vector<std::pair<DWORD, LONG>>;

// Each test takes a line through its own request entry points, lets the request cross a loopback
// connection to the simulator, and then checks three things: the immediate return value, the
// frames the simulator received, and the completions the fake provider collected. Tests that must
// hold or fail a single request replace the connection with a recording port. The constants here
// are request numbers as they stand in the 32-bit word at offset 16 of a frame, which is how sent
// requests are counted.
constexpr DWORD kMsgPlayTone = 70;
constexpr DWORD kMsgRedirect = 76;
constexpr DWORD kMsgMessageWaiting = 102;
constexpr DWORD kMsgForward = 121;
constexpr DWORD kMsgPark = 141;
constexpr DWORD kMsgUnpark = 143;
constexpr DWORD kMsgTalkBack = 228;
constexpr DWORD kMsgDnd = 242;
constexpr DWORD kMsgPickup = 257;
constexpr DWORD kMsgMonitorUpdate = 273;

// Wires one provider session to one simulator. A line's request goes through the session to sim,
// the answer comes back as a session item, onItem hands it to the line list, and the completion
// ends in lineProvider. Each test builds its own fixture, so counts of frames and completions
// start at zero.
struct Fixture {
  Fixture() {
    lineProvider.lineList = &list;
    sim.SetRequestHandler([this](const auto& m, auto* out) {
      const uint32_t pdu = parlowsim::Get32At(m, 16);
      // Park is answered here instead of by the population, so that the place is fixed. The answer
      // carries the request's number plus one (141 gives 142) and repeats the request's word at
      // offset 32.
      if (pdu == kMsgPark) {
        // The server parks the call at 7000 in partition P1.
        out->push_back(parlowsim::MessageBuilder(pdu + 1, 400)
                           .Word(32, parlowsim::Get32At(m, 32))
                           .String(40, "7000")
                           .String(48, "P1")
                           .Finish());
        return true;
      }
      return population.Handle(m, out);
    });
    session.onItem = [this](CTapiApiObject* item) { Route(item); };
  }
  // Runs before any member is destroyed, so the session is shut down while the line list, which
  // its item callback uses, still exists.
  ~Fixture() { session.Shutdown(); }

  // The order matters: the simulator is started on port 0, so the port to connect to is known only
  // afterwards, and the line list needs the interface of a created session. It returns false at
  // the first step that fails, and tests must not go on then.
  bool Start() {
    if (!sim.Start("127.0.0.1", 0, parlowsim::Scenario{})) return false;
    session.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    if (session.Create() != 0 || session.GetCtiInterface()->ctiConnect() != 1) return false;
    lineProvider.cti = session.GetCtiInterface();
    // Start sets the request port itself, so a test that wants a RecordingPort has to put it in
    // after Start, or it would be overwritten here.
    lineProvider.port = session.GetCtiInterface();
    list.Init(&lineProvider, session.GetCtiInterface());
    return true;
  }
  // Adds a line, opens it towards the recorder, selects the extension version and brings it into
  // service, so the caller gets a line ready for requests. Tests with more than one line pass
  // their own permanent id and number for each.
  std::shared_ptr<CQuenfelTSPLine> OpenLine(DWORD version, DWORD lineType = 0, DWORD permLineId = 0x10,
                                            const char* dn = "1001") {
    LineAttributes a;
    a.dn = dn;
    a.partition = "Part";
    a.permLineId = permLineId;
    a.lineType = lineType;
    auto line = list.AddLine(device, a, false);
    HDRVLINE hd = nullptr;
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // recorded as a failure and the function goes on.
    EXPECT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
    line->SetExtVersion(version);
    line->LineInServiceEvent();
    return line;
  }
  size_t CountSent(DWORD pdu) {
    size_t n = 0;
    // Frames shorter than 36 bytes are passed over before their number is read. The comparison
    // adds 1 for a match and 0 otherwise.
    for (auto& f : sim.RawFrames()) n += f.size() >= 36 && jyrLoad32(f.data() + 16) == pdu;
    return n;
  }
  // Gives the last matching frame in the simulator's order, or an empty vector if there is none.
  // Callers read fixed offsets from the result, so they first wait for the completion, which shows
  // that the request has arrived.
  std::vector<uint8_t> LastSent(DWORD pdu) {
    std::vector<uint8_t> last;
    for (auto& f : sim.RawFrames()) {
      if (f.size() >= 36 && jyrLoad32(f.data() + 16) == pdu) last = f;
    }
    return last;
  }
  // The provider's own response workers take the server's answers.
  void Route(CTapiApiObject* item) { halvo::test::RouteLikeTheEventThread(list, item); }
  // The completions queued to the event thread, carried out as its worker would.
  void RunQueuedCompletions() {
    // Items taken from the queue that are not completions are skipped without being run. The work
    // is done on the calling thread, so the test itself plays the event thread here.
    for (auto& item : lineProvider.TakeEvents()) {
      if (auto* done = dynamic_cast<CCtiCompletionItem*>(item.get())) done->Run();
    }
  }
  // The count is the total since the fixture was made, not the number of new completions: a test
  // that has waited for 1 waits for 2 next. It does not run queued completions, so a request that
  // ends through that queue needs RunQueuedCompletions.
  bool WaitCompletions(size_t count) {
    return FakeProvider::WaitFor([&] { return lineProvider.Completions().size() >= count; }, 5s);
  }
  std::shared_ptr<CQuenfelTSPCall> Offer(CQuenfelTSPLine& line, DWORD leg) { return halvo::test::OfferCall(line, leg); }

  parlowsim::SimPopulation population{parlowsim::PopulationConfig{}};
  parlowsim::ParlowSimServer sim;
  FakeProvider session;
  TapiRecorder tapi;
  FakeLineProvider lineProvider;
  // One device serves every line that OpenLine adds to this fixture.
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
};

// Builds a zero-filled record with its type in the first four bytes: Record(19, 24) is the number
// 19 followed by 20 zero bytes. The copy is limited to the record's size, so a size below 4 does
// not write past the end.
std::vector<uint8_t> Record(DWORD type, size_t size) {
  std::vector<uint8_t> r(size, 0);
  std::memcpy(r.data(), &type, std::min<size_t>(size, 4));
  return r;
}
// The four bytes must lie inside the record, which is not checked: offset 12 needs a record of at
// least 16 bytes.
void Put(std::vector<uint8_t>& r, size_t offset, DWORD value) { std::memcpy(&r[offset], &value, 4); }
// Copies the characters without a terminator. The zeros left by Record end the text, so the field
// must still be zero behind it and have room for one more byte.
void PutText(std::vector<uint8_t>& r, size_t offset, const char* text) { std::memcpy(&r[offset], text, std::strlen(text)); }

// A line set to watch a connected call of another line (both open on the
// session), and the start of its monitoring as a device-specific request.
struct Monitoring {
  // Members are initialised in the order of their declaration, and the call is offered on the
  // target line, so target has to stay declared before call.
  Monitoring(Fixture& t, DWORD targetId, const char* targetDn, DWORD monitorId, const char* monitorDn, DWORD leg)
      : fixture(t),
        target(t.OpenLine(0xB0000, 0, targetId, targetDn)),
        monitor(t.OpenLine(0xB0000, 0, monitorId, monitorDn)),
        call(t.Offer(*target, leg)),
        record(Record(19, 24)) {
    // A constructor cannot stop the test with a fatal assertion, so a missing call is only passed
    // over here; the tests check that call is set before they start monitoring.
    if (call) call->CallStateEvent(halvo::calls::kCtiConnected, 0, 0, false, 0, false, false, false);
    // The watched line is named by its permanent id at offset 8, and offset 12 holds the mode,
    // here 1.
    Put(record, 8, targetId);
    Put(record, 12, 1);
  }
  // Sends the record on the monitoring line without a call handle, since the record alone names
  // what is watched. The result is the id if the request was taken, otherwise the error.
  LONG Start(DWORD id) {
    return fixture.lineProvider.Export(id, [&](TapiRequestToken& request) {
      return monitor->DevSpecific(request, 0, nullptr, record.data(), DWORD(record.size()));
    });
  }

  Fixture& fixture;
  std::shared_ptr<CQuenfelTSPLine> target;
  std::shared_ptr<CQuenfelTSPLine> monitor;
  std::shared_ptr<CQuenfelTSPCall> call;
  std::vector<uint8_t> record;
};

// One row of the table: the record is sent on a freshly opened line that already has an offered
// call. A result of kId means the request was taken and must complete later; another value is a
// refusal at once.
struct Case {
  const char* name;
  DWORD version;
  DWORD lineType;  // 1: intercom
  std::vector<uint8_t> record;
  bool onCall;     // names the line's call
  LONG result;     // kId: the request id
  DWORD sent;      // the CTI request that must leave; 0: none
};
// The id registered for the request of each row. TAPI's line errors are negative, so a returned id
// cannot be mistaken for one.
constexpr LONG kId = 0x4000;

// The row takes a copy of its record, so a record can be changed and pushed again to show what one
// field decides. Many refused rows stand beside an accepted one that differs only in version,
// size, line type or a single value.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto mwi = Record(1, 16);
  Put(mwi, 8, 16);  // flash
  cases.push_back({"message waiting", 0x20000, 0, mwi, false, kId, kMsgMessageWaiting});
  auto mwiDirn = Record(2, 40);
  PutText(mwiDirn, 12, "1002");
  cases.push_back({"message waiting of another number", 0x20000, 0, mwiDirn, false, kId, kMsgMessageWaiting});
  // The same type is taken at 40 bytes in the row above, so the one missing byte is what refuses
  // it.
  cases.push_back({"message waiting one byte short", 0x20000, 0, Record(2, 39), false, LINEERR_OPERATIONFAILED, 0});
  cases.push_back({"message counts", 0x20000, 0, Record(29, 64), false, kId, kMsgMessageWaiting});
  cases.push_back({"message waiting on an intercom line", 0x80000, 1, Record(1, 16), false, LINEERR_OPERATIONUNAVAIL, 0});
  auto redirect = Record(7, 40);
  PutText(redirect, 8, "3003");
  cases.push_back({"redirect resetting the original called", 0x20003, 0, redirect, true, kId, kMsgRedirect});
  // The same record and call as the row before, one version lower: 0x20003 is where this redirect
  // begins.
  cases.push_back({"redirect below its version", 0x20002, 0, redirect, true, LINEERR_OPERATIONUNAVAIL, 0});
  cases.push_back({"redirect without a call", 0x20003, 0, redirect, false, LINEERR_INVALCALLHANDLE, 0});
  // This record carries two numbers: the destination at offset 8 and the original called number at
  // offset 33, so the first field has 25 bytes with its terminator.
  auto setOrig = Record(8, 64);
  PutText(setOrig, 8, "3003");
  PutText(setOrig, 33, "4004");
  cases.push_back({"redirect setting the original called", 0x40000, 0, setOrig, true, kId, kMsgRedirect});
  auto fac = Record(13, 96);
  PutText(fac, 8, "3003");
  PutText(fac, 57, "1234");
  cases.push_back({"blind transfer with codes", 0x50000, 0, fac, true, kId, kMsgRedirect});
  // The priority comes first at offset 8 and moves the number to offset 12. Priority 2 is taken; 4
  // is refused with the rest of the record unchanged.
  auto priority = Record(24, 40);
  Put(priority, 8, 2);
  PutText(priority, 12, "3003");
  cases.push_back({"redirect with priority", 0x80001, 0, priority, true, kId, kMsgRedirect});
  Put(priority, 8, 4);
  cases.push_back({"redirect with priority 4", 0x80001, 0, priority, true, LINEERR_OPERATIONFAILED, 0});
  // The call of a row is only offered, never connected, and no recording was started on it, so
  // both the start and the stop are refused.
  cases.push_back({"recording an offered call", 0x80000, 0, Record(20, 16), true, LINEERR_OPERATIONFAILED, 0});
  cases.push_back({"stopping a recording that never started", 0x80000, 0, Record(21, 8), true, LINEERR_OPERATIONFAILED, 0});
  // This row and the next send the same record at the same version; only the line type, 0 or 1,
  // decides between refusal and a sent request.
  cases.push_back({"talk-back on an ordinary line", 0x80000, 0, Record(23, 8), true, LINEERR_OPERATIONUNAVAIL, 0});
  cases.push_back({"talk-back on an intercom line", 0x80000, 1, Record(23, 8), true, kId, kMsgTalkBack});
  auto pickup = Record(33, 64);
  Put(pickup, 8, 1);
  PutText(pickup, 12, "5005");
  cases.push_back({"call pickup", 0xA0000, 0, pickup, false, kId, kMsgPickup});
  Put(pickup, 8, 4);
  cases.push_back({"call pickup of type 4", 0xA0000, 0, pickup, false, LINEERR_OPERATIONUNAVAIL, 0});
  auto tone = Record(34, 16);
  Put(tone, 8, 33);
  Put(tone, 12, 1);
  cases.push_back({"play tone", 0xB0000, 0, tone, true, kId, kMsgPlayTone});
  Put(tone, 12, 2);
  cases.push_back({"play tone in direction 2", 0xB0000, 0, tone, true, LINEERR_OPERATIONUNAVAIL, 0});
  cases.push_back({"monitor mode update", 0xB0000, 0, Record(37, 16), true, kId, kMsgMonitorUpdate});
  // The word at offset 8 is the number of calls to join, and their ids follow from offset 12.
  auto join = Record(11, 72);
  Put(join, 8, 1);
  Put(join, 12, 9000 + 0);  // filled in with the offered call's id below
  cases.push_back({"join of a call that is not there", 0x40000, 0, join, true, LINEERR_INVALCALLHANDLE, 0});
  // The version is judged before the calls are looked up: the record that gave an invalid call
  // handle at 0x40000 gives an unavailable operation here.
  cases.push_back({"join below its version", 0x3FFFF, 0, join, true, LINEERR_OPERATIONUNAVAIL, 0});
  auto withoutMedia = Record(27, 40);
  PutText(withoutMedia, 12, "3003");
  cases.push_back({"transfer without media without a call", 0x90000, 0, withoutMedia, false, LINEERR_INVALCALLHANDLE, 0});
  cases.push_back({"transfer without media one byte long", 0x90000, 0, Record(27, 41), true, LINEERR_OPERATIONFAILED, 0});
  // In this row no line has the id 0x101, yet the answer is not the one for an unknown line in the
  // 0x7777 row below. The mode is thus judged against the version before the line is looked up.
  auto monitor = Record(19, 24);
  Put(monitor, 8, 0x101);
  Put(monitor, 12, 2);
  cases.push_back({"monitoring in mode 2 before its version", 0xA0000, 0, monitor, false, LINEERR_OPERATIONUNAVAIL, 0});
  Put(monitor, 8, 0x7777);
  Put(monitor, 12, 1);
  cases.push_back({"monitoring a line that is not there", 0xB0000, 0, monitor, false, LINEERR_OPERATIONFAILED, 0});
  cases.push_back({"monitoring below its version", 0x7FFFF, 0, monitor, false, LINEERR_OPERATIONUNAVAIL, 0});
  auto release = Record(16, 24);
  // An empty name and a name that was never acquired get the same error, and neither sends a
  // request that the table watches.
  cases.push_back({"release without a device name", 0x70000, 0, release, false, LINEERR_OPERATIONFAILED, 0});
  PutText(release, 8, "SEP000000009");
  cases.push_back({"release of a device not acquired", 0x70000, 0, release, false, LINEERR_OPERATIONFAILED, 0});
  cases.push_back({"swap hold", 0xB0000, 0, Record(6, 8), true, LINEERR_OPERATIONUNAVAIL, 0});
  cases.push_back({"invalid type", 0xB0000, 0, Record(5, 8), true, LINEERR_OPERATIONFAILED, 0});
  cases.push_back({"no extension version", 0, 0, Record(1, 16), false, LINEERR_OPERATIONUNAVAIL, 0});
  // Refused although 0xB0000 is the highest version in this table, so the version alone does not
  // open these switches.
  auto dump = Record(0xFFFFFF00, 24);
  Put(dump, 16, 0);
  cases.push_back({"data-blocking switches", 0xB0000, 0, dump, false, LINEERR_OPERATIONUNAVAIL, 0});
  return cases;
}

TEST(LineFeatureSession, DevSpecificTable) {
  // Requests that must not leave unless the row names them. A refused row has 0 in sent, so it is
  // checked against the whole list.
  const std::vector<DWORD> watched = {kMsgPlayTone, kMsgRedirect,  kMsgMessageWaiting, kMsgForward,
                                      kMsgPark,     kMsgTalkBack,  kMsgPickup,         kMsgMonitorUpdate};
  DWORD leg = 100;
  DWORD permLineId = 0x100;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Fixture t;
    ASSERT_TRUE(t.Start());
    auto line = t.OpenLine(c.version, c.lineType, ++permLineId);
    std::shared_ptr<CQuenfelTSPCall> call = t.Offer(*line, ++leg);
    ASSERT_NE(call, nullptr);
    const LONG result = t.lineProvider.Export(kId, [&](TapiRequestToken& request) {
      // Every row has an offered call, but only rows with onCall pass its handle. The rows without
      // a call therefore test a missing handle on a line that does have a call.
      return line->DevSpecific(request, 0, c.onCall ? call->GetHdCall() : nullptr, c.record.data(),
                               DWORD(c.record.size()));
    });
    EXPECT_EQ(result, c.result);
    if (c.sent != 0) {
      // Waits for exactly one frame, because the simulator receives it on the other side of the
      // connection some time after DevSpecific has returned.
      EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(c.sent) == 1; }, 30s));
    }
    for (DWORD pdu : watched) {
      if (pdu != c.sent) {
        EXPECT_EQ(t.CountSent(pdu), 0u) << pdu;
      }
    }
    // A request that was taken ends once, with the server's success, before
    // the line closes; a refused one never ends.
    if (result == kId) {
      EXPECT_TRUE(FakeProvider::WaitFor(
          [&] {
            // Some requests end through the queue to the event thread, which nobody else serves in
            // this test, so each poll empties it first.
            t.RunQueuedCompletions();
            return !t.lineProvider.Completions().empty();
          },
          5s));
    }
    // Closing the line and running the queue once more would bring out a second completion for the
    // same request. The comparison below with a list of exactly one entry would then fail.
    line->Close(false);
    t.RunQueuedCompletions();
    const auto done = t.lineProvider.Completions();
    if (result == kId) {
      EXPECT_EQ(done, (Completions{{kId, 0}}));
    } else {
      EXPECT_TRUE(done.empty());
    }
    EXPECT_EQ(t.lineProvider.strayCompletions.load(), 0);
  }
}

TEST(LineFeatureSession, JoinFindsItsCallsByTheirIds) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x40000);
  auto first = t.Offer(*line, 11);
  auto second = t.Offer(*line, 12);
  ASSERT_TRUE(first && second);
  auto record = Record(11, 72);
  Put(record, 8, 2);
  // The id of the second call: leg 12 gives 9000 + 12 = 9012, and with 1 shifted left by 22 that
  // is 4194304 + 9012 = 4203316.
  Put(record, 12, (1u << 22) | (9000 + 12));
  Put(record, 16, 0x12345);  // names no call: nothing is sent
  auto join = [&](DWORD id) {
    return t.lineProvider.Export(id, [&](TapiRequestToken& request) {
      return line->DevSpecific(request, 0, first->GetHdCall(), record.data(), 72);
    });
  };
  EXPECT_EQ(join(80), LINEERR_INVALCALLHANDLE);
  // With a count of 1 only the id at offset 12 belongs to the list, so the unknown id still
  // standing at offset 16 no longer matters. The single request 174 awaited below also shows that
  // the refused join sent none.
  Put(record, 8, 1);
  EXPECT_EQ(join(81), 81);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(174) == 1; }, 30s));
}

TEST(LineFeatureSession, MessageWaitingCarriesTheLampAndTheNumber) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x20000);
  auto record = Record(2, 40);
  Put(record, 8, 16);  // PHONELAMPMODE_FLASH
  PutText(record, 12, "1002");
  ASSERT_EQ(t.lineProvider.Export(7, [&](TapiRequestToken& request) {
    return line->DevSpecific(request, 0, nullptr, record.data(), DWORD(record.size()));
  }), 7);
  // The completion comes after the server's answer, so the frame read below is certain to have
  // reached the simulator.
  ASSERT_TRUE(t.WaitCompletions(1));
  EXPECT_EQ(t.lineProvider.Completions()[0], std::make_pair(DWORD(7), LONG(0)));
  const auto sent = t.LastSent(kMsgMessageWaiting);
  EXPECT_EQ(parlowsim::ReadString(sent, 44), "1002");
  EXPECT_EQ(parlowsim::Get32At(sent, 36), line->GetCtiLineHandle().vormelId);
  EXPECT_EQ(parlowsim::Get32At(sent, 40), line->GetCtiLineHandle().lineId);
  // The lamp is translated on the way: mode 16 in the record leaves as 5 in the request.
  EXPECT_EQ(parlowsim::Get32At(sent, 52), 5u);
}

TEST(LineFeatureSession, StatusMessagesApplyAllOrNothing) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x70000);
  auto record = Record(4, 16);
  // The flags make 0x13. Bits 0x1 and 0x2 are accepted in the next request, so here 0x10 refuses
  // the whole set, and the checks below show that the two good bits were not applied either.
  Put(record, 8, 0x1 | 0x2 | 0x10);
  auto statusMessages = [&](DWORD id) {
    return t.lineProvider.Export(
        id, [&](TapiRequestToken& request) { return line->DevSpecific(request, 0, nullptr, record.data(), 16); });
  };
  EXPECT_EQ(statusMessages(9), LINEERR_OPERATIONUNAVAIL);
  EXPECT_FALSE(line->IsMediaStreamEventEnabled());
  EXPECT_FALSE(line->IsCallToneChangedEventEnabled());
  EXPECT_EQ(line->GetDevSpecificMsgsFlags(), 0u);

  // The flags make 0x48B and the request is taken, but the line keeps only 0x8B: bit 0x400 is
  // dropped without an error.
  Put(record, 8, 0x1 | 0x2 | 0x8 | 0x80 | 0x400);
  EXPECT_EQ(statusMessages(10), 10);
  // The completion is already queued when the request returns, so it is run at once, with no wait
  // for the simulator.
  t.RunQueuedCompletions();
  EXPECT_EQ(t.lineProvider.Completions(), (Completions{{10, 0}}));
  EXPECT_TRUE(line->IsMediaStreamEventEnabled());
  EXPECT_TRUE(line->IsCallDevSpecificEventEnabled());
  EXPECT_TRUE(line->IsParkStatusEventEnabled());
  // Other devices' states need the memory optimisation, which is off.
  EXPECT_EQ(line->GetDevSpecificMsgsFlags(), DWORD(0x1 | 0x2 | 0x8 | 0x80));

  // Hold reversion stays on across a close and a new open.
  line->Close(false);
  EXPECT_TRUE(line->IsHoldReversionNotify());
  EXPECT_FALSE(line->IsParkStatusEventEnabled());
  EXPECT_EQ(line->GetDevSpecificMsgsFlags(), 0u);
}

// Lays out the list in one block: 8 bytes of total size and entry count, 24 bytes for each entry,
// then the UTF-16 texts with their terminators. One entry with "2000" gives a head of 32 bytes, 10
// bytes of text and a total of 42. The returned pointer points into bytes and holds only until
// that vector is changed.
LINEFORWARDLIST* ForwardList(std::vector<uint8_t>& bytes, const std::vector<std::pair<DWORD, std::u16string>>& entries) {
  const size_t head = 8 + 24 * entries.size();
  size_t total = head;
  for (const auto& e : entries) total += 2 * (e.second.size() + 1);
  bytes.assign(total, 0);
  DWORD count = DWORD(entries.size());
  Put(bytes, 0, DWORD(total));
  Put(bytes, 4, count);
  size_t text = head;
  for (size_t i = 0; i < entries.size(); ++i) {
    LINEFORWARD f{};
    f.dwForwardMode = entries[i].first;
    f.dwDestAddressSize = DWORD(2 * (entries[i].second.size() + 1));
    // Offsets count from the start of the list, not from the entry: the first text of a one-entry
    // list is at 32.
    f.dwDestAddressOffset = DWORD(text);
    std::memcpy(&bytes[8 + 24 * i], &f, sizeof f);
    std::memcpy(&bytes[text], entries[i].second.c_str(), f.dwDestAddressSize);
    text += f.dwDestAddressSize;
  }
  return reinterpret_cast<LINEFORWARDLIST*>(bytes.data());
}

TEST(LineFeatureSession, ForwardRequests) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x20000);
  std::vector<uint8_t> bytes;
  const std::u16string longNumber(31, u'9');
  const struct {
    const char* name;
    std::vector<std::pair<DWORD, std::u16string>> entries;
    DWORD allAddresses, addressId;
    LONG result;
  } cases[] = {
      {"busy only", {{LINEFORWARDMODE_BUSY, u"2000"}}, 1, 0, LINEERR_OPERATIONUNAVAIL},
      {"address id 1 of one address", {{LINEFORWARDMODE_UNCOND, u"2000"}}, 0, 1, LINEERR_INVALPARAM},
      {"a dial modifier", {{LINEFORWARDMODE_UNCOND, u"20W00"}}, 1, 0, LINEERR_INVALPARAM},
      {"a number too long to carry", {{LINEFORWARDMODE_UNCOND, longNumber}}, 1, 0, LINEERR_INVALADDRESS},
      {"more entries than the table",
       {{1, u"1"}, {1, u"2"}, {1, u"3"}, {1, u"4"}}, 1, 0, LINEERR_INVALPARAM},
      {"unconditional", {{LINEFORWARDMODE_UNCOND, u"(20) 00"}}, 0, 0, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row uses id 30. A refused row withdraws its token, which frees the id for the next row,
    // and the one row that is taken comes last.
    TapiRequestToken request = t.lineProvider.Register(30);
    const LONG r = line->Forward(request, c.allAddresses, c.addressId, ForwardList(bytes, c.entries));
    EXPECT_EQ(r, c.result);
    if (r != 30) {
      request.Withdraw();
    } else {
      t.lineProvider.Returned(30);
    }
  }
  ASSERT_TRUE(t.WaitCompletions(1));
  EXPECT_EQ(t.lineProvider.Completions(), (Completions{{30, 0}}));
  // Six rows, but one frame: none of the refused lists reached the server.
  EXPECT_EQ(t.CountSent(kMsgForward), 1u);

  // An offset beyond the list's own size is refused without a send.
  ForwardList(bytes, {{LINEFORWARDMODE_UNCOND, u"2000"}});
  // Offset 28 is the destination offset of the first entry (8 bytes of list head plus 20 within
  // the entry), and 4096 lies far beyond the 42 bytes of the list.
  Put(bytes, 8 + 20, 4096);
  TapiRequestToken refused = t.lineProvider.Register(31);
  EXPECT_EQ(line->Forward(refused, 1, 0, reinterpret_cast<LINEFORWARDLIST*>(bytes.data())), LINEERR_OPERATIONUNAVAIL);
  // An offset inside whose text runs past the list's own size is refused too,
  // though the bytes behind the list's end hold the rest of a good number.
  ForwardList(bytes, {{LINEFORWARDMODE_UNCOND, u"2000"}});
  // The list now claims 42 - 4 = 38 bytes while its text still runs from 32 to 42, so the last
  // four bytes of the text lie outside.
  Put(bytes, 0, DWORD(bytes.size() - 4));
  EXPECT_EQ(line->Forward(refused, 1, 0, reinterpret_cast<LINEFORWARDLIST*>(bytes.data())), LINEERR_OPERATIONUNAVAIL);
  refused.Withdraw();
  EXPECT_EQ(t.CountSent(kMsgForward), 1u);
  // No list: forwarding is cancelled with one entry.
  TapiRequestToken cancel = t.lineProvider.Register(32);
  EXPECT_EQ(line->Forward(cancel, 1, 0, nullptr), 32);
  t.lineProvider.Returned(32);
  ASSERT_TRUE(t.WaitCompletions(2));
  EXPECT_EQ(t.lineProvider.Completions(), (Completions{{30, 0}, {32, 0}}));
  EXPECT_EQ(t.CountSent(kMsgForward), 2u);
  EXPECT_EQ(t.lineProvider.strayCompletions.load(), 0);
}

TEST(LineFeatureSession, ForwardIndicationSetsTheShownDestinations) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x20000);
  line->SetDeviceAndLineStatus(0, LINEADDRESSSTATE_FORWARD);
  CtiForwardIndicationEntry entries[4];
  // Type 1 fills destination 0, type 3 destination 1 and type 5 destination 2. Type 6 fills none,
  // so four entries bring three address-state messages.
  entries[0].FwdType = 1;
  std::strcpy(entries[0].destination, "2000");
  entries[1].FwdType = 3;
  std::strcpy(entries[1].destination, "2001");
  entries[2].FwdType = 6;  // not a forward type: only traced
  std::strcpy(entries[2].destination, "2002");
  entries[3].FwdType = 5;
  std::strcpy(entries[3].destination, "2003");
  CtiForwardIndicationData indication;
  indication.entries = entries;
  indication.dwEntryCount = 4;
  line->SetCFwdIndicationEvent(indication);
  EXPECT_EQ(line->GetForwardDestination(0), "2000");
  EXPECT_EQ(line->GetForwardDestination(1), "2001");
  EXPECT_EQ(line->GetForwardDestination(2), "2003");
  EXPECT_EQ(t.tapi.Count(LINE_ADDRESSSTATE), 3u);
  // The address status shows the three forwardings, forward-all first.
  std::vector<uint8_t> bytes(1024, 0);
  auto* status = reinterpret_cast<LINEADDRESSSTATUS*>(bytes.data());
  // TAPI's variable-size structures need their total size from the caller. The buffer is used
  // again below, where this value still holds.
  status->dwTotalSize = DWORD(bytes.size());
  ASSERT_EQ(line->GetAddressStatus(0, status), 0);
  ASSERT_EQ(status->dwForwardNumEntries, 3u);
  LINEFORWARD first;
  std::memcpy(&first, bytes.data() + status->dwForwardOffset, sizeof first);
  EXPECT_EQ(first.dwForwardMode, LINEFORWARDMODE_UNCOND);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + first.dwDestAddressOffset)), u"2000");
  // An empty destination clears its forwarding. The indication now has one entry, so the two
  // others stay and the address status goes from three entries to two.
  entries[0].destination[0] = 0;
  indication.dwEntryCount = 1;
  line->SetCFwdIndicationEvent(indication);
  EXPECT_EQ(line->GetForwardDestination(0), "");
  ASSERT_EQ(line->GetAddressStatus(0, status), 0);
  EXPECT_EQ(status->dwForwardNumEntries, 2u);
}

TEST(LineFeatureSession, RedirectAndBlindTransferFields) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x20000);
  auto call = t.Offer(*line, 7);
  ASSERT_NE(call, nullptr);
  const std::u16string longNumber(31, u'3');
  auto redirect = [&](DWORD id, const char16_t* to) {
    return t.lineProvider.Export(id, [&](TapiRequestToken& r) { return callreq::Redirect(*call, r, to, 0); });
  };
  // A number of 31 digits is refused before anything is sent: the count of 1 awaited after the
  // next redirect would otherwise be exceeded.
  EXPECT_EQ(redirect(40, longNumber.c_str()), LINEERR_INVALADDRESS);
  EXPECT_EQ(redirect(41, u"3003"), 41);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(kMsgRedirect) == 1; }, 30s));
  // The blind transfer is made on a call marked as a conference parent. It leaves under the same
  // request number as a plain redirect, so the count goes from 1 to 2.
  call->SetConfParentFlag(true);
  EXPECT_EQ(t.lineProvider.Export(42, [&](TapiRequestToken& r) { return callreq::BlindTransfer(*call, r, u"3004", 0); }),
            42);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(kMsgRedirect) == 2; }, 30s));
}

TEST(LineFeatureSession, ParkAnswersAndCompletesOnce) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x70000);
  auto call = t.Offer(*line, 8);
  ASSERT_NE(call, nullptr);
  std::vector<uint8_t> bytes(24 + 64, 0);
  auto* answer = reinterpret_cast<VARSTRING*>(bytes.data());
  // Less than the 24-byte head of a VARSTRING, so not even the needed size could be reported, and
  // the park is refused before it is sent.
  answer->dwTotalSize = 20;
  auto park = [&](DWORD id, DWORD mode, const char16_t* to, VARSTRING* where) {
    return t.lineProvider.Export(id, [&](TapiRequestToken& r) { return callreq::Park(*call, r, mode, to, where); });
  };
  EXPECT_EQ(park(50, LINEPARKMODE_NONDIRECTED, nullptr, answer), LINEERR_STRUCTURETOOSMALL);
  // The structure is still too small here, but the answer names the mode: the mode is judged
  // before the size.
  EXPECT_EQ(park(51, 3, nullptr, answer), LINEERR_INVALPARKMODE);
  EXPECT_EQ(t.CountSent(kMsgPark), 0u);
  const std::u16string longNumber(49, u'7');
  EXPECT_EQ(park(52, LINEPARKMODE_DIRECTED, longNumber.c_str(), nullptr), LINEERR_INVALADDRESS);

  // Only the head fits: the call is parked and the real size is told.
  answer->dwTotalSize = 24;
  // The answer structure is written only when the park completes, so it must live until then;
  // bytes lasts for the whole test.
  EXPECT_EQ(park(53, LINEPARKMODE_NONDIRECTED, nullptr, answer), 53);
  // Where the call went is written with the completion, on the event thread.
  ASSERT_TRUE(t.WaitCompletions(1));
  EXPECT_EQ(t.lineProvider.Completions(), (Completions{{53, 0}}));
  EXPECT_EQ(answer->dwNeededSize, 24u + 2 * 8);  // "P1:7000" and its terminator
  EXPECT_EQ(answer->dwUsedSize, 24u);

  answer->dwTotalSize = DWORD(bytes.size());
  EXPECT_EQ(park(54, LINEPARKMODE_NONDIRECTED, nullptr, answer), 54);
  ASSERT_TRUE(t.WaitCompletions(2));
  EXPECT_EQ(t.lineProvider.Completions(), (Completions{{53, 0}, {54, 0}}));
  // With room for all of it, the 24-byte head and the 16 bytes of text, 8 characters with the
  // terminator, are both used.
  EXPECT_EQ(answer->dwUsedSize, 40u);
  EXPECT_EQ(answer->dwStringSize, 16u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + 24)), u"P1:7000");
  EXPECT_EQ(t.CountSent(kMsgPark), 2u);
}

TEST(LineFeatureSession, UnparkCompletesWithTheNewCall) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x20000);
  TapiRequestToken refused = t.lineProvider.Register(60);
  EXPECT_EQ(line->Unpark(refused, 1, nullptr, nullptr, u"7000"), LINEERR_INVALADDRESSID);
  refused.Withdraw();
  TapiRequestToken request = t.lineProvider.Register(61);
  HDRVCALL hdCall = nullptr;
  EXPECT_EQ(line->Unpark(request, 0, reinterpret_cast<HTAPICALL>(uintptr_t(0x61)), &hdCall, u"7000"), 61);
  t.lineProvider.Returned(61);
  // Checked before the completion is awaited: the handle of the new call must be there as soon as
  // Unpark returns.
  ASSERT_NE(hdCall, nullptr);
  ASSERT_TRUE(t.WaitCompletions(1));
  EXPECT_EQ(t.lineProvider.Completions()[0], std::make_pair(DWORD(61), LONG(0)));
  EXPECT_EQ(parlowsim::ReadString(t.LastSent(kMsgUnpark), 60), "7000");
  // The request names the line's own number as well, here the default number of OpenLine, beside
  // the parked number.
  EXPECT_EQ(parlowsim::ReadString(t.LastSent(kMsgUnpark), 52), "1001");
}

TEST(LineFeatureSession, DoNotDisturbFeature) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x80000);
  auto record = Record(26, 16);
  Put(record, 8, 1);
  const auto feature = [&](DWORD id, DWORD code, DWORD size) {
    return t.lineProvider.Export(
        id, [&](TapiRequestToken& request) { return line->DevSpecificFeature(request, code, record.data(), size); });
  };
  // Three refusals, each for one reason: another feature code, a record one byte short, and
  // operation 3. The record is put back to operation 1 before the request that is taken.
  EXPECT_EQ(feature(70, 25, 16), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(feature(70, 26, 15), LINEERR_OPERATIONFAILED);
  Put(record, 8, 3);
  EXPECT_EQ(feature(70, 26, 16), LINEERR_OPERATIONUNAVAIL);
  Put(record, 8, 1);
  EXPECT_EQ(feature(70, 26, 16), 70);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.CountSent(kMsgDnd) == 1; }, 30s));
  // The version is looked at on each request, so lowering it on the open line refuses the same
  // record that was just taken.
  line->SetExtVersion(0x70000);
  EXPECT_EQ(feature(71, 26, 16), LINEERR_OPERATIONUNAVAIL);
}

TEST(LineFeatureSession, DeviceIds) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  auto line = t.OpenLine(0x20000);
  line->SetTAPIDeviceID(5);
  // A 24-byte head and one 4-byte device id fill the structure exactly. The id starts at offset
  // 24, where its low byte is checked below.
  std::vector<uint8_t> bytes(28, 0);
  auto* id = reinterpret_cast<VARSTRING*>(bytes.data());
  id->dwTotalSize = 28;
  // The device class is compared without regard to case: "TAPI/Line" is accepted just as
  // "tapi/line" is.
  EXPECT_EQ(line->GetID(0, nullptr, LINECALLSELECT_LINE, id, u"TAPI/Line"), 0);
  EXPECT_EQ(id->dwUsedSize, 28u);
  EXPECT_EQ(bytes[24], 5);
  for (const char16_t* cls : {u"tapi/phone", u"wave/in", u"wave/out", u"halvowave/in", u"comm/datamodem"}) {
    EXPECT_EQ(line->GetID(0, nullptr, LINECALLSELECT_LINE, id, cls), LINEERR_NODEVICE);
  }
  EXPECT_EQ(line->GetID(1, nullptr, LINECALLSELECT_ADDRESS, id, u"tapi/line"), LINEERR_INVALADDRESSID);
  EXPECT_EQ(line->GetID(0, reinterpret_cast<HDRVCALL>(uintptr_t(0x99)), LINECALLSELECT_CALL, id, u"tapi/line"),
            LINEERR_INVALCALLHANDLE);
}

// The start of monitoring leaves through the request port, once the global
// call handle asked for first has come (its call is made and announced
// then). A start the server refuses idles the call announced for it and ends
// with the mapped error; one it answers keeps the call.
TEST(LineFeatureSession, AStartOfMonitoringThatFailsIdlesItsCall) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  halvo::test::RecordingPort port;
  t.lineProvider.port = &port;
  Monitoring m(t, 0x301, "1301", 0x302, "1302", 31);
  ASSERT_NE(m.call, nullptr);
  auto start = [&](DWORD id) { return m.Start(id); };
  auto monitor = m.monitor;
  // Counts the calls of the monitoring line that are not idle. An idled call may still be in the
  // line's list, so the size of the list would not do.
  auto monitoringCalls = [&] {
    std::vector<std::shared_ptr<CQuenfelTSPCall>> calls;
    for (const auto& c : monitor->GetCallList().GetCalls()) {
      if (c != nullptr && c->GetCtiCallState() != halvo::calls::kCtiIdle) calls.push_back(c);
    }
    return calls.size();
  };
  ASSERT_EQ(start(40), 40);
  ASSERT_EQ(port.Count(), 1u);
  EXPECT_EQ(port.Request(0).messageNumber, 11u);
  EXPECT_EQ(monitoringCalls(), 0u);
  // The answer to request 11 is what sends request 231 and makes the call. Both happen before
  // Succeeded returns, so the test checks them without waiting.
  port.TakeCompletion(0)->Succeeded(halvo::test::GlobalCallHandleAnswer({1, 0x4040}));
  ASSERT_EQ(port.Count(), 2u);
  EXPECT_EQ(port.Request(1).messageNumber, 231u);
  EXPECT_EQ(monitoringCalls(), 1u);
  port.TakeCompletion(1)->Failed(0x8CCC0002);
  EXPECT_EQ(monitoringCalls(), 0u);

  ASSERT_EQ(start(41), 41);
  // The port numbers its requests through the whole test: the first start used 0 and 1, so the
  // second uses 2 and 3.
  port.TakeCompletion(2)->Succeeded(halvo::test::GlobalCallHandleAnswer({1, 0x4041}));
  ASSERT_EQ(port.Count(), 4u);
  port.TakeCompletion(3)->Succeeded(nullptr);
  EXPECT_EQ(monitoringCalls(), 1u);
  // The server's error 0x8CCC0002 reaches the application as LINEERR_INVALLINESTATE, and the
  // second start ends with success.
  EXPECT_EQ(t.lineProvider.Completions(), (Completions{{40, LINEERR_INVALLINESTATE}, {41, 0}}));
  EXPECT_EQ(t.lineProvider.strayCompletions.load(), 0);
}

// A start of monitoring held inside Send keeps no other request waiting: a
// message-waiting request of the monitoring line and a hold on the watched
// line's call leave meanwhile (no lock of a line, a call or the device is
// held across the send).
TEST(LineFeatureSession, AStartOfMonitoringHeldInSendKeepsNoOtherRequestWaiting) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  halvo::test::RecordingPort port;
  t.lineProvider.port = &port;
  Monitoring m(t, 0x311, "1311", 0x312, "1312", 32);
  ASSERT_NE(m.call, nullptr);
  auto monitor = m.monitor;
  auto messageWaiting = Record(1, 16);
  Put(messageWaiting, 8, 16);
  // The hold is set before the thread starts, and AwaitHeldSender returns once that thread is
  // inside Send. The other requests therefore really run while the start is held.
  port.HoldNextSend();
  LONG held = 0;
  std::thread holder([&] { held = m.Start(50); });
  port.AwaitHeldSender();
  // Runs on its own thread so that a request blocked by the held one shows as a timeout of the
  // wait below instead of hanging the test.
  std::future<LONG> others = std::async(std::launch::async, [&] {
    const LONG waiting = t.lineProvider.Export(51, [&](TapiRequestToken& request) {
      return monitor->DevSpecific(request, 0, nullptr, messageWaiting.data(), DWORD(messageWaiting.size()));
    });
    const LONG hold = t.lineProvider.Export(52, [&](TapiRequestToken& r) { return callreq::Hold(*m.call, r); });
    return waiting == 51 && hold == 52 ? LONG(0) : LONG(-1);
  });
  const bool leftWhileHeld = others.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(leftWhileHeld);
  // The held request is not counted yet, so only the two others are there.
  EXPECT_EQ(port.Count(), leftWhileHeld ? 2u : 0u);
  // Released before get and join, which would otherwise wait for ever if the requests were
  // blocked. The checks up to the join are not fatal ones, because leaving the test with a thread
  // not yet joined would end the whole process.
  port.Release();
  EXPECT_EQ(others.get(), 0);
  holder.join();
  // Written by the holder thread and read only after the join, so it needs no lock.
  EXPECT_EQ(held, 50);
  // The request held was the first step; the start itself follows its answer.
  port.TakeCompletion(2)->Succeeded(halvo::test::GlobalCallHandleAnswer({1, 0x5050}));
  // The order in which the requests got through: message waiting and hold first, then the held
  // request 11, and the start 231 after its answer.
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{102, 74, 11, 231}));
}

}  // namespace
