#include "platform/wave/WaveDevices.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/DeviceHost.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

// A wave unit that answers the capability request with a record naming its unit number.
class FakeUnit : public halvo::kernel::Device {
 public:
  FakeUnit(bool output, WORD unit) : output_(output), unit_(unit) {}
  NTSTATUS DeviceControl(const halvo::kernel::IrpPtr& irp) override {
    if (irp->Code() != 0x1D400C) return STATUS_INVALID_DEVICE_REQUEST;
    uint8_t record[84] = {};
    const WORD mid = 234;
    std::memcpy(record, &mid, 2);
    std::memcpy(record + 2, &unit_, 2);
    const size_t n = std::min<size_t>(irp->Output().size(), output_ ? 84 : 80);
    std::memcpy(irp->Output().data(), record, n);
    irp->information = static_cast<uint32_t>(n);
    return STATUS_SUCCESS;
  }

 private:
  bool output_;
  WORD unit_;
};

using WaveDevicesTest = halvo::testing::FreshRootTest;

TEST_F(WaveDevicesTest, ListsTheDriversUnitsInCardOrderWithTheirIds) {
  EXPECT_EQ(waveOutGetNumDevs(), 0u) << "no driver: no devices";
  halvo::kernel::DeviceHost host(getgid());
  ASSERT_TRUE(host.AddDevice("KvWaveOut10", std::make_shared<FakeUnit>(true, 101)));
  ASSERT_TRUE(host.AddDevice("KvWaveOut2", std::make_shared<FakeUnit>(true, 21)));
  ASSERT_TRUE(host.AddDevice("KvWaveIn2", std::make_shared<FakeUnit>(false, 20)));
  ASSERT_TRUE(host.AddDevice("KvTdiOut2", std::make_shared<FakeUnit>(true, 0)));
  ASSERT_TRUE(host.Start());
  ASSERT_EQ(waveOutGetNumDevs(), 2u);
  ASSERT_EQ(waveInGetNumDevs(), 1u);
  WAVEOUTCAPSW out{};
  ASSERT_EQ(waveOutGetDevCapsW(0, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_EQ(out.wMid, 234);
  EXPECT_EQ(out.wPid, 21) << "card 2 comes before card 10";
  ASSERT_EQ(waveOutGetDevCapsW(1, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_EQ(out.wPid, 101);
  EXPECT_EQ(waveOutGetDevCapsW(2, &out, sizeof out), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutGetDevCapsW(0, nullptr, sizeof out), MMSYSERR_INVALPARAM);
  WAVEINCAPSW in{};
  ASSERT_EQ(waveInGetDevCapsW(0, &in, 4), MMSYSERR_NOERROR);
  EXPECT_EQ(in.wPid, 20);
  host.Stop();
}

}  // namespace
