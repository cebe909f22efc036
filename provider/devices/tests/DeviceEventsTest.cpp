// A device's responses, failures and device events without a CTI server:
// which completion each ends its request with, and which PHONE_DEVSPECIFIC
// the application hears.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;
using halvo::devices_test::Journal;
using halvo::devices_test::TapiMessage;

namespace {

class CompletingProvider : public FakeDeviceProvider {
 public:
  std::vector<std::pair<DWORD, LONG>> completions;
  void CompleteRequest(DWORD id, LONG result) override { completions.emplace_back(id, result); }
};

// A device response with only its head.
class HeadOnlyResponse : public CTapiResponseDevice {
 public:
  HeadOnlyResponse(DWORD message, DWORD result) : CTapiResponseDevice(int32_t(message), 1) {
    m_Head.messageNumber = message;
    m_Head.result = result;
  }
  void SetRequestMessageNumber(DWORD n) override { m_Head.requestMessageNumber = n; }
  void SetRequestContext(const CtiRequestContext& c) override { m_Head.requestContext = c; }
  const CtiResponseData& Head() const override { return m_Head; }
  CtiDeviceResponseData m_Head;
};

class DeviceEventsTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    Journal::Get().Clear();
    list.Init(&provider, nullptr, nullptr);
    device = Add("SEP1", 1, 7);
    device->SetPhoneEventProc(reinterpret_cast<HTAPIPHONE>(uintptr_t(0x77)), &halvo::devices_test::PhoneProc);
    Journal::Get().Clear();
  }
  DevicePtr Add(const char* name, DWORD permId, DWORD type) {
    return halvo::devices_test::AddControlledDevice(list, name, permId, type);
  }

  CompletingProvider provider;
  CQuenfelTSPDeviceList list;
  DevicePtr device;
};

TEST_F(DeviceEventsTest, FailuresMapToTheirCompletionsOnce) {
  struct Case {
    DWORD failedRequest;
    DWORD ctiError;
    bool pending;
    LONG completion;  // 1: none
  } cases[] = {
      {25, 0x8CCC0086, true, PHONEERR_OPERATIONUNAVAIL},  // display
      {25, 0x8CCC004A, true, PHONEERR_OPERATIONUNAVAIL},
      {25, 0x8CCC0099, true, PHONEERR_OPERATIONUNAVAIL},
      {25, 0x8CCC0001, true, PHONEERR_INVALPHONESTATE},
      {25, 0x8CCC0086, false, 1},
      {164, 0x8CCC011B, true, LONG(0xC0000011)},
      {164, 0x8CCC0001, true, LINEERR_INVALLINESTATE},
      {164, 0x8CCC011B, false, 1},
  };
  DWORD id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failedRequest << " " << std::hex << c.ctiError << " " << c.pending);
    ++id;
    provider.completions.clear();
    if (c.pending) device->AddRequestID(id);
    CTapiResponseFailure failure(c.ctiError, 2, 1, "refused");
    failure.SetRequestMessageNumber(c.failedRequest);
    device->DeviceAsyncFailureResponse(id, failure);
    device->DeviceAsyncFailureResponse(id, failure);
    if (c.completion == 1) {
      EXPECT_TRUE(provider.completions.empty());
    } else {
      EXPECT_EQ(provider.completions, (std::vector<std::pair<DWORD, LONG>>{{id, c.completion}}));
    }
  }
}

TEST_F(DeviceEventsTest, ResponsesCompleteOnlyPendingRequests) {
  struct Case {
    DWORD message;
    DWORD result;
    LONG completion;
  } cases[] = {
      {21, 0, 0}, {243, 0, 0}, {243, 0x8CCC0099, LINEERR_OPERATIONUNAVAIL}, {243, 0x8CCC0001, LINEERR_OPERATIONFAILED},
  };
  DWORD id = 200;
  for (const Case& c : cases) {
    ++id;
    provider.completions.clear();
    device->AddRequestID(id);
    device->DeviceAsyncResponse(id, HeadOnlyResponse(c.message, c.result));
    device->DeviceAsyncResponse(id, HeadOnlyResponse(c.message, c.result));
    EXPECT_EQ(provider.completions, (std::vector<std::pair<DWORD, LONG>>{{id, c.completion}})) << c.message;
  }
}

TEST_F(DeviceEventsTest, DeviceDataAndSoftkeysReachThePhoneOnlyWhenAskedFor) {
  device->DeviceDataPassthroughEvent("<x/>", 5);
  device->DeviceSoftkeyPressedEvent(9);
  EXPECT_TRUE(Journal::Get().Take(PHONE_DEVSPECIFIC).empty());
  char data[16] = {};
  EXPECT_EQ(device->GetDeviceData(data, sizeof data), 4u);
  EXPECT_STREQ(data, "<x/>");
  device->SetSendDevSpecific(0x3);
  // Data that fills its field without a terminator is cut, never over-read.
  std::vector<char> big(3000, 'a');
  device->DeviceDataPassthroughEvent(big.data(), big.size());
  device->DeviceSoftkeyPressedEvent(9);
  EXPECT_EQ(Journal::Get().Take(PHONE_DEVSPECIFIC),
            (std::vector<TapiMessage>{{PHONE_DEVSPECIFIC, 1, 2000, 0}, {PHONE_DEVSPECIFIC, 2, 9, 0}}));
}

