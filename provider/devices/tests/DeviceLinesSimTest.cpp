// A device and its lines against the Parlow simulator over loopback: the
// user-RTP open with the application's media (and its bound), the third-party
// open of a port counted like every other, acquired devices acquired again
// after a reconnect, and what the device's events tell its open lines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/session/tests/PortAnswers.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "platform/tapi/PhoneModes.h"
#include "provider/devices/tests/DeviceSimSupport.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/tests/RecordingPort.h"

using namespace halvo::devices;
using namespace halvo::devices_test;
using namespace std::chrono_literals;

namespace {

constexpr DWORD kRegisterDevice = 18;
constexpr DWORD kAcquireDevice = 212;
constexpr DWORD kSingleDeviceInfo = 130;
// Device-specific status-message flags of a line.
constexpr DWORD kNotifyDnd = 0x20;
constexpr DWORD kNotifyDeviceState = 0x100;
constexpr DWORD kNotifyOtherDevice = 0x400;

class DeviceLinesSimTest : public InventorySimTest {
 protected:
  DevicePtr Device(uint32_t index) { return inventory->GetDeviceList()->FindDeviceFromMap(PermDeviceId(index)); }
  std::shared_ptr<CQuenfelTSPLine> OpenLine(uint32_t device, uint32_t index) {
    auto line = lines.FindLineByPermLineId(PermLineId(device, index));
    if (!line) return nullptr;
    HDRVLINE hd = nullptr;
    if (line->Open(reinterpret_cast<HTAPILINE>(uintptr_t(100 + index)), &hd, 0x20001,
                   &halvo::devices_test::LineProc) != 0) {
      return nullptr;
    }
    lines.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
    return line;
  }
  // One device with two lines, the first of them open.
  void StartWithTwoLines() {
    Start(Population(1, 2));
    ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
    device = Device(0);
    open = OpenLine(0, 0);
    closed = lines.FindLineByPermLineId(PermLineId(0, 1));
    ASSERT_TRUE(device && open && closed);
  }
  // A call from 2002 offered to the open line under CTI call handle {1, id}.
  void OfferCallToOpenLine(DWORD id) {
    auto offer = std::make_unique<CtiNewCallEventData>();
    offer->lineHandle = open->GetCtiLineHandle();
    offer->CallHandle = {1, id};
    offer->GlobalCallHandle = {1, 0x9000 + id};
    offer->dwOrigin = 1;
    offer->CallPresentable = 1;
    offer->FeaturePriority = 1;
    std::strcpy(offer->CallingParty, "2002");
    std::strcpy(offer->CalledParty, open->GetDirn());
    open->NewCallEvent(*offer);
  }
  void TearDown() override {
    SetEMOptions(0);
    InventorySimTest::TearDown();
  }

  DevicePtr device;
  std::shared_ptr<CQuenfelTSPLine> open;
  std::shared_ptr<CQuenfelTSPLine> closed;
};

// The line record the server would send for a line as it is.
LineInfo_t RecordOf(const CQuenfelTSPLine& line) {
  LineInfo_t record;
  std::strcpy(record.DN, line.GetDirn());
  std::strcpy(record.Partition, line.GetPartition());
  record.dwPermanentLineID = line.GetPermLineID();
  record.dwMaxNumCalls = line.GetMaxNumCalls();
  record.dwRecordType = line.GetRecordType();
  return record;
}

std::vector<CtiMediaCapabilityStructure> Caps(size_t n) {
  std::vector<CtiMediaCapabilityStructure> caps(n);
  for (size_t i = 0; i < n; ++i) caps[i] = {DWORD(4 + i), 20, DWORD(64000 + i)};
  return caps;
}

TEST_F(DeviceLinesSimTest, UserRtpOpenRegistersTheApplicationsMediaOnceAndRefusesMoreThanEighteen) {
  Start(Population(2, 0));
  sim->SetTypes({{PermDeviceId(0), kDeviceTypeCtiPort}, {PermDeviceId(1), kDeviceTypeCtiPort}});
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr port = Device(0);
  const DevicePtr waiting = Device(1);
  ASSERT_TRUE(port && waiting);
  for (const DevicePtr& d : {port, waiting}) {
    d->SetUserRTPControl(true);
    // The line's open with its own media counts and sends nothing yet.
    ASSERT_EQ(d->OpenDevice(kOpenModeFirstParty, true, true), 0u);
    EXPECT_EQ(d->GetOpenCount(), 1u);
  }
  EXPECT_EQ(sim->CountSent(kRegisterDevice), 0u);

  const auto caps = Caps(19);
  struct Case {
    DWORD count;
    DWORD port;
    DWORD result;
    size_t registers;  // register requests sent so far
  } cases[] = {
      {19, 4000, DWORD(LINEERR_INVALPARAM), 0},       // one more than the device keeps
      {0xFFFFFFFF, 4000, DWORD(LINEERR_INVALPARAM), 0},
      {18, 4000, 0, 1},                               // exactly what fits
      {18, 4000, 0, 1},                               // the same again: only the line goes on
      {18, 4002, DWORD(LINEERR_OPERATIONFAILED), 1},  // another port on an open device
      {17, 4000, DWORD(LINEERR_OPERATIONFAILED), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(port->SetUserIPAndRecvPort(0x0100007F, c.port, c.count, caps.data(), nullptr, 1, nullptr, 0, 0),
              c.result)
        << c.count << " " << c.port;
    EXPECT_EQ(sim->CountSent(kRegisterDevice), c.registers) << c.count;
  }
  EXPECT_TRUE(port->IsCtiDeviceHandleValid());
  EXPECT_EQ(port->GetMediaCapCount(), 18u);
  EXPECT_EQ(port->GetOpenCount(), 1u);
  EXPECT_EQ(port->GetMediaTermination(), 1u);

  // After a lost link the port registers again with the media it had; the
  // one whose application never gave its addresses waits for them.
  inventory->LostCtiConnection();
  ASSERT_EQ(inventory->ReOpenDevicesLines(), 0u);
  EXPECT_EQ(sim->CountSent(kRegisterDevice), 2u);
  EXPECT_TRUE(port->IsCtiDeviceHandleValid());
  EXPECT_FALSE(waiting->IsCtiDeviceHandleValid());

  port->CloseDevice();
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim->CountSent(kCloseDevice) == 1; }, 30s));
  EXPECT_FALSE(port->IsUserRTPControl());
}

