// Tests of the provider core's pure parts: the instance suffix rule, the
// version comparison of the auto-update trigger, the address texts, the
// inactive line list and the dispatch tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/Paths.h"
#include "platform/eventlog/EventLog.h"
#include "platform/memory/tests/WipeSpy.h"
#include "platform/timers/TestClock.h"
#include "provider/core/CHalvoTSP_InactiveLineList.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/EventDispatch.h"
#include "provider/core/ProviderHelpers.h"
#include "provider/core/TspGlobals.h"
#include "provider/core/workers/EventRoutes.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"

namespace {

// Feeds fixed inputs to the provider's helpers and compares both the return values and the buffers
// those helpers rewrite in place. Tests that need a registry, a worker thread or an update program
// build on FreshRootTest, which points HALVO_ROOT at a new directory and sets the module globals
// to instance 001. The globals and the environment variable belong to the whole process, so a test
// that depends on them sets them itself instead of relying on what ran before. Where a provider
// object is built, the registry paths and values it will read are put in place first.
struct SuffixCase {
  const char* fileName;
  const char* suffix;
};

// The suffix is taken when exactly 11 characters stand before the last dot, 8 of name and 3 of
// suffix. HalvoTSP0001.tsp has 12 and HalvoTSP001.tsp.old has 15, so both give an empty suffix, as
// does a name without a dot. Neither the name nor digits are checked: ABCDEFGHxyz.tsp yields xyz.
TEST(InstanceSuffix, OnlyTheLengthBeforeTheLastDotCounts) {
  const SuffixCase cases[] = {
      {"HalvoTSP001.tsp", "001"}, {"HalvoTSP002.tsp", "002"},   {"HalvoTSP.tsp", ""},
      {"HalvoTSP0001.tsp", ""},   {"HalvoTSP001", ""},          {"HalvoTSP001.tsp.old", ""},
      {"ABCDEFGHxyz.tsp", "xyz"}, {"", ""},
  };
  for (const SuffixCase& c : cases) EXPECT_EQ(InstanceSuffixFromFileName(c.fileName), c.suffix) << c.fileName;
  EXPECT_EQ(InstanceSuffixFromFileName(nullptr), "");
}

// The suffix found in the module's file name is carried into the UI library's path, the instance's
// registry key and the instance number, so these have to change together.
TEST(InstanceSuffix, GlobalsFollowTheModulePath) {
  InitTspGlobals("/some/dir/HalvoTSP001.tsp");
  EXPECT_STREQ(TspModuleFileName, "HalvoTSP001.tsp");
  EXPECT_STREQ(TspInstanceNumber, "001");
  EXPECT_EQ(std::string(TUISPDllPath), TspSystemDirectory() + "/HalvoTUISP001.dll");
  EXPECT_EQ(std::string(TspInstanceKey), std::string(TspInstanceKeyBase) + "001");
  EXPECT_EQ(TspInstanceAsNumber(), 1);
  // The second call runs on globals still holding instance 001 and must replace them all. An empty
  // suffix leaves the base key with nothing appended and counts as number 0.
  InitTspGlobals("/some/dir/HalvoTSP.tsp");
  EXPECT_STREQ(TspInstanceNumber, "");
  EXPECT_EQ(std::string(TUISPDllPath), TspSystemDirectory() + "/HalvoTUISP.dll");
  EXPECT_EQ(std::string(TspInstanceKey), std::string(TspInstanceKeyBase));
  EXPECT_EQ(TspInstanceAsNumber(), 0);
}

// One row holds the server's text, the expected answer and what the buffer contains after the
// call, because the comparison also rewrites its input.
struct VersionCase {
  const char* server;
  bool newer;
  const char* rebuilt;
};

// The rows hold while the product version is not below 8.5(1.7) but is below 8.5(1.7)ES01; another
// product version needs other rows. Missing parts are read as zero, so 9 comes back as 9.0(0.0),
// and a leading zero is lost. Text without a version is never newer and stays as it was.
TEST(AutoUpdate, VersionComparisonAndRebuiltText) {
  const VersionCase cases[] = {
      {"8.5(1.8)", true, "8.5(1.8)"},        {"8.5(1.7)", false, "8.5(1.7)"},
      {"8.5(1.7)ES01", true, "8.5(1.7)ES01"}, {"8.0(3.2)", false, "8.0(3.2)"},
      {"08.5(1.8)", true, "8.5(1.8)"},        {"9", true, "9.0(0.0)"},
      {"UNKNOWN", false, "UNKNOWN"},          {"unknown", false, "unknown"},
      {"", false, ""},
      // Numbers too long for the rebuilt text are held to three digits: never past 15 characters.
      {"123456789.987654321(5555555.6666666)ES7777777", true, "999.999(999.666"},
  };
  for (const VersionCase& c : cases) {
    char server[32] = {};
    // The copy is limited to 31 characters, and the last row depends on it: the call sees
    // 123456789.987654321(5555555.666, so the fourth number is already 666 while the first three
    // come back as 999. With its closing bracket the rebuilt text would have 16 characters, so the
    // bracket is cut.
    std::snprintf(server, sizeof server, "%s", c.server);
    EXPECT_EQ(CQuenfelTSP::CheckIfUpgradeableVersionAvailableOnServer(kTspProductVersion, server, sizeof server),
              c.newer)
        << c.server;
    EXPECT_STREQ(server, c.rebuilt) << c.server;
    EXPECT_LE(std::strlen(server), 15u);
  }
}

class FreshRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("HALVO_TEST_TMP");
    const std::string base = tmp ? tmp : "/tmp";
    // The base directory is made first because mkdtemp creates just the last part of a path.
    ASSERT_TRUE(halvo::MakeDirectories(base));
    std::string pattern = base + "/core-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in the string itself, so the pattern
    // holds the real path afterwards. The assertion stops the set-up before an unusable path could
    // become the root.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    setenv("HALVO_ROOT", pattern.c_str(), 1);
    InitTspGlobals("/x/HalvoTSP001.tsp");
  }
  // The variable outlives a test unless it is removed, and a later test would then work in this
  // test's directory.
  void TearDown() override { unsetenv("HALVO_ROOT"); }
};

