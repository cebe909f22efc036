// The line's open and close paths, its state accessors and its requests'
// checks before sending, with a fake device and provider and no CTI server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/timers/TestClock.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/features/CallRequestEntry.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/tests/LineTestFakes.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::TapiRecorder;

namespace {

// Checks how a line opens, closes, reports its state and refuses calls, using a line list, a fake
// device and provider, and a recorder in place of TAPI's event procedure. Add makes the line, Open
// hands it the recorder, and the tests read back what the line fired. With no CTI session, an
// ordinary line opens only while its device has no valid handle, so many tests use a pickup line,
// which opens without the server. The derived fixtures add a line already in service for
// MakeCall's checks, and a test clock for its in-service wait.
class LineLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider.lineList = &list;
    list.Init(&provider, nullptr);
  }
  // A pickup line is built here and put into the list's pickup map; the other kinds go through
  // AddLine. Park and pickup lines get no device. Ids count up from 0x10, so lines made in one
  // test differ by id although they share the number 1000.
  std::shared_ptr<CQuenfelTSPLine> Add(bool park = false, bool pickup = false) {
    LineAttributes a;
    a.dn = "1000";
    a.permLineId = next++;
    a.isParkDN = park;
    a.isPickupLine = pickup;
    std::shared_ptr<CQuenfelTSPLine> line;
    if (pickup) {
      line = std::make_shared<CQuenfelTSPLine>(std::weak_ptr<ILineDevice>(), &list, nullptr, a);
      list.AddToPickupPermLineIdMap(a.permLineId, line);
      return line;
    }
    return list.AddLine(park ? nullptr : device, a, false);
  }
  // The handle is checked only on success, when it must be the line's own TSPI handle; a failed
  // open hands back just its result.
  LONG Open(CQuenfelTSPLine& line) {
    HDRVLINE hdLine = nullptr;
    const LONG result = line.Open(tapi.Handle(), &hdLine, 0x20000, &TapiRecorder::Proc);
    if (result == 0) {
      EXPECT_EQ(hdLine, line.GetTspiHandle());
    }
    return result;
  }

  // Declared ahead of the list, so it outlives it: the list keeps working with this provider until
  // it is destroyed.
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  TapiRecorder tapi;
  DWORD next = 0x10;
};

TEST_F(LineLifecycleTest, EventFilterStartsAtItsDefaults) {
  auto line = Add();
  BYTE filter[kLineEventFilterSize];
  line->GetEventFilter(filter);
  // Positions that start switched off; the loop expects 1 at every other position.
  const BYTE off[] = {9, 10, 11, 14, 15, 16, 17, 18, 21, 34, 36};
  for (size_t i = 0; i < kLineEventFilterSize; ++i) {
    const bool isOff = std::find(std::begin(off), std::end(off), i) != std::end(off);
    EXPECT_EQ(filter[i], isOff ? 0 : 1) << "position " << i;
  }
  // The filter's ring position follows LINEDEVSTATE_RINGING as soon as SetStatusMessages returns,
  // unlike the masks checked below.
  line->SetStatusMessages(0, 0);
  line->GetEventFilter(filter);
  EXPECT_EQ(filter[kLineEventFilterRing], 0);
  line->SetStatusMessages(LINEDEVSTATE_RINGING, 0);
  line->GetEventFilter(filter);
  EXPECT_EQ(filter[kLineEventFilterRing], 1);
  // The masks change on the event thread only, through the queued item.
  EXPECT_EQ(line->GetLineStatesMask(), 0u);
  // One queued item for each SetStatusMessages call. Nothing in this test runs them, which is why
  // the mask above is still 0.
  EXPECT_EQ(provider.EventIds(), (std::vector<int32_t>{kApiInternalSendInServiceEvent, kApiInternalSendInServiceEvent}));
}

TEST_F(LineLifecycleTest, TextsAreCutToTheirFields) {
  LineAttributes a;
  const std::string longDn(80, '7');
  a.dn = longDn.c_str();
  a.permLineId = 1;
  auto line = list.AddLine(device, a, false);
  // Eighty digits go in and 48 come out, which is what a 49-character field holds beside its
  // terminator.
  EXPECT_EQ(std::strlen(line->GetDirn()), 48u);
}

