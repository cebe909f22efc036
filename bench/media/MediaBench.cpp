// The media plane at scale, in real time on loopback: the simulator's switch
// with N CTI ports (N / 2 calls, each from one port to the next, answered),
// the provider loaded under the telephony-service host in this process, and
// the audio consumers in a process of their own (media_bench_consumers)
// that open every port's media channel through the endpoint interface once
// its far end is known and exchange 20 ms G.711 frames both ways.
//
//   media_bench [--ports N] [--seconds S] [--call-gap-ms G]
//
// The calls are placed one after another as fast as the host completes
// them, or G milliseconds apart.
// One summary line: frames sent and received in the measured window of S
// seconds (after a second of warm-up) and those lost between two received
// ones; CPU of both processes over the window, per call and per port, in
// percent of one core; resident memory per channel of the provider's
// process (simulator included) and of the consumers' process; media start
// p50 and p99: from the simulator's write of a port's transmission-start
// event to its socket, to the first RTP packet the consumers sent to the
// far end it names; of that, record p50 and p99: until the consumers saw
// the far end in the channel's record (the provider's part, and up to a
// millisecond of the consumers' look). Frames the receivers filled in
// with silence while a packet was late count as unmarked; garbled ones
// would be neither. Exit status 0 only when every port carried audio with
// no frame lost and the host's journal holds no breach.
// Pin it for stable figures: taskset -c 0,1 media_bench --seconds 10 (bench/media/media-bench.sh runs the series).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/rigs/ProcessUsage.h"
#include "bench/rigs/ProviderConfig.h"
#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "rovido/stream/tests/FarEnd.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using halvo::bench::CpuSeconds;
using halvo::bench::MonotonicNs;
using halvo::bench::RssKb;

using Clock = std::chrono::steady_clock;
using halvo::tapi::AsyncCall;
using halvo::tapi::CallId;
using halvo::tapi::Host;
using halvo::tapi::HostCall;
constexpr uint16_t kParlowPort = 2748;
constexpr uint32_t kNoChannel = 0xFFFFFFFF;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * double(v.size() - 1))];
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "media_bench: %s\n", what.c_str());
  return 1;
}

std::string Dn(uint32_t device) { return parlowsim::SimPopulation::LineDN(device, 0); }
std::u16string Dn16(uint32_t device) {
  const std::string n = Dn(device);
  return std::u16string(n.begin(), n.end());
}

// The media library's settings the provider reads: its path, a port pool of
// pairs pairs from first, and the loopback address for every stream.
bool WriteMediaSettings(uint16_t first, uint16_t pairs) {
  InitRegistryPaths();
  CRegistry reg(HalvoTSP_HKEY);
  reg.CreateSubkey(RovIdoKey);
  return reg.OpenSubkey(RovIdoKey) == 0 && reg.SetDWORD(1, "WaveDriverType") == 0 &&
         reg.SetDWORD(first, "UDPPortRangeStart") == 0 && reg.SetDWORD(first + 2 * pairs - 1, "UDPPortRangeEnd") == 0 &&
         reg.SetString("127.0.0.1", "RTPDefaultAddr", false) == 0;
}