TEST_F(DeviceEventsTest, DndStatusIsReportedOnChangeAndARoutePointKeepsNone) {
  EXPECT_TRUE(device->DeviceDNDStatusChangedEvent(1));
  EXPECT_FALSE(device->DeviceDNDStatusChangedEvent(1));
  EXPECT_EQ(device->GetDNDStatus(), 1u);
  EXPECT_TRUE(device->DeviceDNDStatusChangedEvent(0));
  EXPECT_EQ(device->GetDNDStatus(), 2u);
  const DevicePtr route = Add("RP1", 2, kDeviceTypeCtiRoutePoint);
  EXPECT_TRUE(route->DeviceDNDStatusChangedEvent(1));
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
  device->DeviceStateChangedEvent(2);
  device->DeviceStateChangedEvent(1);
  device->LostCtiConnection();
  EXPECT_EQ(device->GetDeviceState(), kDeviceStateIdle);
  EXPECT_EQ(Journal::Get().Take(PHONE_DEVSPECIFIC),
            (std::vector<TapiMessage>{{PHONE_DEVSPECIFIC, 3, 1, 0}, {PHONE_DEVSPECIFIC, 3, 5, 0}}));
}

TEST_F(DeviceEventsTest, EarlyOfferOnAClosedDeviceIsKeptForTheNextOpenAndCompletesAtOnce) {
  bool complete = false;
  EXPECT_EQ(device->updateEarlyOfferSupportCapability(1, 31, &complete), 0);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(device->IsEarlyOfferWanted());
  // The next user-RTP open registers with early offer (its send fails here:
  // no server), both for provider- and application-terminated media.
  const CtiMediaCapabilityStructure caps[1] = {{4, 20, 64000}};
  device->SetUserIPAndRecvPort(0x0100007F, 4000, 1, caps, nullptr, 1, nullptr, 0, 0);
  EXPECT_EQ(device->GetMediaTermination(), 5u);
  device->SetUserIPAndRecvPort(0x0100007F, 4000, 1, caps, nullptr, 2, nullptr, 0, 0);
  EXPECT_EQ(device->GetMediaTermination(), 6u);
  EXPECT_EQ(device->updateEarlyOfferSupportCapability(0, 32, &complete), 0);
  EXPECT_FALSE(device->IsEarlyOfferWanted());
  EXPECT_TRUE(provider.completions.empty());
}

TEST_F(DeviceEventsTest, EarlyOfferAnswersSwapTheStaticTypesOnlyOnSuccess) {
  struct Case {
    DWORD termination;  // asked of the open before the answer
    DWORD result;
    LONG completion;
    DWORD after;
  } cases[] = {
      {1, 0, 0, 5},
      {1, 0x8CCC009D, LINEERR_OPERATIONUNAVAIL, 1},
      {1, 0x8CCC0001, LINEERR_OPERATIONFAILED, 1},
      {2, 0, 0, 2},  // registered per call: left as it is
  };
  const CtiMediaCapabilityStructure caps[1] = {{4, 20, 64000}};
  DWORD id = 300;
  for (const Case& c : cases) {
    ++id;
    provider.completions.clear();
    device->SetUserIPAndRecvPort(0x0100007F, 4000, 1, caps, nullptr, c.termination, nullptr, 0, 0);
    device->AddRequestID(id);
    device->DeviceAsyncResponse(id, HeadOnlyResponse(278, c.result));
    EXPECT_EQ(provider.completions, (std::vector<std::pair<DWORD, LONG>>{{id, c.completion}})) << c.result;
    EXPECT_EQ(device->GetMediaTermination(), c.after) << c.termination << " " << c.result;
  }
  // A second success swaps back.
  device->SetUserIPAndRecvPort(0x0100007F, 4000, 1, caps, nullptr, 1, nullptr, 0, 0);
  for (DWORD expected : {5u, 1u}) {
    device->AddRequestID(++id);
    device->DeviceAsyncResponse(id, HeadOnlyResponse(278, 0));
    EXPECT_EQ(device->GetMediaTermination(), expected);
  }
}

TEST_F(DeviceEventsTest, ASnapshotClaimingMoreRecordsThanItHoldsIsBounded) {
  auto snapshot = std::make_unique<CtiDeviceSnapshotData>();
  snapshot->dwCount = 0xFFFFFFFF;
  EXPECT_EQ(device->DeviceSnapshotEvent(*snapshot), 0u);
}

}  // namespace
