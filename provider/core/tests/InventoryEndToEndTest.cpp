// The device and line inventory end to end: the provider library driven
// through the host against the simulator's device population, on the test
// clock. Start-up paged by 100, reconnects with a changed inventory, the
// devices' run-time changes and registrations met while the list is built.
// Every test ends with a journal that holds no breach of the service's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "tools/parlow-sim/DeviceEventCommand.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace {

namespace fs = std::filesystem;
using halvo::tapi::HostDevice;
using namespace provider_host_test;

constexpr uint32_t kFetchDevices = 94;
constexpr uint32_t kOpenLine = 37;

class InventoryEndToEnd : public SwitchHost {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UseRootAddressAndClock("inventory-e2e"));
    InitRegistryPaths();
    InitTspInstanceKey("001");
  }

  // The simulator with this population, and the provider configured for it
  // (loaded, configured and unloaded once, so that the next load reads every
  // setting from its start), loaded again but not started.
  void Prepare(const parlowsim::PopulationConfig& config, const std::vector<std::string>& extra = {},
               bool memoryOptimisation = false) {
    population_ = std::make_unique<parlowsim::SimPopulation>(config);
    sim_ = std::make_unique<parlowsim::ParlowSimServer>();
    sim_->SetRequestHandler([this](const auto& m, auto* out) {
      const bool answered = population_->Handle(m, out);
      if (answered && parlowsim::Get32At(m, 16) == kOpenLine) {
        // A line open is counted once its answer is on its way. The answer
        // and the count go together under the lock: the provider may act on
        // the answer (the host's open return) before this thread counts it,
        // and a count read then would be one short.
        std::lock_guard<std::mutex> lock(lineOpensLock_);
        for (const auto& reply : *out) sim_->SendTo(parlowsim::ParlowSimServer::CurrentConnection(), reply);
        out->clear();
        ++lineOpensAnswered_;
      }
      return answered;
    });
    ASSERT_TRUE(sim_->Start(address_, kParlowPort, parlowsim::Scenario{})) << sim_->LastError();
    {
      Host::IgnoreCurrentThreads();
      Host setup;
      ASSERT_TRUE(setup.Load(HALVO_TSP_PATH));
      ASSERT_EQ(Configure(setup, address_), 0);
      for (const std::string& a : extra) ASSERT_EQ(ApplySettings(setup, {a}), 0) << a;
      EXPECT_TRUE(setup.Unload());
    }
    if (memoryOptimisation) {
      CRegistry reg(HalvoTSP_HKEY);
      ASSERT_EQ(reg.SetDWORD(1, "EMOptions", TspRootKey), 0);
    }
    Host::IgnoreCurrentThreads();
    host_ = std::make_unique<Host>();
    ASSERT_TRUE(host_->Load(HALVO_TSP_PATH));
  }

  unsigned Sent(uint32_t pdu) const {
    unsigned n = 0;
    for (const parlowsim::ReceivedFrame& f : sim_->Frames()) n += f.pdu == pdu ? 1 : 0;
    return n;
  }

  // The device entries (create messages acted on) of one kind, in order.
  std::vector<halvo::tapi::JournalEntry> Entries(halvo::tapi::EntryKind kind, DWORD message, uint64_t after = 0) {
    std::vector<halvo::tapi::JournalEntry> out;
    for (const auto& e : host_->Entries()) {
      if (e.seq > after && e.kind == kind && e.message == message) out.push_back(e);
    }
    return out;
  }
  std::vector<DWORD> Removed(bool phone, uint64_t after) {
    std::vector<DWORD> out;
    for (const auto& e : Entries(phone ? halvo::tapi::EntryKind::PhoneEvent : halvo::tapi::EntryKind::LineEvent,
                                 phone ? PHONE_REMOVE : LINE_REMOVE, after)) {
      out.push_back(DWORD(e.param1));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Devices TAPI created from a create message since after (ids given by the host).
  std::vector<DWORD> Created(bool phone, uint64_t after) {
    std::vector<DWORD> out;
    for (const auto& e : Entries(halvo::tapi::EntryKind::Device, phone ? PHONE_CREATE : LINE_CREATE, after)) {
      if (e.result == 0) out.push_back(e.deviceId);
    }
    return out;
  }
  uint64_t LastSeq() {
    const auto all = host_->Entries();
    return all.empty() ? 0 : all.back().seq;
  }
  static std::vector<DWORD> Ids(const std::vector<HostDevice>& devices, bool removed) {
    std::vector<DWORD> out;
    for (const HostDevice& d : devices) {
      if (d.removed == removed) out.push_back(d.deviceId);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Drops the link and lets the provider reconnect on the test clock; returns
  // once the server answered the open line's new open (the reconciliation is
  // done by then: the lines are re-opened after it). Not at its request: a
  // drop that follows at once would then fall between the request and its
  // answer, which is a different case.
  void Reconnect() {
    const unsigned lineOpens = LineOpensAnswered();
    sim_->DropAll();
    ASSERT_TRUE(AwaitReconnected([&] { return LineOpensAnswered() > lineOpens; }));
  }
  unsigned LineOpensAnswered() {
    std::lock_guard<std::mutex> lock(lineOpensLock_);
    return lineOpensAnswered_;
  }

  void Send(parlowsim::DeviceEventCommand::Kind kind, uint32_t device, std::vector<uint32_t> words = {}) {
    parlowsim::DeviceEventCommand c;
    c.kind = kind;
    c.device = parlowsim::SimPopulation::DeviceName(device);
    c.words = std::move(words);
    const auto bytes = population_->MakeEvent(c);
    ASSERT_TRUE(bytes);
    sim_->SendToAll(*bytes);
  }

  std::string Traces() const {
    std::string all;
    if (!fs::exists(root_ + "/trace")) return all;
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/trace")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
  static unsigned Occurrences(const std::string& text, const std::string& what) {
    unsigned n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }

  std::mutex lineOpensLock_;
  unsigned lineOpensAnswered_ = 0;  // line open requests the server answered
};

// 250 controllable devices with two lines each, three of them also on the
// logged-on list: both lists fetched 100 records at a time, every device
// and line counted once, and numbered from the bases TSPI_providerInit gave.
TEST_F(InventoryEndToEnd, StartUpPagesBothListsAndNumbersEveryDeviceAndLineOnce) {
  parlowsim::PopulationConfig c;
  c.devices = 250;
  c.linesPerDevice = 2;
  c.acquiredDevices = {3, 100, 249};
  ASSERT_NO_FATAL_FAILURE(Prepare(c));
  const halvo::tapi::InitResult r = host_->Init();
  ASSERT_EQ(r.result, 0) << r.failedExport;
  EXPECT_EQ(r.numPhones, 250u);
  EXPECT_EQ(r.numLines, 500u);
  // 100 + 100 + 50 controllable, then the three logged-on in one page.
  EXPECT_EQ(Sent(kFetchDevices), 4u);
  std::vector<DWORD> phones = Ids(host_->Phones(), false);
  std::vector<DWORD> lines = Ids(host_->Lines(), false);
  ASSERT_EQ(phones.size(), 250u);
  ASSERT_EQ(lines.size(), 500u);
  for (DWORD i = 0; i < 250; ++i) EXPECT_EQ(phones[i], phones[0] + i);
  for (DWORD i = 0; i < 500; ++i) EXPECT_EQ(lines[i], lines[0] + i);
  EXPECT_TRUE(Created(true, 0).empty());
  EXPECT_TRUE(Created(false, 0).empty());
  // The progress the configuration tools show ends at the full inventory.
  EXPECT_EQ(InstanceDword("StartupDevices"), 250u);
  EXPECT_EQ(InstanceDword("StartupLines"), 500u);
  // Every numbered line answers as a line of this provider.
  EXPECT_EQ(host_->OpenLine(lines[0]), 0);
  EXPECT_EQ(host_->OpenLine(lines[499]), 0);
}

// The first build's progress while it runs, on the test clock: nothing is
// written while less than a period has passed; the first device added after
// a period has passed writes the counts so far (before the next device's
// lines are asked for); the end writes the whole inventory.
TEST_F(InventoryEndToEnd, StartUpProgressIsWrittenOnceAPeriodHasPassed) {
  parlowsim::PopulationConfig c;
  c.devices = 6;
  c.linesPerDevice = 2;
  ASSERT_NO_FATAL_FAILURE(Prepare(c));
  constexpr uint32_t kDeviceLines = 24;    // a device's line enumeration opens
  constexpr uint32_t kProgressPeriodMs = 250;  // the provider's
  std::mutex lock;
  std::vector<std::pair<DWORD, DWORD>> seen;  // {devices, lines} as each list was asked for
  sim_->SetRequestHandler([&](const auto& m, auto* out) {
    if (parlowsim::Get32At(m, 16) == kDeviceLines) {
      std::lock_guard<std::mutex> guard(lock);
      seen.emplace_back(InstanceDword("StartupDevices"), InstanceDword("StartupLines"));
      // Device 2's line fetch takes a whole period.
      if (seen.size() == 3) clock_->Advance(kProgressPeriodMs);
    }
    return population_->Handle(m, out);
  });
  const halvo::tapi::InitResult r = host_->Init();
  ASSERT_EQ(r.result, 0) << r.failedExport;
  constexpr DWORD kNone = 0xFFFFFFFF;
  const std::vector<std::pair<DWORD, DWORD>> expected = {
      {kNone, kNone}, {kNone, kNone}, {kNone, kNone}, {3, 6}, {3, 6}, {3, 6}};
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(InstanceDword("StartupDevices"), 6u);
  EXPECT_EQ(InstanceDword("StartupLines"), 12u);
}

// The CTI-ports-only setting: the population's phones are not offered.
TEST_F(InventoryEndToEnd, CtiPortsOnlyOffersNoPhone) {
  parlowsim::PopulationConfig c;
  c.devices = 3;
  c.linesPerDevice = 1;
  ASSERT_NO_FATAL_FAILURE(Prepare(c, {"EnumAutomatedVoiceOnly=1"}));
  const halvo::tapi::InitResult r = host_->Init();
  ASSERT_EQ(r.result, 0) << r.failedExport;
  EXPECT_EQ(r.numPhones, 0u);
  EXPECT_EQ(r.numLines, 0u);
}

// A reconnect after the server's inventory changed: the device that went is
// removed with its lines; a line a device lost goes inactive and keeps its
// id (no LINE_REMOVE); on the next reconnect it comes back under that id
// (no LINE_CREATE), while the returning device and its lines are announced.
TEST_F(InventoryEndToEnd, ReconnectsReconcileAndInactiveLinesKeepTheirIds) {
  parlowsim::PopulationConfig c;
  c.devices = 5;
  c.linesPerDevice = 2;
  ASSERT_NO_FATAL_FAILURE(Prepare(c, {}, /*memoryOptimisation=*/true));
  const halvo::tapi::InitResult r = host_->Init();
  ASSERT_EQ(r.result, 0) << r.failedExport;
  ASSERT_EQ(r.numPhones, 5u);
  ASSERT_EQ(r.numLines, 10u);
  const std::vector<DWORD> phones = Ids(host_->Phones(), false);
  const std::vector<DWORD> lines = Ids(host_->Lines(), false);
  // Line (device d, line l) in directory-number order.
  auto lineOf = [&](DWORD d, DWORD l) { return lines[d * 2 + l]; };
  ASSERT_EQ(host_->OpenLine(lineOf(0, 0)), 0);

  population_->SetInventory(4, 1);
  uint64_t mark = LastSeq();
  Reconnect();
  // The removals reach TAPI during the reconciliation, before the re-open
  // that Reconnect() waits for.
  const std::vector<DWORD> removedLines{lineOf(4, 0), lineOf(4, 1)};
  WaitUntil([&] { return Removed(true, mark).size() == 1 && Removed(false, mark).size() == 2; });
  EXPECT_EQ(Removed(true, mark), std::vector<DWORD>{phones[4]});
  EXPECT_EQ(Removed(false, mark), removedLines);
  EXPECT_TRUE(Created(true, mark).empty());
  EXPECT_TRUE(Created(false, mark).empty());

  population_->SetInventory(5, 2);
  mark = LastSeq();
  Reconnect();
  EXPECT_TRUE(Removed(true, mark).empty());
  EXPECT_TRUE(Removed(false, mark).empty());
  ASSERT_TRUE(WaitUntil([&] { return Created(true, mark).size() == 1 && Created(false, mark).size() == 2; }));
  // The lines that were inactive are lines of this provider again under
  // their old ids.
  for (DWORD d = 0; d < 4; ++d) EXPECT_EQ(host_->OpenLine(lineOf(d, 1)), 0) << d;
  const std::vector<DWORD> now = Ids(host_->Lines(), false);
  EXPECT_EQ(now.size(), 10u);
  EXPECT_EQ(Ids(host_->Phones(), false).size(), 5u);
}

// Without the memory optimisation a line a device lost is removed, and a
// reconnect to the same inventory changes nothing.
TEST_F(InventoryEndToEnd, ReconnectWithoutOptimisationRemovesLostLinesAndKeepsTheRest) {
  parlowsim::PopulationConfig c;
  c.devices = 3;
  c.linesPerDevice = 2;
  ASSERT_NO_FATAL_FAILURE(Prepare(c));
  const halvo::tapi::InitResult r = host_->Init();
  ASSERT_EQ(r.result, 0) << r.failedExport;
  const std::vector<DWORD> lines = Ids(host_->Lines(), false);
  ASSERT_EQ(lines.size(), 6u);
  ASSERT_EQ(host_->OpenLine(lines[0]), 0);

  uint64_t mark = LastSeq();
  Reconnect();
  EXPECT_TRUE(Removed(true, mark).empty());
  EXPECT_TRUE(Removed(false, mark).empty());
  EXPECT_TRUE(Created(true, mark).empty());
  EXPECT_TRUE(Created(false, mark).empty());

  population_->SetInventory(4, 1);
  mark = LastSeq();
  Reconnect();
  WaitUntil([&] { return Removed(false, mark).size() == 3; });
  EXPECT_EQ(Removed(false, mark), (std::vector<DWORD>{lines[1], lines[3], lines[5]}));
  EXPECT_TRUE(Removed(true, mark).empty());
  ASSERT_TRUE(WaitUntil([&] { return Created(true, mark).size() == 1 && Created(false, mark).size() == 1; }));
}

// Run-time changes: a device the user gains control of is announced with its
// line, one the user loses is removed with it; registering, unregistering
// and a de-acquisition of a device still controlled change nothing TAPI sees.
TEST_F(InventoryEndToEnd, DevicesGainedLostRegisteredAndDeacquiredAtRunTime) {
  using K = parlowsim::DeviceEventCommand::Kind;
  parlowsim::PopulationConfig c;
  c.devices = 4;
  c.linesPerDevice = 1;
  ASSERT_NO_FATAL_FAILURE(Prepare(c));
  const halvo::tapi::InitResult r = host_->Init();
  ASSERT_EQ(r.result, 0) << r.failedExport;
  ASSERT_EQ(r.numPhones, 4u);

  uint64_t mark = LastSeq();
  Send(K::Registered, 1);
  Send(K::Unregistered, 1);
  Send(K::Registered, 1);
  Send(K::Deacquired, 2);
  // A device the list does not know registers: nothing to announce for a
  // device outside the user's control.
  population_->SetInventory(5, 1);
  Send(K::UserChanged, 4, {1});  // device 4 joins the control list
  ASSERT_TRUE(WaitUntil([&] { return Created(true, mark).size() == 1 && Created(false, mark).size() == 1; }));
  const DWORD newLine = Created(false, mark)[0];
  EXPECT_EQ(host_->OpenLine(newLine), 0);
  EXPECT_EQ(host_->CloseLine(newLine), 0);
  EXPECT_TRUE(Removed(true, mark).empty());
  EXPECT_TRUE(Removed(false, mark).empty());

  mark = LastSeq();
  Send(K::UserChanged, 0, {2});  // device 0 leaves the control list
  ASSERT_TRUE(WaitUntil([&] { return Removed(true, mark).size() == 1 && Removed(false, mark).size() == 1; }));
  EXPECT_EQ(Ids(host_->Phones(), false).size(), 4u);
  EXPECT_EQ(Ids(host_->Lines(), false).size(), 4u);
}

// Registrations met while the device list is built (one after each device
// page, and more from another thread while the provider starts): each is
// either kept and replayed once the list exists or handed to the live list;
// none is lost.
TEST_F(InventoryEndToEnd, RegistrationsDuringTheBuildAreNoneOfThemLost) {
  using K = parlowsim::DeviceEventCommand::Kind;
  parlowsim::PopulationConfig c;
  c.devices = 150;
  c.linesPerDevice = 1;
  c.acquiredDevices = {0};
  c.registerDuringFetch = {1, 2, 3};
  ASSERT_NO_FATAL_FAILURE(Prepare(c, {"TraceOn=1", "TraceMask=4294967295", "TraceFileSize=100", "TraceNumFiles=1000", "TraceFilePath=" + root_ + "/trace"}));
  std::atomic<bool> started{false};
  std::atomic<unsigned> extra{0};
  std::thread sender([&] {
    while (!started) {
      if (sim_->OpensCompleted() > 0 && extra < 200) {
        Send(K::Registered, 10 + extra % 100);
        ++extra;
      }
      std::this_thread::yield();
    }
  });
  const halvo::tapi::InitResult r = host_->Init();
  started = true;
  sender.join();
  ASSERT_EQ(r.result, 0) << r.failedExport;
  EXPECT_EQ(r.numPhones, 150u);
  const unsigned sent = 3 + extra.load();
  std::string traces;
  ASSERT_TRUE(WaitUntil([&] {
    traces = Traces();
    return Occurrences(traces, "registration handed to the device list") +
               Occurrences(traces, "registration kept for the replay") >=
           sent;
  }, std::chrono::seconds(60)));
  EXPECT_EQ(Occurrences(traces, "registration handed to the device list") +
                Occurrences(traces, "registration kept for the replay"),
            sent);
  EXPECT_EQ(Occurrences(traces, "registration replayed"), Occurrences(traces, "registration kept for the replay"));
  EXPECT_GE(Occurrences(traces, "registration kept for the replay"), 1u);
}

// The server comes up only after the provider started (none of its devices
// counted at the start): every device it then lists is announced with its
// line and its phone, and TAPI creates each of them; the phones can be opened.
TEST_F(InventoryEndToEnd, AServerThatComesUpAfterTheStartGivesEveryDeviceItsLineAndItsPhone) {
  // Enough devices that TAPI creates the first ones while the provider still
  // takes in the last.
  constexpr uint32_t kDevices = 40;
  parlowsim::PopulationConfig c;
  c.devices = kDevices;
  c.linesPerDevice = 1;
  ASSERT_NO_FATAL_FAILURE(Prepare(c));
  sim_->Stop();
  const halvo::tapi::InitResult r = host_->Init();
  ASSERT_EQ(r.result, 0) << r.failedExport;
  ASSERT_EQ(r.numLines, 0u);
  ASSERT_EQ(r.numPhones, 0u);

  sim_ = std::make_unique<parlowsim::ParlowSimServer>();
  sim_->SetRequestHandler([this](const auto& m, auto* out) { return population_->Handle(m, out); });
  ASSERT_TRUE(sim_->Start(address_, kParlowPort, parlowsim::Scenario{})) << sim_->LastError();
  Host::IgnoreCurrentThreads();
  // The connector finds the server at a retry on the test clock.
  ASSERT_TRUE(AwaitReconnected([&] {
    return Entries(halvo::tapi::EntryKind::Device, PHONE_CREATE).size() == kDevices &&
           Entries(halvo::tapi::EntryKind::Device, LINE_CREATE).size() == kDevices;
  })) << halvo::tapi::JournalText(*host_);
  for (const auto& e : Entries(halvo::tapi::EntryKind::Device, PHONE_CREATE)) {
    EXPECT_EQ(e.result, 0) << "phone device " << e.deviceId;
  }
  for (const auto& e : Entries(halvo::tapi::EntryKind::Device, LINE_CREATE)) {
    EXPECT_EQ(e.result, 0) << "line device " << e.deviceId;
  }
  const std::vector<DWORD> phones = Ids(host_->Phones(), false);
  ASSERT_EQ(phones.size(), kDevices);
  // The provider comes into service once its list is complete, a moment
  // after the last create: from then on every phone opens.
  ASSERT_TRUE(WaitUntil([&] { return host_->OpenPhone(phones[0]) == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(host_->ClosePhone(phones[0]), 0);
  for (DWORD phone : phones) {
    EXPECT_EQ(host_->OpenPhone(phone), 0) << phone;
    EXPECT_EQ(host_->ClosePhone(phone), 0) << phone;
  }
}

}  // namespace
