// The requests devices and the device list make that wait for the server's
// answer (the start-up enumerations, a device's lines, the acquisition of a
// device again after a reconnect), against recorded session requests and no
// socket: what is asked, in what order, and what a failure of each returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/DeviceEnumerations.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/tests/RecordingRequests.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;
using halvo::test::RecordingRequests;

namespace {

using Names = std::vector<std::string>;

constexpr DWORD kServerRefused = 0x8CCC0002;

DeviceInfoRecord Record(const char* name, DWORD permId) {
  DeviceInfoRecord r;
  std::strncpy(r.DeviceName, name, sizeof r.DeviceName - 1);
  r.dwDeviceId = permId;
  r.dwType = 7;
  return r;
}

// Two lists side by side: every open, then every fetch of a round, then
// every close goes out before any of their answers is read.
TEST(DeviceEnumerationRequests, TwoListsShareEachRoundTrip) {
  RecordingRequests requests;
  requests.deviceBatches[1] = {{Record("SEP1", 1)}, {Record("SEP2", 2)}};
  requests.deviceBatches[2] = {{Record("SEP3", 3)}};
  DeviceInfoFetchResult fetched[2];
  DeviceEnumeration lists[2] = {{1, &fetched[0]}, {2, &fetched[1]}};
  FetchDeviceEnumerations(requests, lists, {10, 100});
  EXPECT_EQ(requests.Names(),
            (Names{"BeginDeviceList", "BeginDeviceList", "EndDeviceList", "EndDeviceList", "BeginDeviceFetch",
                   "BeginDeviceFetch", "EndDeviceFetch", "EndDeviceFetch", "BeginDeviceFetch", "EndDeviceFetch",
                   "BeginDeviceListClose", "BeginDeviceListClose", "EndDeviceListClose", "EndDeviceListClose"}));
  EXPECT_EQ(lists[0].code, 0u);
  EXPECT_EQ(lists[1].code, 0u);
  ASSERT_EQ(fetched[0].devices.size(), 2u);
  EXPECT_STREQ(fetched[0].devices[1].DeviceName, "SEP2");
  ASSERT_EQ(fetched[1].devices.size(), 1u);
  EXPECT_EQ(fetched[1].count, 1);
}

// One list: how each step's failure ends it. A list broken off is no list;
// an enumeration that opened is closed unless the link failed to send.
TEST(DeviceEnumerationRequests, EachStepsFailureEndsTheListAsItShould) {
  struct Case {
    const char* name;
    std::vector<DWORD> opens, fetches, closes;
    DWORD maxFetches;
    DWORD code;
    Names asked;
    size_t devices;
  } const cases[] = {
      {"whole",
       {},
       {},
       {},
       10,
       0,
       {"BeginDeviceList", "EndDeviceList", "BeginDeviceFetch", "EndDeviceFetch", "BeginDeviceFetch", "EndDeviceFetch",
        "BeginDeviceListClose", "EndDeviceListClose"},
       2},
      {"the open refused", {kServerRefused}, {}, {}, 10, kResultReconnect, {"BeginDeviceList", "EndDeviceList"}, 0},
      {"a fetch refused",
       {},
       {0, kServerRefused},
       {},
       10,
       kResultReconnect,
       {"BeginDeviceList", "EndDeviceList", "BeginDeviceFetch", "EndDeviceFetch", "BeginDeviceFetch", "EndDeviceFetch",
        "BeginDeviceListClose", "EndDeviceListClose"},
       0},
      {"a fetch not sent: no close",
       {},
       {kResultSendFailed},
       {},
       10,
       kResultSendFailed,
       {"BeginDeviceList", "EndDeviceList", "BeginDeviceFetch", "EndDeviceFetch"},
       0},
      {"more fetches than allowed",
       {},
       {},
       {},
       1,
       kResultOutOfMemory,
       {"BeginDeviceList", "EndDeviceList", "BeginDeviceFetch", "EndDeviceFetch", "BeginDeviceListClose",
        "EndDeviceListClose"},
       0},
      {"the close refused",
       {},
       {},
       {kServerRefused},
       10,
       kResultReconnect,
       {"BeginDeviceList", "EndDeviceList", "BeginDeviceFetch", "EndDeviceFetch", "BeginDeviceFetch", "EndDeviceFetch",
        "BeginDeviceListClose", "EndDeviceListClose"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRequests requests;
    requests.deviceBatches[1] = {{Record("SEP1", 1)}, {Record("SEP2", 2)}};
    requests.Answer("EndDeviceList", c.opens);
    requests.Answer("EndDeviceFetch", c.fetches);
    requests.Answer("EndDeviceListClose", c.closes);
    DeviceInfoFetchResult fetched;
    DeviceEnumeration list{1, &fetched};
    FetchDeviceEnumerations(requests, {&list, 1}, {c.maxFetches, 100});
    EXPECT_EQ(list.code, c.code);
    EXPECT_EQ(requests.Names(), c.asked);
    EXPECT_EQ(fetched.devices.size(), c.devices);
  }
}

class DeviceListRequestsTest : public halvo::testing::FreshRootTest {
 protected:
  // A list started with both start-up lists empty.
  void Start() {
    ASSERT_EQ(list.Init(&provider, nullptr, &requests), 0u);
    started = requests.Requests().size();
  }
  DevicePtr Add(const char* name, DWORD permId, DWORD group) {
    DeviceAddParams p;
    p.deviceType = 7;
    std::strncpy(p.deviceName, name, sizeof p.deviceName - 1);
    p.permDeviceId = permId;
    p.deviceGroup = group;
    list.AddDevice(p, nullptr);
    return list.FindDeviceFromMap(permId);
  }
  Names Since() {
    Names names = requests.Names();
    names.erase(names.begin(), names.begin() + long(started));
    return names;
  }

  RecordingRequests requests;
  FakeDeviceProvider provider;
  CQuenfelTSPDeviceList list;
  size_t started = 0;
};

TEST_F(DeviceListRequestsTest, TheStartUpReadsBothListsUnderOneReadingLease) {
  Start();
  const Names names = requests.Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "LeaseReading");
  EXPECT_EQ(std::count(names.begin(), names.end(), "LeaseReading"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "BeginDeviceList"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "EndDeviceListClose"), 2);
  const auto made = requests.Requests();
  EXPECT_EQ(made[1].handle, 0x100 + kStartupLists[0]);
  EXPECT_EQ(made[2].handle, 0x100 + kStartupLists[1]);
}

// A server failure during the start-up closes the link (the provider
// reconnects); a failure to send does not.
TEST_F(DeviceListRequestsTest, AServerFailureAtStartUpClosesTheLink) {
  requests.Answer("EndDeviceList", {kServerRefused});
  EXPECT_EQ(list.Init(&provider, nullptr, &requests), kInitReconnect);
  EXPECT_EQ(requests.Names().back(), "CloseLink");

  RecordingRequests unsent;
  CQuenfelTSPDeviceList other;
  unsent.Answer("EndDeviceList", {kResultSendFailed});
  EXPECT_EQ(other.Init(&provider, nullptr, &unsent), kResultSendFailed);
  const Names names = unsent.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "CloseLink"), 0);
}

// An acquired device is acquired again after a reconnect: the acquire, then
// the fetch of its record; a refusal of either ends it there.
TEST_F(DeviceListRequestsTest, AReacquireStopsAtTheFirstRefusal) {
  Start();
  const DevicePtr device = Add("SEP000000009", 9, kGroupAcquired);
  ASSERT_TRUE(device);
  started = requests.Requests().size();

  requests.Answer("AcquireDevice", {kServerRefused});
  EXPECT_EQ(device->AcquireDevice(), kServerRefused);
  EXPECT_EQ(Since(), Names{"AcquireDevice"});
  EXPECT_EQ(requests.Requests().back().text, "SEP000000009");

  started = requests.Requests().size();
  requests.Answer("SingleDeviceInfoFetch", {kServerRefused});
  EXPECT_EQ(device->AcquireDevice(), kServerRefused);
  EXPECT_EQ(Since(), (Names{"AcquireDevice", "SingleDeviceInfoFetch"}));
  EXPECT_EQ(requests.Requests().back().text, "SEP000000009");
}

}  // namespace
