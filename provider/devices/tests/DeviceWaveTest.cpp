// A device on the legacy wave path: the wave channel it takes from the
// provider's wave list as its media channel, the media events that drive
// its streams, the delayed open, and the silence detection its lines switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/wavelist/tests/RecordingControl.h"
#include "provider/wavelist/tests/RecordingHost.h"
#include "provider/trace/tests/TraceTestUtil.h"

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

// A CTI port refused its wave channel says, in the provider's trace, which
// settings decide: the wave path's driver, wave server and NumWaveDevices,
// or the media library path.
TEST_F(DeviceWaveTest, APortRefusedAWaveChannelNamesTheSettingsThatDecide) {
  trace_test::FreshRoot trace;
  trace_test::CaptureOVQ capture;
  trace.CaptureUntimed(&capture, 0x510001);  // errors, scopes and details of category 1
  ASSERT_EQ(port_->ReserveWaveChannel(), 0u);
  EXPECT_EQ(other_->ReserveWaveChannel(), DWORD(-1));
  const auto lines = capture.Lines();
  const auto told = [&](const char* text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(told("NumWaveDevices")) << "the instance's share of the driver's cards";
  EXPECT_TRUE(told("halvo-kestrav")) << "the driver";
  EXPECT_TRUE(told("WaveDriver=new")) << "the other path";
  port_->UnReserveWaveChannel();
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

TEST_F(DeviceWaveTest, MediaChannelOperationsUseTheWaveChannelOnTheWavePath) {
  struct Check {
    bool associated;
    DWORD addressingMode;
    bool systemIds;
    LONG waveIn, waveOut;
  };
  const auto expect = [&](const Check& c, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(port_->IsMediaChannelAssociated(), c.associated);
    EXPECT_EQ(port_->GetMediaChannelAddressingMode(), c.addressingMode);
    DWORD in = 0xFFFF, out = 0xFFFF;
    EXPECT_EQ(port_->GetMediaChannelSystemId(0, &in), c.systemIds);
    EXPECT_EQ(port_->GetMediaChannelSystemId(1, &out), c.systemIds);
    if (c.systemIds) {
      EXPECT_EQ(in, DWORD(c.waveIn));
      EXPECT_EQ(out, DWORD(c.waveOut));
    }
    EXPECT_EQ(port_->GetAssociatedWaveSystemHandle(0), c.waveIn);
    EXPECT_EQ(port_->GetAssociatedWaveSystemHandle(1), c.waveOut);
  };
  const Check none{false, 3, false, -1, -1};
  const Check held{true, 0, true, 0, 0};  // the recording server names unit 0 for index 0

  expect(none, "nothing reserved");
  ASSERT_EQ(port_->ReserveMediaChannel(0), 0u);
  expect(held, "reserved");
  EXPECT_EQ(other_->ReserveMediaChannel(0), DWORD(-1)) << "the list's one channel is held";
  port_->UnReserveMediaChannel();
  expect(none, "given back");
  EXPECT_EQ(other_->ReserveMediaChannel(0), 0u) << "the channel given back goes to the next port";
  other_->UnReserveMediaChannel();

  // On the media library's path the wave channel is not used.
  SetWaveDriverType(1);
  EXPECT_EQ(port_->ReserveMediaChannel(0), DWORD(-1)) << "no media library here";
  EXPECT_FALSE(port_->WaveChannel().IsAssociated());
  SetWaveDriverType(0);
}

TEST_F(DeviceWaveTest, MediaEventsDriveTheWaveChannelsStreams) {
  ASSERT_EQ(port_->ReserveMediaChannel(0), 0u);
  // No open line has the call: the event's values are kept for its key, nothing streams.
  CtiStartTransmissionData transmission;
  transmission.ipAddr = 0x0100007F;
  transmission.rtpPortNumber = 4000;
  transmission.dwMillisecondPacketSize = 20;
  transmission.dwCompressionType = 4;
  transmission.dwPrecedenceValue = 184;
  EXPECT_EQ(port_->StartTransmissionEvent(transmission), 0);
  EXPECT_FALSE(port_->WaveChannel().IsStreaming(DeviceWaveChannel::kTransmission));
  EXPECT_TRUE(control_.starts.empty());
  // The key that completes it starts the stream with the event's values.
  EXPECT_EQ(port_->WaveChannel().StartPrepared(DeviceWaveChannel::kTransmission, sRTPInfo{}), S_OK);
  ASSERT_EQ(control_.starts.size(), 1u);
  EXPECT_EQ(control_.starts[0].remoteIP, LONG(0x0100007F));
  EXPECT_EQ(control_.starts[0].remotePort, 4000);
  EXPECT_EQ(control_.starts[0].dscp, 46u);
  // The stop event stops it at the server.
  control_.calls.clear();
  CtiStopMediaData stop;
  EXPECT_EQ(port_->StopTransmissionEvent(stop), 0);
  EXPECT_FALSE(port_->WaveChannel().IsStreaming(DeviceWaveChannel::kTransmission));
  EXPECT_EQ(control_.calls, std::vector<std::string>{"Stop"});
  // Without a channel the events touch no stream.
  port_->UnReserveMediaChannel();
  control_.calls.clear();
  EXPECT_EQ(port_->StartTransmissionEvent(transmission), 0);
  EXPECT_EQ(port_->StopReceptionEvent(stop), 0);
  EXPECT_TRUE(control_.calls.empty());
}

TEST_F(DeviceWaveTest, DelayedOpenOnTheWavePath) {
  struct Case {
    const char* what;
    bool earlyOffer;
    DWORD result;
  } cases[] = {
      // Early offer needs the media library: refused before a channel is taken.
      {"early offer", true, DWORD(LINEERR_OPERATIONUNAVAIL)},
      // The server cannot be reached here: the channel taken for the open goes back.
      {"open refused", false, DWORD(LINEERR_OPERATIONFAILED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool complete = false;
    TapiRequestToken unused;  // the device is not open: kept at once, nothing sent
    ASSERT_EQ(port_->UpdateEarlyOfferSupport(c.earlyOffer ? 1 : 0, unused, &complete), 0);
    control_.calls.clear();
    EXPECT_EQ(port_->DelayedOpen(nullptr), c.result);
    EXPECT_FALSE(port_->IsMediaChannelAssociated());
    EXPECT_EQ(other_->ReserveMediaChannel(0), 0u) << "the channel is free";
    other_->UnReserveMediaChannel();
  }
}

}  // namespace
