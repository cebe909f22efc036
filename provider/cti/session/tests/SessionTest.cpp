// The whole session against the Parlow simulator over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "platform/timers/TestClock.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/threads/CtiConnector.h"
#include "provider/cti/session/threads/CtiHeartbeat.h"
#include "provider/cti/session/threads/CtiReceiver.h"
#include "provider/cti/session/threads/ReadingTurn.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "platform/process/tests/TestProcesses.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"

using halvo::test::FakeProvider;
using halvo::timers::TestClock;
using namespace std::chrono_literals;
using parlowsim::ParlowSimServer;
using halvo::testproc::UnusedLoopbackPort;
using parlowsim::Scenario;

namespace {

Scenario Credentials(Scenario s = {}) {
  s.checkCredentials = true;
  s.expectedUser = u"alice";
  s.expectedPassword = "secret";
  return s;
}

struct Session {
  ParlowSimServer sim;
  FakeProvider provider;

  bool Start(const Scenario& s, const char* address = "127.0.0.1") {
    if (!sim.Start(address, 0, s)) return false;
    if (std::string(address).find(':') != std::string::npos) {
      provider.servers = {{"", 0, address, sim.Port()}};
    } else {
      provider.servers = {{address, sim.Port(), "", 0}};
    }
    return true;
  }
};

}  // namespace

TEST(CtiSession, ConnectsOpensInTwoStagesAndQueriesCapabilities) {
  Session t;
  Scenario s = Credentials();
  s.controlAnyDevice = true;
  s.maxDevices = 321;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(), 0u);
  EXPECT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(t.provider.GetTspConnectState(), TspConnectState_TspInitialized);
  EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_IN_SERVICE);
  EXPECT_EQ(t.provider.GetProviderOpenResult(), 0u);
  EXPECT_EQ(t.provider.GetVMAssignedProviderId(), 7u);
  EXPECT_TRUE(t.provider.IsSuperProviderUser());
  EXPECT_EQ(t.provider.CanOpenMaxDevices(), 321);
  EXPECT_FALSE(t.provider.NeedsCreateMessages());
  EXPECT_EQ(t.sim.LastLogin(), u"alice");
  EXPECT_TRUE(t.sim.LastPasswordMatched());
  // The password does not stay in memory after the open.
  for (size_t i = 0; i < kPasswordBytes; ++i) ASSERT_EQ(t.provider.PasswordBufferForTest()[i], 0) << i;
  char version[64];
  EXPECT_EQ(t.provider.GetCtiInterface()->GetVormelVersion(version, sizeof version), 0);
  EXPECT_STREQ(version, "Parlow Simulator 12.0");
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.provider.Count(kApiInternalLinkInServiceEvent) == 1; }, 30s));
  // The server saw the open and the capabilities request under rising numbers.
  std::vector<parlowsim::ReceivedFrame> frames;
  for (auto& f : t.sim.Frames()) {
    if (f.pdu != 120) frames.push_back(f);
  }
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].pdu, 3u);
  EXPECT_EQ(frames[1].pdu, 127u);
  EXPECT_LT(frames[0].sequence, frames[1].sequence);
  EXPECT_GE(t.provider.m_ThreadEntries.load(), 3);  // connect, heartbeat, receive threads
}

TEST(CtiSession, HeartbeatsFlowBothWays) {
  TestClock clock;
  Session t;
  Scenario s = Credentials();
  s.clientHeartbeat = 1;
  s.serverHeartbeat = 1;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(), 0u);
  const uint64_t t0 = clock.NowMs();
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  CCtiHeartbeat* heartbeat = t.provider.GetCtiInterface()->GetHeartbeat();
  // The client sends one at once and then every second of the clock.
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.HeartbeatsReceived() == 1; }, 20s));
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 1000));
  clock.Advance(1000);
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.HeartbeatsReceived() == 2; }, 20s));
  // With a server heartbeat of 1 the link would close at t0+2000 (one read
  // of 2 s); the server's own heartbeat (sent every real second) restarts
  // the countdown from the tick at which it came.
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return heartbeat->ServerHeartbeatCount() >= 1; }, 20s));
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 1000 + 2000));
  clock.AdvanceTo(t0 + 2000);
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.HeartbeatsReceived() == 3; }, 20s));
  EXPECT_EQ(t.sim.ConnectionsAccepted(), 1u);
  for (auto& f : t.sim.Frames()) {
    if (f.pdu == 120) {
      EXPECT_EQ(f.length, 32u);  // the bare header
    }
  }
  EXPECT_EQ(t.provider.Count(kApiInternalLostConnectionEvent), 0);
}