TEST_F(LineLifecycleTest, PickupLineOpensWithoutTheServerAndIsInService) {
  auto line = Add(false, true);
  EXPECT_EQ(Open(*line), 0);
  EXPECT_TRUE(line->IsOpen());
  // Open itself puts a pickup line in service; no in-service event from a server is needed.
  EXPECT_TRUE(line->IsInService());
  EXPECT_TRUE(device->Calls().empty());
}

TEST_F(LineLifecycleTest, ParkLineNeedsTheMonitoringFlag) {
  provider.parkMonitoring = false;
  auto line = Add(true);
  EXPECT_EQ(Open(*line), LINEERR_RESOURCEUNAVAIL);
  EXPECT_FALSE(line->IsOpen());
}

TEST_F(LineLifecycleTest, DelayedOpenOnARoutePointFails) {
  device->type = kCtiDeviceTypeRoutePoint;
  auto line = Add();
  line->SetDelayedDeviceOpen(true);
  EXPECT_EQ(Open(*line), LINEERR_OPERATIONFAILED);
  // The refusal comes before the device is asked to open, so it has recorded no call.
  EXPECT_TRUE(device->Calls().empty());
}

// Many device results fold into a few TAPI ones. For example, 0x8CCC00A2 and the plain number
// 18101 both become LINEERR_ALLOCATED, while 0x8CCC0002 and 0xA0000003 both end as
// LINEERR_RESOURCEUNAVAIL.
TEST_F(LineLifecycleTest, DeviceOpenFailuresMapToTapiResults) {
  struct Row {
    DWORD deviceResult;
    LONG lineResult;
  };
  const Row rows[] = {
      {0x8CCC00A2, LINEERR_ALLOCATED},       {0x8CCC00A3, LINEERR_ALLOCATED},
      {0x8CCC00A4, LINEERR_ALLOCATED},       {0x8CCC00D4, LINEERR_ALLOCATED},
      {0x8CCC00DE, LINEERR_OPERATIONUNAVAIL}, {0x8CCC0116, static_cast<LONG>(0xC0000010)},
      {0x8CCC0117, static_cast<LONG>(0xC0000010)}, {18101, LINEERR_ALLOCATED},
      {0x8CCC0002, LINEERR_RESOURCEUNAVAIL}, {0xA0000003, LINEERR_RESOURCEUNAVAIL},
  };
  for (const Row& row : rows) {
    device->firstOpenResult = row.deviceResult;
    // The device is shared by the rows, but each row opens a new line, so no state of a failed
    // open carries over in the line.
    auto line = Add();
    EXPECT_EQ(Open(*line), row.lineResult) << std::hex << row.deviceResult;
    EXPECT_FALSE(line->IsOpen());
  }
}

TEST_F(LineLifecycleTest, ASecondLineChecksTheModesOfTheOpenDevice) {
  device->opens = 1;  // opened by another line before
  device->laterOpenResult = static_cast<DWORD>(LINEERR_OPERATIONFAILED);
  auto line = Add();
  // The result of a later open reaches the caller with the same value the device gave.
  EXPECT_EQ(Open(*line), LINEERR_OPERATIONFAILED);
  ASSERT_EQ(device->Calls().size(), 1u);
  EXPECT_EQ(device->Calls()[0].mode, kCtiOpenModeFirstParty);
  EXPECT_TRUE(device->Calls()[0].lineOpen);
}

// The device open counted for a line whose CTI open then failed is given back.
TEST_F(LineLifecycleTest, AFailedCtiOpenGivesTheDeviceOpenBack) {
  auto line = Add();
  EXPECT_EQ(Open(*line), LINEERR_RESOURCEUNAVAIL);  // no CTI session
  EXPECT_EQ(device->opens.load(), 0);
  EXPECT_EQ(device->closes.load(), 1);
}

