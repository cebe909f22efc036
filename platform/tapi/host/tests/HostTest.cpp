// The host against a fake provider module: a clean start and stop leaves no
// breach, and every breach the fake is told to commit is caught.
#include "platform/tapi/host/Host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/module/Module.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/tapi/host/tests/fake/FakeAccess.h"
#include "platform/tapi/host/tests/fake/FakeProviderControl.h"

namespace {

using namespace halvo::tapi;
using std::chrono::milliseconds;

using fake_access::kWait;

using fake_access::Symbol;

// Issues one asynchronous request whose handling by the fake is chosen by how. The value travels
// as the third argument of TSPI_lineDevSpecific, and the other arguments are null or zero.
AsyncCall Request(Host& host, FakeAsync how) {
  return host.CallAsync("TSPI_lineDevSpecific", [how](const TspiTable& t, DRV_REQUESTID id) {
    return t.TSPI_lineDevSpecific(id, nullptr, static_cast<DWORD>(how), nullptr, nullptr, 0);
  });
}

class HostTest : public ::testing::Test {
 protected:
  // Loads the fake with the given behaviour and runs the start sequence.
  void Start(Host& host, const char* behaviour, const std::string& path = HALVO_FAKE_TSP_PATH) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the tests check
    // init_ themselves before going on.
    ASSERT_TRUE(host.Load(path)) << JournalText(host);
    // The behaviour is set after the module is loaded and before Init, because it also decides
    // what Init meets, such as the device counts or a refusal.
    Symbol<FakeTspConfigure>(path, "FakeTsp_Configure")(behaviour);
    init_ = host.Init();
  }

  // The kinds of breach in the journal, each once, in the order first seen.
  std::vector<BreachKind> BreachKinds(const Host& host) {
    // Reducing the journal to distinct kinds lets a test compare the whole list exactly: a breach
    // reported twice still counts once, but a breach of an unexpected kind makes the comparison
    // fail.
    std::vector<BreachKind> out;
    for (const JournalEntry& e : host.Breaches()) {
      if (std::find(out.begin(), out.end(), e.breach) == out.end()) out.push_back(e.breach);
    }
    return out;
  }

  // Holds the result of the latest Start only. A test that starts two hosts has to check it after
  // each one.
  InitResult init_;
};

TEST_F(HostTest, CleanRunNumbersDevicesCompletesRequestsAndLeavesNoBreach) {
  HostOptions options;
  // Bases other than zero show that numbering starts from the options: two lines from 10 become 10
  // and 11, and the one phone from 20 becomes 20.
  options.lineDeviceIdBase = 10;
  options.phoneDeviceIdBase = 20;
  Host host(options);
  Start(host, "lines=2 phones=1");
  ASSERT_EQ(init_.result, 0) << JournalText(host);
  EXPECT_EQ(init_.version, 0x00020001u);
  EXPECT_EQ(init_.numLines, 2u);
  EXPECT_EQ(init_.numPhones, 1u);
  ASSERT_EQ(host.Lines().size(), 2u);
  EXPECT_EQ(host.Lines()[0].deviceId, 10u);
  EXPECT_EQ(host.Lines()[1].deviceId, 11u);
  EXPECT_EQ(host.Lines()[1].version, 0x00020001u);
  ASSERT_EQ(host.Phones().size(), 1u);
  EXPECT_EQ(host.Phones()[0].deviceId, 20u);

  AsyncCall later = Request(host, FakeAsync::CompleteOnce);
  EXPECT_TRUE(later.Pending());
  EXPECT_EQ(host.WaitForCompletion(later.requestId, kWait), 0);
  // The completion comes before the export returns, yet the call must still count as pending,
  // since the export did return the request id.
  AsyncCall inside = Request(host, FakeAsync::CompleteBeforeReturn);
  EXPECT_TRUE(inside.Pending());
  AsyncCall refused = Request(host, FakeAsync::Refuse);
  EXPECT_EQ(refused.result, LINEERR_RESOURCEUNAVAIL);

  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));

  // The completions carry the thread they came on, and the one made inside
  // the export says so.
  auto worker = host.WaitFor(EventMatch::Completion(later.requestId), milliseconds(0));
  // With a zero timeout the wait only searches what is already journalled, which stays readable
  // after Unload.
  ASSERT_TRUE(worker.has_value());
  EXPECT_EQ(worker->threadName, "fake-tsp-worker");
  EXPECT_TRUE(worker->exportName.empty());
  auto early = host.WaitFor(EventMatch::Completion(inside.requestId), milliseconds(0));
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->exportName, "TSPI_lineDevSpecific");
  // A request refused with an error must have no completion at all. Looking after the shutdown
  // gives a late one from the worker its chance to appear.
  EXPECT_FALSE(host.WaitFor(EventMatch::Completion(refused.requestId), milliseconds(0)).has_value());
}