TEST(CtiSession, HeartbeatIntervalsOfZeroNeitherFloodNorCloseTheLink) {
  TestClock clock;
  Session t;
  Scenario s = Credentials();
  s.clientHeartbeat = 0;
  s.serverHeartbeat = 0;
  s.sendHeartbeats = false;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(3000, 100, 2), 0u);
  const uint64_t t0 = clock.NowMs();
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  // Both intervals of 0 are replaced by the asked-for 2 s: one heartbeat at
  // once, the heartbeat thread then waits exactly 2 s (not the 1 s floor of
  // a zero wait), and the silence countdown's first read ends then too.
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.HeartbeatsReceived() == 1; }, 20s));
  ASSERT_TRUE(clock.AwaitWaitsUntil(t0 + 2000, 2));
  clock.Advance(1000);
  ASSERT_TRUE(clock.AwaitWaitsUntil(t0 + 2000, 2)) << "nothing is due after 1 s";
  EXPECT_EQ(t.sim.HeartbeatsReceived(), 1u);
  clock.Advance(1000);
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.HeartbeatsReceived() == 2; }, 20s));
  ASSERT_TRUE(clock.AwaitWaitsUntil(t0 + 4000, 2));
  EXPECT_EQ(t.sim.HeartbeatsReceived(), 2u);
  EXPECT_EQ(t.provider.Count(kApiInternalLostConnectionEvent), 0);
  // A silent server is given two reads of 2 s: the link closes at t0+4000.
  clock.Advance(2000);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.provider.Count(kApiInternalLostConnectionEvent) == 1; }, 20s));
  EXPECT_EQ(t.sim.ConnectionsAccepted(), 1u);
}

TEST(CtiSession, SilenceIsDetectedAndFollowedByAReconnect) {
  TestClock clock;
  Session t;
  Scenario s = Credentials();
  s.serverHeartbeat = 1;
  s.silentAfterOpen = true;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(), 0u);
  const uint64_t t0 = clock.NowMs();
  // The server answers the open and then nothing: the capabilities request
  // waits (3 s) while the receive thread counts down the server heartbeat
  // of 1, which is one read of 2 s.
  int connected = 0;
  std::thread connect([&] { connected = t.provider.GetCtiInterface()->ctiConnect(); });
  // Once the capabilities request is out, the open's answers have all been read.
  ASSERT_TRUE(t.sim.WaitFor(
      [&] {
        for (auto& f : t.sim.Frames()) {
          if (f.pdu == 127) return true;
        }
        return false;
      },
      20s));
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 3000));
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 2000));
  Scenario good = Credentials();
  good.serverHeartbeat = 30;
  t.sim.SetScenario(good);  // for the next connection
  clock.Advance(1999);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 2000)) << "silent for less than the countdown: still reading";
  EXPECT_EQ(t.provider.Count(kApiInternalLostConnectionEvent), 0);
  clock.Advance(1);
  // The silence closes the link, which fails the waiting request at once.
  connect.join();
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(clock.NowMs(), t0 + 2000) << "the request's own time-out never came";
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.provider.Count(kApiInternalLostConnectionEvent) == 1; }, 20s));
  // The reconnection comes after the retry interval.
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 2000 + 100));
  clock.Advance(100);
  EXPECT_TRUE(t.sim.WaitFor([&] { return t.sim.OpensCompleted() == 2; }, 20s));
  EXPECT_TRUE(FakeProvider::WaitFor(
      [&] { return t.provider.GetTspConnectState() == TspConnectState_TspInitialized; }, 20s));
  EXPECT_EQ(t.sim.ConnectionsAccepted(), 2u);
}

TEST(CtiSession, FailsOverFromAnUnreachablePrimaryToTheBackup) {
  Session t;
  ASSERT_TRUE(t.sim.Start("127.0.0.1", 0, Credentials()));
  t.provider.servers = {{"127.0.0.1", UnusedLoopbackPort(), "", 0}, {"127.0.0.1", t.sim.Port(), "", 0}};
  ASSERT_EQ(t.provider.Create(), 0u);
  EXPECT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(t.provider.GetFailureType(0, false), kParlowConnectFailed);
  EXPECT_EQ(t.provider.GetFailureType(1, false), kParlowConnected);
  EXPECT_EQ(t.sim.OpensCompleted(), 1u);
}

TEST(CtiSession, ConnectGivesUpAfterItsTimeOutAgainstAServerThatNeverAccepts) {
  ParlowSimServer silent;
  Scenario never;
  never.neverAccept = true;
  ASSERT_TRUE(silent.Start("127.0.0.1", 0, never));
  Session t;
  ASSERT_TRUE(t.sim.Start("127.0.0.1", 0, Credentials()));
  t.provider.servers = {{"127.0.0.1", silent.Port(), "", 0}, {"127.0.0.1", t.sim.Port(), "", 0}};
  ASSERT_EQ(t.provider.Create(), 0u);
  EXPECT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(t.provider.GetFailureType(0, false), kParlowConnectFailed);
}

