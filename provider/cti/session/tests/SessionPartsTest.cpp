// The session's parts on their own: queue, request map, copy helpers, link
// framing rules, reconnect delays.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Wait.h"
#include "platform/timers/TestClock.h"
#include "provider/cti/session/queue/ApiQueue.h"
#include "provider/cti/session/queue/CriticalList.h"
#include "provider/cti/session/threads/CtiConnector.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/session/builders/HandleRecovery.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/session/threads/ReceiveDecisions.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"

using namespace std::chrono_literals;

TEST(ApiQueue, NamesApiIds) {
  struct Case {
    DWORD id;
    const char* name;
  } cases[] = {{0, "Failure Response"},         {1, "Unknown PDU Number"},
               {120, "Unknown PDU Number"},     {123, "Call Forward Indication Event"},
               {223, "Unknown PDU Number"},     {278, "Unknown PDU Number"},
               {301, "Unknown PDU Number"}, {310, "Unknown PDU Number"},
               {325, "Internal Send Line InService Event"}, {326, "Unknown PDU Number"},
               {0xFFFFFFFF, "Unknown PDU Number"}};
  for (const auto& c : cases) EXPECT_STREQ(CTapiApiQueue::GetApiIdName(c.id), c.name) << c.id;
}

TEST(ApiQueue, ManyProducersOneConsumerKeepEachProducersOrder) {
  CTapiApiQueue queue;
  constexpr int kProducers = 4, kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        auto* item = new CTapiApiInternalPendingLineEventTrigger(DWORD(p * kEach + i));
        queue.AddTail(item);
      }
    });
  }
  std::vector<int> last(kProducers, -1);
  int taken = 0;
  while (taken < kProducers * kEach) {
    WaitForSingleObject(queue.GetWakeUpEvent(), 100);
    while (!queue.IsEmpty()) {
      auto* item = static_cast<CTapiApiInternalPendingLineEventTrigger*>(queue.RemoveHead());
      int p = int(item->m_PermanentLineId) / kEach, i = int(item->m_PermanentLineId) % kEach;
      EXPECT_GT(i, last[p]);
      last[p] = i;
      delete item;
      ++taken;
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(queue.GetCount(), 0);
}

namespace {

// An item that counts its own destruction.
class CountedItem : public CTapiApiObject {
 public:
  explicit CountedItem(std::atomic<int>& freed) : CTapiApiObject(kApiInternalRemoveParkDNs), m_Freed(freed) {}
  ~CountedItem() override { ++m_Freed; }

 private:
  std::atomic<int>& m_Freed;
};

}  // namespace

TEST(ApiQueue, DestroyingFreesTheItemsItStillHolds) {
  std::atomic<int> freed{0};
  {
    CTapiApiQueue queue;
    for (int i = 0; i < 3; ++i) queue.AddTail(new CountedItem(freed));
    delete queue.RemoveHead();  // taken out: the consumer's, freed by it
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(queue.GetCount(), 2);
  }
  EXPECT_EQ(freed.load(), 3);
}

TEST(CriticalList, ValuesAppendedWhileTheConsumerDrainsComeAfterThoseItTook) {
  CCriticalList<int> list;
  // The count an append returns holds every value not yet removed, taken
  // ones included: a producer wakes the consumer only at 1.
  EXPECT_EQ(list.AddTail(1), 1);
  EXPECT_EQ(list.AddTail(2), 2);
  EXPECT_EQ(list.RemoveHead(), 1);
  EXPECT_EQ(list.AddTail(3), 2);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.RemoveHead(), 2);
  EXPECT_FALSE(list.IsEmpty());
  EXPECT_EQ(list.RemoveHead(), 3);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.RemoveHead(), 0);  // nothing: the value type's default
  EXPECT_EQ(list.AddTail(4), 1);
  EXPECT_EQ(list.RemoveHead(), 4);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(ApiQueue, AppendsUnderAWakeDeferralWakeTheConsumerOnceWhenFlushed) {
  auto signalled = [](CTapiApiQueue& q) { return WaitForSingleObject(q.GetWakeUpEvent(), 0) == WAIT_OBJECT_0; };
  std::atomic<int> freed{0};
  CTapiApiQueue first, second;
  {
    CTapiApiQueue::WakeDeferral wakes;
    for (int i = 0; i < 3; ++i) first.AddTail(new CountedItem(freed));
    second.AddTail(new CountedItem(freed));
    EXPECT_FALSE(signalled(first));
    EXPECT_FALSE(signalled(second));
    // Another thread's appends are not held.
    CTapiApiQueue other;
    std::thread([&] { other.AddTail(new CountedItem(freed)); }).join();
    EXPECT_TRUE(signalled(other));
    wakes.Flush();
    EXPECT_TRUE(signalled(first));
    EXPECT_FALSE(signalled(first));  // one wake-up for the run
    EXPECT_TRUE(signalled(second));
    // After a flush the next run is held again, and given at the end.
    while (!first.IsEmpty()) delete first.RemoveHead();
    first.AddTail(new CountedItem(freed));
    CTapiApiQueue::WakeDeferral::FlushCurrent();
    EXPECT_TRUE(signalled(first));
    while (!first.IsEmpty()) delete first.RemoveHead();
    first.AddTail(new CountedItem(freed));
    EXPECT_FALSE(signalled(first));
  }
  EXPECT_TRUE(signalled(first));
  // Without a deferral the wake-up is at once.
  while (!first.IsEmpty()) delete first.RemoveHead();
  first.AddTail(new CountedItem(freed));
  EXPECT_TRUE(signalled(first));
}