TEST_F(LineLifecycleTest, DeviceClosedMeanwhileMapsItsReason) {
  for (DWORD reason = 0; reason < 12; ++reason) {
    // Only 6, 7 and 8 mean that the device is taken; the loop also covers their neighbours 5 and
    // 9.
    EXPECT_EQ(MapDeviceClosedReason(reason), reason >= 6 && reason <= 8 ? LINEERR_ALLOCATED : LINEERR_RESOURCEUNAVAIL)
        << reason;
  }
}

// A device without a CTI handle yet leaves the line's CTI open to itself:
// the line opens at once.
TEST_F(LineLifecycleTest, OpenWithoutDeviceHandleLeavesTheCtiOpenToTheDevice) {
  device->handleValid = false;
  auto line = Add();
  EXPECT_EQ(Open(*line), 0);
  EXPECT_TRUE(line->IsOpen());
  ASSERT_EQ(device->Calls().size(), 1u);
  EXPECT_FALSE(device->Calls()[0].media);
  list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
  line->Close(true);
  EXPECT_EQ(device->closes.load(), 1);
  EXPECT_EQ(tapi.Count(LINE_CLOSE), 1u);
}

// Closing a line that was never opened returns 0 and sends nothing. Of the two closes after the
// open, only the first sends LINE_CLOSE, and the second still returns 0.
TEST_F(LineLifecycleTest, CloseOfAClosedLineDoesNothingAndTwiceIsHarmless) {
  auto line = Add(false, true);
  EXPECT_EQ(line->Close(true), 0);
  EXPECT_EQ(tapi.Count(LINE_CLOSE), 0u);
  ASSERT_EQ(Open(*line), 0);
  EXPECT_EQ(line->Close(true), 0);
  EXPECT_EQ(line->Close(true), 0);
  EXPECT_EQ(tapi.Count(LINE_CLOSE), 1u);
  EXPECT_FALSE(line->IsOpen());
}