TEST(CtiSession, UnreachableServersEndInConnectInProgressAndRetry) {
  TestClock clock;
  FakeProvider provider;
  provider.servers = {{"127.0.0.1", UnusedLoopbackPort(), "", 0}};
  ASSERT_EQ(provider.Create(), 0u);
  const uint64_t t0 = clock.NowMs();
  EXPECT_EQ(provider.GetCtiInterface()->ctiConnect(), 3);
  EXPECT_EQ(provider.GetTspConnectState(), TspConnectState_ConnectInProgress);
  auto codes = provider.InitCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 0x80000002u);
  // The connector keeps trying: 100 ms after the failed first connection,
  // then the retry interval (100 ms here) after every failed walk.
  CCtiConnector* connector = provider.GetCtiInterface()->GetConnector();
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 100));
  clock.Advance(100);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 200));
  EXPECT_EQ(connector->AttemptCount(), 1u);
  clock.Advance(100);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 300));
  EXPECT_EQ(connector->AttemptCount(), 2u);
}

TEST(CtiSession, NoConfiguredServerStopsForGood) {
  FakeProvider provider;
  ASSERT_EQ(provider.Create(), 0u);
  EXPECT_EQ(provider.GetCtiInterface()->ctiConnect(), 3);
  EXPECT_EQ(provider.GetTspConnectState(), TspConnectState_StopInitialization);
  auto codes = provider.InitCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 2u);
  // The reconnection that ctiConnect asks for is refused on the spot.
  EXPECT_EQ(provider.GetCtiInterface()->GetConnector()->RequestCount(), 0u);
  EXPECT_EQ(provider.GetCtiInterface()->GetConnector()->AttemptCount(), 0u);
}

struct RefusalCase {
  const char* name;
  Scenario::RefuseStage stage;
  DWORD code;
  int32_t endState;        // after the first attempt
  int32_t failureType;     // of the entry in use
  bool retries;
};

class CtiSessionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CtiSessionRefusal, ProviderOpenRefusals) {
  const RefusalCase& c = GetParam();
  TestClock clock;
  Session t;
  Scenario s = Credentials();
  s.refuseStage = c.stage;
  s.refuseCode = c.code;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(), 0u);
  const uint64_t t0 = clock.NowMs();
  t.provider.GetCtiInterface()->ctiConnect();
  EXPECT_EQ(t.provider.GetProviderOpenResult(), c.code);
  EXPECT_EQ(t.provider.GetFailureType(0, false), c.failureType);
  EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_OUT_OF_SERVICE);
  EXPECT_EQ(t.provider.GetTspConnectState(), c.endState);
  CCtiConnector* connector = t.provider.GetCtiInterface()->GetConnector();
  if (c.retries) {
    // The attempt closed its link; the lost connection asks for a retry,
    // made once the retry interval has passed.
    ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 100));
    clock.Advance(100);
    EXPECT_TRUE(t.sim.WaitFor([&] { return t.sim.ConnectionsAccepted() >= 2; }, 20s));
  } else {
    // Even a lost connection asks for no reconnection now.
    t.sim.DropAll();
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.provider.m_LostHandled.load() == 1; }, 20s));
    EXPECT_EQ(connector->RequestCount(), 0u);
    EXPECT_EQ(connector->AttemptCount(), 0u);
    EXPECT_EQ(t.sim.ConnectionsAccepted(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CtiSessionRefusal,
    ::testing::Values(
        // Permanent and final: no reconnection at all.
        RefusalCase{"CertificateRefused", Scenario::RefuseStage::Completed, 0x8CCC00D8,
                    TspConnectState_StopInitialization, kParlowFinal, false},
        // Temporary: the same server is tried again.
        RefusalCase{"MaxConnections", Scenario::RefuseStage::Completed, 0x8CCC0063, TspConnectState_ConnectInProgress,
                    kParlowOpenFailedRetry, true},
        // Refused in the first answer, or by a failure response.
        RefusalCase{"InResponse", Scenario::RefuseStage::Response, 0x8CCC005E, TspConnectState_ConnectInProgress,
                    kParlowOpenFailedRetry, true},
        RefusalCase{"ByFailure", Scenario::RefuseStage::Failure, 0x8CCC00D9, TspConnectState_StopInitialization,
                    kParlowFinal, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CtiSession, WrongPasswordIsAPermanentFailureThatReloadsAndRetries) {
  Session t;
  Scenario s = Credentials();
  ASSERT_TRUE(t.Start(s));
  t.provider.password = "wrong";
  ASSERT_EQ(t.provider.Create(), 0u);
  t.provider.GetCtiInterface()->ctiConnect();
  EXPECT_EQ(t.provider.GetProviderOpenResult(), 0x8CCC0060u);
  auto codes = t.provider.InitCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 7u), codes.end());
  EXPECT_TRUE(t.sim.WaitFor([&] { return t.sim.ConnectionsAccepted() >= 2; }, 5s));
}

TEST(CtiSession, UnreadableUserEndsTheAttemptBeforeAnythingIsSent) {
  Session t;
  ASSERT_TRUE(t.Start(Credentials()));
  t.provider.userReadable = false;
  ASSERT_EQ(t.provider.Create(), 0u);
  t.provider.GetCtiInterface()->ctiConnect();
  EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_OUT_OF_SERVICE);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.provider.Count(kApiInternalLostConnectionEvent) >= 1; }, 30s));
  for (auto& f : t.sim.Frames()) ADD_FAILURE() << "sent " << f.pdu << " on connection " << f.connection;
}