// An item that says which one it is.
class NumberedItem : public CTapiApiObject {
 public:
  explicit NumberedItem(int number) : CTapiApiObject(kApiInternalRemoveParkDNs), m_Number(number) {}
  int m_Number;
};

TEST(ApiQueue, ItemsAddedAheadAreTakenBeforeTheQueuedOnesInTheirOwnOrder) {
  auto signalled = [](CTapiApiQueue& q) { return WaitForSingleObject(q.GetWakeUpEvent(), 0) == WAIT_OBJECT_0; };
  auto next = [](CTapiApiQueue& q) {
    std::unique_ptr<CTapiApiObject> item(q.RemoveHead());
    return item ? static_cast<NumberedItem*>(item.get())->m_Number : -1;
  };
  CTapiApiQueue queue;
  // Added ahead into an empty queue: the consumer is woken for it.
  queue.AddAhead(new NumberedItem(10));
  EXPECT_TRUE(signalled(queue));
  EXPECT_EQ(next(queue), 10);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_FALSE(signalled(queue));
  // 1 and 2 queued (and 1 already taken by the consumer's drain): 20 and 21
  // come ahead of 2, in the order they were added, and 3 after 2.
  queue.AddTail(new NumberedItem(1));
  queue.AddTail(new NumberedItem(2));
  EXPECT_EQ(next(queue), 1);
  queue.AddAhead(new NumberedItem(20));
  queue.AddAhead(new NumberedItem(21));
  queue.AddTail(new NumberedItem(3));
  EXPECT_EQ(queue.GetCount(), 4);
  std::vector<int> order;
  while (!queue.IsEmpty()) order.push_back(next(queue));
  EXPECT_EQ(order, (std::vector<int>{20, 21, 2, 3}));
  EXPECT_EQ(queue.GetCount(), 0);
  // What is left in either lane is freed with the queue.
  std::atomic<int> freed{0};
  {
    CTapiApiQueue held;
    held.AddAhead(new CountedItem(freed));
    held.AddTail(new CountedItem(freed));
  }
  EXPECT_EQ(freed.load(), 2);
}

TEST(RequestMap, NumbersAddFindAndFilter) {
  CCtiRequestMap map;
  EXPECT_EQ(map.getNextSequenceNumber(), 1u);
  EXPECT_EQ(map.getNextSequenceNumber(), 2u);
  CtiRequestContext ctx;
  auto* device = new CAsynchDeviceResponseObject(5, 22, {1, 2}, 77, ctx);
  auto* line = new CAsynchLineResponseObject(6, 66, {1, 2}, 77, ctx);
  auto* replacement = new CAsynchDeviceResponseObject(5, 28, {1, 2}, 78, ctx);
  EXPECT_EQ(map.add(5, device), nullptr);
  EXPECT_EQ(map.add(6, line), nullptr);
  // The record that held the number is handed back to be failed.
  std::unique_ptr<CResponseObject> displaced = map.add(5, replacement);
  EXPECT_EQ(displaced.get(), device);
  displaced.release();
  EXPECT_EQ(map.size(), 2u);
  CResponseObject* found = nullptr;
  EXPECT_FALSE(map.findAndRemoveCtiRequest(99, &found));
  EXPECT_TRUE(map.findAndRemoveCtiRequest(6, &found));
  EXPECT_EQ(found, line);
  EXPECT_TRUE(map.findAndRemoveCtiRequest(5, &found));
  EXPECT_EQ(found, replacement);
  delete device;
  delete line;
  delete replacement;
}

TEST(RequestMap, ZeroWaitTimesOutAtOnce) {
  CSynchResponseObject record(1, 3);
  EXPECT_EQ(record.wait(0), kSyncWaitTimedOut);
  record.notify();
  EXPECT_EQ(record.wait(0), 0);
}

// A synchronous record whose number is taken again is failed and woken at
// once, not left to wait out its time-out.
TEST(RequestMap, AReusedNumberFailsTheSynchronousWaitItDisplaces) {
  CCtiRequestMap map;
  CSynchResponseObject waiting(7, 11);
  CAsynchDeviceResponseObject newer(7, 28, {1, 2}, 1, CtiRequestContext{});
  EXPECT_EQ(map.add(7, &waiting), nullptr);
  EXPECT_EQ(map.add(7, &newer), nullptr);  // the synchronous one is failed in place
  ASSERT_EQ(waiting.wait(0), 0);
  std::unique_ptr<CTapiApiObject> failure(waiting.getResponse());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->GetApiID(), 0);
  EXPECT_EQ(DWORD(failure->GetResult()), kResultNumberReused);
  EXPECT_EQ(failure->GetSequenceNumber(), 7u);
  EXPECT_FALSE(map.removeIfMapped(7, &waiting));
  EXPECT_TRUE(map.removeIfMapped(7, &newer));
}