using AutoUpdateRegistry = FreshRootTest;
using ProviderCredentials = FreshRootTest;

// The certificate server's authorisation string is read at the start and is
// spent once the start no longer needs it: it leaves memory through the wipe
// the optimiser cannot drop while the provider still lives.
TEST_F(ProviderCredentials, TheAuthorisationStringIsWipedOnceTheStartHasUsedIt) {
  // Paths and instance key have to stand before the value is written and before the provider is
  // built, since the provider reads the string while it is constructed.
  InitRegistryPaths();
  InitTspInstanceKey("001");
  {
    // The block ends the life of this registry object before the spy exists, so the wipes examined
    // below come from the provider's construction.
    CRegistry reg(HalvoTSP_HKEY);
    ASSERT_EQ(reg.CreateSubkey(TspInstanceKey), 0);
    ASSERT_EQ(reg.OpenSubkey(TspInstanceKey), 0);
    ASSERT_EQ(reg.SetString("auth-7Q2-secret", "AuthString", false), 0);
  }
  // The spy must be in place before the provider is made, because the wipe looked for happens
  // inside the constructor.
  halvo::test::WipeSpy spy;
  auto provider = std::make_unique<CQuenfelTSP>();
  // The provider's own copy, not only the registry's buffers of the value.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(provider.get());
  bool ownCopyWiped = false;
  for (const auto& w : spy.Wipes()) {
    // A wipe counts if it starts within the object's own bytes. A copy in separately allocated
    // memory lies outside that range and does not satisfy the test.
    const bool inside = w.data >= begin && w.data - begin < sizeof(CQuenfelTSP);
    ownCopyWiped |= inside && w.before.find("auth-7Q2-secret") != std::string::npos;
  }
  EXPECT_TRUE(ownCopyWiped);
  // The provider is destroyed after the verdict, so a wipe made by its destructor cannot be
  // mistaken for the one at the start.
  provider.reset();
}