TEST(CtiSession, LostConnectionAbortsPendingRequests) {
  Session t;
  Scenario s = Credentials();
  s.dropOnPdu = 11;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(10000), 0u);
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  CtiGlobalCallHandle handle;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&handle), kResultLinkLost);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // not the 10 s time-out
  EXPECT_EQ(t.provider.GetCtiInterface()->GetRequestMap()->size(), 0u);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.provider.Count(kApiInternalLostConnectionEvent) >= 1; }, 30s));
}

TEST(CtiSession, FramesOneByteAtATimeAndSeveralPerSegmentAreReadInStep) {
  for (bool oneByte : {true, false}) {
    Session t;
    Scenario s = Credentials();
    s.oneBytePerSegment = oneByte;
    s.coalesce = !oneByte;
    ASSERT_TRUE(t.Start(s));
    // A byte a millisecond makes each answer of the open take a good part
    // of a second, and several times that on a loaded machine: the waits
    // for answers (real time here) are long enough that only a framing
    // fault fails the open.
    ASSERT_EQ(t.provider.Create(/*syncTimeoutMs=*/60000), 0u);
    EXPECT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1) << oneByte;
    EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_IN_SERVICE) << oneByte;
    CtiGlobalCallHandle handle;
    EXPECT_EQ(t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&handle), 0u);
    EXPECT_EQ(handle.vormelId, 1u);
    EXPECT_EQ(t.provider.Count(kApiInternalLostConnectionEvent), 0);
  }
}

TEST(CtiSession, AnOversizedResponseFailsOnlyItsOwnRequest) {
  Session t;
  Scenario s = Credentials();
  s.oversizePdu = 11;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(), 0u);
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  CtiGlobalCallHandle handle;
  EXPECT_EQ(t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&handle), kResultMessageTooLarge);
  // The stream is still in step: the next request is answered.
  BYTE any = 0, ipv6 = 0, pickup = 0;
  DWORD max = 0, perm = 0;
  EXPECT_EQ(t.provider.GetCtiInterface()->SendProviderGetCapabilitiesRequest(&any, &max, &ipv6, &perm, &pickup), 0u);
  EXPECT_EQ(max, 200u);
  EXPECT_EQ(t.provider.Count(kApiInternalLostConnectionEvent), 0);
}

TEST(CtiSession, ATimedOutRequestLeavesNothingAndItsLateResponseIsDropped) {
  TestClock clock;
  Session t;
  Scenario s = Credentials();
  s.ignorePdu = 11;  // answered by the test, after the request has timed out
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(3000), 0u);
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  t.provider.SetTimeouts(300, 3000, 100, 30);
  CtiGlobalCallHandle handle;
  DWORD result = 0;
  std::thread sender([&] { result = t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&handle); });
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 300));
  clock.Advance(300);
  sender.join();
  EXPECT_EQ(result, CTIERR_TIMEOUT);
  EXPECT_EQ(t.provider.GetCtiInterface()->GetRequestMap()->size(), 0u);
  // The answer comes after all. It reaches the receive thread ahead of the
  // next request's answer, on the same stream, and matches nothing.
  // The simulator reads on its own thread: wait until it has the request.
  DWORD sequence = 0;
  ASSERT_TRUE(FakeProvider::WaitFor([&] {
    for (auto& f : t.sim.Frames()) {
      if (f.pdu == 11) sequence = f.sequence;
    }
    return sequence != 0;
  }, 20s));
  t.sim.SendToAll(parlowsim::MakeGlobalCallHandleResponse(sequence, 1, sequence));
  t.provider.SetTimeouts(3000, 3000, 100, 30);
  BYTE any = 0, ipv6 = 0, pickup = 0;
  DWORD max = 0, perm = 0;
  EXPECT_EQ(t.provider.GetCtiInterface()->SendProviderGetCapabilitiesRequest(&any, &max, &ipv6, &perm, &pickup), 0u);
  EXPECT_EQ(t.provider.Count(kApiInternalLostConnectionEvent), 0);
}