TEST_F(HostTest, StartSequenceCallsTheExportsInTheServiceOrder) {
  Host host;
  Start(host, "lines=1 phones=1");
  ASSERT_EQ(init_.result, 0);
  // Shutdown is not called here, so the TSPI_providerShutdown expected at the end of the list
  // shows that Unload makes that call itself.
  host.Unload();
  std::vector<std::string> calls;
  for (const JournalEntry& e : host.Entries()) {
    if (e.kind == EntryKind::Call) calls.push_back(e.exportName);
  }
  // The comparison is exact, so an extra, missing or reordered call fails. Line version
  // negotiation appears twice, once before the enumeration and once after providerInit; with one
  // line and one phone, each kind of device is negotiated once after the init.
  const std::vector<std::string> expected = {"TSPI_lineNegotiateTSPIVersion", "TSPI_providerEnumDevices",
                                             "TSPI_providerInit",            "TSPI_lineNegotiateTSPIVersion",
                                             "TSPI_phoneNegotiateTSPIVersion", "TSPI_providerShutdown"};
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(HostTest, AnnouncedDevicesAreCreatedOnTheServiceThreadAndNumberedAfterTheEnumerated) {
  Host host;
  Start(host, "lines=2 phones=1 announce-lines=2 announce-phones=1");
  ASSERT_EQ(init_.result, 0);
  auto first = host.WaitFor(EventMatch::LineCreated(), kWait);
  ASSERT_TRUE(first.has_value()) << JournalText(host);
  // Starts just past the first match, because a wait from the beginning would find the same entry
  // again.
  auto second = host.WaitFor(EventMatch::LineCreated(), kWait, first->seq + 1);
  ASSERT_TRUE(second.has_value()) << JournalText(host);
  auto phone = host.WaitFor(EventMatch::PhoneCreated(), kWait);
  ASSERT_TRUE(phone.has_value()) << JournalText(host);
  // Enumerated lines hold 0 and 1, so the announced ones get 2 and 3. Phones are counted
  // separately: one enumerated phone holds 0 and the announced one gets 1.
  EXPECT_EQ(first->deviceId, 2u);
  EXPECT_EQ(first->param2, 0x500u);
  EXPECT_EQ(second->deviceId, 3u);
  // This is the name ServiceThread::Run gives its thread, so the match shows that the device was
  // not created on the provider's callback thread.
  EXPECT_EQ(first->threadName, "tapi-service");
  EXPECT_EQ(phone->deviceId, 1u);
  const auto lines = host.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].announced);
  // The two announcements carry 0x500 and 0x501, so the last line in the list belongs to the
  // second one.
  EXPECT_EQ(lines[3].tempId, 0x501u);
  host.Unload();
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(HostTest, RemovedDevicesAreMarked) {
  Host host;
  Start(host, "lines=3 remove-line=1");
  ASSERT_EQ(init_.result, 0);
  ASSERT_TRUE(host.WaitFor(EventMatch::LineMessage(LINE_REMOVE), kWait));
  const auto lines = host.Lines();
  // Removal marks the entry and keeps it, so the list still has three lines and the positions of
  // the others do not shift. Only index 1, the one named in the behaviour string, is marked.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_FALSE(lines[0].removed);
  EXPECT_TRUE(lines[1].removed);
  EXPECT_FALSE(lines[2].removed);
  host.Unload();
  EXPECT_TRUE(NoBreach(host));
}

struct BreachCase {
  const char* name;
  const char* behaviour;
  // Empty when the behaviour string alone provokes the breach and no request has to be issued.
  std::optional<FakeAsync> request;
  BreachKind expected;
};

