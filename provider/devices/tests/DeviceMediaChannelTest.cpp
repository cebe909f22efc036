// A CTI port's media channel on the media library path: it is numbered by
// the TAPI phone id, so a device TAPI has not numbered yet gets none.
#include <gtest/gtest.h>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/media/MediaMgr.h"
#include "provider/media/tests/MediaTestSupport.h"
#include "rovido/engine/RtpApi.h"

using namespace halvo::devices;

namespace {

// Runs a device list against a real media manager and checks that a media channel can be reserved
// only once TAPI has numbered the device. The fixture starts the manager before it gives the
// provider to the list, and the test then reserves, numbers, reserves again and releases on one
// CTI port.
class LibraryProvider : public halvo::devices_test::FakeDeviceProvider {
 public:
  CHalvoTSP_MediaMgr manager;
  CHalvoTSP_MediaMgr* GetMediaMgr() override { return &manager; }
};

class DeviceMediaChannelTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // The wave driver type outlives the fixture, so the old value is kept here and put back in
    // TearDown; otherwise later tests would run with type 1.
    savedPath_ = GetWaveDriverType();
    SetWaveDriverType(1);
    ASSERT_NO_FATAL_FAILURE(mediatest::WriteMediaLibrarySettings());
    provider_.manager.Init(nullptr, true, 200);
    ASSERT_TRUE(provider_.manager.IsInitialized());
    list_.Init(&provider_, nullptr, nullptr);
  }
  // The order matters: the devices go first, while the manager they reach through the provider is
  // still running.
  void TearDown() override {
    list_.RemoveAllDevices();
    provider_.manager.Uninit();
    SetWaveDriverType(savedPath_);
    FreshRootTest::TearDown();
  }

  LibraryProvider provider_;
  CQuenfelTSPDeviceList list_;
  unsigned savedPath_ = 0;
};

}  // namespace

TEST_F(DeviceMediaChannelTest, ADeviceTapiHasNotNumberedGetsNoMediaChannelUntilItIs) {
  const DevicePtr port = halvo::devices_test::AddControlledDevice(list_, "CTIPORT1", 1, 72);
  ASSERT_TRUE(port);
  ASSERT_FALSE(port->HasTapiDeviceID());
  // Later counts are compared with this baseline, not with zero, so ports already in use do not
  // disturb the result.
  const unsigned short before = _RtpPortsInUse();
  EXPECT_EQ(port->ReserveMediaChannel(0), DWORD(-1));
  EXPECT_FALSE(port->IsMediaChannelAssociated());
  EXPECT_EQ(_RtpPortsInUse(), before) << "a channel was registered under an id that belongs to nobody";
  ASSERT_EQ(list_.SetTapiID(40), 0u);
  ASSERT_TRUE(port->HasTapiDeviceID());
  EXPECT_EQ(port->ReserveMediaChannel(0), 0u);
  EXPECT_TRUE(port->IsMediaChannelAssociated());
  port->UnReserveMediaChannel();
  EXPECT_EQ(_RtpPortsInUse(), before);
}
