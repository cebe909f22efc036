// Who reads the link: the rules of the reading turn on their own (no
// socket), then senders that read their own answers against the Parlow
// simulator over loopback, and what ends their reading early.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "platform/timers/TestClock.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/session/threads/ReadingTurn.h"
#include "provider/cti/wire/messages/EnumerationMessages.h"
#include "provider/foundation/ProviderResults.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"

using halvo::test::FakeProvider;
using namespace std::chrono_literals;

namespace {

TEST(ReadingTurn, IsLentOnlyUnderALeaseWithNobodyAsleepAndNoStop) {
  struct Case {
    const char* name;
    bool lease, sleeper, stop, lent;
  };
  const Case cases[] = {
      {"no lease", false, false, false, false},
      {"a lease", true, false, false, true},
      {"a lease and a sender asleep", true, true, false, false},
      {"a lease and a stop", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CReadingTurn turn;
    if (c.lease) turn.BeginLease();
    if (c.sleeper) turn.WaiterSleeps();
    if (c.stop) turn.Stop();
    EXPECT_EQ(turn.Lend(), c.lent);
    EXPECT_EQ(turn.HeldByReceiveThread(), !c.lent);
    // Only a lent turn can be taken, and by one sender at a time.
    EXPECT_EQ(turn.TryTake(), c.lent);
    EXPECT_FALSE(turn.TryTake());
  }
}

TEST(ReadingTurn, AReaderGivesItBackToTheReceiveThreadOnlyWhenItMust) {
  struct Case {
    const char* name;
    bool leaseEnded, sleeperCame, handBack, stop, home;
  };
  const Case cases[] = {
      {"lease held, nobody waiting", false, false, false, false, false},
      {"the lease ended while it read", true, false, false, false, true},
      {"another sender sleeps for its answer", false, true, false, false, true},
      {"it met what only the receive thread handles", false, false, true, false, true},
      {"a stop came while it read", false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CReadingTurn turn;
    turn.BeginLease();
    ASSERT_TRUE(turn.Lend());
    ASSERT_TRUE(turn.TryTake());
    if (c.leaseEnded) turn.EndLease();
    if (c.sleeperCame) turn.WaiterSleeps();
    if (c.stop) turn.Stop();
    // Nothing takes a turn from its reader.
    EXPECT_TRUE(turn.TakenBySender());
    turn.Give(c.handBack);
    EXPECT_EQ(turn.HeldByReceiveThread(), c.home);
    EXPECT_EQ(turn.TryTake(), !c.home);
  }
}

TEST(ReadingTurn, AnIdleLentTurnComesHomeWithTheLeaseOrAStopAndWakesTheReceiveThread) {
  for (bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "a stop" : "the lease ends");
    CReadingTurn turn;
    turn.BeginLease();
    ASSERT_TRUE(turn.Lend());
    std::atomic<bool> back{false};
    auto receiveThread = std::async(std::launch::async, [&] {
      turn.AwaitReturn();
      back = true;
    });
    if (byStop) {
      turn.Stop();
    } else {
      turn.EndLease();
    }
    ASSERT_EQ(receiveThread.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(back);
    EXPECT_TRUE(turn.HeldByReceiveThread());
  }
}

constexpr DWORD kFetchDevices = GetDeviceInfoFetchRequest::PDU;

struct Session {
  parlowsim::ParlowSimServer sim;
  parlowsim::SimPopulation population{parlowsim::PopulationConfig{}};
  FakeProvider provider;

  bool Start(const parlowsim::Scenario& scenario = {}) {
    sim.SetRequestHandler([this](const auto& m, auto* out) { return population.Handle(m, out); });
    if (!sim.Start("127.0.0.1", 0, scenario)) return false;
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    return provider.Create(10000) == 0 && Cti().ctiConnect() == 1;
  }
  CCtiInterface& Cti() { return *provider.GetCtiInterface(); }
  CReadingTurn& Turn() { return Cti().GetReceiver()->Turn(); }
  DWORD OpenEnumeration() {
    CCtiInterface::PendingExchange sent = Cti().BeginGetDeviceInfo(1);
    DWORD handle = 0;
    return Cti().EndGetDeviceInfo(sent, &handle) == 0 ? handle : 0;
  }
};

TEST(SenderReading, UnderALeaseAnswersAreReadByTheirSendersAndTheTurnComesHomeAfter) {
  for (bool lease : {false, true}) {
    SCOPED_TRACE(lease ? "with a lease" : "without");
    Session t;
    ASSERT_TRUE(t.Start());
    std::unique_ptr<CReadingLease> held;
    if (lease) held = std::make_unique<CReadingLease>(t.Cti().LeaseReading());
    // The first answer comes through the receive thread, which then lends
    // its turn; every exchange is answered either way, in order.
    DWORD previous = 0;
    for (int i = 0; i < 5; ++i) {
      const DWORD handle = t.OpenEnumeration();
      ASSERT_NE(handle, 0u) << i;
      if (previous != 0) {
        EXPECT_EQ(handle, previous + 1) << i;
      }
      previous = handle;
    }
    if (lease) {
      EXPECT_TRUE(FakeProvider::WaitFor([&] { return !t.Turn().HeldByReceiveThread(); }, 20s));
    } else {
      EXPECT_TRUE(t.Turn().HeldByReceiveThread());
    }
    held.reset();
    EXPECT_TRUE(t.Turn().HeldByReceiveThread());
    // The receive thread reads again.
    EXPECT_EQ(t.OpenEnumeration(), previous + 1);
    EXPECT_EQ(t.Cti().GetRequestMap()->size(), 0u);
  }
}

// List opens sent ahead of their enumeration hold a lease of their own: the
// receive thread lends its turn once it has read what came before their
// answers, and takes it back as the last open is taken or they are dropped.
TEST(SenderReading, ListOpensSentAheadLeaseTheTurnUntilTheLastIsTakenOrTheyAreDropped) {
  static constexpr DWORD kLists[] = {1, 3};
  for (bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "taken");
    Session t;
    ASSERT_TRUE(t.Start());
    t.Cti().SendDeviceInfoOpensAhead(kLists);
    EXPECT_TRUE(FakeProvider::WaitFor([&] { return !t.Turn().HeldByReceiveThread(); }, 20s));
    if (dropped) {
      t.Cti().DropDeviceInfoOpensAhead();
      EXPECT_TRUE(t.Turn().HeldByReceiveThread());
    } else {
      CCtiInterface::PendingExchange first = t.Cti().BeginGetDeviceInfo(kLists[0]);
      EXPECT_FALSE(t.Turn().HeldByReceiveThread());
      CCtiInterface::PendingExchange last = t.Cti().BeginGetDeviceInfo(kLists[1]);
      EXPECT_TRUE(t.Turn().HeldByReceiveThread());
      DWORD handles[2] = {};
      EXPECT_EQ(t.Cti().EndGetDeviceInfo(first, &handles[0]), 0u);
      EXPECT_EQ(t.Cti().EndGetDeviceInfo(last, &handles[1]), 0u);
      EXPECT_NE(handles[0], 0u);
      EXPECT_EQ(handles[1], handles[0] + 1);
    }
    // The receive thread reads the next answer, and no request was sent
    // again: the server has had the two sent ahead and this one's own
    // (counted once its answer is in, so that the server has read all of them).
    EXPECT_NE(t.OpenEnumeration(), 0u);
    EXPECT_TRUE(t.Turn().HeldByReceiveThread());
    size_t opens = 0;
    for (const auto& f : t.sim.Frames()) opens += f.pdu == ProviderGetDeviceInfoRequest::PDU ? 1 : 0;
    EXPECT_EQ(opens, 3u);
    EXPECT_EQ(t.Cti().GetRequestMap()->size(), 0u);
  }
}

// A sender reading for an answer that never comes; the turn is taken.
struct ReadingForNothing {
  Session t;
  std::unique_ptr<CReadingLease> lease;
  std::future<DWORD> waiting;

  bool Start() {
    parlowsim::Scenario s;
    s.ignorePdu = kFetchDevices;
    if (!t.Start(s)) return false;
    lease = std::make_unique<CReadingLease>(t.Cti().LeaseReading());
    // The receive thread lends its turn once it has handed an answer over,
    // unless the sender of that answer still counted itself asleep as the
    // thread looked (it announced its sleep just as the answer came): the
    // thread then goes back to reading, and lends only after the next
    // answer. Another exchange gives it that answer.
    DWORD handle = 0;
    for (int tries = 0; tries < 4 && (handle == 0 || t.Turn().HeldByReceiveThread()); ++tries) {
      handle = t.OpenEnumeration();
      if (handle == 0) return false;
      FakeProvider::WaitFor([&] { return !t.Turn().HeldByReceiveThread(); }, 2s);
    }
    if (t.Turn().HeldByReceiveThread()) return false;
    waiting = std::async(std::launch::async, [this, handle] {
      CCtiInterface::PendingExchange sent = t.Cti().BeginGetDeviceInfoFetch(handle);
      DeviceInfoFetchResult devices;
      DWORD last = 0;
      return t.Cti().EndGetDeviceInfoFetch(sent, &devices, &last);
    });
    return FakeProvider::WaitFor([&] { return t.Turn().TakenBySender(); }, 20s);
  }
};

TEST(SenderReading, ALinkThatBreaksWhileASenderReadsFailsItsWaitAsLostAndIsReportedOnce) {
  ReadingForNothing r;
  ASSERT_TRUE(r.Start());
  r.t.sim.DropAll();
  ASSERT_EQ(r.waiting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(r.waiting.get(), kResultLinkLost);
  // The receive thread, given its turn back, reports the loss as its own.
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return r.t.provider.m_LostHandled.load() == 1; }, 20s));
  EXPECT_TRUE(r.t.Turn().HeldByReceiveThread());
}

TEST(SenderReading, AStopEndsTheWaitOfASenderThatReadsWithoutItsTimeOut) {
  ReadingForNothing r;
  ASSERT_TRUE(r.Start());
  // On the test clock the synchronous time-out never passes by itself.
  halvo::timers::TestClock clock;
  r.t.Cti().Stop();
  ASSERT_EQ(r.waiting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(r.waiting.get(), kResultRefused);
}

}  // namespace