TEST(CtiSession, EightThreadsSendingAtOnceGetUniqueRisingNumbersAndWholeFrames) {
  Session t;
  ASSERT_TRUE(t.Start(Credentials()));
  ASSERT_EQ(t.provider.Create(), 0u);
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::vector<DWORD>> seen(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) {
        CtiGlobalCallHandle h;
        // The simulator answers with the request's sequence number as call id.
        if (t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&h) != 0) ++failures;
        seen[i].push_back(h.callId);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<DWORD> all;
  for (auto& v : seen) {
    for (size_t k = 1; k < v.size(); ++k) EXPECT_LT(v[k - 1], v[k]);
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_EQ(t.sim.InvalidFrames(), 0u);
  std::set<DWORD> onWire;
  for (auto& f : t.sim.Frames()) {
    if (f.pdu == 11) {
      EXPECT_EQ(f.length, 36u);
      onWire.insert(f.sequence);
    }
  }
  EXPECT_EQ(onWire, all);
}

TEST(CtiSession, ConnectsOverIPv6) {
  Session t;
  if (!t.Start(Credentials(), "::1")) GTEST_SKIP() << "no IPv6 loopback here";
  t.provider.preference = 1;
  ASSERT_EQ(t.provider.Create(), 0u);
  EXPECT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(t.provider.GetFailureType(0, true), kParlowConnected);
  EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_IN_SERVICE);
}

TEST(CtiSession, AProviderClosedEventForGoodStopsReconnection) {
  Session t;
  ASSERT_TRUE(t.Start(Credentials()));
  ASSERT_EQ(t.provider.Create(), 0u);
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  t.sim.SendToAll(parlowsim::MakeProviderClosedEvent(9));
  // The lost connection has been handled, and it asked for no reconnection.
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.provider.m_LostHandled.load() == 1; }, 20s));
  EXPECT_EQ(t.provider.GetTspConnectState(), TspConnectState_StopInitialization);
  EXPECT_EQ(t.provider.GetCtiInterface()->GetConnector()->RequestCount(), 0u);
  EXPECT_EQ(t.sim.ConnectionsAccepted(), 1u);
}

namespace {

// Connects to a server that sends a malformed frame after the open, then
// makes it a good one for the reconnect that follows.
// The reconnection waits out its delay on the clock, so that it comes only
// once the server has been told not to drop the link again.
void ConnectToAServerThatDropsOnce(Session& t, TestClock& clock) {
  Scenario s = Credentials();
  s.malformedAfterOpen = true;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(3000, 100), 0u);
  t.provider.GetCtiInterface()->ctiConnect();
  t.sim.SetScenario(Credentials());
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 100)) << "no reconnect delay is being waited out";
  clock.Advance(100);
}

}  // namespace

TEST(CtiSession, AMalformedFrameDropsTheLinkAndReconnects) {
  TestClock clock;
  Session t;
  ASSERT_NO_FATAL_FAILURE(ConnectToAServerThatDropsOnce(t, clock));
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.provider.Count(kApiInternalLostConnectionEvent) >= 1; }, 30s));
  EXPECT_TRUE(t.sim.WaitFor([&] { return t.sim.OpensCompleted() >= 2; }, 5s));
}

TEST(CtiSession, TheServersDscpIsShiftedIntoTheTosByte) {
  Session t;
  Scenario s = Credentials();
  s.dscp = 46;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(), 0u);
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(t.provider.GetCtiInterface()->GetLink()->GetTosValue(), 46 << 2);
  EXPECT_EQ(t.provider.GetCtiInterface()->GetLink()->QuerySocketTos(), 46 << 2);
}

// The simulator's DSCP (24) equals the one the session sets at connect, so
// the mark is not set twice on a socket; the new socket of a reconnect, which
// may come with the old one's descriptor number, is marked afresh.
TEST(CtiSession, TheSocketOfAReconnectIsMarkedAgain) {
  TestClock clock;
  Session t;
  ASSERT_NO_FATAL_FAILURE(ConnectToAServerThatDropsOnce(t, clock));
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.OpensCompleted() >= 2; }, 5s));
  EXPECT_EQ(t.provider.GetCtiInterface()->GetLink()->QuerySocketTos(), 24 << 2);
}

TEST(CtiSession, IPv6SocketsAreMarkedThroughTheTrafficClass) {
  Session t;
  Scenario s = Credentials();
  s.dscp = 26;
  if (!t.Start(s, "::1")) GTEST_SKIP() << "no IPv6 loopback here";
  t.provider.preference = 1;
  ASSERT_EQ(t.provider.Create(), 0u);
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(t.provider.GetCtiInterface()->GetLink()->QuerySocketTos(), 26 << 2);
}

TEST(CtiSession, BothFamiliesTryEachEntrysIPv4Too) {
  Session t;
  ASSERT_TRUE(t.sim.Start("127.0.0.1", 0, Credentials()));
  // The entry's IPv6 address refuses; its IPv4 address is the server.
  t.provider.servers = {{"127.0.0.1", t.sim.Port(), "::1", UnusedLoopbackPort()}};
  t.provider.preference = 2;
  ASSERT_EQ(t.provider.Create(), 0u);
  EXPECT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(t.provider.GetFailureType(0, false), kParlowConnected);
}

