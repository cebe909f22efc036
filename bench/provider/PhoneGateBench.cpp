// Phone requests through the request gate, under the telephony-service host
// against the simulator's devices on loopback, tracing off:
// - TSPI_phoneSetLamp to its completion (the gate's look-up of the phone
//   handle, the device's CTI request, the server's answer and the completion
//   from the event thread), against the same round trip replayed on a bare
//   TCP pair in the same run; "ratio" is provider/bare (goal: at most 1.3,
//   as for the call requests);
// - TSPI_phoneGetLamp, answered by the gate and the device, against
//   TSPI_lineGetNumAddressIDs, answered by the gate's line look-up alone, both
//   called straight through the library's exports in the same run; "ratio" is
//   phone/line (the phone look-up probes the open-phone map and the live
//   devices, the line look-up the live lines only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/rigs/CompletionTiming.h"
#include "bench/rigs/SimulatorRig.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "tools/parlow-sim/DeviceEventCommand.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvo::tapi::AsyncCall;
using halvo::tapi::Host;
constexpr const char* kAddress = "127.77.41.13";
// Feature 15 (message waiting), instance 1.
constexpr DWORD kLamp = 0x0001001A;

using halvo::bench::Median;

// The simulator with two phones of one line each, the provider started,
// phone 0 open and in service and line 0 open; the sizes of every request
// the population answers are recorded while recording is on.
struct Rig : halvo::bench::SimulatorRig {
  Rig() : SimulatorRig(kAddress) {}

  bool Start(std::string* error) {
    if (!StartSimulator("/tmp/halvo-phone-bench-XXXXXX", error)) return false;
    Answer();
    if (!LoadProvider(error)) return false;
    if (host->Init().result != 0 || host->OpenPhone(0) != 0 || host->OpenLine(0) != 0) {
      return *error = "no phone or line", false;
    }
    return InService(error);
  }

  // The server reports the device in service (locale 0, encoding 1, no
  // do-not-disturb); the phone's operations need it.
  bool InService(std::string* error) {
    parlowsim::DeviceEventCommand command;
    std::string why;
    const std::string line = "device-event " + parlowsim::SimPopulation::DeviceName(0) + " 112 0 1 0 0 0 0";
    if (!parlowsim::ParseDeviceEventCommand(line, &command, &why)) return *error = why, false;
    const auto event = population.MakeEvent(command);
    if (!event) return *error = "no in-service event", false;
    sim.SendToAll(*event);
    const auto end = Clock::now() + std::chrono::seconds(10);
    DWORD mode = 0;
    while (host->GetLamp(0, kLamp, &mode) != 0) {
      if (Clock::now() > end) return *error = "the phone never came into service", false;
      std::this_thread::yield();
    }
    return true;
  }
};

void BM_PhoneSetLampToCompletionVsBareRoundTrip(benchmark::State& state) {
  Rig rig;
  if (!halvo::bench::StartOrSkip(rig, state)) return;
  std::vector<double> providerUs;
  std::vector<halvo::bench::Exchange> one;
  bool steady = false;
  for (auto _ : state) {
    steady = !steady;
    rig.recorder.Begin();
    const std::optional<double> us = halvo::bench::MicrosToCompletion(
        *rig.host, [&] { return rig.host->SetLamp(0, kLamp, steady ? PHONELAMPMODE_STEADY : PHONELAMPMODE_OFF); });
    one = rig.recorder.End();
    if (!us) {
      state.SkipWithError("set lamp failed");
      return;
    }
    state.SetIterationTime(*us / 1e6);
    providerUs.push_back(*us);
  }
  // The floor: the request's round trip on a bare pair, as often.
  halvo::bench::ReportAgainstBareFloor(state, providerUs, one);
}
BENCHMARK(BM_PhoneSetLampToCompletionVsBareRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_PhoneGetLampVsLineRequestThroughTheGate(benchmark::State& state) {
  Rig rig;
  if (!halvo::bench::StartOrSkip(rig, state)) return;
  // The exports themselves, called without the host's journal in between.
  halvo::tapi::TspiTable table;
  rig.host->CallSync("TSPI_phoneGetLamp", [&](const halvo::tapi::TspiTable& t) {
    table = t;
    return LONG(0);
  });
  const HDRVPHONE phone = rig.host->Phone(0)->hdPhone;
  const HDRVLINE line = rig.host->Line(0)->hdLine;
  constexpr size_t kCalls = 20000;
  std::vector<double> phoneNs, lineNs;
  for (auto _ : state) {
    DWORD mode = 0, count = 0;
    LONG failures = 0;
    // Alternating which goes first, so that neither always runs warm.
    for (int round = 0; round < 2; ++round) {
      const bool phoneFirst = (phoneNs.size() + size_t(round)) % 2 == 0;
      for (int k = 0; k < 2; ++k) {
        const bool isPhone = (k == 0) == phoneFirst;
        const auto start = Clock::now();
        for (size_t i = 0; i < kCalls; ++i) {
          failures |= isPhone ? table.TSPI_phoneGetLamp(phone, kLamp, &mode) : table.TSPI_lineGetNumAddressIDs(line, &count);
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(kCalls);
        (isPhone ? phoneNs : lineNs).push_back(ns);
      }
    }
    benchmark::DoNotOptimize(mode);
    benchmark::DoNotOptimize(count);
    if (failures != 0) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  const double p = Median(phoneNs), l = Median(lineNs);
  state.counters["phone_ns_p50"] = p;
  state.counters["line_ns_p50"] = l;
  state.counters["ratio"] = l > 0 ? p / l : 0;
}
BENCHMARK(BM_PhoneGetLampVsLineRequestThroughTheGate)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