// Runs each case on a fresh host and expects exactly one kind of breach, so a case fails both when
// its breach is missed and when it sets off a second kind.
TEST_F(HostTest, EveryBreachIsCaught) {
  const BreachCase cases[] = {
      {"completed twice", "", FakeAsync::CompleteTwice, BreachKind::CompletedTwice},
      {"completed after an error", "", FakeAsync::ErrorButComplete, BreachKind::CompletionAfterError},
      {"never completed", "", FakeAsync::NeverComplete, BreachKind::NeverCompleted},
      {"neither id nor error", "", FakeAsync::ReturnZero, BreachKind::UnexpectedAsyncResult},
      {"unknown request id", "complete-unknown", std::nullopt, BreachKind::UnknownRequest},
      {"callback after shutdown", "callback-after-shutdown", std::nullopt, BreachKind::CallbackAfterShutdown},
      {"version out of range", "bad-version", std::nullopt, BreachKind::VersionOutOfRange},
      {"create message of another provider", "foreign-create", std::nullopt, BreachKind::ForeignProvider},
  };
  for (const BreachCase& c : cases) {
    Host host;
    Start(host, c.behaviour);
    ASSERT_EQ(init_.result, 0) << c.name;
    if (c.request) {
      AsyncCall call = Request(host, *c.request);
      // Wait for what the fake's worker does with the request before shutting down.
      if (*c.request == FakeAsync::CompleteTwice) {
        auto once = host.WaitFor(EventMatch::Completion(call.requestId), kWait);
        // The first completion is legitimate and only the second is the breach, so the test waits
        // for both, the second from the seq after the first. Shutting down earlier could end the
        // run before the worker has sent it.
        ASSERT_TRUE(once.has_value()) << c.name;
        ASSERT_TRUE(host.WaitFor(EventMatch::Completion(call.requestId), kWait, once->seq + 1)) << c.name;
      } else if (*c.request == FakeAsync::ErrorButComplete) {
        ASSERT_TRUE(host.WaitFor(EventMatch::Completion(call.requestId), kWait)) << c.name;
      }
    }
    if (std::string(c.behaviour) == "complete-unknown") {
      // The host has issued no request in this case, so the completion for 0x7777 matches none.
      // Waiting for it keeps the shutdown from overtaking it.
      ASSERT_TRUE(host.WaitFor(EventMatch::Completion(0x7777), kWait)) << c.name;
    }
    if (std::string(c.behaviour) == "foreign-create") {
      // Waits for the raw LINE_CREATE message and not for a created line, since a message naming
      // another provider is expected to end as a breach.
      ASSERT_TRUE(host.WaitFor(EventMatch::LineMessage(LINE_CREATE), kWait)) << c.name;
    }
    host.Unload();
    // Compared only after Unload, because some of the breaches, such as a callback after shutdown,
    // cannot show earlier.
    EXPECT_EQ(BreachKinds(host), std::vector<BreachKind>{c.expected}) << c.name << JournalText(host);
  }
}

TEST_F(HostTest, AThreadLeftRunningAfterUnloadIsCaught) {
  HostOptions options;
  // The thread is meant to outstay the grace period, so a short one keeps the test quick.
  options.threadExitGrace = milliseconds(100);
  Host host(options);
  Start(host, "leave-thread");
  ASSERT_EQ(init_.result, 0);
  host.Unload();
  // The order matters: the thread left running is reported before the module that is still loaded.
  EXPECT_EQ(BreachKinds(host), (std::vector<BreachKind>{BreachKind::ThreadsLeft, BreachKind::ModuleStillLoaded}))
      << JournalText(host);
  // Let the thread go and the module leave the process (on this thread,
  // with our own load the last) before the next test.
  void* module = dlopen(HALVO_FAKE_TSP_PATH, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the module is already in the process, so a non-null result
  // confirms that it stayed after Unload. The handle also adds a reference, which the dlclose
  // below gives back.
  ASSERT_NE(module, nullptr);
  auto release = reinterpret_cast<FakeTspReleaseThreads>(dlsym(module, "FakeTsp_ReleaseThreads"));
  ASSERT_NE(release, nullptr);
  release();
  dlclose(module);
  EXPECT_FALSE(halvo::IsModuleLoaded(HALVO_FAKE_TSP_PATH));
}

TEST_F(HostTest, TwoInstancesInOneProcessKeepTheirOwnCallbacks) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("HALVO_TEST_TMP") ? std::getenv("HALVO_TEST_TMP")
                                                                                         : "/tmp") /
                                    ("tapi-host-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string copy = (dir / "FakeTSP002.tsp").string();
  // Loading the same file twice would give both hosts one module with shared globals. A copy is a
  // different file to the loader, so each host gets an instance with its own callbacks and its own
  // configuration.
  std::filesystem::copy_file(HALVO_FAKE_TSP_PATH, copy, std::filesystem::copy_options::overwrite_existing);
  HostOptions second;
  second.lineDeviceIdBase = 100;
  second.phoneDeviceIdBase = 100;
  second.permanentProviderId = 2;
  Host a, b(second);
  Start(a, "lines=1 phones=0 announce-lines=1");
  ASSERT_EQ(init_.result, 0);
  Start(b, "lines=3 phones=0 announce-lines=1", copy);
  ASSERT_EQ(init_.result, 0);
  AsyncCall ca = Request(a, FakeAsync::CompleteOnce);
  AsyncCall cb = Request(b, FakeAsync::CompleteOnce);
  EXPECT_EQ(a.WaitForCompletion(ca.requestId, kWait), 0);
  EXPECT_EQ(b.WaitForCompletion(cb.requestId, kWait), 0);
  auto la = a.WaitFor(EventMatch::LineCreated(), kWait);
  auto lb = b.WaitFor(EventMatch::LineCreated(), kWait);
  ASSERT_TRUE(la && lb);
  EXPECT_EQ(la->deviceId, 1u);
  EXPECT_EQ(lb->deviceId, 103u);
  b.Unload();
  a.Unload();
  EXPECT_TRUE(NoBreach(a));
  EXPECT_TRUE(NoBreach(b));
  std::filesystem::remove_all(dir);
}