TEST(CtiSession, AnOpenFailureIsRecordedAgainstTheFamilyThatCarriedIt) {
  Session t;
  Scenario s = Credentials();
  s.refuseStage = Scenario::RefuseStage::Completed;
  s.refuseCode = 0x8CCC0060;  // permanent
  if (!t.Start(s, "::1")) GTEST_SKIP() << "no IPv6 loopback here";
  t.provider.servers[0].ipv4 = "127.0.0.1";
  t.provider.servers[0].ipv4Port = UnusedLoopbackPort();
  t.provider.preference = 1;
  ASSERT_EQ(t.provider.Create(3000, 60000), 0u);  // no reconnect (and reload) during the check
  t.provider.GetCtiInterface()->ctiConnect();
  EXPECT_EQ(t.provider.GetFailureType(0, true), kParlowFinal);
  EXPECT_NE(t.provider.GetFailureType(0, false), kParlowFinal);
}

TEST(CtiSession, AnOversizedOpenCompletionFailsTheOpenAtOnce) {
  Session t;
  Scenario s = Credentials();
  s.oversizeOpenCompletion = true;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.CreateCtiInterface(0, "HalvoTest", 3000, 20000, 60000, 30, 24, 0, false, nullptr, nullptr,
                                          nullptr),
            0u);
  auto start = std::chrono::steady_clock::now();
  t.provider.GetCtiInterface()->ctiConnect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 20 s open time-out
  EXPECT_EQ(t.provider.GetProviderOpenResult(), kResultMessageTooLarge);
  EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_OUT_OF_SERVICE);
}

TEST(CtiSession, UnknownAndOversizedEventsAreDroppedAndTheLinkStaysInStep) {
  Session t;
  ASSERT_TRUE(t.Start(Credentials()));
  ASSERT_EQ(t.provider.Create(), 0u);
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  t.sim.SendToAll(parlowsim::MessageBuilder(300, 4).Word(32, 1).Finish());                // no such number
  t.sim.SendToAll(parlowsim::MessageBuilder(107, 8).Word(32, 1).Filler(60000).Finish());  // too large an event
  CtiGlobalCallHandle handle;
  EXPECT_EQ(t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&handle), 0u);
  EXPECT_EQ(t.provider.Count(kApiInternalLostConnectionEvent), 0);
  EXPECT_EQ(t.provider.Count(107), 0);
  EXPECT_EQ(t.provider.Count(300), 0);
}

TEST(CtiSession, BaseApplicationIdNamesTheHost) {
  FakeProvider provider;
  provider.SetApplicationID();
  std::string id = provider.GetApplicationId();
  EXPECT_EQ(id.rfind("JYRHelperXXX-", 0), 0u) << id;
}

TEST(CtiSession, StartingTheHeartbeatTwiceSendsOneAtOnce) {
  TestClock clock;
  Session t;
  ASSERT_TRUE(t.Start(Credentials()));  // client interval 30 s
  ASSERT_EQ(t.provider.Create(), 0u);
  const uint64_t t0 = clock.NowMs();
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  CCtiHeartbeat* heartbeat = t.provider.GetCtiInterface()->GetHeartbeat();
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.HeartbeatsReceived() == 1; }, 20s));
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 30000));
  // Started again while active: nothing at once. Had the thread been woken,
  // it would have sent one and would now wait from t0+1, missing t0+30000.
  clock.Advance(1);
  heartbeat->startHeartbeat(t.provider.GetCtiInterface()->GetLink()->ConnectionId());
  clock.AdvanceTo(t0 + 30000);
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.HeartbeatsReceived() == 2; }, 20s));
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 60000));
  EXPECT_EQ(t.sim.HeartbeatsReceived(), 2u);
  // Suspended, nothing goes out however long the link stays up.
  heartbeat->stopHeartbeat();
  heartbeat->setIntervals(1, 30);
  const DWORD wakes = heartbeat->WakeCount();
  clock.AdvanceTo(t0 + 60000);
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return heartbeat->WakeCount() == wakes + 1; }, 20s));
  clock.Advance(3600 * 1000);
  EXPECT_EQ(heartbeat->WakeCount(), wakes + 1);
  EXPECT_EQ(heartbeat->SentCount(), 2u);
  EXPECT_EQ(t.sim.HeartbeatsReceived(), 2u);
}

TEST(CtiSession, ARefusedFirstStageLeavesTheMapUsable) {
  Session t;
  Scenario s = Credentials();
  s.refuseStage = Scenario::RefuseStage::Response;
  s.refuseCode = 0x8CCC0060;
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(3000, 60000), 0u);
  t.provider.GetCtiInterface()->ctiConnect();
  std::atomic<bool> done{false};
  std::thread other([&] {
    t.provider.GetCtiInterface()->GetRequestMap()->size();  // takes the map's lock
    done = true;
  });
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return done.load(); }, 30s));
  other.join();
}

