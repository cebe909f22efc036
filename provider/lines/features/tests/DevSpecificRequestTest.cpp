// The line's device-specific requests that leave through the request port
// (message waiting, the intercom speed dial, call pickup), against a
// recording port with no sockets: their rules, what they send, how each end
// of a request reaches TAPI, and that nothing of the line is locked while a
// request leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/features/tests/TypedRecord.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "provider/lines/tests/RecordingPort.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::RecordingPort;
using halvo::test::TapiRecorder;
using halvo::test::TypedRecord;

namespace {

// Message numbers of the requests, as the server knows them.
constexpr DWORD kMessageWaitingNumber = 102;
constexpr DWORD kIntercomSpeeddialNumber = 224;
constexpr DWORD kPickupNumber = 257;
using Completions = std::vector<std::pair<DWORD, LONG>>;

// Copies the value as four raw bytes in the machine's own byte order. The vector has to reach at
// least offset + 4 already, since nothing here grows it.
void Put(std::vector<uint8_t>& r, size_t offset, DWORD value) { std::memcpy(&r[offset], &value, 4); }
// Writes the characters without a terminating zero, so the text ends where the record's next byte
// is already zero. That lets a test pass a number that is too long, such as the 25 digits below,
// without a separate helper.
void PutText(std::vector<uint8_t>& r, size_t offset, const std::string& text) {
  std::memcpy(&r[offset], text.data(), text.size());
}

// The shortest record used here with a parameter: type 1, 16 bytes, and a single word at offset 8.
std::vector<uint8_t> MessageWaiting() {
  auto r = TypedRecord(1, 16);
  Put(r, 8, 16);  // flash
  return r;
}
// The number starts at 12 and the text at 37, which leaves 25 bytes for the number: 24 digits and
// a closing zero.
std::vector<uint8_t> IntercomSpeeddial(const char* dn = "3003") {
  auto r = TypedRecord(22, 112);
  Put(r, 8, 1);
  PutText(r, 12, dn);
  PutText(r, 37, "Desk");
  return r;
}
// The defaults make a record the line accepts from version 0xA0000 on. The tests change one
// argument at a time, so a refusal can be traced to that argument alone.
std::vector<uint8_t> Pickup(DWORD pickupType = 1, const std::string& dn = "5005") {
  auto r = TypedRecord(33, 64);
  Put(r, 8, pickupType);
  PutText(r, 12, dn);
  return r;
}

// Members are destroyed in reverse order of declaration, so the line list goes before the provider
// and the port whose addresses SetUp handed out. Keep that order when adding a member that points
// at another.
class DevSpecificRequestTest : public ::testing::Test {
 protected:
  // The provider gets its list and port before Init hands the provider to the list. Both are plain
  // pointers to members of this fixture, and a test may set the port to null to stand for a
  // missing session.
  void SetUp() override {
    provider.lineList = &list;
    provider.port = &port;
    list.Init(&provider, nullptr);
    device->handleValid = false;  // the line opens without the server
  }
  // Each call takes the next permanent line id, from 0x10 up, so one test can hold several lines
  // with the same number 1000 side by side. The line comes back in service but not opened; tests
  // that need calls or TAPI events open it themselves.
  std::shared_ptr<CQuenfelTSPLine> Add(DWORD version, DWORD lineType = 0) {
    LineAttributes a;
    a.dn = "1000";
    a.permLineId = next++;
    a.lineType = lineType;
    auto line = list.AddLine(device, a, false);
    line->SetExtVersion(version);
    line->SetInService(true);
    return line;
  }
  // Runs the request as TAPI would, under the given id and without a call handle. A result equal
  // to the id means the request left and will complete later; a LINEERR value means it ended here
  // and no completion follows.
  LONG Send(CQuenfelTSPLine& line, DWORD id, const std::vector<uint8_t>& record) {
    return provider.Export(id, [&](TapiRequestToken& request) {
      return line.DevSpecific(request, 0, nullptr, record.data(), DWORD(record.size()));
    });
  }

  // The LINE_DEVSPECIFIC messages TAPI received.
  std::vector<TapiRecorder::Event> DevSpecificEvents() {
    // The order of arrival is kept, so a test can note the size before a step, compare it
    // afterwards and read the newest event with back().
    std::vector<TapiRecorder::Event> out;
    for (const TapiRecorder::Event& e : tapi.Events()) {
      if (e.msg == LINE_DEVSPECIFIC) out.push_back(e);
    }
    return out;
  }