TEST_F(HostTest, RefusedInitStopsTheSequenceAndTheProviderIsStillShutDown) {
  Host host;
  Start(host, "refuse-init");
  EXPECT_EQ(init_.result, LINEERR_OPERATIONFAILED);
  EXPECT_EQ(init_.failedExport, "TSPI_providerInit");
  // The sequence ends at the refused init, before any device is numbered.
  EXPECT_TRUE(host.Lines().empty());
  host.Unload();
  auto shutdown = host.GetJournal().WaitFor(
      [](const JournalEntry& e) { return e.kind == EntryKind::Call && e.exportName == "TSPI_providerShutdown"; }, 0,
      milliseconds(0));
  // Unload must still call the shutdown export although init failed. The zero timeout is enough,
  // as Unload has already returned.
  EXPECT_TRUE(shutdown.has_value());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(HostTest, MissingExportsAndMissingModules) {
  Host host;
  EXPECT_FALSE(host.Load("/nonexistent/HalvoTSP001.tsp"));
  EXPECT_FALSE(host.Loaded());
  // The same host is used again, so a failed Load must leave it able to load another module.
  Start(host, "");
  EXPECT_TRUE(host.HasExport("TSPI_providerInit"));
  EXPECT_FALSE(host.HasExport("TSPI_lineSelectExtVersion"));
  // A call to an export the module lacks yields an error and no crash, and the error follows the
  // export's family: a LINEERR code here and a PHONEERR code for the phone export below.
  EXPECT_EQ(host.CallSync("TSPI_lineSelectExtVersion",
                          [](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(nullptr, 0); }),
            LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(host.CallSync("TSPI_phoneSelectExtVersion",
                          [](const TspiTable& t) { return t.TSPI_phoneSelectExtVersion(nullptr, 0); }),
            PHONEERR_OPERATIONUNAVAIL);
  std::u16string ui;
  EXPECT_EQ(host.UIIdentify(&ui), 0);
  EXPECT_EQ(ui, u"/usr/lib/halvo/FakeTUISP001.so");
  host.Unload();
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(HostTest, RepeatedCyclesStayClean) {
  for (int i = 0; i < 20; ++i) {
    Host host;
    Start(host, "announce-lines=1");
    ASSERT_EQ(init_.result, 0);
    // The completion is deliberately not awaited, so Unload can begin while the request and the
    // announced line are still in progress. The cycle passes only if they are settled without a
    // breach.
    Request(host, FakeAsync::CompleteOnce);
    host.Unload();
    ASSERT_TRUE(NoBreach(host)) << "cycle " << i;
    // The host is still in scope here, so it is Unload and not the destructor that must have
    // released the module. The next cycle then loads it anew.
    ASSERT_FALSE(halvo::IsModuleLoaded(HALVO_FAKE_TSP_PATH));
  }
}

}  // namespace