// Waits in real time until done() holds; false after the guard.
template <class Done>
bool WaitUntil(Done done, std::chrono::seconds guard = std::chrono::seconds(30)) {
  const auto end = Clock::now() + guard;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// When the simulator wrote each transmission start, by the port it names.
class StartLog {
 public:
  void Line(const std::string& line) {
    static const std::string kSends = ", sends to ";
    const size_t at = line.find(kSends);
    if (at == std::string::npos || line.rfind("media: ", 0) != 0) return;
    const size_t colon = line.find(':', at + kSends.size());
    if (colon == std::string::npos) return;
    const int64_t now = MonotonicNs();
    const unsigned long port = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
    std::lock_guard<std::mutex> guard(lock_);
    if (port != 0 && port < 65536) written_.emplace(static_cast<uint16_t>(port), now);
  }
  std::map<uint16_t, int64_t> Written() {
    std::lock_guard<std::mutex> guard(lock_);
    return written_;
  }

 private:
  std::mutex lock_;
  std::map<uint16_t, int64_t> written_;
};

struct Bench {
  unsigned ports = 200;
  int seconds = 10;
  int callGapMs = 0;
  std::string address;
  std::unique_ptr<parlowsim::SimPopulation> population;
  std::unique_ptr<parlowsim::SimSwitch> sw;
  parlowsim::ParlowSimServer sim;
  std::unique_ptr<Host> host;
  StartLog starts;

  ~Bench() {
    if (host) host->Unload();
    host.reset();
    if (sw) sw->Detach();
    sim.Stop();
  }

  bool StartSimulatorAndProvider(std::string* error) {
    parlowsim::PopulationConfig p;
    p.devices = ports;
    p.linesPerDevice = 1;
    p.devicesInService = true;
    for (uint32_t d = 0; d < ports; ++d) p.ctiPorts.push_back(d);
    population = std::make_unique<parlowsim::SimPopulation>(p);
    parlowsim::SwitchConfig config;
    const unsigned count = ports;
    config.isLineNumber = [count](const std::string& n) {
      for (uint32_t d = 0; d < count; ++d)
        if (n == Dn(d)) return true;
      return false;
    };
    sw = std::make_unique<parlowsim::SimSwitch>(config);
    sw->SetLog([this](const std::string& line) { starts.Line(line); });
    parlowsim::Scenario s;
    s.checkCredentials = true;
    s.expectedUser = u"alice";
    s.expectedPassword = "secret";
    if (!sim.Start(address, kParlowPort, s)) return *error = "the simulator did not start: " + sim.LastError(), false;
    sw->Attach(sim, [this](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
      return population->Handle(m, out);
    });
    host = std::make_unique<Host>();
    if (!host->Load(HALVO_TSP_PATH) || !halvo::bench::ConfigureProvider(*host, address))
      return *error = "the provider did not load or take its settings", false;
    const halvo::tapi::InitResult r = host->Init();
    if (r.result != 0 || r.numLines != ports)
      return *error = "the provider did not start (" + r.failedExport + ", " + std::to_string(r.numLines) + " lines)",
             false;
    return true;
  }

  // The channel id the line's CTI port answers for "halvowave/in".
  uint32_t ChannelOf(DWORD line) {
    std::optional<halvo::tapi::HostLine> l = host->Line(line);
    if (!l) return kNoChannel;
    std::vector<uint8_t> buf(64);
    auto* id = reinterpret_cast<VARSTRING*>(buf.data());
    id->dwTotalSize = DWORD(buf.size());
    const LONG r = host->CallSync("TSPI_lineGetID", [&](const halvo::tapi::TspiTable& t) {
      return t.TSPI_lineGetID(l->hdLine, 0, nullptr, LINECALLSELECT_LINE, id, u"halvowave/in", nullptr);
    });
    if (r != 0 || id->dwStringSize != 4) return kNoChannel;
    uint32_t v = 0;
    std::memcpy(&v, buf.data() + id->dwStringOffset, 4);
    return v;
  }

  bool Completed(const AsyncCall& call) {
    return call.Pending() && host->WaitForCompletion(call.requestId, std::chrono::seconds(30)) == 0;
  }

  // A call from the port's line to the next port's, offered there and answered.
  bool Connect(uint32_t from, std::string* error) {
    const AsyncCall made = host->MakeCall(from, Dn16(from + 1));
    if (!Completed(made)) return *error = "the call from port " + std::to_string(from) + " was not made", false;
    std::optional<CallId> offered;
    WaitUntil([&] {
      for (const HostCall& c : host->Calls())
        if (c.deviceId == from + 1 && c.origin == halvo::tapi::CallOrigin::Offered && c.hdCall) offered = c.id;
      return offered.has_value();
    });
    if (!offered) return *error = "port " + std::to_string(from + 1) + " was offered no call", false;
    if (!Completed(host->Answer(*offered)))
      return *error = "port " + std::to_string(from + 1) + " did not answer", false;
    return true;
  }
};

std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ports" && i + 1 < argc) {
      b.ports = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      b.seconds = std::atoi(argv[++i]);
    } else if (a == "--call-gap-ms" && i + 1 < argc) {
      b.callGapMs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: media_bench [--ports 2..1000, even] [--seconds 1..3600] [--call-gap-ms 0..1000]\n");
      return 2;
    }
  }
  if (b.ports < 2 || b.ports > 1000 || b.ports % 2 != 0 || b.seconds < 1 || b.seconds > 3600 || b.callGapMs < 0 ||
      b.callGapMs > 1000) {
    std::fprintf(stderr, "usage: media_bench [--ports 2..1000, even] [--seconds 1..3600] [--call-gap-ms 0..1000]\n");
    return 2;
  }
  char root[] = "/tmp/halvo-media-bench-XXXXXX";
  if (mkdtemp(root) == nullptr) return Fail("no folder for the run under /tmp");
  setenv("HALVO_ROOT", root, 1);
  if (getenv("HALVO_CODEC_DIR") == nullptr) setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
  const unsigned pid = static_cast<unsigned>(getpid());
  b.address = "127.79." + std::to_string(pid / 250 % 250 + 1) + "." + std::to_string(pid % 250 + 1);
  // Each channel holds a pair for reception and one for transmission.
  const auto pairs = static_cast<uint16_t>(2 * b.ports + 8);
  const uint16_t first = halvo::testing::FreePortBlock(2u * pairs);
  if (!WriteMediaSettings(first, pairs)) return Fail("the media settings could not be written under " + std::string(root));

  std::string error;
  if (!b.StartSimulatorAndProvider(&error)) return Fail(error);
  const long rssBefore = RssKb();
  std::string channels = "channels";
  for (uint32_t line = 0; line < b.ports; ++line) {
    if (b.host->OpenLine(line) != 0) return Fail("line " + std::to_string(line) + " did not open");
    uint32_t id = kNoChannel;
    if (!WaitUntil([&] { return (id = b.ChannelOf(line)) != kNoChannel; }))
      return Fail("the CTI port of line " + std::to_string(line) + " has no media channel");
    channels += " " + std::to_string(id);
  }

  farend::Program consumers({HALVO_MEDIA_CONSUMERS, std::to_string(first), std::to_string(pairs)},
                            std::string(root) + "/consumers.log", true);
  // A line the consumers printed, without its end; "" when they ended.
  auto heard = [&consumers] {
    std::string line = consumers.ReadLine();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  };
  if (!consumers.Started() || heard() != "ready")
    return Fail("the consumers did not start; see " + std::string(root) + "/consumers.log");
  consumers.WriteLine(channels);
  for (uint32_t from = 0; from < b.ports; from += 2) {
    if (!b.Connect(from, &error)) return Fail(error);
    std::this_thread::sleep_for(std::chrono::milliseconds(b.callGapMs));
  }
  const std::string started = heard();
  if (started != "started " + std::to_string(b.ports)) return Fail("the consumers said: " + started);
  const long rssRunning = RssKb();

  std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
  consumers.WriteLine("window");
  if (heard() != "window-begun") return Fail("the consumers did not begin the window");
  const double cpuBase = CpuSeconds();
  const auto windowStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(b.seconds));  // the measured window
  const double cpu = CpuSeconds() - cpuBase;
  const double wall = std::chrono::duration<double>(Clock::now() - windowStart).count();
  consumers.WriteLine("end");
  std::map<std::string, std::string> result;
  std::map<uint16_t, int64_t> firstSent, seen;
  for (std::string line = heard(); line != "done"; line = heard()) {
    if (line.empty()) return Fail("the consumers ended early; see " + std::string(root) + "/consumers.log");
    if (line.rfind("result ", 0) == 0) result = Fields(line);
    unsigned port = 0;
    long long ns = 0;
    if (std::sscanf(line.c_str(), "first %u %lld", &port, &ns) == 2 && port < 65536) firstSent[uint16_t(port)] = ns;
    if (std::sscanf(line.c_str(), "seen %u %lld", &port, &ns) == 2 && port < 65536) seen[uint16_t(port)] = ns;
  }
  consumers.CloseInput();
  consumers.Wait(30000);

  std::vector<double> startMs, recordMs;
  for (const auto& [port, written] : b.starts.Written()) {
    auto sent = firstSent.find(port);
    if (sent != firstSent.end()) startMs.push_back(double(sent->second - written) / 1e6);
    auto known = seen.find(port);
    if (known != seen.end()) recordMs.push_back(double(known->second - written) / 1e6);
  }
  b.host->Shutdown();
  const size_t breaches = b.host->Breaches().size();
  b.host->Unload();
  b.host.reset();

  auto number = [&](const char* key) { return std::strtod(result[key].c_str(), nullptr); };
  const double consumerCpu = number("cpu_s"), consumerWall = std::max(number("window_s"), 1e-9);
  const double providerPct = 100 * cpu / wall, consumerPct = 100 * consumerCpu / consumerWall;
  const double calls = b.ports / 2.0;
  const double received = number("received"), lost = number("lost");
  std::printf("media_bench ports=%u calls=%.0f call_gap_ms=%d seconds=%d started=%s sent=%.0f received=%.0f lost=%.0f reordered=%s "
              "unmarked=%s garbled=%s socket_errors=%s frames_per_port_s=%.1f cpu_total_pct=%.1f cpu_provider_pct=%.1f "
              "cpu_consumers_pct=%.1f cpu_per_call_pct=%.3f cpu_per_port_pct=%.3f provider_kib_per_channel=%.1f "
              "consumer_kib_per_channel=%.1f media_starts=%zu media_start_p50_ms=%.2f media_start_p99_ms=%.2f "
              "record_p50_ms=%.2f record_p99_ms=%.2f breaches=%zu\n",
              b.ports, calls, b.callGapMs, b.seconds, result["started"].c_str(), number("sent"), received, lost,
              result["reordered"].c_str(), result["unmarked"].c_str(), result["garbled"].c_str(), result["socket_errors"].c_str(),
              received / consumerWall / b.ports, providerPct + consumerPct, providerPct, consumerPct,
              (providerPct + consumerPct) / calls, (providerPct + consumerPct) / b.ports,
              double(rssRunning - rssBefore) / b.ports, (number("rss_kb") - number("rss_before_kb")) / b.ports,
              startMs.size(), Percentile(startMs, 0.5), Percentile(startMs, 0.99), Percentile(recordMs, 0.5),
              Percentile(recordMs, 0.99), breaches);
  const bool whole = result["started"] == std::to_string(b.ports) && lost == 0 && received > 0 && result["garbled"] == "0" &&
                     startMs.size() == b.ports && breaches == 0;
  return whole ? 0 : 1;
}