TEST_F(DeviceLinesSimTest, AThirdPartyOpenOfAPortCountsSoItsCloseClosesIt) {
  Start(Population(1, 0));
  sim->SetTypes({{PermDeviceId(0), kDeviceTypeCtiPort}});
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr port = Device(0);
  ASSERT_EQ(port->OpenDevice(kOpenModeThirdParty, true, true), 0u);
  EXPECT_EQ(sim->CountSent(kOpenDevice), 1u);
  EXPECT_EQ(port->GetOpenCount(), 1u);
  EXPECT_TRUE(port->IsOpen());
  port->CloseDevice();
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim->CountSent(kCloseDevice) == 1; }, 30s));
  EXPECT_FALSE(port->IsCtiDeviceHandleValid());
}

TEST_F(DeviceLinesSimTest, AcquiredDevicesAreAcquiredAgainWithTheirLines) {
  Start(Population(3, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  Device(1)->addToDeviceGroup(kGroupAcquired);
  // A device the server does not know: its acquire fails and nothing more
  // is asked for it.
  DeviceAddParams unknown;
  std::strcpy(unknown.deviceName, "NOSUCHDEVICE");
  unknown.permDeviceId = 99;
  unknown.deviceType = 7;
  unknown.deviceGroup = kGroupAcquired;
  list->AddDevice(unknown, &lines);
  const size_t lineFetches = sim->CountSent(kLineInfoOpen);
  Journal::Get().Clear();

  EXPECT_EQ(list->ReAcquireDevices(), 0u);
  EXPECT_EQ(sim->CountSent(kAcquireDevice), 2u);
  EXPECT_EQ(sim->CountSent(kSingleDeviceInfo), 1u);
  EXPECT_EQ(sim->CountSent(kLineInfoOpen), lineFetches + 1);
  EXPECT_TRUE(Device(1)->isInDeviceGroup(kGroupAcquired));
  EXPECT_EQ(Device(1)->GetNumLines(), 1u);
  EXPECT_FALSE(Device(0)->isInDeviceGroup(kGroupAcquired));
  // Its lines were reported at the start-up: nothing is announced again.
  EXPECT_TRUE(Journal::Get().Take(LINE_CREATE).empty());
}

TEST_F(DeviceLinesSimTest, DeviceEventsReachTheOpenLinesAsTheirApplicationsAsked) {
  StartWithTwoLines();
  const DevicePtr d = device;
  open->SetInService(true);
  open->SetExtVersion(0x80000);
  open->SetDeviceAndLineStatus(LINEDEVSTATE_MSGWAITON | LINEDEVSTATE_MSGWAITOFF, 0);
  open->SetDevSpecificStatusMsgsFlag(kNotifyDnd | kNotifyDeviceState);
  Journal::Get().Clear();

  d->DeviceDNDStatusChangedEvent(1);
  d->DeviceDNDStatusChangedEvent(1);  // unchanged: not told again
  d->DeviceDNDOptionChangedEvent(3);
  d->DeviceDNDOptionChangedEvent(3);  // told again
  EXPECT_EQ(Journal::Get().Take(LINE_DEVSPECIFICFEATURE),
            (std::vector<TapiMessage>{{LINE_DEVSPECIFICFEATURE, 26, 1, 1},
                                      {LINE_DEVSPECIFICFEATURE, 26, 2, 3},
                                      {LINE_DEVSPECIFICFEATURE, 26, 2, 3}}));

  d->DeviceStateChangedEvent(2);
  d->DeviceStateChangedEvent(2);
  d->SetIPAddressingMode(2);
  d->DeviceConfigurationChangedEvent();
  CtiDeviceLineAssociatedInfoData info;
  std::strcpy(info.lineDN, open->GetDirn());
  std::strcpy(info.linePartition, open->GetPartition());
  std::strcpy(info.vmpilotDN, "5000");
  d->ProviderDeviceLineAssociatedInfoEvent(info);
  d->ProviderDeviceLineAssociatedInfoEvent(info);  // nothing changed
  std::strcpy(info.linePartition, "other");
  std::strcpy(info.vmpilotDN, "6000");
  d->ProviderDeviceLineAssociatedInfoEvent(info);  // no line of that DN and partition
  EXPECT_EQ(Journal::Get().Take(LINE_DEVSPECIFIC),
            (std::vector<TapiMessage>{{LINE_DEVSPECIFIC, 19, 2, 0}, {LINE_DEVSPECIFIC, 16, 2, 0},
                                      {LINE_DEVSPECIFIC, 10, 64, 0}}));

  // The message-waiting lamp reaches every line; only a change is news.
  CtiDeviceStateEventData lamp;
  lamp.kind = 3;
  lamp.buttonOrLamp = 15;
  lamp.instance = 1;
  for (DWORD mode : {2u, 2u, 1u}) {
    lamp.lampMode = mode;
    d->DeviceStateEvent(lamp);
  }
  EXPECT_EQ(Journal::Get().Take(LINE_LINEDEVSTATE),
            (std::vector<TapiMessage>{{LINE_LINEDEVSTATE, LINEDEVSTATE_MSGWAITON, 0, 0},
                                      {LINE_LINEDEVSTATE, LINEDEVSTATE_MSGWAITOFF, 0, 0}}));
  EXPECT_EQ(closed->GetLampMode(), 1u);

  // Without the flags or below version 8.0 the application hears nothing.
  open->SetExtVersion(0x70000);
  d->DeviceDNDStatusChangedEvent(0);
  open->SetExtVersion(0x80000);
  open->SetDevSpecificStatusMsgsFlag(0);
  d->DeviceDNDStatusChangedEvent(1);
  d->DeviceStateChangedEvent(1);
  EXPECT_TRUE(Journal::Get().Take(LINE_DEVSPECIFICFEATURE).empty());
  EXPECT_TRUE(Journal::Get().Take(LINE_DEVSPECIFIC).empty());
}

TEST_F(DeviceLinesSimTest, ASnapshotClaimingMoreRecordsThanItHoldsReportsOnlyThoseItHolds) {
  StartWithTwoLines();
  open->SetInService(true);
  open->SetExtVersion(0x80000);
  OfferCallToOpenLine(0x51);
  ASSERT_NE(open->FindCallBySCMHandle({1, 0x51}), nullptr);
  Journal::Get().Clear();

  // Every record the event holds names the line's call; the count claims far more.
  auto snapshot = std::make_unique<CtiDeviceSnapshotData>();
  for (CtiCallSnapshotInfo& info : snapshot->calls) info = {1, 0x51, 1};
  snapshot->dwCount = 0xFFFFFFFF;
  EXPECT_EQ(device->DeviceSnapshotEvent(*snapshot), 0u);
  const auto told = Journal::Get().Take(LINE_CALLDEVSPECIFIC);
  EXPECT_EQ(told.size(), kSnapshotEntries);
  for (const TapiMessage& m : told) EXPECT_EQ(m, (TapiMessage{LINE_CALLDEVSPECIFIC, 8, 1, 1}));
  // A count below the room reports that many.
  snapshot->dwCount = 3;
  device->DeviceSnapshotEvent(*snapshot);
  EXPECT_EQ(Journal::Get().Take(LINE_CALLDEVSPECIFIC).size(), 3u);
}

// A stop of a direction ends what its key event gave the call: a secure call
// stopped and started again waits for a new key event, and never starts
// its stream with the old key.
TEST_F(DeviceLinesSimTest, AStopOfADirectionClearsTheCallsKeyFlagForThatDirection) {
  StartWithTwoLines();
  open->SetInService(true);
  OfferCallToOpenLine(0x52);
  const auto call = open->FindCallBySCMHandle({1, 0x52});
  ASSERT_NE(call, nullptr);
  call->SetCallTransmissionKeyEvtFlag(true);
  call->SetCallReceptionKeyEvtFlag(true);
  CtiStopMediaData stop;
  stop.CallHandle = {1, 0x52};
  EXPECT_EQ(device->StopTransmissionEvent(stop), 0);
  EXPECT_FALSE(call->GetCallTransmissionKeyEvtFlag());
  EXPECT_TRUE(call->GetCallReceptionKeyEvtFlag()) << "the other direction keeps its key";
  EXPECT_EQ(device->StopReceptionEvent(stop), 0);
  EXPECT_FALSE(call->GetCallReceptionKeyEvtFlag());
}

TEST_F(DeviceLinesSimTest, LineLookupsByDnInformationFindOnlyOpenLinesWithEveryValueEqual) {
  StartWithTwoLines();
  const DevicePtr d = device;
  const auto find = [&](const std::shared_ptr<CQuenfelTSPLine>& l, const char* partition) {
    return d->FindLineByDNInfo(l->GetDirn(), l->GetLineDisplayName(), l->GetLineDisplayNameUnicode(), partition);
  };
  EXPECT_EQ(find(open, open->GetPartition()), open);
  EXPECT_EQ(find(open, "elsewhere"), nullptr);
  EXPECT_EQ(find(closed, closed->GetPartition()), nullptr);
  EXPECT_EQ(d->FindLineByDNInfo(open->GetDirn(), open->GetLineDisplayName(), u"other", open->GetPartition()),
            nullptr);
  EXPECT_EQ(d->FindCallByCallID(1), nullptr);
  EXPECT_EQ(d->FindCallBySCMHandle(CtiCallHandle{1, 2}), nullptr);
}

// The early offer of an open port leaves through the request port; the
// server's answer swaps the static media termination only on success.
TEST_F(DeviceLinesSimTest, EarlyOfferAnswersSwapTheStaticTypesOnlyOnSuccess) {
  Start(Population(1, 0));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr d = Device(0);
  // Opened with provider-terminated media under user RTP control.
  d->SetUserRTPControl(true);
  const CtiMediaCapabilityStructure caps[1] = {{4, 20, 64000}};
  ASSERT_EQ(d->SetUserIPAndRecvPort(0x0100007F, 4000, 1, caps, nullptr, 1, nullptr, 0, 0), 0u);
  ASSERT_TRUE(d->IsCtiDeviceHandleValid());
  ASSERT_EQ(d->GetMediaTermination(), 1u);
  halvo::test::RecordingPort port;
  deviceProvider.port = &port;
  struct Case {
    DWORD capability;
    void (*end)(ICtiCompletion&);
    LONG completion;
    DWORD after;
  } cases[] = {
      {1, [](ICtiCompletion& c) { c.Failed(0x8CCC009D); }, LINEERR_OPERATIONUNAVAIL, 1},
      {1, [](ICtiCompletion& c) { c.Failed(0x8CCC0001); }, LINEERR_OPERATIONFAILED, 1},
      {1, [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_OPERATIONFAILED, 1},
      {1, [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0, 5},
      {0, [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0, 1},  // switched off again: swaps back
  };
  DWORD id = 300;
  std::vector<std::pair<DWORD, LONG>> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(id);
    ++id;
    bool complete = true;
    // The device answers 0 for a request that left (the line answers the id).
    EXPECT_EQ(deviceProvider.Export(
                  id, [&](TapiRequestToken& r) { return d->UpdateEarlyOfferSupport(c.capability, r, &complete); }),
              0);
    EXPECT_FALSE(complete);
    ASSERT_EQ(port.Numbers().back(), JyrMsg::DeviceSetGetPortSupportRequest);
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(port.Count() - 1);
    c.end(*completion);
    c.end(*completion);  // taken once
    expected.emplace_back(id, c.completion);
    EXPECT_EQ(deviceProvider.Completions(), expected);
    EXPECT_EQ(d->GetMediaTermination(), c.after);
  }
}

TEST_F(DeviceLinesSimTest, TheMessageWaitingRequestLeavesThroughTheLinesHandle) {
  constexpr DWORD kSetMessageWaiting = 102;
  Start(Population(1, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const auto line = OpenLine(0, 0);
  ASSERT_TRUE(line);
  const BYTE flags[4] = {1, 0, 0, 0};
  const DWORD counts[8] = {3, 1, 0, 0, 0, 0, 0, 0};
  const CtiLineHandle handle = line->GetCtiLineHandle();
  EXPECT_EQ(halvo::test::SendBuilt(sim->Cti(),
                                   [&](CtiRequest* r) {
                                     return BuildLineSetMessageWaitingRequest(handle, "5001", 2, flags, counts, r);
                                   }),
            0u);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim->CountSent(kSetMessageWaiting) == 1; }, 30s));
  for (const auto& frame : sim->sim.RawFrames()) {
    if (frame.size() >= 44 && parlowsim::Get32At(frame, 16) == kSetMessageWaiting) {
      EXPECT_EQ(parlowsim::Get32At(frame, 40), handle.lineId);
    }
  }
}

TEST_F(DeviceLinesSimTest, AKeptLineTakesItsNewValuesWithOneNoticeForTheTypeAndOneForTheRest) {
  Start(Population(1, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr d = Device(0);
  const auto line = OpenLine(0, 0);
  ASSERT_TRUE(line);
  Journal::Get().Clear();
  LineInfoFetchResult fetch;
  LineInfo_t record = RecordOf(*line);
  record.dwMaxNumCalls += 1;
  record.dwRecordType += 7;
  record.dwBusyTrigger = 9;
  std::strcpy(record.UnnamedText108, "7000");
  fetch.lines.push_back(record);
  fetch.count = 1;
  d->CompareAndProcessNewLines(fetch);
  // max calls 4, busy trigger 8, voice-mail pilot 64 (line text and value
  // unchanged: the simulator gives none).
  EXPECT_EQ(Journal::Get().Take(LINE_DEVSPECIFIC),
            (std::vector<TapiMessage>{{LINE_DEVSPECIFIC, 10, 2, record.dwRecordType}, {LINE_DEVSPECIFIC, 10, 76, 0}}));
  EXPECT_EQ(line->GetMaxNumCalls(), record.dwMaxNumCalls);
  d->CompareAndProcessNewLines(fetch);
  EXPECT_TRUE(Journal::Get().Take(LINE_DEVSPECIFIC).empty());
  EXPECT_TRUE(Journal::Get().Take(LINE_REMOVE).empty());
}

TEST_F(DeviceLinesSimTest, LinesKeptInactiveAreAnnouncedThroughALineThatAskedForIt) {
  SetEMOptions(1);
  Start(Population(2, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  lines.SetTapiID(40);
  const auto notifier = OpenLine(0, 0);
  ASSERT_TRUE(notifier);
  notifier->SetDeviceAndLineStatus(LINEDEVSTATE_OTHER, 0);
  notifier->SetDevSpecificStatusMsgsFlag(kNotifyOtherDevice);
  lines.AddOtherDeviceStateNotifyLine(notifier->GetPermLineID());
  // An id whose line is gone drops out of the list on the way.
  lines.AddOtherDeviceStateNotifyLine(0xDEAD);
  const DevicePtr other = Device(1);
  const DWORD tapiId = lines.FindLineByPermLineId(PermLineId(1, 0))->GetTAPIDeviceID();
  LineInfoFetchResult again;
  again.lines.push_back(RecordOf(*lines.FindLineByPermLineId(PermLineId(1, 0))));
  again.count = 1;
  Journal::Get().Clear();

  other->CompareAndProcessNewLines(LineInfoFetchResult{});  // the line goes inactive
  other->CompareAndProcessNewLines(again);                  // and comes back
  EXPECT_EQ(Journal::Get().Take(LINE_LINEDEVSTATE),
            (std::vector<TapiMessage>{{LINE_LINEDEVSTATE, LINEDEVSTATE_OTHER, 1, tapiId},
                                      {LINE_LINEDEVSTATE, LINEDEVSTATE_OTHER, 2, tapiId},
                                      {LINE_LINEDEVSTATE, LINEDEVSTATE_OTHER, 3, tapiId}}));
  EXPECT_TRUE(Journal::Get().Take(LINE_REMOVE).empty());
  EXPECT_TRUE(Journal::Get().Take(LINE_CREATE).empty());

  // A line that no longer wants it leaves the list: nobody carries the notice.
  notifier->SetDevSpecificStatusMsgsFlag(0);
  other->CompareAndProcessNewLines(LineInfoFetchResult{});
  EXPECT_TRUE(Journal::Get().Take(LINE_LINEDEVSTATE).empty());
  CQuenfelTSPLineList::LinePtr carrier;
  EXPECT_FALSE(lines.GetLineForOtherDeviceStateNotify(&carrier));
}

}  // namespace
