// The provider library driven through the telephony-service host, against
// the Parlow simulator on a loopback address of its own. Every test ends with
// a journal that holds no breach of the service's rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Paths.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/TspiExports.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "tools/halvo-tapi/SettingsFields.h"
#include "provider/core/tests/ProviderHostSupport.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace {

using halvo::tapi::Host;
using halvo::tapi::NoBreach;
using parlowsim::ParlowSimServer;
using parlowsim::Scenario;
using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
using namespace provider_host_test;

class ProviderHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFreshRoot("core-host");
    ASSERT_FALSE(root_.empty());
    address_ = FreshLoopbackAddress();
  }
  void TearDown() override { unsetenv("HALVO_ROOT"); }

  // The simulator at this test's address and the library loaded and configured for it.
  void StartSimulatorAndLoad(ParlowSimServer& sim, Host& host) {
    ASSERT_TRUE(sim.Start(address_, kParlowPort, Credentials())) << sim.LastError();
    ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
    ASSERT_EQ(Configure(host, address_), 0);
  }

  std::string root_;
  std::string address_;
};

TEST_F(ProviderHostTest, OnlyTheTspiFunctionsAreExported) {
  const std::string command = std::string("nm -D --defined-only ") + HALVO_TSP_PATH;
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  int tspi = 0;
  std::vector<std::string> others;
  while (std::fgets(line, sizeof line, nm)) {
    std::string text(line);
    const std::string name = text.substr(text.find_last_of(' ') + 1);
    if (name.rfind("TSPI_", 0) == 0) {
      ++tspi;
    } else {
      others.push_back(name);
    }
  }
  EXPECT_EQ(pclose(nm), 0);
  EXPECT_EQ(tspi, 70);
  EXPECT_TRUE(others.empty()) << others.front();
}

