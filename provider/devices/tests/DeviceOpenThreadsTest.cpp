// A device open waits for the server's answer without holding the device
// list's handle map: other look-ups and other devices' opens go on meanwhile,
// and an event for the new handle, looked up during the open, finds the
// device once the open has entered it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/lines/tests/RecordingRequests.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;

namespace {

// Far longer than any of these steps takes; reached only when a step is stuck
// behind the blocked open, so that the test fails instead of hanging.
constexpr auto kStuck = std::chrono::seconds(20);

// Each device opens with its own handle; the open of one chosen device stays
// at the server until the test releases it.
class BlockingOpenRequests : public halvo::test::RecordingRequests {
 public:
  using RecordingRequests::OpenDevice;
  DWORD OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE* filter, uint64_t rtp, DWORD capCount,
                   const CtiMediaCapabilityStructure* caps, DWORD algorithmCount, const DWORD* algorithms,
                   CtiDeviceHandle* handle, DWORD mediaTermination, DWORD a, DWORD b) override {
    const DWORD result = RecordingRequests::OpenDevice(deviceName, registerFlag, filter, rtp, capCount, caps,
                                                       algorithmCount, algorithms, handle, mediaTermination, a, b);
    std::unique_lock<std::mutex> guard(m_Lock);
    *handle = handles.at(deviceName);
    if (blocked == deviceName) {
      m_Arrived = true;
      m_Changed.notify_all();
      m_Changed.wait(guard, [this] { return m_Released; });
    }
    return result;
  }
  bool WaitForBlockedOpen() {
    std::unique_lock<std::mutex> guard(m_Lock);
    return m_Changed.wait_for(guard, kStuck, [this] { return m_Arrived; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Released = true;
    m_Changed.notify_all();
  }

  std::map<std::string, CtiDeviceHandle> handles;
  std::string blocked;

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  bool m_Arrived = false;
  bool m_Released = false;
};

class DeviceOpenThreadsTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(list.Init(&provider, nullptr, &requests), 0u);
    for (DWORD i = 1; i <= 3; ++i) {
      const std::string name = "SEP000" + std::to_string(i);
      halvo::devices_test::AddControlledDevice(list, name.c_str(), i, 7);
      requests.handles[name] = CtiDeviceHandle{1, 0x10 + i};
    }
    requests.blocked = "SEP0002";
  }
  DevicePtr Device(DWORD permId) { return list.FindDeviceFromMap(permId); }
  // The open of the blocked device, on its own thread, once it waits at the
  // server.
  std::future<DWORD> StartBlockedOpen() {
    auto open =
        std::async(std::launch::async, [this] { return Device(2)->OpenDevice(kOpenModeThirdParty, false, false); });
    EXPECT_TRUE(requests.WaitForBlockedOpen());
    return open;
  }
  // Lets the blocked open finish when it leaves scope, also when an assertion
  // failed: declared after the futures that wait for it, it goes first.
  struct ReleaseAtExit {
    BlockingOpenRequests& requests;
    ~ReleaseAtExit() { requests.Release(); }
  };

  BlockingOpenRequests requests;
  FakeDeviceProvider provider;
  CQuenfelTSPDeviceList list;
};

TEST_F(DeviceOpenThreadsTest, AnOpenWaitingAtTheServerHoldsUpNoOtherLookupOrOpen) {
  ASSERT_EQ(Device(1)->OpenDevice(kOpenModeThirdParty, false, false), 0u);
  auto blockedOpen = StartBlockedOpen();
  std::future<DevicePtr> lookup;
  std::future<DWORD> otherOpen;
  const ReleaseAtExit release{requests};

  lookup = std::async(std::launch::async, [this] { return list.FindDeviceByCtiDeviceHandle({1, 0x11}); });
  ASSERT_EQ(lookup.wait_for(kStuck), std::future_status::ready);
  EXPECT_EQ(lookup.get(), Device(1));
  otherOpen =
      std::async(std::launch::async, [this] { return Device(3)->OpenDevice(kOpenModeThirdParty, false, false); });
  ASSERT_EQ(otherOpen.wait_for(kStuck), std::future_status::ready);
  EXPECT_EQ(otherOpen.get(), 0u);
  EXPECT_EQ(list.FindDeviceByCtiDeviceHandle({1, 0x13}), Device(3));
  EXPECT_EQ(blockedOpen.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  requests.Release();
  EXPECT_EQ(blockedOpen.get(), 0u);
}

TEST_F(DeviceOpenThreadsTest, AnEventsLookupDuringTheOpenFindsTheDeviceOnceTheOpenEnds) {
  EXPECT_EQ(list.FindDeviceByCtiDeviceHandle({1, 0x12}), nullptr);  // no open on its way: no wait
  auto blockedOpen = StartBlockedOpen();
  std::future<DevicePtr> lookup;
  const ReleaseAtExit release{requests};
  lookup = std::async(std::launch::async, [this] { return list.FindDeviceByCtiDeviceHandle({1, 0x12}); });
  // The look-up waits for the open before the open has entered the handle.
  while (list.CtiDeviceLookupsWaiting() == 0) std::this_thread::yield();
  requests.Release();
  EXPECT_EQ(blockedOpen.get(), 0u);
  EXPECT_EQ(lookup.get(), Device(2));
  EXPECT_EQ(Device(2)->GetCtiDeviceHandle().deviceId, 0x12u);
}

}  // namespace
