// The switch's media events over a real connection: the CTI session opens
// two devices with media parameters and their lines, one calls the other,
// and the session's event objects report where each side sends and
// receives, and when a hold stops it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/session/tests/PortAnswers.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

using halvo::test::FakeProvider;
using halvo::test::SendBuilt;
using namespace std::chrono_literals;
using namespace parlowsim;

namespace {

// Runs the provider's CTI session against the simulator over a loopback connection and checks what
// it reports about the media of one call. MediaBench wires the parts: requests go through the
// server to the switch and the population, and the session's event objects come back through
// Record, which reduces them to MediaSeen values in a list under a mutex. The events arrive while
// the test runs on, so Await and AwaitLeg poll for up to five seconds. The order is start,
// register both devices, open both lines, call, answer, hold, and detach the switch before the
// bench goes.
struct MediaSeen {
  enum Kind { StartRx, StartTx, StopRx, StopTx } kind;
  DWORD device = 0, leg = 0, ip = 0, port = 0, codec = 0;
};

// Both the population and the switch's check for line numbers are made from this, so the two agree
// on which numbers are lines.
PopulationConfig TwoPorts() {
  PopulationConfig c;
  c.devices = 2;
  c.linesPerDevice = 1;
  return c;
}

// The address stays in network byte order, as it travels in the registration and comes back in the
// events. Nothing is converted, so both sides compare equal.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// Members in the order in which they may go: the provider first, then the
// switch, the simulator, the population last.
struct MediaBench {
  MediaBench() : population(TwoPorts()), sw(Config()) {
    // Set before the provider is created, so that no item can arrive with nobody to take it.
    provider.onItem = [this](CTapiApiObject* item) { Record(item); };
  }
  static SwitchConfig Config() {
    SwitchConfig c;
    const PopulationConfig p = TwoPorts();
    // The lambda holds its own copy of the configuration, because the switch goes on using it
    // after this function has returned.
    c.isLineNumber = [p](const std::string& n) { return SimPopulation::IsLineDN(p, n); };
    return c;
  }
  bool Start() {
    // Port 0 lets the system pick a free port. The provider is told the real one afterwards
    // through sim.Port(), so the server has to start first.
    if (!sim.Start("127.0.0.1", 0, Scenario{})) return false;
    sw.Attach(sim, [this](const auto& m, auto* out) { return population.Handle(m, out); });
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    // The two calls report success differently, Create with 0 and ctiConnect with 1. The
    // connection is not attempted if the creation failed.
    return provider.Create() == 0 && Cti().ctiConnect() == 1;
  }
  CCtiInterface& Cti() { return *provider.GetCtiInterface(); }

  CtiDeviceHandle Register(int device, const char* ip, DWORD port) {
    BYTE filter[DEVICE_EVENT_FILTER_COUNT];
    std::memset(filter, 1, sizeof filter);
    // Not the logical-channel event: these ports receive at the registered
    // address, not at one their application names per call.
    filter[11] = 0;
    const CtiMediaCapabilityStructure caps[] = {{4, 2, 64000}};
    CtiDeviceHandle handle;
    // The receive address is one 64-bit value with the IP in the low half and the port in the high
    // half: port 21000 goes in as 21000 << 32. The single capability offers codec 4, which the
    // test expects back in the events.
    EXPECT_EQ(Cti().OpenDevice(SimPopulation::DeviceName(device).c_str(), 1, filter,
                               uint64_t(Ip(ip)) | uint64_t(port) << 32, 1, caps, 0, nullptr, &handle, 0, 0, 0),
              0u);
    return handle;
  }
  CtiLineHandle Open(int device) {
    BYTE filter[LINE_EVENT_FILTER_COUNT];
    std::memset(filter, 1, sizeof filter);
    CtiLineHandle line;
    EXPECT_EQ(Cti().CtiLineOpenLine(SimPopulation::DeviceName(device).c_str(), SimPopulation::LineDN(device, 0).c_str(),
                                    filter, &line, nullptr),
              0u);
    return line;
  }

