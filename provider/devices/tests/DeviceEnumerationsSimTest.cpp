// The start-up's two device enumerations against the Parlow simulator: each
// step of both lists is on the wire before either's answer is waited for,
// and a failure at any step of either list ends the start-up as it would
// with one list at a time, every enumeration that was opened closed again.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "provider/devices/tests/DeviceSimSupport.h"
#include "tools/parlow-sim/SimFrames.h"

using namespace halvo::devices;
using namespace halvo::devices_test;

namespace {

// The enumeration requests the server received before the first device's
// line enumeration (that is, before any device was added).
std::vector<DWORD> DeviceEnumerationSteps(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<DWORD> steps;
  for (const auto& f : frames) {
    if (f.size() < 36) continue;
    const DWORD pdu = parlowsim::Get32At(f, 16);
    if (pdu == kLineInfoOpen) break;
    if (pdu == kOpenDeviceEnumeration || pdu == kFetchDevices || pdu == kCloseDeviceEnumeration) steps.push_back(pdu);
  }
  return steps;
}

TEST_F(InventorySimTest, BothDeviceListsGoOutStepByStepSideBySide) {
  // 250 devices, all also logged on: three fetches for each list.
  parlowsim::PopulationConfig config = Population(250, 1);
  for (uint32_t i = 0; i < 250; ++i) config.acquiredDevices.push_back(i);
  Start(config);
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const std::vector<DWORD> expected = {13, 13, 94, 94, 94, 94, 94, 94, 96, 96};
  EXPECT_EQ(DeviceEnumerationSteps(sim->sim.RawFrames()), expected);
  EXPECT_EQ(inventory->GetNumPhones(), 250u);
  EXPECT_EQ(lines.GetNumLines(), 250u);
}

// The server's answer to one step of one list is a failure.
struct StepFailure {
  const char* name;
  DWORD listType;
  DWORD pdu;
  DWORD code;
  DWORD initResult;
  uint32_t phones;
};

constexpr DWORD kCtiTimeout = 0x8CCC0001;
constexpr DWORD kNotCti = 0x00000005;

class EnumerationStepFailureTest : public InventorySimTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(EnumerationStepFailureTest, EndsTheStartUpAsOneListAtATimeWouldAndClosesEveryOpenedList) {
  const StepFailure& c = GetParam();
  parlowsim::PopulationConfig config = Population(3, 1);
  config.acquiredDevices = {0, 1, 2};
  Start(config);
  std::mutex lock;
  std::map<DWORD, DWORD> listOfHandle;
  std::set<DWORD> opened, closed;
  sim->sim.SetRequestHandler([&](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
    const DWORD pdu = parlowsim::Get32At(m, 16);
    std::lock_guard<std::mutex> guard(lock);
    const DWORD list =
        pdu == kOpenDeviceEnumeration ? parlowsim::Get32At(m, 36) : listOfHandle[parlowsim::Get32At(m, 36)];
    // A close asked for counts, whatever the answer.
    if (pdu == kCloseDeviceEnumeration) closed.insert(parlowsim::Get32At(m, 36));
    if (list == c.listType && pdu == c.pdu) {
      out->push_back(parlowsim::MessageBuilder(parlowsim::kFailureResponse, 48)
                         .Word(32, parlowsim::Get32At(m, 32))
                         .Word(36, c.code)
                         .String(40, "refused by the test")
                         .Finish());
      return true;
    }
    if (!sim->population->Handle(m, out)) return false;
    if (pdu == kOpenDeviceEnumeration) {
      const DWORD handle = parlowsim::Get32At(out->back(), 40);
      listOfHandle[handle] = list;
      opened.insert(handle);
    }
    return true;
  });
  EXPECT_EQ(inventory->InitializeDeviceList(&lines), c.initResult);
  EXPECT_EQ(inventory->GetNumPhones(), c.phones);
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(opened, closed);
  }
  // Restored before the locals it refers to go.
  sim->sim.SetRequestHandler([this](const auto& m, auto* out) { return sim->population->Handle(m, out); });
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EnumerationStepFailureTest,
    ::testing::Values(
        StepFailure{"ControllableOpenCtiError", kListControllable, 13, kCtiTimeout, kInitReconnect, 0},
        StepFailure{"ControllableFetchCtiError", kListControllable, 94, kCtiTimeout, kInitReconnect, 0},
        StepFailure{"ControllableCloseCtiError", kListControllable, 96, kCtiTimeout, kInitReconnect, 0},
        StepFailure{"ControllableOpenOtherError", kListControllable, 13, kNotCti, kNotCti, 0},
        StepFailure{"ControllableCloseOtherError", kListControllable, 96, kNotCti, kNotCti, 0},
        // The controllable devices are added before the logged-on list's failure counts.
        StepFailure{"LoggedOnOpenCtiError", kListLoggedOn, 13, kCtiTimeout, kInitReconnect, 3},
        StepFailure{"LoggedOnFetchCtiError", kListLoggedOn, 94, kCtiTimeout, kInitReconnect, 3},
        StepFailure{"LoggedOnCloseOtherError", kListLoggedOn, 96, kNotCti, kNotCti, 3}),
    [](const ::testing::TestParamInfo<StepFailure>& info) { return std::string(info.param.name); });

}  // namespace