// An event already on its way to TAPI when the line closes (the event thread
// read the event procedure first) reaches TAPI before the close returns, and
// none follows the close.
TEST_F(LineLifecycleTest, ACloseReturnsOnlyOnceNoEventOfTheLineIsOnItsWay) {
  auto line = Add(false, true);
  ASSERT_EQ(Open(*line), 0);
  // The first promise tells the test that the event thread is inside TAPI's procedure; the second
  // lets that thread out again.
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  tapi.onEvent = [&](const TapiRecorder::Event& e) {
    // Only the first event may enter: setting a promise a second time throws.
    if (e.msg == LINE_DEVSPECIFIC && first.exchange(false)) {
      inside.set_value();
      released.wait();
    }
  };
  std::thread eventThread([&] { line->FireLineEvent(nullptr, LINE_DEVSPECIFIC, 1, 0, 0); });
  // Without this wait the close could run before the event had started, and the test would not
  // cover the overlap.
  inside.get_future().wait();
  // Runs on a thread of its own because it blocks until the event has left TAPI; this thread has
  // to stay free to release it.
  auto close = std::async(std::launch::async, [&] { return line->Close(false); });
  // The close cannot end while TAPI is still inside the line's event.
  EXPECT_EQ(close.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Must come before close.get(), or the close and the event would wait for good.
  release.set_value();
  EXPECT_EQ(close.get(), 0);
  eventThread.join();
  // Counted after the close has returned, so the event fired next must leave the number unchanged.
  const size_t before = tapi.Events().size();
  line->FireLineEvent(nullptr, LINE_DEVSPECIFIC, 2, 0, 0);
  EXPECT_EQ(tapi.Events().size(), before);
}

TEST_F(LineLifecycleTest, InitiateLineCloseTwiceFiresOneLineClose) {
  auto line = Add(false, true);
  ASSERT_EQ(Open(*line), 0);
  // The first call sends LINE_CLOSE and leaves the line marked as closing; the second adds no
  // message. The mark goes once Close has run.
  line->InitiateLineClose();
  line->InitiateLineClose();
  EXPECT_EQ(tapi.Count(LINE_CLOSE), 1u);
  EXPECT_TRUE(line->IsCloseInProgress());
  line->Close(false);
  EXPECT_FALSE(line->IsCloseInProgress());
}

// A request that still holds a call when its line goes finds a detached
// call: refused, never a freed line.
TEST_F(LineLifecycleTest, ACallHeldPastItsLinesRemovalIsRefused) {
  auto line = Add(false, true);
  ASSERT_EQ(Open(*line), 0);
  std::shared_ptr<CQuenfelTSPCall> call = line->GetCallList().GetNewCall();
  ASSERT_NE(call, nullptr);
  const HDRVCALL hdCall = call->GetHdCall();
  EXPECT_EQ(list.FindCall(hdCall), call);
  list.RemovePickupLine(line, false);
  // Drops the test's own reference too, so that only the call is still held when the requests
  // below use it.
  line.reset();
  EXPECT_EQ(list.FindCall(hdCall), nullptr);
  // An empty token is enough, since both requests are refused through their return value.
  TapiRequestToken none;
  EXPECT_EQ(callreq::Hold(*call, none), LINEERR_INVALCALLHANDLE);
  EXPECT_EQ(callreq::Drop(*call, none, nullptr, 0), LINEERR_INVALCALLHANDLE);
}

TEST_F(LineLifecycleTest, SmallAccessors) {
  auto line = Add();
  line->SetConferenceControllerState(1);
  EXPECT_TRUE(line->IsConferenceController());
  line->SetConferenceControllerState(2);
  EXPECT_TRUE(line->IsConferenceParticipant());
  // A state other than 1 or 2 clears both roles.
  line->SetConferenceControllerState(3);
  EXPECT_FALSE(line->IsConferenceController());
  EXPECT_FALSE(line->IsConferenceParticipant());
  // Reasons 1 to 6 pass through unchanged; 0 and 7 to 9 come back as 0.
  for (DWORD reason = 0; reason < 10; ++reason) {
    EXPECT_EQ(CQuenfelTSPLine::MapOutOfServiceReason(reason), reason >= 1 && reason <= 6 ? reason : 0u);
  }
  EXPECT_EQ(std::string(CQuenfelTSPLine::GetLineEventName(500)), "LINE_NEWCALL = 500");
  EXPECT_EQ(std::string(CQuenfelTSPLine::GetLineEventName(26)), "PHONE_REMOVE = 26");
  EXPECT_EQ(std::string(CQuenfelTSPLine::GetLineEventName(27)), "Unknown Event Name");
}

TEST_F(LineLifecycleTest, ServiceReportsFollowTheMasksAndAreNotRepeated) {
  auto line = Add(false, true);
  ASSERT_EQ(Open(*line), 0);
  EXPECT_EQ(tapi.Count(LINE_LINEDEVSTATE), 0u);  // no mask yet
  // The earlier in-service state was not reported for want of a mask, so the first SendInService
  // below still goes out and only the second is held back as a repeat.
  line->SetDeviceAndLineStatus(LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0);
  line->SendInService();
  line->SendInService();
  EXPECT_EQ(tapi.Count(LINE_LINEDEVSTATE), 1u);
  // With this extension version the out-of-service report carries 0 instead of the reason 0x101.
  // Raising the version afterwards does not send the report again, because the line already counts
  // as reported out of service.
  line->SetExtVersion(0x90000);
  line->SendOutOfService(0x101);
  line->SetExtVersion(0xB0000);
  line->SendOutOfService(0x101);  // already reported out of service
  auto events = tapi.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].p1, LINEDEVSTATE_OUTOFSERVICE);
  EXPECT_EQ(events[1].p2, 0u);
  // Back in service, both reports can go out once more, this time with the reason, as the version
  // is now 0xB0000. That makes four events in all.
  line->SetInService(true);
  line->SendInService();
  line->SendOutOfService(0x101);
  events = tapi.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].p2, 0x101u);
}