// The worker thread starts with the first internal request, not with the
// provider; once stopped it is not started again, and what is queued after
// the stop is left for the provider's own end.
TEST_F(ProviderCredentials, TheWorkerThreadStartsWithTheFirstInternalRequest) {
  InitRegistryPaths();
  InitTspInstanceKey("001");
  // An item the worker does not know: traced and deleted, which it reports.
  struct Probe : CTapiApiObject {
    explicit Probe(std::promise<void>* gone) : CTapiApiObject(0), gone_(gone) {}
    // Deletion is the signal: the future becomes ready when the item is destroyed. Each promise is
    // given to one item, as setting it twice would throw.
    ~Probe() override { gone_->set_value(); }
    std::promise<void>* gone_;
  };
  // The promises are declared before the provider so that they outlive it; its destructor may
  // still delete an item that sets one.
  std::promise<void> handled, flushed;
  auto provider = std::make_unique<CQuenfelTSP>();
  EXPECT_FALSE(provider->WorkerThreadStarted());
  provider->QueueWorkerRequest(std::make_unique<Probe>(&handled));
  EXPECT_TRUE(provider->WorkerThreadStarted());
  // Thirty seconds is the limit for a failure. Normally the wait ends as soon as the worker has
  // deleted the item.
  ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  provider->StopWorkerThread();
  provider->QueueWorkerRequest(std::make_unique<Probe>(&flushed));
  EXPECT_EQ(provider->WorkerQueue().GetCount(), 1);
  auto gone = flushed.get_future();
  // A wait of zero seconds merely polls. The timeout shows that the queued item is still alive,
  // and the same future is polled again below because a promise hands out its future once.
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  provider.reset();
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

// The URL buffer is both input and output: the file name is replaced by the x64 name, the query
// behind it is dropped, and the registry receives the rewritten text.
TEST_F(AutoUpdateRegistry, FlagsWrittenAndUrlNameReplacedWithoutItsTail) {
  char url[1024] = "https://updates.example/dl/HalvoTSP.exe?token=abc";
  EXPECT_EQ(CQuenfelTSP::UpdateUpgradeInformationInRegistry(true, false, "8.5(1.8)", url, sizeof url), 0);
  EXPECT_STREQ(url, "https://updates.example/dl/HalvoTSPx64.exe");
  CRegistry reg(HalvoTSP_HKEY);
  ASSERT_EQ(reg.OpenSubkey(TspRootKey), 0);
  char text[1024] = {};
  ASSERT_EQ(reg.GetString(text, sizeof text, "PluginURL", false), 0);
  EXPECT_STREQ(text, "https://updates.example/dl/HalvoTSPx64.exe");
  ASSERT_EQ(reg.GetString(text, sizeof text, "PluginVersion", false), 0);
  EXPECT_STREQ(text, "8.5(1.8)");
  // The start value 7 is neither flag value, so a read that left the variable alone would show.
  // The second read starts from 1 and must bring back 0 for the same reason.
  DWORD v = 7;
  ASSERT_EQ(reg.GetDWORD(&v, "UpdateAvailable"), 0);
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(reg.GetDWORD(&v, "JYRProtocolVersionMismatchDetected"), 0);
  EXPECT_EQ(v, 0u);
}

// The new name has 15 characters. From offset 1010 it would need 1010 + 15 + 1 = 1026 bytes of a
// 1024-byte buffer, so the old name is removed and nothing is put in its place.
TEST_F(AutoUpdateRegistry, LongUrlIsCutRatherThanOverrun) {
  char url[1024];
  std::memset(url, 'a', sizeof url);
  std::memcpy(url + 1010, "HalvoTSP.exe", 12);
  // The 12 copied bytes carry no terminator, so it is set by hand at 1010 + 12 = 1022.
  url[1022] = 0;
  CQuenfelTSP::UpdateUpgradeInformationInRegistry(false, false, "", url, sizeof url);
  EXPECT_EQ(std::strlen(url), 1010u);
  // Where the longer name fits, it is written.
  std::memset(url, 'a', sizeof url);
  // From offset 1005 the name needs 1005 + 15 + 1 = 1021 bytes, which fits and leaves a text of
  // 1020 characters.
  std::memcpy(url + 1005, "HalvoTSP.exe", 12);
  url[1017] = 0;
  CQuenfelTSP::UpdateUpgradeInformationInRegistry(false, false, "", url, sizeof url);
  EXPECT_EQ(std::strlen(url), 1020u);
  EXPECT_STREQ(url + 1005, "HalvoTSPx64.exe");
}

// The provider starts the update program the suite's package installs in
// the install directory's bin folder, with its instance number, and only
// when an update is due.
class UpdateOfferedProvider : public CQuenfelTSP {
 public:
  // Sets the inherited flag directly, so the test needs no version check against a server.
  void OfferUpdate() { m_UpdateAvailable = true; }
};

TEST_F(AutoUpdateRegistry, TheInstalledUpdateProgramIsStartedWithTheInstanceNumber) {
  InitRegistryPaths();
  const std::string root = std::getenv("HALVO_ROOT");
  const std::string install = root + "/opt/halvo";
  ASSERT_TRUE(halvo::MakeDirectories(install + "/bin"));
  const std::string record = root + "/started";
  const std::string program = install + "/bin/" + HALVO_UPDATE_PROGRAM_NAME;
  {
    std::ofstream script(program);
    // The script prints its own path and each argument on a line of its own. It writes to a side
    // file and renames it, so the polling loop finds either no record or a complete one.
    script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " << record << ".part && mv " << record << ".part " << record
           << "\n";
  }
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  {
    CQuenfelRegistry reg;
    ASSERT_EQ(reg.CreateSubkey(kAppPathsKey), 0);
    ASSERT_EQ(reg.OpenSubkey(kAppPathsKey), 0);
    ASSERT_EQ(reg.SetString(install.c_str(), "Path", false), 0);
  }
  // The case without an update has to run first: the record written by the other case stays on
  // disk and would make the check for its absence fail.
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "update offered" : "no update");
    halvo::timers::TestClock clock;
    auto provider = std::make_unique<UpdateOfferedProvider>();
    if (offered) provider->OfferUpdate();
    // With an update due the call blocks in a timed wait on the test clock, so it runs on its own
    // thread while this one moves the clock. It returns true in both cases.
    std::thread firing([&] { EXPECT_TRUE(provider->FireAutoInstall()); });
    if (offered) {
      // The provider gives the program time to start before it goes on.
      ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 5000));
      std::string started;
      // The script is a real process that does not follow the test clock, so this loop waits in
      // real time, at most 2000 times 10 ms, or 20 seconds.
      for (int i = 0; i < 2000 && started.empty(); ++i) {
        std::ifstream in(record);
        started.assign(std::istreambuf_iterator<char>(in), {});
        if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(started, program + "\n001\n");
      // Releases the provider's wait; without this step the join below would not return.
      clock.Advance(5000);
    }
    firing.join();
    if (!offered) {
      EXPECT_NE(access(record.c_str(), F_OK), 0) << "started without an update";
    }
  }
}

