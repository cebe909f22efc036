// The device and the device list under threads: a device pointer checked
// while devices are destroyed, two numberings of the phones at once, and the
// line map walked while lines come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;

namespace {

class DeviceThreadsTest : public halvo::testing::FreshRootTest {
 protected:
  void AddPhones(DWORD count) {
    for (DWORD i = 1; i <= count; ++i) {
      DeviceAddParams p;
      p.deviceType = 7;
      std::snprintf(p.deviceName, sizeof p.deviceName, "SEP%04u", unsigned(i));
      p.permDeviceId = i;
      p.deviceGroup = kGroupControlList;
      list.AddDevice(p, nullptr);
    }
  }
  FakeDeviceProvider provider;
  CQuenfelTSPDeviceList list;
};

TEST_F(DeviceThreadsTest, ADestroyedDeviceIsRefusedWithoutReadingIt) {
  auto device = std::make_shared<CQuenfelTSPDevice>();
  const CQuenfelTSPDevice* stale = device.get();
  EXPECT_TRUE(CQuenfelTSPDevice::checkSignature(stale));
  device.reset();
  // Under the address sanitizer a read through the stale pointer would stop
  // the test here.
  EXPECT_FALSE(CQuenfelTSPDevice::checkSignature(stale));
  int notADevice = 0;
  EXPECT_FALSE(CQuenfelTSPDevice::checkSignature(reinterpret_cast<const CQuenfelTSPDevice*>(&notADevice)));
}

TEST_F(DeviceThreadsTest, PointersCheckedWhileDevicesAreDestroyed) {
  // The checker holds the current device while it checks it (that check must
  // pass) and checks the previous one, which dies meanwhile (either answer,
  // but no read of freed memory).
  std::mutex lock;
  std::shared_ptr<CQuenfelTSPDevice> current;
  std::atomic<const CQuenfelTSPDevice*> dying{nullptr};
  std::atomic<bool> done{false};
  std::atomic<int> heldChecks{0}, heldRefused{0}, racingChecks{0};
  std::thread checker([&] {
    while (!done.load()) {
      std::shared_ptr<CQuenfelTSPDevice> held;
      {
        std::lock_guard<std::mutex> guard(lock);
        held = current;
      }
      if (held) {
        ++heldChecks;
        if (!CQuenfelTSPDevice::checkSignature(held.get())) ++heldRefused;
      }
      CQuenfelTSPDevice::checkSignature(dying.load());
      ++racingChecks;
    }
  });
  const CQuenfelTSPDevice* last = nullptr;
  for (int i = 0; i < 2000; ++i) {
    auto next = std::make_shared<CQuenfelTSPDevice>();
    std::shared_ptr<CQuenfelTSPDevice> previous;
    {
      std::lock_guard<std::mutex> guard(lock);
      previous = std::exchange(current, next);
    }
    dying = previous.get();
    last = previous.get();
    // The previous device dies here, unless the checker still holds it.
  }
  while (heldChecks.load() == 0 || racingChecks.load() == 0) std::this_thread::yield();
  done = true;
  checker.join();
  EXPECT_EQ(heldRefused.load(), 0) << "of " << heldChecks.load();
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(CQuenfelTSPDevice::checkSignature(current.get()));
    current.reset();
  }
  EXPECT_FALSE(CQuenfelTSPDevice::checkSignature(last));
}

TEST_F(DeviceThreadsTest, TwoNumberingsAtOnceLeaveOneOfThemWhole) {
  list.Init(&provider, nullptr, nullptr);
  constexpr DWORD kPhones = 16;
  AddPhones(kPhones);
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::thread first([&] {
      while (!go.load()) {
      }
      list.SetTapiID(0);
    });
    std::thread second([&] {
      while (!go.load()) {
      }
      list.SetTapiID(100);
    });
    std::thread reader([&] {
      while (!done.load()) list.PhoneFromTapiDeviceID(DWORD(round % kPhones));
    });
    go = true;
    first.join();
    second.join();
    done = true;
    reader.join();
    size_t low = 0, high = 0;
    for (DWORD i = 0; i < kPhones; ++i) {
      low += list.PhoneFromTapiDeviceID(i) != nullptr;
      high += list.PhoneFromTapiDeviceID(100 + i) != nullptr;
    }
    // One numbering, whole; none of the other.
    ASSERT_TRUE((low == kPhones && high == 0) || (low == 0 && high == kPhones)) << low << " " << high;
    for (const DevicePtr& d : list.SnapshotDevices()) {
      ASSERT_TRUE(d->HasTapiDeviceID());
      ASSERT_EQ(list.PhoneFromTapiDeviceID(d->GetTapiDeviceID()), d);
    }
  }
}

TEST_F(DeviceThreadsTest, TheLineMapIsWalkedWhileLinesComeAndGo) {
  auto device = std::make_shared<CQuenfelTSPDevice>();
  std::atomic<bool> done{false};
  std::atomic<bool> walking{false};
  std::thread changer([&] {
    // The changes start once the walks have: both run side by side however
    // the threads are scheduled.
    while (!walking.load()) {
    }
    for (DWORD i = 0; i < 5000; ++i) {
      device->AddToLines(i % 64, nullptr);
      if (i % 3 == 0) device->RemoveFromLines((i / 3) % 64);
    }
    done = true;
  });
  size_t walks = 0;
  DWORD handles[4];
  do {
    walking = true;
    const LineMap copy = device->CopyLines();
    EXPECT_LE(copy.size(), 64u);
    EXPECT_LE(device->GetTAPILineHandles(handles, 4), 4u);
    device->GetNumLines();
    ++walks;
  } while (!done.load());
  changer.join();
  EXPECT_GT(walks, 0u);
}

}  // namespace