TEST_F(LineLifecycleTest, FireHelpersSendOnlyWhatTheMasksAskFor) {
  auto line = Add(false, true);
  ASSERT_EQ(Open(*line), 0);
  line->FireRing(1, 2);
  line->FireMsgWaitState(1);
  line->FireAddressState(0, 0x4);
  line->FireLineCloseState(2);
  EXPECT_TRUE(tapi.Events().empty());
  // Asks for message waiting off but not on, and for address state bit 0x4 but not 0x8. Of the
  // seven calls that follow, the "on" report and the 0x8 change are held back, which leaves five
  // events.
  line->SetDeviceAndLineStatus(LINEDEVSTATE_RINGING | LINEDEVSTATE_MSGWAITOFF | LINEDEVSTATE_CLOSE, 0x4);
  line->FireRing(1, 2);
  line->FireMsgWaitState(1);
  line->FireMsgWaitState(2);  // on: not asked for
  line->FireAddressState(0, 0x4);
  line->FireAddressState(0, 0x8);
  line->FireLineCloseState(2);
  // Neither mask set above names this message, and it is sent all the same.
  line->FireDevSpecificFeature(26, 1, 0);
  const auto events = tapi.Events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].msg, LINE_LINEDEVSTATE);
  EXPECT_EQ(events[0].p1, LINEDEVSTATE_RINGING);
  EXPECT_EQ(events[0].p3, 2u);
  EXPECT_EQ(events[1].p1, LINEDEVSTATE_MSGWAITOFF);
  EXPECT_EQ(events[2].msg, LINE_ADDRESSSTATE);
  EXPECT_EQ(events[3].p1, LINEDEVSTATE_CLOSE);
  EXPECT_EQ(events[3].p2, 2u);
  EXPECT_EQ(events[4].msg, LINE_DEVSPECIFICFEATURE);
}

TEST_F(LineLifecycleTest, CallDevSpecificEightIsFilteredByTheProviderMask) {
  auto line = Add(false, true);
  ASSERT_EQ(Open(*line), 0);
  const auto htCall = reinterpret_cast<HTAPICALL>(uintptr_t(0x77));
  // For type 8 the value is cut to the bits of the provider's mask: 0x6 with mask 0x2 is delivered
  // as 0x2.
  provider.callDevSpecificMask = 0x2;
  EXPECT_TRUE(line->DeliverLineEvent(htCall, LINE_CALLDEVSPECIFIC, 8, 0x6, 0));
  provider.callDevSpecificMask = 0x1;
  // 0x6 and mask 0x1 share no bit, so nothing reaches TAPI, yet the call still returns true.
  EXPECT_TRUE(line->DeliverLineEvent(htCall, LINE_CALLDEVSPECIFIC, 8, 0x6, 0));
  // Type 9 is not filtered and keeps its 0x6 under the same mask.
  EXPECT_TRUE(line->DeliverLineEvent(htCall, LINE_CALLDEVSPECIFIC, 9, 0x6, 0));
  auto events = tapi.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].p2, 0x2u);
  EXPECT_EQ(events[1].p1, 9u);
  EXPECT_EQ(events[1].p2, 0x6u);
}

// ---- MakeCall's checks before anything is sent ----

class MakeCallChecks : public LineLifecycleTest {
 protected:
  // The base fixture goes first because Add needs an initialised list. Marking the line in service
  // lets MakeCall go on to its checks instead of waiting for the server.
  void SetUp() override {
    LineLifecycleTest::SetUp();
    line = Add();
    line->SetInService(true);
  }
  // The result checked is what MakeCall returns directly; no request is registered for the token,
  // so there is no completion to look for.
  LONG Make(const LINECALLPARAMS* params, const char16_t* dest = u"2000") {
    HDRVCALL hdCall = nullptr;
    TapiRequestToken refusedBeforeSending;
    return line->MakeCall(refusedBeforeSending, reinterpret_cast<HTAPICALL>(uintptr_t(0x99)), &hdCall, dest, 0,
                          params);
  }
  std::shared_ptr<CQuenfelTSPLine> line;
};

// Puts the priority behind the fixed part, where dwDevSpecificOffset, counted from the start of
// the parameters, can point to it.
struct ParamsWithPriority {
  LINECALLPARAMS params;
  DWORD priority;
};