TEST_F(ProviderHostTest, StartSequenceInService) {
  ParlowSimServer sim;
  Host host;
  ASSERT_NO_FATAL_FAILURE(StartSimulatorAndLoad(sim, host));
  const halvo::tapi::InitResult r = host.Init();
  EXPECT_EQ(r.result, 0) << r.failedExport;
  EXPECT_EQ(r.version, 0x20001u);
  EXPECT_EQ(r.numLines, 0u);
  EXPECT_EQ(r.numPhones, 0u);
  // The first connection runs inside the constructor, before the first export returns.
  EXPECT_EQ(sim.OpensCompleted(), 1u);
  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

// The server answers the capabilities request only once both device-list
// opens of the first build have come in: a start that waited for that answer
// before sending them would wait in vain. It ends in service all the same,
// each list opened, fetched and closed once after the capabilities request.
TEST_F(ProviderHostTest, DeviceListOpensShareTheCapabilitiesRoundTrip) {
  constexpr uint32_t kOpenDeviceList = 13, kFetchDevices = 94, kCloseDeviceList = 96;
  Scenario scenario = Credentials();
  scenario.ignorePdu = parlowsim::kGetCapabilitiesRequest;
  ParlowSimServer sim;
  parlowsim::SimPopulation population{parlowsim::PopulationConfig{}};
  std::atomic<int> opensWhileHeld{0};
  sim.SetRequestHandler([&](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
    if (!population.Handle(m, out)) return false;
    if (parlowsim::Get32At(m, 16) != kOpenDeviceList || ++opensWhileHeld != 2) return true;
    // Both opens are in: the capabilities answer goes out ahead of the second open's.
    for (const auto& f : sim.RawFrames()) {
      if (parlowsim::Get32At(f, 16) != parlowsim::kGetCapabilitiesRequest) continue;
      sim.SendTo(ParlowSimServer::CurrentConnection(),
                 parlowsim::MakeCapabilitiesResponse(parlowsim::Get32At(f, 32), scenario));
    }
    return true;
  });
  ASSERT_TRUE(sim.Start(address_, kParlowPort, scenario)) << sim.LastError();
  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  ASSERT_EQ(Configure(host, address_), 0);
  const halvo::tapi::InitResult r = host.Init();
  EXPECT_EQ(r.result, 0) << r.failedExport;
  EXPECT_EQ(opensWhileHeld.load(), 2);
  std::vector<uint32_t> afterCapabilities;
  bool seen = false;
  for (const auto& f : sim.RawFrames()) {
    const uint32_t pdu = parlowsim::Get32At(f, 16);
    if (seen) afterCapabilities.push_back(pdu);
    seen = seen || pdu == parlowsim::kGetCapabilitiesRequest;
  }
  const std::vector<uint32_t> expected = {kOpenDeviceList, kOpenDeviceList, kFetchDevices,
                                          kFetchDevices,   kCloseDeviceList, kCloseDeviceList};
  EXPECT_EQ(afterCapabilities, expected);
  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  // Restored before the locals it refers to go.
  sim.SetRequestHandler(nullptr);
  EXPECT_TRUE(NoBreach(host));
}

// The initialisation error code instance 001 last stored (the configuration
// tools show it); 0 when it was never written.
DWORD StoredInitErrorCode() {
  InitRegistryPaths();
  CRegistry reg(HalvoTSP_HKEY);
  DWORD code = 0;
  if (reg.OpenSubkeyReadOnly((std::string(TspInstanceKeyBase) + "001").c_str()) != 0) return 0;
  if (reg.GetDWORD(&code, "TSPInitializationErrorCode") != 0) return 0;
  return code;
}

TEST_F(ProviderHostTest, StartSequenceOutOfServiceThenTheServerComesUp) {
  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  ASSERT_EQ(Configure(host, address_), 0);
  const halvo::tapi::InitResult r = host.Init();
  EXPECT_EQ(r.result, 0) << r.failedExport;
  EXPECT_EQ(r.numLines, 0u);
  EXPECT_EQ(r.numPhones, 0u);
  EXPECT_EQ(StoredInitErrorCode(), 0x80000002u);
  // The server appears; the session's connector finds it at its next retry.
  ParlowSimServer sim;
  ASSERT_TRUE(sim.Start(address_, kParlowPort, Credentials())) << sim.LastError();
  Host::IgnoreCurrentThreads();
  EXPECT_TRUE(WaitUntil([&] { return sim.OpensCompleted() >= 1; }));
  // The open's success clears the code again.
  EXPECT_TRUE(WaitUntil([&] { return StoredInitErrorCode() == 0; }));
  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

// A code left by an earlier run (the start knows it from its settings
// read) is cleared by a start that comes into service, and one that is
// already 0 stays so.
TEST_F(ProviderHostTest, AStartInServiceClearsTheCodeAnEarlierRunLeft) {
  for (const DWORD left : {DWORD(0x80000002), DWORD(0)}) {
    ParlowSimServer sim;
    Host host;
    ASSERT_NO_FATAL_FAILURE(StartSimulatorAndLoad(sim, host));
    {
      CRegistry reg(HalvoTSP_HKEY);
      ASSERT_EQ(reg.OpenSubkey((std::string(TspInstanceKeyBase) + "001").c_str()), 0);
      ASSERT_EQ(reg.SetDWORD(left, "TSPInitializationErrorCode"), 0);
    }
    ASSERT_EQ(StoredInitErrorCode(), left);
    const halvo::tapi::InitResult r = host.Init();
    EXPECT_EQ(r.result, 0) << r.failedExport;
    EXPECT_EQ(sim.OpensCompleted(), 1u);
    EXPECT_EQ(StoredInitErrorCode(), 0u) << std::hex << left;
    EXPECT_EQ(host.Shutdown(), 0);
    EXPECT_TRUE(host.Unload());
    EXPECT_TRUE(NoBreach(host));
  }
}

// A DWORD of instance 001's key; all ones when it is not there.
DWORD InstanceValue(const char* name) {
  InitRegistryPaths();
  CRegistry reg(HalvoTSP_HKEY);
  DWORD v = 0xFFFFFFFF;
  if (reg.OpenSubkeyReadOnly((std::string(TspInstanceKeyBase) + "001").c_str()) != 0) return v;
  if (reg.GetDWORD(&v, name) != 0) v = 0xFFFFFFFF;
  return v;
}

// The library stays loaded between two starts while another process changes
// the instance key: the second start connects to the server entry as it is
// now, and writes the first build's counts again over the ones changed.
TEST_F(ProviderHostTest, ChangesBetweenTwoStartsOfTheLoadedLibraryAreSeenByTheSecond) {
  parlowsim::SimPopulation population{parlowsim::PopulationConfig{}};
  const auto answer = [&](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
    return population.Handle(m, out);
  };
  ParlowSimServer first, second;
  first.SetRequestHandler(answer);
  second.SetRequestHandler(answer);
  const std::string secondAddress = FreshLoopbackAddress();
  ASSERT_TRUE(second.Start(secondAddress, kParlowPort, Credentials())) << second.LastError();
  Host host;
  ASSERT_NO_FATAL_FAILURE(StartSimulatorAndLoad(first, host));
  ASSERT_EQ(host.Init().result, 0);
  EXPECT_EQ(first.OpensCompleted(), 1u);
  EXPECT_EQ(InstanceValue("StartupDevices"), 0u);
  EXPECT_EQ(InstanceValue("StartupLines"), 0u);
  EXPECT_EQ(host.Shutdown(), 0);
  {
    CRegistry reg(HalvoTSP_HKEY);
    ASSERT_EQ(reg.OpenSubkey((std::string(TspInstanceKeyBase) + "001").c_str()), 0);
    ASSERT_EQ(reg.SetString(secondAddress.c_str(), "PrimaryParlowAddress", false), 0);
    ASSERT_EQ(reg.SetDWORD(99, "StartupDevices"), 0);
    ASSERT_EQ(reg.SetDWORD(98, "StartupLines"), 0);
  }
  ASSERT_EQ(host.Init().result, 0);
  EXPECT_EQ(second.OpensCompleted(), 1u);
  EXPECT_EQ(first.OpensCompleted(), 1u);
  EXPECT_EQ(InstanceValue("StartupDevices"), 0u);
  EXPECT_EQ(InstanceValue("StartupLines"), 0u);
  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  first.SetRequestHandler(nullptr);
  second.SetRequestHandler(nullptr);
  EXPECT_TRUE(NoBreach(host));
}

// The update information the provider key holds for the update program.
struct RecordedUpgrade {
  std::string version, url;
  DWORD available = 0xFFFFFFFF, mismatch = 0xFFFFFFFF;
};

RecordedUpgrade RecordedUpgradeInformation() {
  InitRegistryPaths();
  CRegistry reg(HalvoTSP_HKEY);
  RecordedUpgrade r;
  if (reg.OpenSubkeyReadOnly(TspRootKey) != 0) return r;
  char text[1024] = {};
  if (reg.GetString(text, sizeof text, "PluginVersion", false) == 0) r.version = text;
  std::memset(text, 0, sizeof text);
  if (reg.GetString(text, sizeof text, "PluginURL", false) == 0) r.url = text;
  reg.GetDWORD(&r.available, "UpdateAvailable");
  reg.GetDWORD(&r.mismatch, "JYRProtocolVersionMismatchDetected");
  return r;
}

// What an open's update check finds is in the registry for the update
// program by the time the start returns, at each start of the loaded library.
TEST_F(ProviderHostTest, TheUpdateInformationAnOpenFoundIsRecordedWhenTheStartReturns) {
  ParlowSimServer sim;
  Host host;
  ASSERT_NO_FATAL_FAILURE(StartSimulatorAndLoad(sim, host));
  Scenario newer = Credentials();
  newer.pluginVersion = "8.5(1.9)";
  newer.pluginLocation = "http://127.0.0.1/plugins/HalvoTSP.exe";
  sim.SetScenario(newer);
  ASSERT_EQ(host.Init().result, 0);
  RecordedUpgrade r = RecordedUpgradeInformation();
  EXPECT_EQ(r.version, "8.5(1.9)");
  EXPECT_EQ(r.url, "http://127.0.0.1/plugins/HalvoTSPx64.exe");
  EXPECT_EQ(r.available, 1u);
  EXPECT_EQ(r.mismatch, 0u);
  EXPECT_EQ(host.Shutdown(), 0);
  Scenario same = Credentials();
  same.pluginVersion = "8.5(1.7)";
  same.pluginLocation = "http://127.0.0.1/plugins";
  sim.SetScenario(same);
  ASSERT_EQ(host.Init().result, 0);
  r = RecordedUpgradeInformation();
  EXPECT_EQ(r.version, "8.5(1.7)");
  EXPECT_EQ(r.url, "http://127.0.0.1/plugins");
  EXPECT_EQ(r.available, 0u);
  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

// The open's update information waits for the server's time after the open,
// but however the start ends from there (in service; the open's completion
// refused for good; the link lost at the capabilities request), it is in the
// registry when the start returns, beside the error code that start stored.
TEST_F(ProviderHostTest, TheUpdateInformationIsRecordedHoweverTheStartEndsAfterTheOpen) {
  struct Case {
    const char* name;
    Scenario::RefuseStage refuse;
    uint32_t dropOnPdu;
    const char* version;
    DWORD errorCode;
  };
  const Case cases[] = {
      {"in service", Scenario::RefuseStage::None, parlowsim::kNoPdu, "8.5(1.9)", 0},
      {"completion refused", Scenario::RefuseStage::Completed, parlowsim::kNoPdu, "9.1(2.3)", 7},
      {"link lost at the capabilities", Scenario::RefuseStage::None, parlowsim::kGetCapabilitiesRequest, "10.0(1.1)",
       0},
  };
  parlowsim::SimPopulation population{parlowsim::PopulationConfig{}};
  ParlowSimServer sim;
  sim.SetRequestHandler([&](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
    return population.Handle(m, out);
  });
  Host host;
  ASSERT_NO_FATAL_FAILURE(StartSimulatorAndLoad(sim, host));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = Credentials();
    s.refuseStage = c.refuse;
    s.refuseCode = 0x8CCC0060;
    s.dropOnPdu = c.dropOnPdu;
    s.pluginVersion = c.version;
    s.pluginLocation = std::string("http://127.0.0.1/") + c.version;
    sim.SetScenario(s);
    ASSERT_EQ(host.Init().result, 0);
    const RecordedUpgrade r = RecordedUpgradeInformation();
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.url, std::string("http://127.0.0.1/") + c.version);
    EXPECT_EQ(r.available, 1u);
    EXPECT_EQ(StoredInitErrorCode(), c.errorCode);
    EXPECT_EQ(host.Shutdown(), 0);
  }
  EXPECT_TRUE(host.Unload());
  sim.SetRequestHandler(nullptr);
  EXPECT_TRUE(NoBreach(host));
}

// The start's first login uses the user name the start read with its
// settings: a name changed between two starts of the loaded library is the
// one the next start logs in with (the server refuses any but alice).
TEST_F(ProviderHostTest, AUserNameChangedBetweenStartsIsTheNextStartsLogin) {
  ParlowSimServer sim;
  Host host;
  ASSERT_NO_FATAL_FAILURE(StartSimulatorAndLoad(sim, host));
  for (const char* user : {"alice", "bob", "alice"}) {
    ASSERT_EQ(Configure(host, address_, user), 0) << user;
    const unsigned before = sim.OpensCompleted();
    ASSERT_EQ(host.Init().result, 0) << user;
    EXPECT_EQ(sim.OpensCompleted(), before + (std::string(user) == "alice" ? 1u : 0u)) << user;
    EXPECT_EQ(host.Shutdown(), 0);
  }
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(ProviderHostTest, SettingsMessageReadAndWrittenWithSizeChecks) {
  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  // Too small for a type-1 answer: refused, nothing written past the buffer.
  std::vector<uint8_t> small(G::kSize + 16, 0xEE);
  std::memset(small.data(), 0, G::kSize - 1);
  small[G::kTypeOffset] = G::kTypeGetInfo;
  EXPECT_EQ(host.GenericDialogData(small.data(), G::kSize - 1), LINEERR_INVALPARAM);
  EXPECT_EQ(small[G::kSize - 1], 0xEE);
  EXPECT_EQ(small[G::kSize + 15], 0xEE);
  // Too small to hold a message type at all.
  EXPECT_EQ(host.GenericDialogData(small.data(), 8), LINEERR_INVALPARAM);
  EXPECT_EQ(host.GenericDialogData(small.data(), G::kSize, 2), LINEERR_INVALPARAM);  // wrong object type

  ASSERT_EQ(Configure(host, "192.0.2.7", "bob"), 0);
  LONG result = -1;
  std::vector<uint8_t> get = ReadSettings(host, &result);
  EXPECT_EQ(result, 0);
  CQuenfelTSPUIMsgGetInfo view;
  std::memcpy(const_cast<uint8_t*>(view.Bytes()), get.data(), get.size());
  EXPECT_EQ(view.GetText(G::kPrimaryParlowAddress, G::kTextSize), "192.0.2.7");
  EXPECT_EQ(view.GetU32(G::kPrimaryParlowAddressType), 2u);
  EXPECT_EQ(view.GetUserName(), u"bob");
  EXPECT_EQ(view.GetU32(G::kInstanceNumber), 1u);
  // The password never travels back.
  for (size_t i = 0; i < G::kPasswordSize; ++i) ASSERT_EQ(get[G::kPassword + i], 0);

  // A type-2 message cut short is refused and changes nothing.
  std::vector<uint8_t> set(S::kSize, 0);
  halvo::tapitool::CopySettings(get.data(), get.size(), set.data(), set.size());
  std::string changed, error;
  ASSERT_TRUE(halvo::tapitool::ApplySetting("UserName=carol", set.data(), set.size(), nullptr, &changed, &error));
  EXPECT_EQ(host.GenericDialogData(set.data(), S::kUsedSize - 1), LINEERR_INVALPARAM);
  std::memcpy(const_cast<uint8_t*>(view.Bytes()), ReadSettings(host).data(), G::kSize);
  EXPECT_EQ(view.GetUserName(), u"bob");
  EXPECT_EQ(host.GenericDialogData(set.data(), S::kSize), 0);
  std::memcpy(const_cast<uint8_t*>(view.Bytes()), ReadSettings(host).data(), G::kSize);
  EXPECT_EQ(view.GetUserName(), u"carol");
  // An unknown message type.
  set[S::kTypeOffset] = 3;
  EXPECT_EQ(host.GenericDialogData(set.data(), S::kSize), LINEERR_INVALPARAM);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(ProviderHostTest, ASettingsMessageFollowedByWhatItsSenderReadStoresOnlyTheChangeAndRefusesAnOvertakenOne) {
  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  ASSERT_EQ(Configure(host, "192.0.2.7", "bob"), 0);
  // Two senders read the settings; the first changes the user name, the
  // second the heartbeat, each sending what it read after its message.
  auto message = [](const std::vector<uint8_t>& read, const char* assignment) {
    std::vector<uint8_t> out(S::kSize + G::kSize, 0);
    halvo::tapitool::CopySettings(read.data(), read.size(), out.data(), S::kSize);
    std::string changed, error;
    EXPECT_TRUE(halvo::tapitool::ApplySetting(assignment, out.data(), S::kSize, nullptr, &changed, &error)) << error;
    std::memcpy(out.data() + S::kSize, read.data(), G::kSize);
    return out;
  };
  const std::vector<uint8_t> first = ReadSettings(host), second = ReadSettings(host);
  std::vector<uint8_t> user = message(first, "UserName=carol");
  std::vector<uint8_t> heartbeat = message(second, "HeartBeatInterval=90");
  ASSERT_EQ(host.GenericDialogData(user.data(), static_cast<DWORD>(user.size())), 0);
  ASSERT_EQ(host.GenericDialogData(heartbeat.data(), static_cast<DWORD>(heartbeat.size())), 0);
  CQuenfelTSPUIMsgGetInfo view;
  std::memcpy(view.MutableBytes(), ReadSettings(host).data(), G::kSize);
  EXPECT_EQ(view.GetUserName(), u"carol") << "the second store kept the first one's change";
  EXPECT_EQ(view.GetU32(G::kHeartBeatInterval), 90u);
  // A third sender read before the user name changed and changes it too: refused whole.
  std::vector<uint8_t> late = message(second, "UserName=dave");
  std::string changed, error;
  ASSERT_TRUE(halvo::tapitool::ApplySetting("TOLVPort=4001", late.data(), S::kSize, nullptr, &changed, &error));
  EXPECT_EQ(host.GenericDialogData(late.data(), static_cast<DWORD>(late.size())), LINEERR_OPERATIONFAILED);
  std::memcpy(view.MutableBytes(), ReadSettings(host).data(), G::kSize);
  EXPECT_EQ(view.GetUserName(), u"carol");
  EXPECT_NE(view.GetU32(G::kTOLVPort), 4001u) << "nothing of the refused store was kept";
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(ProviderHostTest, TheSettingAnOvertakenStoreConflictsOnIsToldToItsSenderAsFound) {
  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  ASSERT_EQ(Configure(host, "192.0.2.7", "bob"), 0);
  // Secrets come from files, as config-set takes them (NAMEFile=PATH).
  const halvo::tapitool::SecretReader secret = [](const std::string& path, std::string* text, std::string*) {
    *text = path;
    return true;
  };
  auto message = [&](const std::vector<uint8_t>& read, std::initializer_list<const char*> assignments) {
    std::vector<uint8_t> set(S::kSize, 0);
    halvo::tapitool::CopySettings(read.data(), read.size(), set.data(), set.size());
    for (const char* assignment : assignments) {
      std::string changed, error;
      EXPECT_TRUE(halvo::tapitool::ApplySetting(assignment, set.data(), S::kSize, secret, &changed, &error)) << error;
    }
    return halvo::tapitool::StoreMessage(set.data(), read.data());
  };
  struct Case {
    const char* first;   // stored first, by a sender that read the same settings
    const char* second;  // overtaken
    const char* named;
  };
  const Case cases[] = {
      {"AuthStringFile=first-secret", "AuthStringFile=second-secret", "AuthString"},
      {"UserName=carol", "UserName=dave", "UserName"},
      {"NumWaveDevices=7", "NumWaveDevices=9", "NumWaveDevices"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> read = ReadSettings(host);
    std::vector<uint8_t> first = message(read, {c.first});
    std::vector<uint8_t> second = message(read, {"TOLVPort=4001", c.second});
    ASSERT_EQ(host.GenericDialogData(first.data(), static_cast<DWORD>(first.size())), 0) << c.first;
    const halvo::tapitool::StoreFinding stored = halvo::tapitool::ReadStoreFinding(first);
    EXPECT_TRUE(stored.said);
    EXPECT_FALSE(stored.conflict);
    EXPECT_EQ(host.GenericDialogData(second.data(), static_cast<DWORD>(second.size())), LINEERR_OPERATIONFAILED);
    const halvo::tapitool::StoreFinding refused = halvo::tapitool::ReadStoreFinding(second);
    EXPECT_TRUE(refused.said) << c.second;
    EXPECT_TRUE(refused.conflict) << c.second;
    EXPECT_EQ(refused.setting, c.named);
  }
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(ProviderHostTest, ConstructorExceptionAnswersOperationFailed) {
  // A root so deep that the certificate directory cannot be formed: the
  // provider's constructor throws after its threads have started.
  std::string deep = root_;
  while (deep.size() < 300) {
    deep += "/deeper-directory-level";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  setenv("HALVO_ROOT", deep.c_str(), 1);
  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  DWORD version = 0;
  EXPECT_EQ(host.NegotiateLineVersion(INITIALIZE_NEGOTIATION, &version), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(version, 0u);
  const halvo::tapi::InitResult r = host.Init();
  EXPECT_EQ(r.result, LINEERR_OPERATIONFAILED);
  // No provider exists, so shutting down has nothing to do.
  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(ProviderHostTest, EightFirstCallsAtOnceBuildOneProvider) {
  ParlowSimServer sim;
  Host host;
  ASSERT_NO_FATAL_FAILURE(StartSimulatorAndLoad(sim, host));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<LONG> results(8, -1);
  std::vector<DWORD> versions(8, 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      results[i] = host.NegotiateLineVersion(INITIALIZE_NEGOTIATION, &versions[i]);
    });
  }
  while (ready < 8) std::this_thread::yield();
  go = true;
  for (auto& t : callers) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(results[i], 0);
    EXPECT_EQ(versions[i], 0x20001u);
  }
  EXPECT_EQ(sim.ConnectionsAccepted(), 1u);
  EXPECT_EQ(sim.OpensCompleted(), 1u);
  EXPECT_EQ(host.Init().result, 0);
  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(ProviderHostTest, ShutdownWithExportsInFlightJoinsEveryThread) {
  ParlowSimServer sim;
  Host host;
  ASSERT_NO_FATAL_FAILURE(StartSimulatorAndLoad(sim, host));
  ASSERT_EQ(host.Init().result, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!stop) {
        LINEEXTENSIONID id{};
        const LONG r = host.GetExtensionID(0, 0x20001, &id);
        // During and after the shutdown the provider may be gone: never anything else.
        EXPECT_TRUE(r == LINEERR_BADDEVICEID || r == LINEERR_OPERATIONFAILED) << r;
        host.CallSync("TSPI_lineClose", [](const halvo::tapi::TspiTable& t) { return t.TSPI_lineClose(nullptr); });
        ++calls;
      }
    });
  }
  while (calls < 200) std::this_thread::yield();
  EXPECT_EQ(host.Shutdown(), 0);
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(ProviderHostTest, HundredLoadStartShutdownUnloadCycles) {
  ParlowSimServer sim;
  ASSERT_TRUE(sim.Start(address_, kParlowPort, Credentials())) << sim.LastError();
  {
    Host host;
    ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
    ASSERT_EQ(Configure(host, address_), 0);
    EXPECT_TRUE(host.Unload());
  }
  constexpr unsigned kCycles = 100;
  for (unsigned i = 0; i < kCycles; ++i) {
    Host host;
    ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
    ASSERT_EQ(host.Init().result, 0) << "cycle " << i;
    ASSERT_EQ(host.Shutdown(), 0);
    ASSERT_TRUE(host.Unload()) << "cycle " << i;
    ASSERT_TRUE(NoBreach(host)) << "cycle " << i;
  }
  EXPECT_EQ(sim.OpensCompleted(), kCycles);
}

TEST_F(ProviderHostTest, TwoInstancesKeepTheirOwnSettings) {
  const std::string second = FreshLoopbackAddress();
  ParlowSimServer sim1, sim2;
  ASSERT_TRUE(sim1.Start(address_, kParlowPort, Credentials())) << sim1.LastError();
  ASSERT_TRUE(sim2.Start(second, kParlowPort, Credentials())) << sim2.LastError();
  Host host1, host2;
  ASSERT_TRUE(host1.Load(HALVO_TSP_PATH));
  ASSERT_TRUE(host2.Load(HALVO_TSP2_PATH));
  ASSERT_EQ(Configure(host1, address_), 0);
  ASSERT_EQ(Configure(host2, second), 0);
  CQuenfelTSPUIMsgGetInfo view;
  std::memcpy(const_cast<uint8_t*>(view.Bytes()), ReadSettings(host2).data(), G::kSize);
  EXPECT_EQ(view.GetU32(G::kInstanceNumber), 2u);
  EXPECT_EQ(view.GetText(G::kPrimaryParlowAddress, G::kTextSize), second);
  std::memcpy(const_cast<uint8_t*>(view.Bytes()), ReadSettings(host1).data(), G::kSize);
  EXPECT_EQ(view.GetText(G::kPrimaryParlowAddress, G::kTextSize), address_);
  EXPECT_EQ(host1.Init().result, 0);
  EXPECT_EQ(host2.Init().result, 0);
  EXPECT_EQ(sim1.OpensCompleted(), 1u);
  EXPECT_EQ(sim2.OpensCompleted(), 1u);
  std::u16string name;
  EXPECT_EQ(host2.UIIdentify(&name), 0);
  EXPECT_NE(name.find(u"/HalvoTUISP002.dll"), std::u16string::npos);
  EXPECT_EQ(host1.Shutdown(), 0);
  EXPECT_EQ(host2.Shutdown(), 0);
  EXPECT_TRUE(host1.Unload());
  EXPECT_TRUE(host2.Unload());
  EXPECT_TRUE(NoBreach(host1));
  EXPECT_TRUE(NoBreach(host2));
}

struct Negotiation {
  DWORD low, high;
  LONG result;
  DWORD version;
};

TEST_F(ProviderHostTest, ProviderLevelAnswersWithAndWithoutAProvider) {
  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  using halvo::tapi::TspiTable;
  // Before any creating export: the family's failure code, and shutdown has nothing to do.
  EXPECT_EQ(host.CallSync("TSPI_lineOpen", [](const TspiTable& t) { return t.TSPI_lineOpen(0, nullptr, nullptr, 0x20001, nullptr); }),
            LINEERR_OPERATIONFAILED);
  EXPECT_EQ(host.CallSync("TSPI_phoneOpen", [](const TspiTable& t) { return t.TSPI_phoneOpen(0, nullptr, nullptr, 0x20001, nullptr); }),
            PHONEERR_OPERATIONFAILED);
  EXPECT_EQ(host.CallSync("TSPI_phoneDevSpecific", [](const TspiTable& t) { return t.TSPI_phoneDevSpecific(1, nullptr, nullptr, 0); }),
            PHONEERR_OPERATIONFAILED);
  EXPECT_EQ(host.CallSync("TSPI_providerShutdown", [](const TspiTable& t) { return t.TSPI_providerShutdown(0x20001, 1); }), 0);
  std::u16string name;
  EXPECT_EQ(host.UIIdentify(&name), 0);
  EXPECT_NE(name.find(u"/HalvoTUISP001.dll"), std::u16string::npos);

  // The negotiation (the provider is created by the first one; out of service, no server).
  const Negotiation table[] = {
      {0x20000, 0x20000, 0, 0x20000}, {0x10004, 0x30000, 0, 0x20001},
      {0x20001, 0x20001, 0, 0x20001},  // the highest version offered is accepted as a low end
      {0x20002, 0x30000, LINEERR_INCOMPATIBLEAPIVERSION, 0}, {0x10003, 0x10004, LINEERR_INCOMPATIBLEAPIVERSION, 0},
  };
  for (const Negotiation& n : table) {
    DWORD v = 0;
    EXPECT_EQ(host.CallSync("TSPI_lineNegotiateTSPIVersion",
                            [&](const TspiTable& t) { return t.TSPI_lineNegotiateTSPIVersion(0xFFFFFFFF, n.low, n.high, &v); }),
              n.result);
    EXPECT_EQ(v, n.version);
  }
  DWORD v = 0;
  EXPECT_EQ(host.CallSync("TSPI_phoneNegotiateTSPIVersion",
                          [&](const TspiTable& t) { return t.TSPI_phoneNegotiateTSPIVersion(0, 0x10000, 0x10004, &v); }),
            PHONEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(host.CallSync("TSPI_phoneNegotiateTSPIVersion",
                          [&](const TspiTable& t) { return t.TSPI_phoneNegotiateTSPIVersion(0, 0x20000, 0x30000, &v); }),
            0);
  EXPECT_EQ(v, 0x20001u);
  // With a provider: the null-pointer checks of the phone exports come after the provider check.
  EXPECT_EQ(host.CallSync("TSPI_phoneDevSpecific", [](const TspiTable& t) { return t.TSPI_phoneDevSpecific(1, nullptr, nullptr, 0); }),
            PHONEERR_INVALPOINTER);
  EXPECT_EQ(host.CallSync("TSPI_phoneGetStatus", [](const TspiTable& t) { return t.TSPI_phoneGetStatus(nullptr, nullptr); }),
            PHONEERR_INVALPOINTER);
  LINEEXTENSIONID id{};
  EXPECT_EQ(host.GetExtensionID(0, 0x20001, &id), LINEERR_BADDEVICEID);
  EXPECT_EQ(host.Shutdown(), 0);
  // A creating export after the shutdown builds a new provider.
  EXPECT_EQ(host.NegotiateLineVersion(INITIALIZE_NEGOTIATION, &v), 0);
  EXPECT_EQ(host.CallSync("TSPI_providerShutdown", [](const TspiTable& t) { return t.TSPI_providerShutdown(0x20001, 1); }), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
}

}  // namespace
