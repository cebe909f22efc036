// A device on the legacy wave path: the wave channel it takes from the
// provider's wave list, and the silence detection its lines switch.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/wavelist/tests/RecordingControl.h"
#include "provider/wavelist/tests/RecordingHost.h"

using namespace halvo::devices;
using halvo::com::ComPtr;

namespace {

class WaveProvider : public halvo::devices_test::FakeDeviceProvider {
 public:
  ComPtr<CQuenfelTSPWaveList> list;
  ComPtr<CQuenfelTSPWaveList> GetWaveList() override { return list; }
};

class DeviceWaveTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    savedPath_ = GetWaveDriverType();
    SetWaveDriverType(0);
    control_.devices = 1;
    waves_ = ComPtr<CQuenfelTSPWaveList>::Attach(new CQuenfelTSPWaveList(1, 0x0100007F, [this](IQuenfelNTWaveCtl** out) {
      control_.AddRef();
      *out = &control_;
      return S_OK;
    }));
    ASSERT_EQ(waves_->Init(&host_, &table_, false, 0), S_OK);
    provider_.list = waves_;
    list_.Init(&provider_, nullptr, nullptr);
    port_ = Add("CTIPORT1", 1);
    other_ = Add("CTIPORT2", 2);
  }
  void TearDown() override {
    port_.reset();
    other_.reset();
    list_.RemoveAllDevices();
    provider_.list.Reset();
    waves_->Uninit();
    waves_.Reset();
    SetWaveDriverType(savedPath_);
    EXPECT_EQ(control_.refs, 1u) << "the devices gave the list and the server's object back";
    FreshRootTest::TearDown();
  }
  DevicePtr Add(const char* name, DWORD permId) {
    return halvo::devices_test::AddControlledDevice(list_, name, permId, 72);  // a CTI port
  }

  RecordingControl control_;
  halvo::com::InterfaceTable table_;
  RecordingHost host_;
  ComPtr<CQuenfelTSPWaveList> waves_;
  WaveProvider provider_;
  CQuenfelTSPDeviceList list_;
  DevicePtr port_, other_;
  unsigned savedPath_ = 0;
};

TEST_F(DeviceWaveTest, OneChannelForOnePortAndNoneForTheNext) {
  ASSERT_TRUE(port_ && other_);
  EXPECT_EQ(port_->ReserveWaveChannel(), 0u);
  EXPECT_EQ(other_->ReserveWaveChannel(), DWORD(-1)) << "the list has one channel";
  port_->UnReserveWaveChannel();
  EXPECT_EQ(other_->ReserveWaveChannel(), 0u) << "the channel given back goes to the next port";
  provider_.list.Reset();
  other_->UnReserveWaveChannel();
  EXPECT_EQ(other_->ReserveWaveChannel(), DWORD(-1)) << "no wave list";
}

TEST_F(DeviceWaveTest, SilenceDetectionIsSwitchedOnOnceAndReachesTheHeldChannel) {
  struct Case {
    const char* what;
    bool on;
    LONG expected;
  } withoutChannel[] = {
      {"no channel held", true, LINEERR_OPERATIONUNAVAIL},
      {"a failed switch-on left it off", true, LINEERR_OPERATIONUNAVAIL},
      {"off", false, LINEERR_OPERATIONUNAVAIL},
  };
  for (const auto& c : withoutChannel)
    EXPECT_EQ(c.on ? port_->SilenceDetectionOn(0xCA11, 300) : port_->SilenceDetectionOff(), c.expected) << c.what;
  ASSERT_EQ(port_->ReserveWaveChannel(), 0u);
  EXPECT_EQ(port_->SilenceDetectionOn(0xCA11, 300), 0);
  EXPECT_EQ(port_->SilenceDetectionOn(0xCA12, 300), LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(provider_.list->GetWave(0)->GetSilenceCall(), 0xCA11u) << "the call that asked first";
  ASSERT_EQ(control_.silence.size(), 4u);
  EXPECT_EQ(control_.silence[2], 300);
  EXPECT_EQ(port_->SilenceDetectionOff(), 0);
  EXPECT_EQ(control_.silence[1], QWS_SILENCE_DETECT_OFF);
  EXPECT_EQ(port_->SilenceDetectionOn(0xCA12, 100), 0) << "on again after off";
}

}  // namespace