TEST(RequestMap, AStopEndsPendingAndLaterWaitsUntilResumed) {
  CCtiRequestMap map;
  CSynchResponseObject pending(1, 11);
  CAsynchDeviceResponseObject asynchronous(2, 28, {1, 2}, 1, CtiRequestContext{});
  EXPECT_EQ(map.add(1, &pending), nullptr);
  EXPECT_EQ(map.add(2, &asynchronous), nullptr);
  map.StopWaits();
  ASSERT_EQ(pending.wait(0), 0);
  std::unique_ptr<CTapiApiObject> failure(pending.getResponse());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(DWORD(failure->GetResult()), kResultWaitStopped);
  EXPECT_EQ(map.size(), 1u);  // asynchronous requests are the link's to fail
  CSynchResponseObject later(3, 11);
  EXPECT_EQ(map.add(3, &later), nullptr);
  ASSERT_EQ(later.wait(0), 0);
  std::unique_ptr<CTapiApiObject> laterFailure(later.getResponse());
  ASSERT_NE(laterFailure, nullptr);
  map.ResumeWaits();
  CSynchResponseObject resumed(4, 11);
  EXPECT_EQ(map.add(4, &resumed), nullptr);
  EXPECT_EQ(resumed.wait(0), kSyncWaitTimedOut);
  EXPECT_TRUE(map.removeIfMapped(4, &resumed));
  EXPECT_TRUE(map.removeIfMapped(2, &asynchronous));
}

namespace {

struct OpenSession {
  parlowsim::ParlowSimServer sim;
  halvo::test::FakeProvider provider;
  bool Open(parlowsim::Scenario s, DWORD syncTimeoutMs = 3000) {
    s.checkCredentials = true;
    s.expectedUser = u"alice";
    s.expectedPassword = "secret";
    if (!sim.Start("127.0.0.1", 0, s)) return false;
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    return provider.Create(syncTimeoutMs) == 0 && provider.GetCtiInterface()->ctiConnect() == 1;
  }
};

}  // namespace

// Responses that arrive just as their senders give up, through the sender
// itself: each request ends with its response or with the time-out, nothing
// stays mapped, and a response its sender no longer takes is freed by the
// routing (the sanitizer build would report it lost or used after its free).
TEST(RequestMap, ResponsesRacingTheirSendersTimeOutsHaveOneOwner) {
  OpenSession t;
  parlowsim::Scenario s;
  s.latePdu = 11;
  s.lateMs = 20;
  ASSERT_TRUE(t.Open(s));
  CCtiInterface* cti = t.provider.GetCtiInterface();
  int answered = 0, timedOut = 0;
  for (int round = 0; round < 60; ++round) {
    t.provider.SetTimeouts(DWORD(18 + round % 5), 3000, 100, 30);
    CtiGlobalCallHandle handle;
    DWORD r = cti->SendAllocateGlobalCallHandleRequest(&handle);
    ASSERT_TRUE(r == 0 || r == CTIERR_TIMEOUT) << std::hex << r;
    (r == 0 ? answered : timedOut)++;
    EXPECT_EQ(cti->GetRequestMap()->size(), 0u);
  }
  EXPECT_EQ(answered + timedOut, 60);
  EXPECT_EQ(t.provider.Count(kApiInternalLostConnectionEvent), 0);
}

// A request that takes the number of one still pending fails the old one
// through the provider at once.
TEST(RequestMap, AReusedNumberFailsTheAsynchronousRequestItDisplaces) {
  std::atomic<int> failedRequest{-1};
  std::atomic<DWORD> failedResult{0};
  OpenSession t;
  // Set before the session runs: the consumer thread reads it.
  t.provider.onItem = [&](CTapiApiObject* item) {
    auto* failure = dynamic_cast<CTapiResponseFailure*>(item);
    if (failure && failure->GetApiID() == 0) {
      failedResult = DWORD(failure->GetResult());
      failedRequest = failure->GetTspiRequestId();
    }
  };
  ASSERT_TRUE(t.Open({}));
  CCtiInterface* cti = t.provider.GetCtiInterface();
  CCtiRequestMap* map = cti->GetRequestMap();
  // The next request will be numbered one past this.
  DWORD next = map->getNextSequenceNumber() + 1;
  EXPECT_EQ(map->add(next, new CAsynchDeviceResponseObject(next, 28, {1, 2}, 4711, CtiRequestContext{})), nullptr);
  CtiGlobalCallHandle handle;
  EXPECT_EQ(cti->SendAllocateGlobalCallHandleRequest(&handle), 0u);
  EXPECT_TRUE(halvo::test::FakeProvider::WaitFor([&] { return failedRequest.load() == 4711; }, 5s));
  EXPECT_EQ(failedResult.load(), kResultNumberReused);
  EXPECT_EQ(map->size(), 0u);
}

namespace {

// A provider whose update check throws, as any hook may.
class ThrowingUpdateCheck : public halvo::test::FakeProvider {
 public:
  ~ThrowingUpdateCheck() override { Shutdown(); }
  // Throws once, inside the provider open; the state machine's own call after it goes through.
  bool CheckIfAutoUpdateRequired() override {
    if (!m_Thrown.exchange(true)) throw std::runtime_error("update check failed");
    return false;
  }

 private:
  std::atomic<bool> m_Thrown{false};
};

// Runs what on a thread of its own and tells whether it ended in time.
bool EndsWithin(const std::function<void()>& what, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([what, done] {
    what();
    *done = true;
  });
  bool ended = halvo::test::FakeProvider::WaitFor([&] { return done->load(); }, limit);
  if (ended) {
    worker.join();
  } else {
    worker.detach();  // stuck for good: the test fails and the process ends
  }
  return ended;
}

}  // namespace