struct Ipv6Case {
  const char* address;
  const char* text;
};

// All eight groups are written out with their leading zeros dropped, so fe80::1 becomes
// fe80:0:0:0:0:0:0:1. The address of all zeros is the exception and stays as two colons.
TEST(ProviderHelpers, Ipv6TextsWithoutCompressionParseBackToTheSameBytes) {
  const Ipv6Case cases[] = {
      {"fe80::1", "fe80:0:0:0:0:0:0:1"},
      {"::", "::"},
      {"2001:db8::ff00", "2001:db8:0:0:0:0:0:ff00"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Ipv6Case& c : cases) {
    unsigned char bytes[16];
    ASSERT_EQ(inet_pton(AF_INET6, c.address, bytes), 1);
    // The longest text has 8 groups of 4 digits and 7 colons, 39 characters, and the terminator
    // makes 40.
    char text[40];
    // The provider's own functions take 23 as the IPv6 family, while the system's inet_pton is
    // given the platform's AF_INET6. The two must not be exchanged.
    ASSERT_NE(CQuenfelTSP::inet_ntop(23, bytes, text, sizeof text), nullptr) << c.address;
    EXPECT_STREQ(text, c.text);
    unsigned char back[16];
    ASSERT_EQ(inet_pton(AF_INET6, text, back), 1);
    EXPECT_EQ(std::memcmp(bytes, back, 16), 0);
    // The buffer length is honoured: one byte short is refused, nothing written past it.
    char small[41];
    std::memset(small, 'Z', sizeof small);
    // The needed size includes the terminator. For the text of two colons it is 3, so the call is
    // given 2 bytes and the byte at index 2 must keep its Z.
    const size_t need = std::strlen(c.text) + 1;
    EXPECT_EQ(CQuenfelTSP::inet_ntop(23, bytes, small, need - 1), nullptr);
    EXPECT_EQ(small[need - 1], 'Z');
  }
}

TEST(ProviderHelpers, Ipv4TextsAndOtherFamilies) {
  in_addr a{};
  inet_pton(AF_INET, "192.0.2.33", &a);
  char text[16];
  ASSERT_NE(CQuenfelTSP::inet_ntop(2, &a, text, sizeof text), nullptr);
  EXPECT_STREQ(text, "192.0.2.33");
  EXPECT_EQ(CQuenfelTSP::inet_ntop(17, &a, text, sizeof text), nullptr);
  unsigned char out[16];
  EXPECT_EQ(CQuenfelTSP::inet_pton1(23, "fe80::1", out), 1);
  EXPECT_EQ(out[0], 0xFE);
  EXPECT_EQ(out[15], 1);
  // Unreadable text gives -1 here, where the system's inet_pton would return 0.
  EXPECT_EQ(CQuenfelTSP::inet_pton1(23, "not-an-address", out), -1);
  EXPECT_EQ(CQuenfelTSP::inet_pton1(2, "10.1.2.3", out), 1);
  EXPECT_EQ(out[0], 10);
  // A failed parse must leave the output alone, so 5 has to survive both an octet above 255 and a
  // host name. A successful parse stores the address in network byte order.
  DWORD v = 5;
  EXPECT_FALSE(ParseIpv4("300.1.1.1", &v));
  EXPECT_FALSE(ParseIpv4("host.example", &v));
  EXPECT_EQ(v, 5u);
  EXPECT_TRUE(ParseIpv4("127.0.0.1", &v));
  EXPECT_EQ(v, htonl(0x7F000001));
}

TEST(ProviderHelpers, FeatureBitsToPermissionsAndEventIds) {
  // Bits 0x1 and 0x2 pass through and 0x4 is ignored, so 0x7 gives 3. The output starts at 99 to
  // show that a result of 0 is really written.
  const DWORD cases[][2] = {{0x7, 3}, {0x2, 2}, {0x4, 0}, {0x1, 1}, {0, 0}};
  for (const auto& c : cases) {
    DWORD out = 99;
    CQuenfelTSP::MapDeviceFeatureToUserPerm(c[0], &out);
    EXPECT_EQ(out, c[1]) << c[0];
  }
  // The top two bits of an event id carry the severity: 0xA is binary 1010 and gives 2 for a
  // warning, 0x6 gives 1 for information and 0xC gives 3 for an error.
  EXPECT_EQ(EventLogIdForType(EVENTLOG_WARNING_TYPE), 0xA0000002u);
  EXPECT_EQ(EventLogIdForType(EVENTLOG_INFORMATION_TYPE), 0x60000001u);
  EXPECT_EQ(EventLogIdForType(EVENTLOG_ERROR_TYPE), 0xC0000003u);
  EXPECT_STREQ(ProviderOpenFailureText(12), "Provider open failed. Unknown error.");
  EXPECT_STREQ(ProviderOpenFailureText(14), "User not allowed for secure connection.");
}

TEST(ProviderHelpers, UuidTextsAreFresh) {
  const std::string a = CQuenfelTSP::MakeUuidString();
  const std::string b = CQuenfelTSP::MakeUuidString();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
}

TEST(InactiveLineList, AddReplaceRemoveAndFindByTapiId) {
  CHalvoTSP_InactiveLineList list;
  InactiveLineInfo out(9, 9, 9);
  // The two searches treat a miss differently: Find leaves the caller's object as it was, while
  // FindByTAPIDeviceId resets it to zeros.
  EXPECT_FALSE(list.Find(1, &out));
  EXPECT_EQ(out.GetPermLineId(), 9u);
  EXPECT_FALSE(list.FindByTAPIDeviceId(4, &out));
  EXPECT_EQ(out.GetPermLineId(), 0u);
  EXPECT_EQ(out.GetTAPIDeviceId(), 0u);

  list.Add(0x30, InactiveLineInfo(0x30, 7, 0));
  list.Add(0x30, InactiveLineInfo(0x30, 8, 0));  // replaces
  EXPECT_EQ(list.Count(), 1u);
  ASSERT_TRUE(list.Find(0x30, &out));
  EXPECT_EQ(out.GetTAPIDeviceId(), 8u);

  list.Add(0x20, InactiveLineInfo(0x20, 8, 0));  // same TAPI id, lower permanent id
  ASSERT_TRUE(list.FindByTAPIDeviceId(8, &out));
  // With two entries for one TAPI id the lower permanent id wins, although it was added later;
  // once it is removed, 0x30 is found again.
  EXPECT_EQ(out.GetPermLineId(), 0x20u);

  list.Remove(0x99);  // not there: nothing changes
  EXPECT_EQ(list.Count(), 2u);
  list.Remove(0x20);
  ASSERT_TRUE(list.FindByTAPIDeviceId(8, &out));
  EXPECT_EQ(out.GetPermLineId(), 0x30u);
}

TEST(EventDispatch, TablesSortApiIds) {
  for (int id : {14, 17, 38, 160}) EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::SyncOnly) << id;
  for (int id : {133, 166, 197}) EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::Unsupported) << id;
  // An id without a route, even a negative one, must come back as Unknown. The 3xx ids belong to
  // the separate worker classification below.
  for (int id : {301, 319, 400, -1}) EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::Unknown) << id;
  EXPECT_EQ(ClassifyWorkerApiId(311), WorkerDispatchKind::CloseCall);
  EXPECT_EQ(ClassifyWorkerApiId(312), WorkerDispatchKind::LineInfo);
  EXPECT_EQ(ClassifyWorkerApiId(315), WorkerDispatchKind::RemoveDevice);
  EXPECT_EQ(ClassifyWorkerApiId(316), WorkerDispatchKind::Unknown);
}

}  // namespace