TEST_F(MakeCallChecks, RefusedOnParkPickupAndRoutePointLines) {
  auto park = Add(true);
  park->SetInService(true);
  HDRVCALL hd = nullptr;
  TapiRequestToken refused;
  EXPECT_EQ(park->MakeCall(refused, nullptr, &hd, u"1", 0, nullptr), LINEERR_OPERATIONUNAVAIL);
  // The fixture's line was added before this change, so MakeCall has to look at the device's type
  // when it is called.
  device->type = kCtiDeviceTypeRoutePoint;
  EXPECT_EQ(Make(nullptr), LINEERR_OPERATIONUNAVAIL);
}

TEST_F(MakeCallChecks, FeaturePriorityNeedsTheVersionAndARange) {
  ParamsWithPriority p{};
  p.params.dwTotalSize = sizeof p;
  p.params.dwDevSpecificOffset = offsetof(ParamsWithPriority, priority);
  p.params.dwDevSpecificSize = sizeof(DWORD);
  // One below the version used next: even a good priority is refused as unavailable here.
  line->SetExtVersion(0x80000);
  p.priority = 3;
  EXPECT_EQ(Make(&p.params), LINEERR_OPERATIONUNAVAIL);
  // The high bit is set on top of 0x80001, and the line must still count as new enough for a
  // priority.
  line->SetExtVersion(0x80001 | 0x80000000);
  for (DWORD bad : {0u, 4u}) {
    p.priority = bad;
    EXPECT_EQ(Make(&p.params), LINEERR_OPERATIONFAILED) << bad;
  }
  // A good priority passes the checks and stops only at the missing session.
  p.priority = 3;
  EXPECT_EQ(Make(&p.params), LINEERR_OPERATIONFAILED);
  // None of the attempts above may leave a call behind in the line's list.
  EXPECT_EQ(line->GetCallList().GetCallCount(), 0u);
}

TEST_F(MakeCallChecks, CallParameterOffsetsAreCheckedAgainstTheTotalSize) {
  struct Case {
    DWORD total, offset, size;
    LONG result;
  };
  const DWORD fixed = sizeof(LINECALLPARAMS);
  // The wrap-around row shows why offset and size cannot simply be added: 0xFFFFFFF0 + 0x20 is
  // 0x10 in 32 bits, which would seem to lie within the total. In the last row the total ends
  // before dwDevSpecificSize, so the 0xFFFF values must not be used.
  const Case cases[] = {
      {fixed + 4, fixed, 8, LINEERR_INVALCALLPARAMS},           // past the end
      {fixed + 4, 0xFFFFFFF0, 0x20, LINEERR_INVALCALLPARAMS},   // wraps around
      {fixed + 4, 8, 4, LINEERR_INVALCALLPARAMS},               // inside the fixed part
      {fixed + 4, fixed, 2, LINEERR_INVALCALLPARAMS},           // shorter than the priority
      {fixed + 4, fixed, 4, LINEERR_OPERATIONFAILED},           // valid: stops at the missing session
      {offsetof(LINECALLPARAMS, dwDevSpecificSize), 0xFFFF, 0xFFFF, LINEERR_OPERATIONFAILED},  // fields absent
  };
  line->SetExtVersion(0x80001);
  for (const Case& c : cases) {
    // Room for the fixed part and 8 more bytes, so the row that reaches past its stated total
    // still points into real memory.
    std::vector<DWORD> buffer((fixed + 8) / 4, 0);
    auto* params = reinterpret_cast<LINECALLPARAMS*>(buffer.data());
    params->dwTotalSize = c.total;
    params->dwDevSpecificOffset = c.offset;
    params->dwDevSpecificSize = c.size;
    buffer[fixed / 4] = 2;  // the priority, where the valid case points
    EXPECT_EQ(Make(params), c.result) << c.total << " " << c.offset << " " << c.size;
  }
}

TEST_F(MakeCallChecks, DestinationsLongerThan48CharactersAreRefused) {
  const std::u16string ok(48, u'5'), tooLong(49, u'5');
  EXPECT_EQ(Make(nullptr, tooLong.c_str()), LINEERR_INVALADDRESS);
  EXPECT_EQ(Make(nullptr, ok.c_str()), LINEERR_OPERATIONFAILED);  // stops at the missing session
}

// ---- the in-service wait ----