// The provider open processes its first answer between two waits; an
// exception there leaves the request map free for the receive thread and
// every other sender, and leaves no record behind. The server takes one
// connection only: the reconnect the failed connect starts must neither
// succeed nor leave an open of its own in the map while the test looks.
TEST(RequestMap, AnExceptionDuringTheProviderOpenLeavesTheMapUnlocked) {
  parlowsim::ParlowSimServer sim;
  parlowsim::Scenario s;
  s.acceptOnce = true;
  ASSERT_TRUE(sim.Start("127.0.0.1", 0, s));
  ThrowingUpdateCheck provider;
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(provider.Create(3000), 0u);
  CCtiInterface* cti = provider.GetCtiInterface();
  cti->ctiConnect();
  EXPECT_NE(provider.GetTspConnectState(), TspConnectState_TspInitialized);
  CCtiRequestMap* map = cti->GetRequestMap();
  size_t left = 99;
  bool free = EndsWithin([&] { left = map->size(); }, 5s);
  if (!free) {
    ADD_FAILURE() << "the request map stayed locked";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  EXPECT_EQ(left, 0u);
}

// A stop ends the wait for the provider open at once (the server never
// answers; the time-out is 20 s), and the disconnect after it does not wait
// for the close request's answer either.
TEST(CtiStop, EndsThePendingProviderOpenWaitAtOnce) {
  parlowsim::ParlowSimServer sim;
  parlowsim::Scenario s;
  s.silent = true;
  ASSERT_TRUE(sim.Start("127.0.0.1", 0, s));
  halvo::test::FakeProvider provider;
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(provider.Create(20000), 0u);
  CCtiInterface* cti = provider.GetCtiInterface();
  std::thread connecting([&] { cti->ctiConnect(); });
  ASSERT_TRUE(sim.WaitFor([&] { return !sim.RawFrames().empty(); }, 5s));
  auto start = std::chrono::steady_clock::now();
  cti->Stop();
  connecting.join();
  EXPECT_NE(provider.GetTspConnectState(), TspConnectState_TspInitialized);
  provider.DeleteCtiInterface();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The synchronous time-out runs on the process clock: under a test clock a
// request that gets no answer ends exactly when the clock passes its
// time-out, and not a moment of real time earlier.
TEST(RequestMap, TheSynchronousTimeOutRunsOnTheTestClock) {
  halvo::timers::TestClock clock;
  OpenSession t;
  parlowsim::Scenario s;
  s.ignorePdu = 11;
  s.sendHeartbeats = false;
  ASSERT_TRUE(t.Open(s, 5000));
  CCtiInterface* cti = t.provider.GetCtiInterface();
  std::atomic<bool> ended{false};
  std::atomic<DWORD> result{0};
  const uint64_t deadline = clock.NowMs() + 5000;
  std::thread sender([&] {
    CtiGlobalCallHandle handle;
    result = cti->SendAllocateGlobalCallHandleRequest(&handle);
    ended = true;
  });
  ASSERT_TRUE(clock.AwaitWaitUntil(deadline));
  clock.Advance(4999);
  // One tick short: the sender is still waiting on the same deadline.
  EXPECT_TRUE(clock.AwaitWaitUntil(deadline));
  EXPECT_FALSE(ended.load());
  clock.Advance(1);
  sender.join();
  EXPECT_EQ(result.load(), CTIERR_TIMEOUT);
  EXPECT_EQ(cti->GetRequestMap()->size(), 0u);
  t.provider.DeleteCtiInterface();
}

namespace {

// Reads exactly n bytes; false when the peer closed first.
bool SerialRead(int fd, uint8_t* p, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t r = ::recv(fd, p + done, n - done, 0);
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// A plain link connected to a loopback listener, and the accepted peer.
struct LinkAndPeer {
  halvo::test::RunningLinkOwner owner;
  CQuenfelTSPLink link{&owner, false};
  sockaddr_in address{};
  int listener = -1;
  int peer = -1;
  bool Connect() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len) != 0 || !link.createSocket()) {
      return false;
    }
    ParlowAddressInfo server;
    server.ipv4State = 1;
    server.ipv4Address = address.sin_addr.s_addr;
    server.ipv4Port = ntohs(address.sin_port);
    if (link.Connect(server) != 0) return false;
    peer = ::accept(listener, nullptr, nullptr);
    return peer >= 0;
  }
  ~LinkAndPeer() {
    link.CloseLink(CtiLinkShutdown_RDWR);
    link.ReleaseSockets();
    if (peer >= 0) ::close(peer);
    if (listener >= 0) ::close(listener);
  }
};

}  // namespace

// A descriptor shut down across threads is released only once its reader
// has stopped: until then its number cannot be reused under the reader.
TEST(Link, AClosedSocketIsFreedOnlyWhenReleased) {
  LinkAndPeer t;
  ASSERT_TRUE(t.Connect());
  CQuenfelTSPLink& link = t.link;
  const int peer = t.peer;
  const sockaddr_in a = t.address;
  // The link's descriptor: the one that sees the peer's port as its own peer.
  int mine = -1;
  for (int fd = 0; fd < 1024 && mine < 0; ++fd) {
    sockaddr_in remote{};
    socklen_t r = sizeof remote;
    if (fd == peer || fd == t.listener) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &r) == 0 && remote.sin_port == a.sin_port) mine = fd;
  }
  ASSERT_GE(mine, 0);
  link.CloseLink(CtiLinkShutdown_RDWR);
  EXPECT_EQ(link.GetLinkStatus(), kLinkClosed);
  EXPECT_NE(::fcntl(mine, F_GETFD), -1) << "freed while a reader may still use it";
  char byte;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);  // shut down: the peer sees the end at once
  link.ReleaseSockets();
  EXPECT_EQ(::fcntl(mine, F_GETFD), -1);
}

