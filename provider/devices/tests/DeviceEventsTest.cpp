// A device's events without a CTI server: which PHONE_DEVSPECIFIC the
// application hears, and the values the device keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;
using halvo::devices_test::Journal;
using halvo::devices_test::TapiMessage;

namespace {

// Keeps each asynchronous completion as an (id, result) pair in call order, so a test can also
// prove that a request was never completed through the provider.
class CompletingProvider : public FakeDeviceProvider {
 public:
  std::vector<std::pair<DWORD, LONG>> completions;
  void CompleteRequest(DWORD id, LONG result) override { completions.emplace_back(id, result); }
};

// gtest builds a new fixture for each test, so device state does not carry over, but the journal
// is reached through Get() and has to be emptied by hand.
class DeviceEventsTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    Journal::Get().Clear();
    list.Init(&provider, nullptr, nullptr);
    device = Add("SEP1", 1, 7);
    device->SetPhoneEventProc(reinterpret_cast<HTAPIPHONE>(uintptr_t(0x77)), &halvo::devices_test::PhoneProc);
    // Cleared a second time so that whatever adding the device and setting its phone callback put
    // in the journal cannot count as a test's result.
    Journal::Get().Clear();
  }
  DevicePtr Add(const char* name, DWORD permId, DWORD type) {
    return halvo::devices_test::AddControlledDevice(list, name, permId, type);
  }

  // Declared before the list, which is given its address in SetUp: members are destroyed in
  // reverse order, so the provider outlives the list.
  CompletingProvider provider;
  CQuenfelTSPDeviceList list;
  DevicePtr device;
};

TEST_F(DeviceEventsTest, DeviceDataAndSoftkeysReachThePhoneOnlyWhenAskedFor) {
  // The 5 bytes include the terminator. With no flags set the phone hears nothing, yet the data is
  // kept: GetDeviceData returns its 4 characters.
  device->DeviceDataPassthroughEvent("<x/>", 5);
  device->DeviceSoftkeyPressedEvent(9);
  EXPECT_TRUE(Journal::Get().Take(PHONE_DEVSPECIFIC).empty());
  char data[16] = {};
  EXPECT_EQ(device->GetDeviceData(data, sizeof data), 4u);
  EXPECT_STREQ(data, "<x/>");
  device->SetSendDevSpecific(0x3);
  // Data that fills its field without a terminator is cut, never over-read.
  std::vector<char> big(3000, 'a');
  // The message carries the kept length, 2000 of the 3000 bytes given. The softkey message carries
  // the key, 9. The events sent before the flags were set are not replayed.
  device->DeviceDataPassthroughEvent(big.data(), big.size());
  device->DeviceSoftkeyPressedEvent(9);
  EXPECT_EQ(Journal::Get().Take(PHONE_DEVSPECIFIC),
            (std::vector<TapiMessage>{{PHONE_DEVSPECIFIC, 1, 2000, 0}, {PHONE_DEVSPECIFIC, 2, 9, 0}}));
}

TEST_F(DeviceEventsTest, DndStatusIsReportedOnChangeAndARoutePointKeepsNone) {
  EXPECT_TRUE(device->DeviceDNDStatusChangedEvent(1));
  EXPECT_FALSE(device->DeviceDNDStatusChangedEvent(1));
  EXPECT_EQ(device->GetDNDStatus(), 1u);
  // Off is kept as 2, not 0. A value of 0 is what the route point below still shows after its
  // events.
  EXPECT_TRUE(device->DeviceDNDStatusChangedEvent(0));
  EXPECT_EQ(device->GetDNDStatus(), 2u);
  const DevicePtr route = Add("RP1", 2, kDeviceTypeCtiRoutePoint);
  EXPECT_TRUE(route->DeviceDNDStatusChangedEvent(1));
  // With no kept status to compare against, a route point answers true even for a repeat.
  EXPECT_TRUE(route->DeviceDNDStatusChangedEvent(1));
  EXPECT_EQ(route->GetDNDStatus(), 0u);
  route->DeviceDNDOptionChangedEvent(2);
  EXPECT_EQ(route->GetDNDOption(), 0u);
  device->DeviceDNDOptionChangedEvent(2);
  EXPECT_EQ(device->GetDNDOption(), 2u);
}

TEST_F(DeviceEventsTest, StateChangesReachThePhoneUnderTheStateFlagAndTheLinkLossMakesItIdle) {
  device->DeviceStateChangedEvent(2);
  EXPECT_TRUE(Journal::Get().Take(PHONE_DEVSPECIFIC).empty());
  device->SetSendDevSpecific(0x4);
  device->SetDeviceStateEventFlag(true);
  // State 2 was kept while the flags were off, so this repeat is no change and sends nothing. Only
  // the move to 1 and the link loss, reported as 5, reach the phone.
  device->DeviceStateChangedEvent(2);
  device->DeviceStateChangedEvent(1);
  device->LostCtiConnection();
  EXPECT_EQ(device->GetDeviceState(), kDeviceStateIdle);
  EXPECT_EQ(Journal::Get().Take(PHONE_DEVSPECIFIC),
            (std::vector<TapiMessage>{{PHONE_DEVSPECIFIC, 3, 1, 0}, {PHONE_DEVSPECIFIC, 3, 5, 0}}));
}

TEST_F(DeviceEventsTest, EarlyOfferOnAClosedDeviceIsKeptForTheNextOpenAndCompletesAtOnce) {
  bool complete = false;
  TapiRequestToken request;
  // Complete set to true means the request is already finished, so no completion may follow
  // through the provider; the last check of this test holds that.
  EXPECT_EQ(device->updateEarlyOfferSupportCapability(1, request, &complete), 0);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(device->IsEarlyOfferWanted());
  // The next user-RTP open registers with early offer (its send fails here:
  // no server), both for provider- and application-terminated media.
  const CtiMediaCapabilityStructure caps[1] = {{4, 20, 64000}};
  // The wanted early offer turns termination 1 into 5 here and 2 into 6 below, 4 more in both
  // cases.
  device->SetUserIPAndRecvPort(0x0100007F, 4000, 1, caps, nullptr, 1, nullptr, 0, 0);
  EXPECT_EQ(device->GetMediaTermination(), 5u);
  device->SetUserIPAndRecvPort(0x0100007F, 4000, 1, caps, nullptr, 2, nullptr, 0, 0);
  EXPECT_EQ(device->GetMediaTermination(), 6u);
  EXPECT_EQ(device->updateEarlyOfferSupportCapability(0, request, &complete), 0);
  EXPECT_FALSE(device->IsEarlyOfferWanted());
  EXPECT_TRUE(provider.completions.empty());
}

TEST_F(DeviceEventsTest, ASnapshotClaimingMoreRecordsThanItHoldsIsBounded) {
  auto snapshot = std::make_unique<CtiDeviceSnapshotData>();
  // The count comes with the event, so it must be limited to the records the structure has room
  // for before it drives a loop.
  snapshot->dwCount = 0xFFFFFFFF;
  EXPECT_EQ(device->DeviceSnapshotEvent(*snapshot), 0u);
}

}  // namespace