class InServiceWait : public LineLifecycleTest {
 protected:
  // An ordinary line open without the server (its device has no CTI handle yet).
  std::shared_ptr<CQuenfelTSPLine> OpenLine() {
    device->handleValid = false;
    auto line = Add();
    EXPECT_EQ(Open(*line), 0);
    // Open but not yet in service is the state in which MakeCall waits, so the tests below depend
    // on it.
    EXPECT_FALSE(line->IsInService());
    return line;
  }
  halvo::timers::TestClock clock;
};

TEST_F(InServiceWait, TimesOutAfterFiveSecondsOnTheTestClock) {
  auto line = OpenLine();
  // 1 is neither success nor a LINEERR value, so reading it later means that MakeCall has not
  // returned.
  std::atomic<LONG> result{1};
  std::thread request([&] {
    HDRVCALL hd = nullptr;
    TapiRequestToken request;
    result = line->MakeCall(request, nullptr, &hd, u"2000", 0, nullptr);
  });
  // The clock may move only once the request is waiting. A request that began its wait after the
  // advance would get a later deadline and the join would hang.
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + kMakeCallInServiceWaitMs));
  // Stops one millisecond short of the limit, where the request must still be waiting; the next
  // millisecond ends it.
  clock.Advance(kMakeCallInServiceWaitMs - 1);
  EXPECT_EQ(result.load(), 1);
  clock.Advance(1);
  request.join();
  EXPECT_EQ(result.load(), LINEERR_RESOURCEUNAVAIL);
}

TEST_F(InServiceWait, ACloseWakesTheWaitingRequest) {
  auto line = OpenLine();
  std::atomic<LONG> result{1};
  std::thread request([&] {
    HDRVCALL hd = nullptr;
    TapiRequestToken request;
    result = line->MakeCall(request, nullptr, &hd, u"2000", 0, nullptr);
  });
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + kMakeCallInServiceWaitMs));
  // The clock is never advanced, so only the close can end the wait. Its LINEERR_OPERATIONFAILED
  // also differs from the LINEERR_RESOURCEUNAVAIL of a timeout.
  line->Close(false);
  request.join();
  EXPECT_EQ(result.load(), LINEERR_OPERATIONFAILED);
}

TEST_F(InServiceWait, TheInServiceEventLetsTheRequestGoOn) {
  auto line = OpenLine();
  // The destination is refused after the wait, which tells the two apart.
  const std::u16string tooLong(49, u'5');
  std::atomic<LONG> result{1};
  std::thread request([&] {
    HDRVCALL hd = nullptr;
    TapiRequestToken request;
    result = line->MakeCall(request, nullptr, &hd, tooLong.c_str(), 0, nullptr);
  });
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + kMakeCallInServiceWaitMs));
  // Puts the line in service and wakes the request, again without the clock moving.
  line->LineInServiceEvent();
  request.join();
  EXPECT_EQ(result.load(), LINEERR_INVALADDRESS);
  EXPECT_TRUE(line->IsInService());
}

// Two requests wait at once; each has its own wait and both are released.
TEST_F(InServiceWait, TwoWaitersAreBothReleased) {
  auto line = OpenLine();
  const std::u16string tooLong(49, u'5');
  std::atomic<LONG> first{1}, second{1};
  std::thread a([&] {
    HDRVCALL hd = nullptr;
    TapiRequestToken request;
    first = line->MakeCall(request, nullptr, &hd, tooLong.c_str(), 0, nullptr);
  });
  std::thread b([&] {
    HDRVCALL hd = nullptr;
    TapiRequestToken request;
    second = line->MakeCall(request, nullptr, &hd, tooLong.c_str(), 0, nullptr);
  });
  // The clock stands still, so both requests have the same deadline and can be awaited together.
  // The single event below must wake both; if it woke only one, the other's join would never
  // return.
  ASSERT_TRUE(clock.AwaitWaitsUntil(clock.NowMs() + kMakeCallInServiceWaitMs, 2));
  line->LineInServiceEvent();
  a.join();
  b.join();
  EXPECT_EQ(first.load(), LINEERR_INVALADDRESS);
  EXPECT_EQ(second.load(), LINEERR_INVALADDRESS);
}

}  // namespace