// Writing to a peer that has gone raises no SIGPIPE, which would end the
// process: the send fails.
TEST(Link, WritingToAGonePeerRaisesNoSigpipe) {
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  LinkAndPeer t;
  ASSERT_TRUE(t.Connect());
  // The first write after the close is answered by a reset; the next one
  // fails with EPIPE, which raises SIGPIPE unless suppressed.
  ::close(t.peer);
  t.peer = -1;
  auto hb = parlowsim::MakeHeartbeat();
  DWORD r = 0;
  for (int i = 0; i < 100 && r == 0; ++i) r = t.link.SendMessage(hb.data(), hb.size());
  EXPECT_EQ(r, kResultSendFailed);
  sigaction(SIGPIPE, &old, nullptr);
}

// A sender that finds another inside its send (here held by a peer that
// reads nothing) does not wait for it: its message is handed over and
// follows the other's whole, once the peer reads.
TEST(Link, ASenderFindingAnotherInItsSendHandsItsMessageOver) {
  LinkAndPeer t;
  ASSERT_TRUE(t.Connect());
  // Far more than both sockets hold: its send cannot end before the peer reads.
  std::vector<uint8_t> large = parlowsim::MakeHeartbeat();
  const size_t extra = 32u << 20;
  large.resize(large.size() + extra);
  for (size_t i = JYR_HEADER_SIZE; i < large.size(); ++i) large[i] = uint8_t(i * 7);
  jyrStore32(large.data() + JYR_OFF_FIXED_SIZE, jyrLoad32(large.data() + JYR_OFF_FIXED_SIZE) + DWORD(extra));
  jyrStore32(large.data() + JYR_OFF_LEN, DWORD(large.size() - JYR_DUMMY_HEADER_SIZE));
  // A message of its own kind and number, so the peer can tell it from the first.
  std::vector<uint8_t> next = parlowsim::MakeFailureResponse(0x5EC0, 1, "next");
  std::atomic<bool> largeSent{false};
  std::atomic<DWORD> largeResult{~0u};
  std::thread first([&] {
    largeResult = t.link.SendMessage(large.data(), large.size());
    largeSent = true;
  });
  // The first sender is inside its send once the peer has bytes of it.
  pollfd readable{t.peer, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 20000), 1);
  auto handed = std::async(std::launch::async, [&] { return t.link.SendMessage(next.data(), next.size()); });
  const bool returned = handed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the second sender waited for the first";
  EXPECT_FALSE(largeSent.load());
  // The peer reads both, in order, each whole.
  std::vector<uint8_t> received(large.size() + next.size());
  EXPECT_TRUE(SerialRead(t.peer, received.data(), received.size()));
  first.join();
  EXPECT_EQ(largeResult.load(), 0u);
  EXPECT_EQ(handed.get(), 0u);
  EXPECT_TRUE(std::equal(large.begin(), large.end(), received.begin()));
  EXPECT_TRUE(std::equal(next.begin(), next.end(), received.begin() + std::ptrdiff_t(large.size())));
}

namespace {

// The head of a frame as the link keeps it: number at 16, sequence number
// at 32, and a second word at 36 (where the open's completion keeps its
// sequence number).
std::vector<BYTE> Head(DWORD number, DWORD word32, DWORD word36) {
  std::vector<BYTE> b(40, 0);
  auto put = [&b](size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = BYTE(v >> (8 * i));
  };
  put(16, number);
  put(32, word32);
  put(36, word36);
  return b;
}

}  // namespace

TEST(ReceiveDecisions, OversizedFrames) {
  struct Case {
    DWORD number;
    size_t kept;
    CtiFrameAction action;
    DWORD sequence;
  } cases[] = {
      {14, 40, CtiFrameAction::kFailRequest, 0x11},       // a response: its own request
      {126, 40, CtiFrameAction::kFailProviderOpen, 0x22},  // the open's completion: the word at 36
      {85, 40, CtiFrameAction::kDrop, 0},                  // a large event
      {126, 39, CtiFrameAction::kDrop, 0},                 // too little kept to name the open
      {14, 35, CtiFrameAction::kDrop, 0},                  // too little kept to name the request
      {14, 19, CtiFrameAction::kDrop, 0},                  // not even a number
  };
  for (const auto& c : cases) {
    std::vector<BYTE> head = Head(c.number, 0x11, 0x22);
    CtiFrameDecision d = DecideOversizedFrame(head.data(), c.kept);
    EXPECT_EQ(d.action, c.action) << c.number << " " << c.kept;
    EXPECT_EQ(d.sequenceNumber, c.sequence) << c.number << " " << c.kept;
  }
}

TEST(ReceiveDecisions, MalformedFrames) {
  struct Case {
    DWORD number;
    size_t length;
    CtiFrameAction action;
  } cases[] = {
      {14, 40, CtiFrameAction::kFailRequest},  // a response fails its request
      {126, 40, CtiFrameAction::kDrop},        // the open's completion is left to its time-out path
      {85, 40, CtiFrameAction::kDrop},         // an event
      {14, 35, CtiFrameAction::kDrop},         // no sequence number to fail
  };
  for (const auto& c : cases) {
    const CtiMessageObjectEntry* entry = FindMessageObjectEntry(c.number);
    ASSERT_NE(entry, nullptr) << c.number;
    std::vector<BYTE> head = Head(c.number, 0x11, 0x22);
    CtiFrameDecision d = DecideMalformedFrame(*entry, head.data(), c.length);
    EXPECT_EQ(d.action, c.action) << c.number << " " << c.length;
    if (d.action == CtiFrameAction::kFailRequest) {
      EXPECT_EQ(d.sequenceNumber, 0x11u);
    }
  }
}