TEST(CtiSession, ConnectRequestsAreWithdrawnOrCutShort) {
  TestClock clock;
  FakeProvider provider;
  provider.servers = {{"127.0.0.1", UnusedLoopbackPort(), "", 0}};
  ASSERT_EQ(provider.Create(3000, 60000, 45), 0u);  // no heartbeat wait ends with the delay
  const uint64_t t0 = clock.NowMs();
  CCtiConnector* connector = provider.GetCtiInterface()->GetConnector();
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return connector->IdleCount() == 1; }, 20s));
  // A long delay withdrawn 5 s before it ends makes no attempt, then or later.
  // (Counted from here: a wake-up left over from the start may still come.)
  const DWORD idle = connector->IdleCount();
  connector->startConnecting(30000);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 30000));
  clock.Advance(25000);
  connector->stopConnecting();
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return connector->IdleCount() > idle; }, 20s))
      << "idle " << connector->IdleCount() << ", attempts " << connector->AttemptCount();
  clock.Advance(10000);
  EXPECT_EQ(connector->AttemptCount(), 0u);
  for (uint64_t deadline : clock.WaitDeadlines()) EXPECT_NE(deadline, t0 + 30000) << "no delay left running";
  // A second request during a delay connects at once.
  const uint64_t t1 = clock.NowMs();
  connector->startConnecting(30000);
  ASSERT_TRUE(clock.AwaitWaitUntil(t1 + 30000));
  connector->startConnecting(30000);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return connector->AttemptCount() >= 1; }, 20s));
  EXPECT_EQ(clock.NowMs(), t1);
}

namespace {

// Counts the state machine's calls into the provider.
class CountingProvider : public FakeProvider {
 public:
  std::atomic<int> lineLists{0}, deviceLists{0}, reinitialize{0}, reopen{0}, reopenParks{0}, installs{0},
      updateChecks{0};
  bool updateRequired = false;
  ~CountingProvider() override { Shutdown(); }
  DWORD InitializeLineList() override {
    ++lineLists;
    return 0;
  }
  DWORD InitializeDeviceList() override {
    ++deviceLists;
    return 0;
  }
  DWORD ReinitializeDevicesLines() override {
    ++reinitialize;
    return 0;
  }
  DWORD ReOpenDevicesLines() override {
    ++reopen;
    return 0;
  }
  DWORD ReOpenParkDNs() override {
    ++reopenParks;
    return 0;
  }
  bool CheckIfAutoUpdateRequired() override {
    ++updateChecks;
    m_UpdateAvailable = updateRequired;
    return updateRequired;
  }
  bool CheckIfClientTSPAlreadyInitialized() override { return true; }
  bool FireAutoInstall() override {
    ++installs;
    return true;
  }
};

}  // namespace

TEST(CtiSession, AReconnectionRefreshesTheListsInsteadOfBuildingThem) {
  for (bool parks : {false, true}) {
    ParlowSimServer sim;
    Scenario s = Credentials();
    s.monitorParkDNs = parks;
    ASSERT_TRUE(sim.Start("127.0.0.1", 0, s));
    CountingProvider provider;
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    ASSERT_EQ(provider.Create(), 0u);
    ASSERT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
    EXPECT_EQ(provider.lineLists.load(), 1);
    EXPECT_EQ(provider.deviceLists.load(), 1);
    EXPECT_TRUE(provider.IsDeviceListInitialized());
    sim.DropAll();
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return provider.reopen.load() == 1; }, 30s));
    EXPECT_TRUE(FakeProvider::WaitFor(
        [&] { return provider.GetTspConnectState() == TspConnectState_TspInitialized; }, 3s));
    EXPECT_EQ(provider.lineLists.load(), 1);
    EXPECT_EQ(provider.reinitialize.load(), 1);
    EXPECT_EQ(provider.reopenParks.load(), parks ? 1 : 0);
  }
}

namespace {

// Starts the simulator and connects the provider to it once.
void ConnectOnce(ParlowSimServer& sim, CountingProvider& provider, bool updateRequired) {
  ASSERT_TRUE(sim.Start("127.0.0.1", 0, Credentials()));
  provider.updateRequired = updateRequired;
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(provider.Create(), 0u);
  provider.GetCtiInterface()->ctiConnect();
}

}  // namespace

// The update check runs once for an open the server answered, whether or
// not an update is required: the state machine takes the response's finding.
TEST(CtiSession, TheUpdateCheckRunsOnceForAnAnsweredOpen) {
  for (bool required : {false, true}) {
    ParlowSimServer sim;
    CountingProvider provider;
    ASSERT_NO_FATAL_FAILURE(ConnectOnce(sim, provider, required));
    EXPECT_EQ(provider.updateChecks.load(), 1) << "update required: " << required;
    EXPECT_EQ(provider.installs.load(), required ? 1 : 0);
    EXPECT_EQ(provider.deviceLists.load(), required ? 0 : 1);
  }
}