  void Record(CTapiApiObject* item) {
    // The consumer plays the provider's event thread: the port's completions run here.
    if (item->GetApiID() == kApiInternalCtiCompletion) {
      static_cast<CCtiCompletionItem*>(item)->Run();
      return;
    }
    MediaSeen s{};
    if (auto* e = dynamic_cast<CTapiApiCtiDeviceStartReceptionEvent*>(item)) {
      const auto& d = e->m_Data;
      s = {MediaSeen::StartRx, d.deviceHandle.deviceId, d.CallHandle.callLegId, d.ipAddr, d.rtpPortNumber,
           d.dwCompressionType};
    } else if (auto* e = dynamic_cast<CTapiApiCtiDeviceStartTransmissionEvent*>(item)) {
      const auto& d = e->m_Data;
      s = {MediaSeen::StartTx, d.deviceHandle.deviceId, d.CallHandle.callLegId, d.ipAddr, d.rtpPortNumber,
           d.dwCompressionType};
    } else if (auto* e = dynamic_cast<CTapiApiCtiDeviceStopReceptionEvent*>(item)) {
      // A stop names only its device and leg; address, port and codec keep their default of 0.
      s = {MediaSeen::StopRx, e->m_Data.deviceHandle.deviceId, e->m_Data.CallHandle.callLegId};
    } else if (auto* e = dynamic_cast<CTapiApiCtiDeviceStopTransmissionEvent*>(item)) {
      s = {MediaSeen::StopTx, e->m_Data.deviceHandle.deviceId, e->m_Data.CallHandle.callLegId};
    } else {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(s);
  }
  // Gives the events of one kind seen since the start of the test, in order of arrival. The count
  // is the least to wait for: more may come back, and after a timeout fewer, so callers check the
  // size themselves.
  std::vector<MediaSeen> Await(MediaSeen::Kind kind, size_t count) {
    std::vector<MediaSeen> out;
    FakeProvider::WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          // The condition runs many times, and without clearing, each round would add the same
          // events again.
          out.clear();
          for (const MediaSeen& s : seen)
            if (s.kind == kind) out.push_back(s);
          return out.size() >= count;
        },
        5s);
    return out;
  }
  // Returns as soon as the number has a leg in the wanted state. After five seconds it gives the
  // id of the last snapshot, whatever its state.
  uint32_t AwaitLeg(const std::string& number, uint32_t state) {
    LegSnapshot leg;
    FakeProvider::WaitFor([&] { return sw.LegOf(number, &leg) && leg.state == state; }, 5s);
    return leg.legId;
  }

  std::mutex mutex;
  std::vector<MediaSeen> seen;
  SimPopulation population;
  ParlowSimServer sim;
  SimSwitch sw;
  FakeProvider provider;
};

TEST(MediaSession, PortsCallingEachOtherLearnTheOtherSideAndStopOnHold) {
  MediaBench t;
  ASSERT_TRUE(t.Start());
  // The two ports differ in address and port number, so an event that gives a side its own address
  // instead of the other's is noticed.
  const CtiDeviceHandle a = t.Register(0, "127.0.0.1", 21000);
  const CtiDeviceHandle b = t.Register(1, "127.0.0.2", 21002);
  const CtiLineHandle lineA = t.Open(0);
  const CtiLineHandle lineB = t.Open(1);
  CtiGlobalCallHandle global;
  ASSERT_EQ(t.Cti().SendAllocateGlobalCallHandleRequest(&global), 0u);
  CtiCallAddressInfo address;
  std::strncpy(address.DestAddress, SimPopulation::LineDN(1, 0).c_str(), sizeof address.DestAddress - 1);
  ASSERT_EQ(SendBuilt(t.Cti(),
                      [&](CtiRequest* r) {
                        return BuildLineCallInitiateRequest(lineA, global, address, nullptr, 0, r);
                      }),
            0u);
  const uint32_t legB = t.AwaitLeg(SimPopulation::LineDN(1, 0), kStateOffering);
  ASSERT_NE(legB, 0u);
  ASSERT_EQ(SendBuilt(t.Cti(), [&](CtiRequest* r) { return BuildCallAnswerRequest(lineB, {1, legB}, nullptr, 0, r); }),
            0u);

  const std::vector<MediaSeen> tx = t.Await(MediaSeen::StartTx, 2);
  ASSERT_EQ(tx.size(), 2u);
  const uint32_t legA = t.AwaitLeg(SimPopulation::LineDN(0, 0), kStateConnected);
  for (const MediaSeen& s : tx) {
    const bool fromA = s.device == a.deviceId;
    EXPECT_EQ(s.device, fromA ? a.deviceId : b.deviceId);
    EXPECT_EQ(s.leg, fromA ? legA : legB);
    EXPECT_EQ(s.ip, Ip(fromA ? "127.0.0.2" : "127.0.0.1"));
    EXPECT_EQ(s.port, fromA ? 21002u : 21000u);
    EXPECT_EQ(s.codec, 4u);
  }
  // Two events of the same device would pass the loop above, so this makes sure that each side has
  // started.
  EXPECT_NE(tx[0].device, tx[1].device);
  const std::vector<MediaSeen> rx = t.Await(MediaSeen::StartRx, 2);
  ASSERT_EQ(rx.size(), 2u);
  for (const MediaSeen& s : rx) EXPECT_EQ(s.port, s.device == a.deviceId ? 21000u : 21002u);

  ASSERT_EQ(SendBuilt(t.Cti(), [&](CtiRequest* r) { return BuildCallHoldRequest(lineA, {1, legA}, r); }), 0u);
  // Only line A holds, yet both legs stop in both directions, which makes two stops of each kind.
  EXPECT_EQ(t.Await(MediaSeen::StopRx, 2).size(), 2u);
  EXPECT_EQ(t.Await(MediaSeen::StopTx, 2).size(), 2u);
  t.sw.Detach();
}

}  // namespace
