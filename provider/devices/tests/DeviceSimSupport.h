#pragma once
// The Parlow simulator as the device tests use it: a population a test can
// change between connections, the session to it, and a fixture holding the
// inventory, device list and line list built against it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "provider/core/Inventory.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace halvo::devices_test {

using halvo::test::FakeProvider;
using namespace halvo::devices;

constexpr DWORD kFetchDevices = 94;
constexpr DWORD kOpenDevice = 16;
constexpr DWORD kCloseDevice = 22;
constexpr DWORD kOpenDeviceEnumeration = 13;
constexpr DWORD kCloseDeviceEnumeration = 96;
constexpr DWORD kLineInfoOpen = 24;

// The simulator with a population that a test can change between
// connections (a reconnect finds the new one).
struct SimFixture {
  std::mutex mutex;
  std::unique_ptr<parlowsim::SimPopulation> population;
  parlowsim::ParlowSimServer sim;
  FakeProvider session;

  explicit SimFixture(const parlowsim::PopulationConfig& config)
      : population(std::make_unique<parlowsim::SimPopulation>(config)) {
    sim.SetRequestHandler([this](const auto& m, auto* out) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!population->Handle(m, out)) return false;
      if (parlowsim::Get32At(m, 16) == kFetchDevices) MarkRestricted(out->back());
      return true;
    });
  }
  ~SimFixture() { session.Shutdown(); }
  // Device types the server reports in place of the simulator's phones.
  void SetTypes(std::map<DWORD, DWORD> typeByPermDeviceId) {
    std::lock_guard<std::mutex> lock(mutex);
    types = std::move(typeByPermDeviceId);
  }
  std::map<DWORD, DWORD> types;
  // Devices the server reports as restricted from now on.
  void Restrict(std::set<DWORD> permDeviceIds) {
    std::lock_guard<std::mutex> lock(mutex);
    restricted = std::move(permDeviceIds);
  }
  // Sets bDeviceRestricted in the records of a device batch (72-byte
  // records, the array's offset at 40 and its count at 48).
  void MarkRestricted(std::vector<uint8_t>& batch) {
    const uint32_t at = parlowsim::Get32At(batch, 40);
    const uint32_t count = parlowsim::Get32At(batch, 48);
    for (uint32_t i = 0; i < count && size_t(at) + 72 * size_t(i + 1) <= batch.size(); ++i) {
      uint8_t* record = batch.data() + at + 72 * size_t(i);
      const DWORD id = parlowsim::Get32At(batch, at + 72 * size_t(i) + 16);
      if (restricted.count(id)) parlowsim::Put32(record + 28, 0xFFFFFFFF);
      if (const auto t = types.find(id); t != types.end()) parlowsim::Put32(record + 8, t->second);
    }
  }
  std::set<DWORD> restricted;
  void SetPopulation(const parlowsim::PopulationConfig& config) {
    std::lock_guard<std::mutex> lock(mutex);
    population = std::make_unique<parlowsim::SimPopulation>(config);
  }
  // The waits for the simulator's answers are in real time: a loaded machine
  // can answer seconds late, and no test here is about an answer that never
  // comes (a refusal is an error answer), so only a lost answer times out.
  bool Start() {
    if (!sim.Start("127.0.0.1", 0, parlowsim::Scenario{})) return false;
    session.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    return session.Create(/*syncTimeoutMs=*/60000) == 0 && Cti().ctiConnect() == 1;
  }
  CCtiInterface& Cti() { return *session.GetCtiInterface(); }
  size_t CountSent(DWORD pdu) {
    size_t n = 0;
    for (auto& f : sim.RawFrames()) n += f.size() >= 36 && parlowsim::Get32At(f, 16) == pdu;
    return n;
  }
};

inline parlowsim::PopulationConfig Population(uint32_t devices, uint32_t linesPerDevice) {
  parlowsim::PopulationConfig c;
  c.devices = devices;
  c.linesPerDevice = linesPerDevice;
  return c;
}

inline DWORD PermDeviceId(uint32_t index) { return 1000 + index; }
inline DWORD PermLineId(uint32_t device, uint32_t line) { return device * 1000 + line; }

class InventorySimTest : public halvo::testing::FreshRootTest {
 protected:
  void Start(const parlowsim::PopulationConfig& config) {
    sim = std::make_unique<SimFixture>(config);
    ASSERT_TRUE(sim->Start());
    deviceProvider.cti = &sim->Cti();
    lineProvider.lineList = &lines;
    lines.Init(&lineProvider, &sim->Cti());
    lines.SetLineCreateProc(halvo::devices_test::TestProviderHandle(), &halvo::devices_test::LineProc);
    inventory = std::make_unique<CQuenfelTSPInventory>(&deviceProvider, &sim->session);
    // The fake session's own start marked its (empty) lists built; the
    // inventory's start is the one under test.
    sim->session.SetDeviceListInitialized(false);
    Journal::Get().Clear();
  }
  void TearDown() override {
    inventory.reset();
    sim.reset();
    FreshRootTest::TearDown();
  }

  FakeDeviceProvider deviceProvider;
  FakeLineProvider lineProvider;
  CQuenfelTSPLineList lines;
  std::unique_ptr<SimFixture> sim;
  std::unique_ptr<CQuenfelTSPInventory> inventory;
};

}  // namespace halvo::devices_test