TEST(CtiSession, AnUpdateClosesTheProviderAndStartsTheInstaller) {
  ParlowSimServer sim;
  CountingProvider provider;
  ASSERT_NO_FATAL_FAILURE(ConnectOnce(sim, provider, true));
  EXPECT_EQ(provider.GetProviderOpenResult(), kResultUpdateRequired);
  EXPECT_EQ(provider.GetTspConnectState(), TspConnectState_StopInitialization);
  EXPECT_EQ(provider.installs.load(), 1);
  EXPECT_EQ(provider.lineLists.load(), 0);
  bool closed = false;
  for (auto& f : sim.Frames()) closed |= f.pdu == 9;
  EXPECT_TRUE(closed);
}

namespace {

// Sends the two start-up list opens behind the capabilities request, as the provider does.
class OpensAheadProvider : public CountingProvider {
 public:
  void SendDeviceListOpensAhead() override {
    static constexpr DWORD kLists[] = {1, 3};
    GetCtiInterface()->SendDeviceInfoOpensAhead(kLists);
  }
};

}  // namespace

// The capabilities answer never comes: the list opens that went out behind
// the request are not waited for, no list is built, nothing more of either
// list is asked for, and the link is closed for a later retry.
TEST(CtiSession, ListOpensSentAheadOfFailedCapabilitiesAreDropped) {
  TestClock clock;
  ParlowSimServer sim;
  Scenario s = Credentials();
  s.ignorePdu = parlowsim::kGetCapabilitiesRequest;
  ASSERT_TRUE(sim.Start("127.0.0.1", 0, s));
  OpensAheadProvider provider;
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(provider.Create(3000), 0u);
  auto count = [&](uint32_t pdu) {
    int n = 0;
    for (const auto& f : sim.Frames()) n += f.pdu == pdu ? 1 : 0;
    return n;
  };
  std::atomic<bool> connected{false};
  std::thread connecting([&] {
    provider.GetCtiInterface()->ctiConnect();
    connected = true;
  });
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return count(13) == 2; }, 20s));
  // The capabilities wait is a timed wait on the clock or, when the receive
  // thread has lent its turn after the opens' answers, the sender reading
  // the link itself, which looks at the clock between reads and is no
  // sleeper to wait for. Once either has begun the clock moves past its end;
  // it moves again only if the connect has not ended a while later (the
  // reader took its deadline just after the move). Moving it further would
  // let the reconnect that follows the failure begin.
  auto capabilitiesWaitBegan = [&] {
    return clock.AwaitWaitUntil(clock.NowMs() + 3000, 20ms) ||
           provider.GetCtiInterface()->GetReceiver()->Turn().TakenBySender();
  };
  for (int moves = 0; !connected && moves < 3; ++moves) {
    ASSERT_TRUE(FakeProvider::WaitFor(capabilitiesWaitBegan, 20s));
    clock.Advance(3000);
    FakeProvider::WaitFor([&] { return connected.load(); }, 5s);
  }
  connecting.join();
  ASSERT_TRUE(connected);
  EXPECT_EQ(provider.deviceLists.load(), 0);
  EXPECT_EQ(provider.GetTspState(), TSP_STATE_OUT_OF_SERVICE);
  EXPECT_EQ(count(94) + count(96), 0);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim.OpenConnections() == 0; }, 20s));
}

// The provider's own close is the last the server hears of it: a call close
// made just ahead of it goes out first, one made while it waits for its
// answer is not sent at all (the server would refuse it).
TEST(CtiSession, NoCallCloseFollowsTheProvidersOwnClose) {
  TestClock clock;
  Session t;
  Scenario s = Credentials();
  s.ignorePdu = parlowsim::kProviderCloseRequest;  // its answer never comes: the close waits
  ASSERT_TRUE(t.Start(s));
  ASSERT_EQ(t.provider.Create(3000), 0u);
  CCtiInterface* cti = t.provider.GetCtiInterface();
  ASSERT_EQ(cti->ctiConnect(), 1);
  t.provider.SetTimeouts(300, 3000, 100, 30);
  const CtiLineHandle line{1, 5};
  const CtiCallHandle call{1, 9};
  DWORD ahead = 1;
  std::thread closer([&] { cti->ctiDisconnect([&] { ahead = SendCallClose(*cti, line, call); }); });
  auto sent = [&](uint32_t pdu) {
    std::vector<uint32_t> order;
    for (const auto& f : t.sim.Frames()) {
      if (f.pdu == pdu || f.pdu == parlowsim::kProviderCloseRequest) order.push_back(f.pdu);
    }
    return order;
  };
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return sent(58).size() == 2; }, 20s));
  const DWORD during = SendCallClose(*cti, line, call);
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 300));
  clock.Advance(300);
  closer.join();
  EXPECT_EQ(ahead, 0u);
  EXPECT_NE(during, 0u);
  EXPECT_EQ(sent(58), (std::vector<uint32_t>{58, parlowsim::kProviderCloseRequest}));
}