// A peer that sends a header and part of the body, then nothing: the read
// fails once the stall limit has passed on the clock, not before.
TEST(Link, AReadThatStallsMidMessageFailsAtTheStallLimit) {
  halvo::timers::TestClock clock;
  LinkAndPeer t;
  ASSERT_TRUE(t.Connect());
  t.link.SetStallLimitMs(5000);
  // A frame with 100 bytes of fixed part, of which 10 come.
  std::vector<uint8_t> frame = parlowsim::MessageBuilder(14, 100).Finish();
  frame.resize(JYR_HEADER_SIZE + 10);
  ASSERT_EQ(::send(t.peer, frame.data(), frame.size(), 0), ssize_t(frame.size()));
  std::atomic<bool> ended{false};
  std::atomic<int> result{0};
  std::vector<BYTE> buffer(JYR_RECEIVE_BUFFER_SIZE);
  std::thread reader([&] {
    result = t.link.getMessage(buffer.data(), buffer.size(), 2);
    ended = true;
  });
  // The read waits in steps of 2 s: the third step of the stall passes the
  // limit. The first step may go by while the reader is still in its wait
  // for the header, before the stall began.
  uint64_t moved = halvo::test::AdvanceUntil(clock, ended, 2000, 20000);
  reader.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_GE(moved, 6000u);
  EXPECT_LE(moved, 8000u);
}

namespace {

// True once the thread tid sleeps in the kernel (a blocked read), as
// /proc shows it; false when it never did within the guard.
bool AwaitThreadAsleep(pid_t tid, std::chrono::seconds guard = std::chrono::seconds(20)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto end = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < end) {
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char line[512] = {};
      const size_t n = std::fread(line, 1, sizeof line - 1, f);
      std::fclose(f);
      // The state follows the name, which ends at the last ')'.
      const char* close = std::strrchr(line, ')');
      if (n > 0 && close && close[1] == ' ' && close[2] == 'S') return true;
    }
    std::this_thread::yield();
  }
  return false;
}

}  // namespace

// On the real clock a plain link waits in the socket's own receive: the
// message that comes is read whole, the next wait that nothing answers ends
// as a time-out with the link still up (not as a lost link), and a message
// after it is read as usual.
TEST(Link, ABlockingWaitReadsWhatComesAndATimeOutLeavesTheLinkUp) {
  LinkAndPeer t;
  ASSERT_TRUE(t.Connect());
  std::vector<BYTE> buffer(JYR_RECEIVE_BUFFER_SIZE);
  const std::vector<uint8_t> first = parlowsim::MessageBuilder(14, 8).Word(JYR_HEADER_SIZE, 7).Finish();
  std::promise<pid_t> readerTid;
  std::future<int> read = std::async(std::launch::async, [&] {
    readerTid.set_value(pid_t(::gettid()));
    return t.link.getMessage(buffer.data(), buffer.size(), 2);
  });
  // Sent once the reader sleeps in its wait: the wait itself must end.
  ASSERT_TRUE(AwaitThreadAsleep(readerTid.get_future().get()));
  ASSERT_EQ(::send(t.peer, first.data(), first.size(), 0), ssize_t(first.size()));
  ASSERT_EQ(read.get(), int(first.size()));
  EXPECT_EQ(jyrLoad32(buffer.data() + JYR_HEADER_SIZE), 7u);

  EXPECT_EQ(t.link.getMessage(buffer.data(), buffer.size(), 1), 0);
  EXPECT_TRUE(t.link.IsConnected());
  EXPECT_EQ(t.link.GetLinkStatus(), kLinkConnected);

  const std::vector<uint8_t> second = parlowsim::MessageBuilder(14, 8).Word(JYR_HEADER_SIZE, 9).Finish();
  ASSERT_EQ(::send(t.peer, second.data(), second.size(), 0), ssize_t(second.size()));
  ASSERT_EQ(t.link.getMessage(buffer.data(), buffer.size(), 2), int(second.size()));
  EXPECT_EQ(jyrLoad32(buffer.data() + JYR_HEADER_SIZE), 9u);
}