  RecordingPort port;
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  TapiRecorder tapi;
  DWORD next = 0x10;
};

// Each row gets a fresh line, so what one row sets cannot decide the next. A row that passes the
// rules is followed into the bytes it sent; a row that fails them must leave the port untouched.
TEST_F(DevSpecificRequestTest, RulesDecideWhetherARequestLeaves) {
  struct Case {
    const char* name;
    DWORD version;
    DWORD lineType;  // 1: intercom
    DWORD deviceType;
    std::vector<uint8_t> record;
    LONG result;  // 40: the request id
    DWORD sent;   // the message that leaves; 0: none
  };
  // Type 30 names another number, here 1002, and carries further values at 40 and 44. It leaves as
  // message 102 all the same, the one that the plain type 1 record produces.
  auto summary = TypedRecord(30, 88);
  PutText(summary, 12, "1002");
  Put(summary, 40, 1);
  Put(summary, 44, 3);
  // Several rows sit right at a limit: version 0x7FFFF is one below the 0x80000 that speed dial
  // needs, and the 63-byte pickup record is one below the 64 that pass. Moving a limit in the
  // line's rules means moving its row here.
  const std::vector<Case> cases = {
      {"message waiting", 0x20000, 0, 7, MessageWaiting(), 40, kMessageWaitingNumber},
      {"message counts of another number", 0x20000, 0, 7, summary, 40, kMessageWaitingNumber},
      {"message waiting on an intercom line", 0x80000, 1, 7, MessageWaiting(), LINEERR_OPERATIONUNAVAIL, 0},
      {"speed dial of an intercom line", 0x80000, 1, 7, IntercomSpeeddial(), 40, kIntercomSpeeddialNumber},
      {"speed dial of an ordinary line", 0x80000, 0, 7, IntercomSpeeddial(), LINEERR_OPERATIONUNAVAIL, 0},
      {"speed dial below its version", 0x7FFFF, 1, 7, IntercomSpeeddial(), LINEERR_OPERATIONUNAVAIL, 0},
      {"call pickup", 0xA0000, 0, 7, Pickup(), 40, kPickupNumber},
      {"call pickup of type 4", 0xA0000, 0, 7, Pickup(4), LINEERR_OPERATIONUNAVAIL, 0},
      {"call pickup of 25 digits", 0xA0000, 0, 7, Pickup(1, std::string(25, '5')), LINEERR_INVALADDRESS, 0},
      {"call pickup on a route point", 0xA0000, 0, 73, Pickup(), LINEERR_OPERATIONUNAVAIL, 0},
      {"call pickup one byte short", 0xA0000, 0, 7, TypedRecord(33, 63), LINEERR_OPERATIONFAILED, 0},
  };
  // Lives outside the loop and gathers only the rows that sent something. A completion wrongly
  // raised for a refused row would therefore show up in the comparison at the end.
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All lines of the test share this one device, so the type is set again for each row, before
    // the line is added. Otherwise the route point's 73 would carry over into the row after it.
    device->type = c.deviceType;
    auto line = Add(c.version, c.lineType);
    // Requests are indexed in the order they left, so the count before sending is also the index
    // of the request this row sends.
    const size_t before = port.Count();
    EXPECT_EQ(Send(*line, 40, c.record), c.result);
    // Has to stop the test on failure, because the lines below read the request at index before,
    // which would not exist.
    ASSERT_EQ(port.Count(), before + (c.sent != 0 ? 1 : 0));
    if (c.sent == 0) continue;
    const CtiRequest sent = port.Request(before);
    EXPECT_EQ(sent.messageNumber, c.sent);
    ASSERT_GE(sent.message.size(), 44u);
    // The number travels twice, beside the bytes and inside them at offset 16, and the two must
    // agree.
    EXPECT_EQ(jyrLoad32(sent.message.data() + 16), c.sent);
    // The line handle follows the header and the sequence number.
    EXPECT_EQ(jyrLoad32(sent.message.data() + 40), line->GetCtiLineHandle().lineId);
    // Ends this row's request before the next row sends under the same id 40.
    port.TakeCompletion(before)->Succeeded(nullptr);
    expected.emplace_back(40, 0);
  }
  // Four of the eleven rows send, so exactly four completions of id 40 with 0 are due. The seven
  // refused rows reported their error as the return value and add nothing.
  EXPECT_EQ(provider.Completions(), expected);
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// The same server error can reach TAPI as different results. The unlisted 0x8CCC0002 becomes
// LINEERR_INVALLINESTATE for message waiting but LINEERR_OPERATIONFAILED for a speed dial, and a
// lost link gives message pickup and speed dial those same two fallbacks. Listed errors, such as
// 0x8CCC00C4, keep their own meaning.
TEST_F(DevSpecificRequestTest, EachEndOfTheRequestReachesTapiOnce) {
  auto line = Add(0xB0000, 0);
  auto intercom = Add(0xB0000, 1);
  struct Case {
    const char* name;
    bool onIntercom;
    std::vector<uint8_t> record;
    // A plain function pointer is enough because the lambdas in the table capture nothing; one
    // that captures would not convert.
    void (*end)(ICtiCompletion&);
    LONG tapiResult;
  } cases[] = {
      {"message waiting answered", false, MessageWaiting(), [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0},
      {"message waiting refused", false, MessageWaiting(), [](ICtiCompletion& c) { c.Failed(0x8CCC0002); },
       LINEERR_INVALLINESTATE},
      {"message waiting of a number not allowed", false, MessageWaiting(),
       [](ICtiCompletion& c) { c.Failed(0x8CCC0099); }, LINEERR_OPERATIONUNAVAIL},
      {"pickup with a bad parameter", false, Pickup(), [](ICtiCompletion& c) { c.Failed(0x8CCC0029); },
       LINEERR_INVALPARAM},
      {"pickup when the link is lost", false, Pickup(),
       [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_INVALLINESTATE},
      {"speed dial answered", true, IntercomSpeeddial(), [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0},
      {"speed dial refused", true, IntercomSpeeddial(), [](ICtiCompletion& c) { c.Failed(0x8CCC0002); },
       LINEERR_OPERATIONFAILED},
      {"speed dial refused with a mapped error", true, IntercomSpeeddial(),
       [](ICtiCompletion& c) { c.Failed(0x8CCC00C4); }, LINEERR_CALLUNAVAIL},
      {"speed dial when the link is lost", true, IntercomSpeeddial(),
       [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_OPERATIONFAILED},
  };
  DWORD id = 50;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Send(c.onIntercom ? *intercom : *line, id, c.record), LONG(id));
    // The newest request is this row's, since every earlier row ended its own and nothing else
    // sends in between.
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(port.Count() - 1);
    c.end(*completion);
    c.end(*completion);  // a second end finds the request settled
    expected.emplace_back(id, c.tapiResult);
    EXPECT_EQ(provider.Completions(), expected);
    // Besides the single completion, the id itself must be released, or TAPI's next use of it
    // would meet an old request.
    EXPECT_FALSE(provider.IsTokenPending(id));
    ++id;
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(DevSpecificRequestTest, ACallsRtpDestinationLeavesThroughThePortAndEachEndReachesTapiOnce) {
  auto line = Add(0x800B0000);
  HDRVLINE hd = nullptr;
  ASSERT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
  list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
  auto call = halvo::test::OfferCall(*line, 41);
  ASSERT_NE(call, nullptr);
  const HDRVCALL hdCall = reinterpret_cast<HDRVCALL>(call->GetLiveHandle());
  // Unlike the fixture's Send, this one passes a call handle, which may be null to test the
  // refusal.
  auto send = [&](DWORD id, const std::vector<uint8_t>& record, HDRVCALL onCall) {
    return provider.Export(id, [&](TapiRequestToken& request) {
      return line->DevSpecific(request, 0, onCall, record.data(), DWORD(record.size()));
    });
  };
  // On a little-endian machine the word 0x0100007F lies in memory as 127, 0, 0, 1, the IPv4
  // loopback address in network order. The port, 31000, is an ordinary number in the next word.
  auto v4 = TypedRecord(10, 16);
  Put(v4, 8, 0x0100007F);
  Put(v4, 12, 31000);
  // The address takes the 16 bytes from 8 to 23 and the port follows at 24, so setting byte 23
  // alone gives an address whose last byte is 1.
  auto v6 = TypedRecord(25, 32);
  v6[8 + 15] = 1;  // ::1
  Put(v6, 24, 31002);
  // Only a line whose application gives its addresses per call may name one.
  EXPECT_EQ(send(60, v4, hdCall), LINEERR_OPERATIONUNAVAIL);
  // With the permission given, the next refusal can only come from the missing call handle.
  // Neither refusal may reach the port.
  line->SetMediaRegisteredPerCall(true);
  EXPECT_EQ(send(61, v4, nullptr), LINEERR_INVALCALLHANDLE);
  EXPECT_EQ(port.Count(), 0u);

  constexpr DWORD kSetRtpForCall = 164;
  struct Case {
    const char* name;
    // Refers to v4 or v6 above instead of copying, so both have to outlive the table.
    const std::vector<uint8_t>& record;
    void (*end)(ICtiCompletion&);
    LONG tapiResult;
  } cases[] = {
      {"IPv4 answered", v4, [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0},
      {"IPv6 answered", v6, [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0},
      {"refused: SRTP not allowed", v4, [](ICtiCompletion& c) { c.Failed(0x8CCC011B); }, LONG(0xC0000011)},
      {"refused otherwise", v6, [](ICtiCompletion& c) { c.Failed(0x8CCC0002); }, LINEERR_INVALLINESTATE},
      {"link lost", v4, [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_INVALLINESTATE},
  };
  DWORD id = 70;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = port.Count();
    ASSERT_EQ(send(id, c.record, hdCall), LONG(id));
    ASSERT_EQ(port.Count(), before + 1);
    const CtiRequest sent = port.Request(before);
    EXPECT_EQ(sent.messageNumber, kSetRtpForCall);
    // The call's leg behind the device handle; the IPv4 pair, or the IPv6 record.
    ASSERT_GE(sent.message.size(), 72u);
    EXPECT_EQ(jyrLoad32(sent.message.data() + 48), 41u);
    // The record starts with its type, whose low byte is 25 for the IPv6 form and 10 for the IPv4
    // one.
    const bool ipv6 = c.record[0] == 25;
    // An IPv6 destination leaves the IPv4 address and port at zero and makes the word at 60
    // nonzero. For IPv4 it is the reverse, so one message never names two destinations.
    EXPECT_EQ(jyrLoad32(sent.message.data() + 52), ipv6 ? 0u : 0x0100007Fu);
    EXPECT_EQ(jyrLoad32(sent.message.data() + 56), ipv6 ? 0u : 31000u);
    EXPECT_EQ(jyrLoad32(sent.message.data() + 60) != 0, ipv6);
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(before);
    c.end(*completion);
    c.end(*completion);
    expected.emplace_back(id, c.tapiResult);
    EXPECT_EQ(provider.Completions(), expected);
    EXPECT_FALSE(provider.IsTokenPending(id));
    ++id;
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// The line notes the setting when the request leaves, not when it is answered. A refusal must
// therefore take it back, or the line would send a number the server had turned down after the
// next reconnect.
TEST_F(DevSpecificRequestTest, ARefusedSpeedDialIsNotTheApplicationsSettingAnyMore) {
  auto line = Add(0x80000, 1);
  ASSERT_EQ(Send(*line, 60, IntercomSpeeddial("3003")), 60);
  // Recorded before the answer, to be restored after a lost connection.
  EXPECT_STREQ(line->GetAppIntercomSpeeddial().intercomSpeeddialDN, "3003");
  port.TakeCompletion(0)->Succeeded(nullptr);
  EXPECT_STREQ(line->GetAppIntercomSpeeddial().intercomSpeeddialDN, "3003");

  ASSERT_EQ(Send(*line, 61, IntercomSpeeddial("4004")), 61);
  EXPECT_STREQ(line->GetAppIntercomSpeeddial().intercomSpeeddialDN, "4004");
  port.TakeCompletion(1)->Failed(0x8CCC0002);
  // The refusal of 4004 leaves no setting at all; the line does not fall back to 3003, although
  // the server had accepted that one.
  EXPECT_STREQ(line->GetAppIntercomSpeeddial().intercomSpeeddialDN, "");

  // A completion that outlives its line ends the request once, without it.
  ASSERT_EQ(Send(*line, 62, IntercomSpeeddial("5005")), 62);
  // Taken out of the port first, so that the test alone holds it while the line goes away.
  std::unique_ptr<ICtiCompletion> late = port.TakeCompletion(2);
  std::weak_ptr<CQuenfelTSPLine> gone = line;
  list.RemoveLine(line, false);
  line.reset();
  // Once the list and the test let go, nothing else owns the line. This proves that an outstanding
  // completion does not keep its line alive.
  EXPECT_TRUE(gone.expired());
  late->Failed(0x8CCC0002);
  EXPECT_EQ(provider.Completions(), (Completions{{60, 0}, {61, LINEERR_OPERATIONFAILED}, {62, LINEERR_OPERATIONFAILED}}));
}

// By TAPI's rule an asynchronous request that returns an error gets no completion, so a failed
// send must show only in the return value. The ids must be released as well.
TEST_F(DevSpecificRequestTest, ARequestThatCannotLeaveIsAnErrorAndNeverCompletes) {
  auto line = Add(0xB0000, 0);
  auto intercom = Add(0xB0000, 1);
  // Makes the port turn down whatever is sent from here on.
  port.sendResult = 0xA0000003;
  EXPECT_EQ(Send(*line, 70, MessageWaiting()), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(Send(*line, 71, Pickup()), LINEERR_OPERATIONFAILED);
  // A speed dial that cannot leave gives LINEERR_OPERATIONUNAVAIL, while message waiting and
  // pickup give LINEERR_OPERATIONFAILED.
  EXPECT_EQ(Send(*intercom, 72, IntercomSpeeddial()), LINEERR_OPERATIONUNAVAIL);
  // A speed dial that never left is not the application's setting.
  EXPECT_STREQ(intercom->GetAppIntercomSpeeddial().intercomSpeeddialDN, "");
  provider.port = nullptr;  // no session at all
  EXPECT_EQ(Send(*line, 73, MessageWaiting()), LINEERR_OPERATIONFAILED);
  EXPECT_TRUE(provider.Completions().empty());
  for (DWORD id : {70u, 71u, 72u, 73u}) EXPECT_FALSE(provider.IsTokenPending(id)) << id;
}

// Both requests end with LINEERR_OPERATIONFAILED on close, whatever their kind. That differs from
// a lost link, where the same two end with LINEERR_INVALLINESTATE.
TEST_F(DevSpecificRequestTest, AClosingLineEndsItsOutstandingRequests) {
  auto line = Add(0xB0000, 0);
  HDRVLINE hd = nullptr;
  ASSERT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
  line->SetExtVersion(0xB0000);
  line->SetInService(true);
  list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
  ASSERT_EQ(Send(*line, 80, MessageWaiting()), 80);
  ASSERT_EQ(Send(*line, 81, Pickup()), 81);
  EXPECT_EQ(line->Close(true), 0);
  Completions done = provider.Completions();
  // Sorted by id, so the check does not depend on the order in which the close ends them.
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (Completions{{80, LINEERR_OPERATIONFAILED}, {81, LINEERR_OPERATIONFAILED}}));
  // The server's answers after the close find nothing to complete.
  port.TakeCompletion(0)->Succeeded(nullptr);
  // One late success and one late failure are tried, since either path could complete an id a
  // second time.
  port.TakeCompletion(1)->Failed(0x8CCC0002);
  EXPECT_EQ(provider.Completions().size(), 2u);
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// The two requests run on different threads so that one can be stopped inside the port. Pairs of
// different kinds and a pair of the same kind are tried, as a lock might be shared by all requests
// or belong to one kind.
TEST_F(DevSpecificRequestTest, ARequestHeldInSendKeepsNoOtherRequestOfItsLineWaiting) {
  struct Case {
    const char* name;
    DWORD lineType;
    std::vector<uint8_t> held;
    std::vector<uint8_t> other;
    DWORD heldNumber;
    DWORD otherNumber;
  } cases[] = {
      {"pickup held, message waiting", 0, Pickup(), MessageWaiting(), kPickupNumber, kMessageWaitingNumber},
      {"message waiting held, pickup", 0, MessageWaiting(), Pickup(), kMessageWaitingNumber, kPickupNumber},
      {"speed dial held, speed dial", 1, IntercomSpeeddial(), IntercomSpeeddial("4004"), kIntercomSpeeddialNumber,
       kIntercomSpeeddialNumber},
  };
  DWORD id = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = Add(0xB0000, c.lineType);
    const size_t before = port.Count();
    // Must be armed before the thread starts, or the first request could pass through without
    // being held.
    port.HoldNextSend();
    LONG first = 0;
    const DWORD heldId = id++;
    const DWORD otherId = id++;
    std::thread held([&] { first = Send(*line, heldId, c.held); });
    // Waits until the first request is inside the port. Without this the second could arrive first
    // and be the one held.
    port.AwaitHeldSender();
    // The first request sits inside Send; another request of the same line
    // runs through its rules, builds and leaves meanwhile. (Were a line lock
    // held across Send, it would wait until the release: the bound turns
    // that into a failure rather than a hang.)
    std::future<LONG> other = std::async(std::launch::async, [&] { return Send(*line, otherId, c.other); });
    const bool leftWhileHeld = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // An EXPECT on purpose: leaving the function here with an ASSERT would destroy a thread still
    // running, which ends the whole program.
    EXPECT_TRUE(leftWhileHeld);
    // The held request is not counted until it is released, so only the second one may have been
    // added so far.
    EXPECT_EQ(port.Count(), before + (leftWhileHeld ? 1 : 0));
    // Comes before get and join, because both would wait for ever if the second request were stuck
    // behind the first.
    port.Release();
    EXPECT_EQ(other.get(), LONG(otherId));
    held.join();
    // The other thread wrote this value, so it is read only after the join.
    EXPECT_EQ(first, LONG(heldId));
    const std::vector<DWORD> numbers = port.Numbers();
    // The request that left during the hold is listed first. For the speed dial pair both numbers
    // are 224, so there the check shows only that both left.
    EXPECT_EQ(std::vector<DWORD>(numbers.begin() + long(before), numbers.end()),
              (std::vector<DWORD>{c.otherNumber, c.heldNumber}));
  }
}

// The requests on one call of the line: each leaves through the port on the
// call's own leg, filed on the call until its answer, which reaches TAPI once
// (a refusal the line does not map as LINEERR_INVALLINESTATE).
TEST_F(DevSpecificRequestTest, CallRequestsLeaveOnTheirCallAndEndOnce) {
  // Builds a record of the given type and size from pairs of offset and value; {{8, 2}, {12, 1}}
  // puts 2 at offset 8 and 1 at offset 12.
  auto record = [](DWORD type, size_t size, std::initializer_list<std::pair<size_t, DWORD>> words) {
    auto r = TypedRecord(type, size);
    for (const auto& [offset, value] : words) Put(r, offset, value);
    return r;
  };
  struct Case {
    const char* name;
    DWORD version;
    DWORD lineType;  // 1: intercom
    std::vector<uint8_t> record;
    DWORD sent;      // the message that leaves
    bool recording;  // the call records already
    bool answered;   // else refused with an error the line does not map
  };
  const std::vector<Case> cases = {
      {"start recording", 0x80000, 0, record(20, 16, {{8, 2}}), 233, false, true},
      {"start recording refused", 0x80000, 0, record(20, 16, {{8, 2}}), 233, false, false},
      {"stop recording", 0x80000, 0, TypedRecord(21, 8), 235, true, true},
      {"talk-back", 0x80000, 1, TypedRecord(23, 8), 228, false, true},
      {"talk-back refused", 0x80000, 1, TypedRecord(23, 8), 228, false, false},
      {"start media to the bridge", 0xB0000, 0, TypedRecord(35, 112), 267, false, true},
      {"stop media to the bridge", 0xB0000, 0, TypedRecord(36, 8), 269, false, false},
      {"monitor mode update", 0xB0000, 0, record(37, 16, {{8, 2}, {12, 1}}), 273, false, true},
  };
  // Leg and id keep rising over the rows, which share one provider and one port, so a request sent
  // on an earlier row's call could not pass for the right one.
  DWORD leg = 600;
  DWORD id = 0x600;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineAttributes a;
    a.dn = "1000";
    a.permLineId = next++;
    a.lineType = c.lineType;
    auto line = list.AddLine(device, a, false);
    HDRVLINE hd = nullptr;
    ASSERT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
    line->SetExtVersion(c.version);
    auto call = halvo::test::OfferCall(*line, ++leg);
    ASSERT_NE(call, nullptr);
    call->SetCtiCallState(8);  // connected
    // The stop row needs a call that is already recording, and the start rows one that is not, so
    // the state is set before the request goes through the rules.
    call->SetRecordingInProgress(c.recording);
    const size_t before = port.Count();
    ++id;
    const LONG result = provider.Export(id, [&](TapiRequestToken& request) {
      return line->DevSpecific(request, 0, call->GetHdCall(), c.record.data(), DWORD(c.record.size()));
    });
    ASSERT_EQ(result, LONG(id));
    ASSERT_EQ(port.Count(), before + 1);
    const CtiRequest sent = port.Request(before);
    EXPECT_EQ(sent.messageNumber, c.sent);
    ASSERT_GE(sent.message.size(), 52u);
    EXPECT_EQ(jyrLoad32(sent.message.data() + 16), c.sent);
    EXPECT_EQ(jyrLoad32(sent.message.data() + 48), leg);
    // Until the answer the call itself holds the request, which is how a closing call can end it.
    // After either end the count must be back at 0.
    EXPECT_EQ(call->GetOutstandingRequestCount(), 1u);
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(before);
    if (c.answered) {
      // The answer bears the number after the request's, for example 234 for a start recording
      // sent as 233.
      completion->Succeeded(halvo::test::Answer(c.sent + 1));
    } else {
      completion->Failed(0x8CCC0002);
    }
    completion->Failed(0x8CCC0002);  // a second end finds the request settled
    EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
    expected.emplace_back(id, c.answered ? 0 : LINEERR_INVALLINESTATE);
    EXPECT_EQ(provider.Completions(), expected);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// A device response carrying only its head, with a result of the server's.
class HeadOnlyResponse : public CTapiResponseDevice {
 public:
  // Lets a delivered answer carry an error: the message arrives through Succeeded, yet the result
  // in its head is not 0.
  HeadOnlyResponse(DWORD message, DWORD result) : CTapiResponseDevice(int32_t(message), 1) {
    m_Head.messageNumber = message;
    m_Head.result = result;
  }
  void SetRequestMessageNumber(DWORD n) override { m_Head.requestMessageNumber = n; }
  void SetRequestContext(const CtiRequestContext& c) override { m_Head.requestContext = c; }
  // Gives a reference to the member, so it is valid only as long as the response itself.
  const CtiResponseData& Head() const override { return m_Head; }
  CtiDeviceResponseData m_Head;
};

// Requests the line sends on its device's behalf (do-not-disturb, one call's
// RTP destination): each ends with the results of its own kind, once, and the
// line's close ends what is outstanding.
TEST_F(DevSpecificRequestTest, RequestsForTheDeviceEndWithTheirOwnResults) {
  auto line = Add(0xB0000);
  HDRVLINE hd = nullptr;
  ASSERT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
  list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
  line->SetExtVersion(0xB0000);
  line->SetMediaRegisteredPerCall(true);
  auto call = halvo::test::OfferCall(*line, 5);
  ASSERT_NE(call, nullptr);
  const auto hdCall = reinterpret_cast<HDRVCALL>(call->GetLiveHandle());
  auto dnd = TypedRecord(26, 16);
  Put(dnd, 8, 1);
  auto rtp = TypedRecord(10, 16);
  Put(rtp, 8, 0x0100007F);
  Put(rtp, 12, 4000);
  // Do-not-disturb goes in through DevSpecificFeature with its type, 26, given apart and no call.
  // The RTP destination takes the DevSpecific path and needs the call handle.
  const auto doNotDisturb = [&](DWORD id) {
    return provider.Export(id, [&](TapiRequestToken& r) { return line->DevSpecificFeature(r, 26, dnd.data(), 16); });
  };
  const auto rtpForCall = [&](DWORD id) {
    return provider.Export(id, [&](TapiRequestToken& r) { return line->DevSpecific(r, 0, hdCall, rtp.data(), 16); });
  };
  struct Case {
    const char* name;
    bool rtp;
    void (*end)(ICtiCompletion&);
    LONG tapiResult;
  } cases[] = {
      {"do-not-disturb answered", false, [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0},
      {"do-not-disturb answered unavailable", false,
       [](ICtiCompletion& c) { c.Succeeded(std::make_unique<HeadOnlyResponse>(243, 0x8CCC0099)); },
       LINEERR_OPERATIONUNAVAIL},
      {"do-not-disturb answered with another error", false,
       [](ICtiCompletion& c) { c.Succeeded(std::make_unique<HeadOnlyResponse>(243, 0x8CCC0001)); },
       LINEERR_OPERATIONFAILED},
      {"do-not-disturb refused", false, [](ICtiCompletion& c) { c.Failed(0x8CCC0001); }, LINEERR_OPERATIONFAILED},
      {"do-not-disturb, link lost", false, [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); },
       LINEERR_OPERATIONFAILED},
      {"RTP answered", true, [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0},
      {"RTP without SRTP allowed", true, [](ICtiCompletion& c) { c.Failed(0x8CCC011B); }, kResultSrtpNotAllowed},
      {"RTP refused", true, [](ICtiCompletion& c) { c.Failed(0x8CCC0001); }, LINEERR_INVALLINESTATE},
      {"RTP, link lost", true, [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); },
       LINEERR_INVALLINESTATE},
  };
  // Nine rows use the ids 0x91 to 0x99, which keeps clear of 0xA1 and 0xA2 used for the close
  // below.
  DWORD id = 0x90;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_EQ(c.rtp ? rtpForCall(id) : doNotDisturb(id), LONG(id));
    // Confirms that the row's record became the message meant for it before its end is tried.
    EXPECT_EQ(port.Numbers().back(), c.rtp ? JyrMsg::DeviceSetRTPForCallRequest : JyrMsg::DeviceDNDSetRequest);
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(port.Count() - 1);
    c.end(*completion);
    c.end(*completion);  // a second end finds the request settled
    expected.emplace_back(id, c.tapiResult);
    EXPECT_EQ(provider.Completions(), expected);
  }
  // Outstanding when the line closes: ended by the close, once.
  ASSERT_EQ(doNotDisturb(0xA1), 0xA1);
  ASSERT_EQ(rtpForCall(0xA2), 0xA2);
  EXPECT_EQ(line->Close(true), 0);
  expected.emplace_back(0xA1, LINEERR_OPERATIONFAILED);
  // Closing gives the RTP request LINEERR_OPERATIONFAILED, not the LINEERR_INVALLINESTATE it gets
  // from a refusal or a lost link.
  expected.emplace_back(0xA2, LINEERR_OPERATIONFAILED);
  EXPECT_EQ(provider.Completions(), expected);
  // The last two requests in the port are the ones the close has just ended, do-not-disturb first.
  port.TakeCompletion(port.Count() - 2)->Succeeded(nullptr);
  port.TakeCompletion(port.Count() - 1)->Succeeded(nullptr);
  EXPECT_EQ(provider.Completions(), expected);
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

// The server's in-service report of a line with no speed dial set.
CtiLineIntercomData NoSpeedDial() { return CtiLineIntercomData{}; }

// After a lost connection the line sends the application's own speed dial
// again through the request port; no TAPI request waits on it. A refusal, or
// no answer, forgets the setting and is reported when asked for.
TEST_F(DevSpecificRequestTest, TheApplicationsSpeedDialIsRestoredAfterALostConnection) {
  auto line = Add(0xB0000, 1);
  HDRVLINE hd = nullptr;
  ASSERT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
  list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
  line->SetExtVersion(0xB0000);
  line->SetDevSpecificStatusMsgsFlag(0x10);  // speed-dial changes
  struct Case {
    const char* name;
    void (*end)(ICtiCompletion&);
    bool forgotten;
  } cases[] = {
      {"answered", [](ICtiCompletion& c) { c.Succeeded(nullptr); }, false},
      {"refused", [](ICtiCompletion& c) { c.Failed(0x8CCC0001); }, true},
      {"link lost", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntercomSpeeddialInfo_t own;
    // Five bytes are the four digits and the closing zero.
    std::memcpy(own.intercomSpeeddialDN, "2005", 5);
    // Set anew for each row, because a refused or abandoned row leaves the line with no setting to
    // restore.
    line->SetAppIntercomSpeeddial(own);
    // The loss is what makes the next in-service report send the setting again.
    line->LostCtiConnection();
    // Notices from earlier rows stay in the recorder, so each row counts only those added after
    // this point.
    const size_t notices = DevSpecificEvents().size();
    line->InServiceIntercomRefresh(NoSpeedDial());
    ASSERT_EQ(port.Numbers().back(), JyrMsg::LineChangeIntercomSpeeddialRequest);
    c.end(*port.TakeCompletion(port.Count() - 1));
    EXPECT_EQ(line->GetAppIntercomSpeeddial().intercomSpeeddialDN[0] == '\0', c.forgotten);
    const auto devSpecific = DevSpecificEvents();
    ASSERT_EQ(devSpecific.size() - notices, c.forgotten ? 1u : 0u);
    if (c.forgotten) {
      EXPECT_EQ(devSpecific.back().p1, 10u);
      EXPECT_EQ(devSpecific.back().p3, 1u);
    }
  }
  // Only once after a loss; a request that cannot leave is reported at once.
  line->InServiceIntercomRefresh(NoSpeedDial());
  // The three rows sent one request each, and the extra report without a new loss added none.
  EXPECT_EQ(port.Count(), 3u);
  IntercomSpeeddialInfo_t own;
  std::memcpy(own.intercomSpeeddialDN, "2006", 5);
  line->SetAppIntercomSpeeddial(own);
  line->LostCtiConnection();
  // Set after the loss and before the report, so it is the restoring request that fails to leave.
  port.sendResult = 0xA0000003;
  const size_t notices = DevSpecificEvents().size();
  line->InServiceIntercomRefresh(NoSpeedDial());
  EXPECT_EQ(DevSpecificEvents().size() - notices, 1u);
  // Restoring is the line's own doing and has no TAPI id, so its outcome shows up as a notice and
  // never as a completion.
  EXPECT_TRUE(provider.Completions().empty());
  line->Close(true);
}

}  // namespace
