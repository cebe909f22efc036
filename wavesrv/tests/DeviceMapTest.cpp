// Which driver units each provider instance gets, from its registry settings
// and the system's wave devices.
#include <gtest/gtest.h>

#include <filesystem>

#include "wavesrv/control/WaveServerState.h"
#include "wavesrv/tests/FakeSystem.h"
#include "wavesrv/tests/WaveFixture.h"

namespace halvo::wavesrv::testing {
namespace {

// Names a unit in two independent ways, by the card number in its device name and by its position
// in the system's list, so that a mix-up of the two is noticed. The defaulted comparison lets
// whole lists be compared.
struct Unit {
  int card;
  LONG systemId;
  friend bool operator==(const Unit&, const Unit&) = default;
};

// Devices of both directions: the input unit of card c has product id c*10,
// the output unit c*10 + 1.
std::shared_ptr<FakeSystem> SystemWith(const std::vector<FakeWaveDevice>& inputs) {
  auto system = std::make_shared<FakeSystem>();
  system->devices[kDirectionIn] = inputs;
  // Each device is copied before its product id is raised, so the inputs keep theirs. Both
  // directions list their units in the same order, which lets one expected list serve for both.
  for (auto device : inputs) {
    device.product = static_cast<WORD>(device.product + 1);
    system->devices[kDirectionOut].push_back(device);
  }
  return system;
}

// The units of an instance's devices in index order, found through the
// device each Stop addresses and the system id GetSystemHandle gives.
std::vector<Unit> UnitsOf(WaveServerState& state, FakeSystem& system, LONG tspID, LONG direction) {
  std::vector<Unit> units;
  LONG count = 0;
  // An instance the server does not know yields an empty list, the same as one without devices.
  if (state.GetNumDevice(direction, tspID, &count) != S_OK) return units;
  const std::string prefix = direction == kDirectionIn ? "\\\\.\\KvTdiIn" : "\\\\.\\KvTdiOut";
  for (LONG index = 0; index < count; ++index) {
    // After clearing, the Stop must be the only request. Stop does not start the listener, so
    // nothing else gets in between.
    system.ClearRequests();
    EXPECT_EQ(state.Stop(tspID, index, direction), S_OK);
    const auto requests = system.Commands();
    // The card stays -1 if there was not exactly one request or if it went to a unit of the other
    // direction, and then the comparison with the expected units fails.
    int card = -1;
    if (requests.size() == 1 && requests[0].device.rfind(prefix, 0) == 0)
      card = std::stoi(requests[0].device.substr(prefix.size()));
    LONG systemId = -7;
    EXPECT_EQ(state.GetSystemHandle(tspID, index, direction, &systemId), S_OK);
    units.push_back({card, systemId});
  }
  return units;
}

class DeviceMapTest : public halvo::testing::FreshRootTest {};

TEST_F(DeviceMapTest, InstancesTakeUnitsInSystemOrderHighestIndexFirst) {
  // Its product id is that of card 0's input unit, so only the manufacturer id tells it apart.
  const FakeWaveDevice other{true, 1, 0};
  struct Case {
    const char* what;
    // An empty optional leaves the count of that instance unset in the registry.
    std::vector<std::optional<DWORD>> waveDevices;
    std::vector<FakeWaveDevice> inputs;
    // Units are handed out in system order, but an instance lists its own backwards: with four
    // units and two each, instance 1 gets units 0 and 1 and its index 0 is unit 1. In the last
    // case product 90 means card 9, which a list of two devices does not reach, so only card 1 is
    // taken.
    std::vector<std::vector<Unit>> expected;  // per instance, index order
  } cases[] = {
      {"two instances of two, four units",
       {2, 2},
       {{true, 234, 0}, {true, 234, 10}, {true, 234, 20}, {true, 234, 30}},
       {{{1, 1}, {0, 0}}, {{3, 3}, {2, 2}}}},
      {"three units: the second instance gets one",
       {2, 2},
       {{true, 234, 0}, {true, 234, 10}, {true, 234, 20}},
       {{{1, 1}, {0, 0}}, {{2, 2}}}},
      {"other makers' devices are passed over",
       {2},
       {{true, 234, 0}, other, {true, 234, 20}},
       {{{2, 2}, {0, 0}}}},
      {"an instance without its count takes nothing",
       {std::nullopt, 1},
       {{true, 234, 0}, {true, 234, 10}},
       {{}, {{0, 0}}}},
      {"a unit whose card lies beyond the device list is not taken",
       {2},
       {{true, 234, 90}, {true, 234, 10}},
       {{{1, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteInstances(c.waveDevices);
    auto system = SystemWith(c.inputs);
    auto state = WaveServerState::Build(system);
    for (size_t i = 0; i < c.expected.size(); ++i)
      for (LONG direction : {kDirectionIn, kDirectionOut})
        EXPECT_EQ(UnitsOf(*state, *system, static_cast<LONG>(i + 1), direction), c.expected[i])
            << "instance " << i + 1 << " direction " << direction;
    // Each case needs an empty registry. Otherwise a count written for an earlier case could stand
    // in for one that a later case leaves out on purpose.
    state->Shutdown();
    halvo::ReleaseRegistryConnections();
    std::error_code ignored;
    std::filesystem::remove_all(root_ + "/var", ignored);
  }
}

TEST_F(DeviceMapTest, UnknownInstancesAndIndexesLeaveOutputsAlone) {
  WriteInstances({2, 2});
  // With two units in the system, instance 1 takes both and instance 2 exists without devices.
  auto system = SystemWith({{true, 234, 0}, {true, 234, 10}});
  auto state = WaveServerState::Build(system);
  struct Case {
    const char* what;
    LONG tspID, deviceID, inOut;
    HRESULT numResult, handleResult;
  } cases[] = {
      {"instance beyond NumTSPs", 7, 0, QWS_WAVE_OUT, S_FALSE, S_FALSE},
      {"instance 0", 0, 0, QWS_WAVE_IN, S_FALSE, S_FALSE},
      {"index beyond the instance's devices", 1, 5, QWS_WAVE_IN, S_OK, S_OK},
      {"negative index", 1, -1, QWS_WAVE_IN, S_OK, S_OK},
      {"direction 2", 1, 0, 2, S_OK, S_OK},
  };
  for (const auto& c : cases) {
    // The value -5 is never a real count or handle, so finding it afterwards shows that the call
    // wrote nothing. An unknown instance gives S_FALSE, but an unknown index or direction within a
    // known instance gives S_OK, so callers cannot rely on the result alone.
    LONG num = -5, handle = -5;
    EXPECT_EQ(state->GetNumDevice(c.inOut, c.tspID, &num), c.numResult) << c.what;
    if (c.numResult != S_OK) { EXPECT_EQ(num, -5) << c.what; }
    EXPECT_EQ(state->GetSystemHandle(c.tspID, c.deviceID, c.inOut, &handle), c.handleResult) << c.what;
    EXPECT_EQ(handle, -5) << c.what;
  }
  EXPECT_EQ(state->GetNumDevice(QWS_WAVE_IN, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(state->GetSystemHandle(1, 0, QWS_WAVE_IN, nullptr), E_INVALIDARG);
  LONG num = -5;
  // A known instance without devices reports S_OK and a count of 0, unlike an unknown one, which
  // leaves the count alone.
  EXPECT_EQ(state->GetNumDevice(QWS_WAVE_IN, 2, &num), S_OK);
  EXPECT_EQ(num, 0) << "nothing was left for instance 2";
  EXPECT_EQ(state->InstanceDscp(1), 46u) << "the default media DSCP";
  state->Shutdown();
}

TEST_F(DeviceMapTest, MissingInstanceCountGivesNoInstances) {
  // No instance settings are written, so the one device present has no instance to go to.
  auto system = SystemWith({{true, 234, 0}});
  auto state = WaveServerState::Build(system);
  EXPECT_EQ(state->InstanceCount(), 0);
  LONG num = -5;
  EXPECT_EQ(state->GetNumDevice(QWS_WAVE_IN, 1, &num), S_FALSE);
  state->Shutdown();
}

}  // namespace
}  // namespace halvo::wavesrv::testing