// A sender reading during its lease waits in steps of 50 ms. The receive
// thread that reads next keeps that time-out while messages come (no change
// of the socket's time-out and back per lease); a step of its own that
// nothing answers still lasts the whole step, and leaves the socket with it.
TEST(Link, TheReceiveWaitKeepsALeaseStepUntilAWaitEndsEmpty) {
  LinkAndPeer t;
  ASSERT_TRUE(t.Connect());
  const int fd = t.link.ReadSocket();
  // The kernel keeps the time-out in its own ticks: read back, it may have
  // grown by one.
  auto socketTimeoutMs = [&] {
    timeval limit{};
    socklen_t length = sizeof limit;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, &length) != 0) return -1L;
    return long(limit.tv_sec) * 1000 + long(limit.tv_usec) / 1000;
  };
  std::vector<BYTE> buffer(JYR_RECEIVE_BUFFER_SIZE);
  // The lease's step: nothing comes within it.
  ASSERT_TRUE(t.link.BlocksInReceive(fd, 50));
  EXPECT_EQ(t.link.FillReadAheadBlocking(), 0);
  const long leaseStep = socketTimeoutMs();
  ASSERT_GE(leaseStep, 50);
  ASSERT_LT(leaseStep, 100);

  const std::vector<uint8_t> message = parlowsim::MessageBuilder(14, 8).Word(JYR_HEADER_SIZE, 5).Finish();
  ASSERT_EQ(::send(t.peer, message.data(), message.size(), 0), ssize_t(message.size()));
  ASSERT_EQ(t.link.getMessage(buffer.data(), buffer.size(), 2), int(message.size()));
  EXPECT_EQ(jyrLoad32(buffer.data() + JYR_HEADER_SIZE), 5u);
  EXPECT_EQ(socketTimeoutMs(), leaseStep) << "a wait that a message ended keeps the lease's step";
  EXPECT_EQ(t.link.ReceiveTimeoutMs(), 50);

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(t.link.getMessage(buffer.data(), buffer.size(), 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000))
      << "a silent step is a whole step, not the lease's";
  EXPECT_GE(socketTimeoutMs(), 1000);
  EXPECT_LT(socketTimeoutMs(), 1050);
  EXPECT_EQ(t.link.ReceiveTimeoutMs(), 1000);
  EXPECT_TRUE(t.link.IsConnected());
}

// A close from another thread ends a wait blocked in the socket's receive
// at once, as a lost link (a time-out would read as 0 a minute later).
TEST(Link, ACloseEndsAWaitBlockedInTheReceive) {
  LinkAndPeer t;
  ASSERT_TRUE(t.Connect());
  std::vector<BYTE> buffer(JYR_RECEIVE_BUFFER_SIZE);
  std::promise<pid_t> readerTid;
  std::future<int> read = std::async(std::launch::async, [&] {
    readerTid.set_value(pid_t(::gettid()));
    return t.link.getMessage(buffer.data(), buffer.size(), 60);
  });
  ASSERT_TRUE(AwaitThreadAsleep(readerTid.get_future().get()));
  t.link.CloseLink(CtiLinkShutdown_RD);
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(read.get(), -1);
}

TEST(CopyHelpers, BoundedCopies) {
  char dst16[16];
  EXPECT_TRUE(CopyFixedString(dst16, 16, "abcdefghijklmno", 16));
  EXPECT_STREQ(dst16, "abcdefghijklmno");
  EXPECT_FALSE(CopyFixedString(dst16, 16, "abcdefghijklmnopqrst", 20));
  EXPECT_STREQ(dst16, "abcdefghijklmno");
  EXPECT_TRUE(CopyFixedString(dst16, 16, nullptr, 0));
  EXPECT_STREQ(dst16, "");

  std::u16string hundred(100, u'x'), hundredOne(101, u'y');
  char16_t w[100];
  EXPECT_TRUE(SafeUnicodeStringCopy(w, 100, hundred.data(), 100));
  EXPECT_EQ(std::u16string(w), std::u16string(99, u'x'));
  EXPECT_FALSE(SafeUnicodeStringCopy(w, 100, hundredOne.data(), 101));
  EXPECT_EQ(std::u16string(w), std::u16string(99, u'y'));

  BYTE b[16];
  BYTE src[20];
  for (int i = 0; i < 20; ++i) src[i] = BYTE(i + 1);
  EXPECT_FALSE(CopyFixedBytes(b, 16, src, 20));
  EXPECT_EQ(b[15], 16);
  EXPECT_TRUE(CopyFixedBytes(b, 16, src, 4));
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(b[4], 0);

  char small[4];
  EXPECT_FALSE(jyrSafeStrCopy(small, 4, nullptr, 3));
  EXPECT_TRUE(jyrSafeStrCopy(small, 4, "abcdef", 7));
  EXPECT_STREQ(small, "abc");
}

TEST(CopyHelpers, AbsentPartyReadsAsDefaults) {
  std::vector<BYTE> m(64, 0);
  JyrMessageView view(m.data(), m.size());
  PartyDNSIPInfo info;
  info.first.port = 9;
  CopyPartyDNSIPInfo(info, view, 40);
  EXPECT_EQ(info.first.port, 0u);
  EXPECT_EQ(info.first.transportType, 1u);
  EXPECT_EQ(info.second.transportType, 1u);
}

TEST(ResponseObjects, ProviderOpenRefusalIsNotAFailureObject) {
  parlowsim::Scenario s;
  auto bytes = parlowsim::MakeProviderOpenResponse(9, 0x8CCC0060, s);
  JyrMessageView view(bytes.data(), bytes.size());
  CTapiResponseProviderOpen open(view);
  EXPECT_EQ(open.GetApiID(), 4);
  EXPECT_EQ(open.GetResult(), 0);
  EXPECT_EQ(open.m_Body.result, 0x8CCC0060u);
  EXPECT_EQ(open.GetSequenceNumber(), 9u);
  EXPECT_EQ(open.GetTspiRequestId(), -1);
  EXPECT_STREQ(open.m_Body.ProviderInfo, "Parlow Simulator 12.0");
}

TEST(ResponseObjects, FailureDescriptionsAreCut) {
  std::string text(2000, 'd');
  auto bytes = parlowsim::MakeFailureResponse(4, 0x8CCC0002, text);
  JyrMessageView view(bytes.data(), bytes.size());
  CTapiResponseFailure failure(view);
  EXPECT_EQ(failure.GetApiID(), 0);
  EXPECT_EQ(DWORD(failure.GetResult()), 0x8CCC0002u);
  EXPECT_EQ(std::strlen(failure.GetDescription()), 1023u);
  CTapiResponseFailure lost(kResultLinkLost, 0, 12, kTextLostConnection);
  EXPECT_EQ(DWORD(lost.GetResult()), 0xA0000001u);
  EXPECT_STREQ(lost.GetDescription(), "Request aborted - lost connection to CTI");
}

TEST(Link, RefusesALengthThatDisagreesWithTheHeader) {
  CQuenfelTSPLink link(nullptr, false);
  auto hb = parlowsim::MakeHeartbeat();
  EXPECT_EQ(link.SendMessage(hb.data(), hb.size() - 1), kResultLengthMismatch);
}

TEST(Link, CloseTableOnAClosedLink) {
  CQuenfelTSPLink link(nullptr, false);
  link.CloseLink(CtiLinkShutdown_RD);
  EXPECT_EQ(link.GetLinkStatus(), kLinkNeverConnected);
  link.CloseLink(CtiLinkShutdown_RDWR);
  EXPECT_EQ(link.GetLinkStatus(), kLinkClosed);
}

TEST(Reconnect, DelaysByTypeAndCalendarSecond) {
  halvo::test::FakeProvider provider;
  CtiSessionSettings s;
  s.reconnectRandomRange = 30;
  provider.SetSessionSettings(s);
  ASSERT_EQ(provider.Create(3000, 5000), 0u);
  CCtiInterface* cti = provider.GetCtiInterface();
  EXPECT_EQ(cti->ReconnectDelay(0, 1), 100u);
  EXPECT_EQ(cti->ReconnectDelay(2, 1), 2000u);
  EXPECT_EQ(cti->ReconnectDelay(7, 1), 5000u);
  // r = ((16807 * s) mod (2^31 - 1)) & 0x7FFF; extra = 1000 * (r mod 30)
  EXPECT_EQ(cti->ReconnectDelay(1, 1), 5000u + 1000u * ((16807u & 0x7FFF) % 30));
  uint64_t seed = 0x12345987;
  uint64_t r = ((16807 * seed) % 2147483647) & 0x7FFF;
  EXPECT_EQ(cti->ReconnectDelay(1, 0), 5000u + 1000u * DWORD(r % 30));
}

TEST(Reconnect, IndexHints) {
  halvo::test::FakeProvider provider;
  ASSERT_EQ(provider.Create(), 0u);
  CCtiInterface* cti = provider.GetCtiInterface();
  provider.SetTspConnectState(TspConnectState_StopInitialization);  // schedule nothing
  struct Case {
    int before, hint, after;
  } cases[] = {{-1, -1, -1}, {0, -1, -1}, {5, -1, 4}, {5, 1, -1}, {5, 41, 39}, {5, 42, 5}, {5, 0, 5}};
  for (const auto& c : cases) {
    provider.SetLastParlowIndex(c.before);
    cti->StartReconnectProcess(1, c.hint);
    EXPECT_EQ(provider.GetLastParlowIndex(), c.after) << c.before << " " << c.hint;
  }
  EXPECT_EQ(cti->GetConnector()->AttemptCount(), 0u);
}

TEST(ProtocolClient, FailureMapsAndErrorTests) {
  EXPECT_TRUE(CJYRHelperBase::IsCTIError(0x8CCC0060));
  EXPECT_FALSE(CJYRHelperBase::IsCTIError(0xA0000002));
  EXPECT_TRUE(CJYRHelperBase::IsProviderOpenTempFailure(0x8CCC00D7));
  EXPECT_FALSE(CJYRHelperBase::IsProviderOpenTempFailure(0x8CCC0060));
  EXPECT_EQ(CJYRHelperBase::MapProviderOpenTempFailureToJyrHError(0x8CCC0075), 3u);
  EXPECT_EQ(CJYRHelperBase::MapProviderOpenTempFailureToJyrHError(0x8CCC0002), 16u);
  EXPECT_EQ(CJYRHelperBase::MapProviderOpenPermFailureToJYRHError(0x8CCC0052), 9u);
  EXPECT_EQ(CJYRHelperBase::MapProviderOpenPermFailureToJYRHError(0x8CCC00D9), 17u);
  EXPECT_EQ(CJYRHelperBase::MapConnectionFailureToJYRHError(0xA000000D), 11u);
  EXPECT_EQ(CJYRHelperBase::MapConnectionFailureToJYRHError(0), 2u);
  EXPECT_STREQ(TspConnectStateName(15), "TspConnectState_Unknown");
}

TEST(HandleRecovery, ReadsTheHandleBehindItsMarks) {
  struct Case {
    const char* text;
    bool found;
    DWORD vormelId, id;
  } cases[] = {
      {"Line already open. Handle= {1,42}", true, 1, 42},
      {"Handle={4294967295,7} more", true, 0xFFFFFFFF, 7},
      {"no handle here {1,2}", false, 9, 9},
      {"Handle= without braces", false, 9, 9},
      {"Handle= {1;2}", false, 9, 9},
      {"Handle= {x,2}", false, 9, 9},
      {"Handle= {99999999999,2}", false, 9, 9},
      {"", false, 9, 9},
  };
  for (const auto& c : cases) {
    DWORD a = 9, b = 9;
    EXPECT_EQ(RecoverHandleFromFailureText(c.text, &a, &b), c.found) << c.text;
    EXPECT_EQ(a, c.vormelId) << c.text;
    EXPECT_EQ(b, c.id) << c.text;
  }
}
