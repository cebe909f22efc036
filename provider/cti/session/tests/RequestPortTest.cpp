// The session's request port against the Parlow simulator over loopback: a
// completion hears its response, the server's refusal, or the link's loss,
// exactly once and on the event thread; a request that cannot leave
// destroys its completion without running it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/port/ReceiveThreadCompletion.h"
#include "provider/cti/session/threads/ReceiveThreadMark.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/switch/CallModel.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

using halvo::test::FakeProvider;
using namespace std::chrono_literals;
using parlowsim::ParlowSimServer;
using parlowsim::Scenario;

namespace {

// What one completion heard, and on which thread.
struct Heard {
  std::mutex lock;
  std::vector<std::string> outcomes;
  int32_t responseApiId = -1;
  std::thread::id thread;
  bool onReceiveThread = false;
  bool destroyed = false;

  void Add(std::string outcome) {
    std::lock_guard<std::mutex> guard(lock);
    outcomes.push_back(std::move(outcome));
    thread = std::this_thread::get_id();
    onReceiveThread = halvo::cti::OnReceiveThread();
  }
  bool OnReceiveThread() {
    std::lock_guard<std::mutex> guard(lock);
    return onReceiveThread;
  }
  std::vector<std::string> Outcomes() {
    std::lock_guard<std::mutex> guard(lock);
    return outcomes;
  }
};

class RecordingCompletion : public ReceiveThreadCompletion {
 public:
  explicit RecordingCompletion(std::shared_ptr<Heard> heard, bool ahead = false, bool mayRunHere = false)
      : m_Heard(std::move(heard)), m_Ahead(ahead), m_MayRunHere(mayRunHere) {}
  bool RunsAheadOfQueuedEvents() const override { return m_Ahead; }
  bool MayRunOnReceiveThread() const override { return m_MayRunHere; }
  ~RecordingCompletion() override {
    std::lock_guard<std::mutex> guard(m_Heard->lock);
    m_Heard->destroyed = true;
  }
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    {
      std::lock_guard<std::mutex> guard(m_Heard->lock);
      m_Heard->responseApiId = response ? response->GetApiID() : -1;
    }
    m_Heard->Add("succeeded");
  }
  void Failed(DWORD ctiError) override { m_Heard->Add("failed " + std::to_string(ctiError)); }
  void Abandoned(CtiAbandonReason reason) override {
    m_Heard->Add(std::string("abandoned: ") + CtiAbandonReasonText(reason));
  }

 private:
  std::shared_ptr<Heard> m_Heard;
  bool m_Ahead;
  bool m_MayRunHere;
};

CtiRequest AllocateGlobalCallHandle() {
  CtiRequest request;
  EXPECT_EQ(BuildAllocateGlobalCallHandleRequest(&request), 0u);
  EXPECT_EQ(request.message.size(), JYR_HEADER_SIZE + ProviderAllocateGlobalCallHandleRequest::FIXED_SIZE);
  return request;
}

// A well-formed request of a message number the simulator does not serve.
CtiRequest Unserved() {
  constexpr DWORD kNumber = 277;
  std::vector<BYTE> message(JYR_HEADER_SIZE + 4, 0);
  jyrStore32(&message[JYR_OFF_MAGIC], JYR_MAGIC_COOKIE);
  jyrStore32(&message[JYR_OFF_VERSION], JYR_PROTOCOL_VERSION);
  jyrStore32(&message[JYR_OFF_PDU], kNumber);
  jyrStore32(&message[JYR_OFF_HEADER_SIZE], JYR_HEADER_SIZE);
  jyrStore32(&message[JYR_OFF_FIXED_SIZE], 4);
  return CtiRequest(kNumber, std::move(message));
}

struct PortSession {
  ParlowSimServer sim;
  FakeProvider provider;
  std::thread::id eventThread;

  bool Start(Scenario s) {
    s.checkCredentials = true;
    s.expectedUser = u"alice";
    s.expectedPassword = "secret";
    if (!sim.Start("127.0.0.1", 0, s)) return false;
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    // The fake's consumer thread plays the provider's event thread.
    provider.onItem = [this](CTapiApiObject* item) {
      if (item->GetApiID() != kApiInternalCtiCompletion) return;
      eventThread = std::this_thread::get_id();
      static_cast<CCtiCompletionItem*>(item)->Run();
    };
    return provider.Create(10000) == 0;
  }
  ICtiRequestPort& Port() { return *provider.GetCtiInterface(); }
};

struct OutcomeCase {
  const char* name;
  uint32_t dropOnPdu;
  bool unserved;
  std::string expected;
  int32_t responseApiId;
};

TEST(RequestPort, EachRequestEndsOnceOnTheEventThread) {
  const OutcomeCase cases[] = {
      {"answered", parlowsim::kNoPdu, false, "succeeded", ProviderAllocateGlobalCallHandleRequest::PDU + 1},
      {"refused by the server", parlowsim::kNoPdu, true, "failed " + std::to_string(0x8CCC0002u), -1},
      {"link lost", ProviderAllocateGlobalCallHandleRequest::PDU, false,
       std::string("abandoned: ") + CtiAbandonReasonText(CtiAbandonReason::LinkLost), -1},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortSession t;
    Scenario s;
    s.dropOnPdu = c.dropOnPdu;
    ASSERT_TRUE(t.Start(s));
    ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
    auto heard = std::make_shared<Heard>();
    const DWORD sent = t.Port().Send(c.unserved ? Unserved() : AllocateGlobalCallHandle(),
                                     std::make_unique<RecordingCompletion>(heard));
    ASSERT_EQ(sent, 0u);
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return !heard->Outcomes().empty(); }, 20s));
    // Nothing more follows: one outcome, run by the event thread, then freed.
    t.provider.StopConsumer();
    EXPECT_EQ(heard->Outcomes(), std::vector<std::string>{c.expected});
    EXPECT_EQ(heard->responseApiId, c.responseApiId);
    EXPECT_EQ(heard->thread, t.eventThread);
    EXPECT_NE(heard->thread, std::this_thread::get_id());
    EXPECT_TRUE(heard->destroyed);
    // After a link loss the fake provider reconnects at once, and the new
    // link's provider open may be waiting in the map by now: what must be
    // gone is every completion.
    EXPECT_TRUE(t.provider.GetCtiInterface()->GetRequestMap()->TakeCompletions().empty());
    if (c.dropOnPdu == parlowsim::kNoPdu) {
      EXPECT_EQ(t.provider.GetCtiInterface()->GetRequestMap()->size(), 0u);
    }
  }
}

TEST(RequestPort, ARequestThatCannotLeaveDestroysItsCompletionUnrun) {
  PortSession t;
  ASSERT_TRUE(t.Start(Scenario{}));
  struct Case {
    const char* name;
    CtiRequest request;
    DWORD expected;
  } cases[] = {
      {"link not connected: mapped, the send fails, taken out again", AllocateGlobalCallHandle(), kResultSendFailed},
      {"shorter than a header", CtiRequest(11, std::vector<BYTE>(JYR_HEADER_SIZE)), kResultLengthMismatch},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto heard = std::make_shared<Heard>();
    EXPECT_EQ(t.Port().Send(std::move(c.request), std::make_unique<RecordingCompletion>(heard)), c.expected);
    EXPECT_TRUE(heard->destroyed);
    EXPECT_TRUE(heard->Outcomes().empty());
    EXPECT_EQ(t.provider.GetCtiInterface()->GetRequestMap()->size(), 0u);
  }
}

// Steps that one thread reaches and another waits for (a generous limit,
// reached only when the awaited step never comes).
class Steps {
 public:
  void Reach(const std::string& step) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Reached.push_back(step);
    m_Changed.notify_all();
  }
  bool Await(const std::string& step) {
    std::unique_lock<std::mutex> guard(m_Lock);
    return m_Changed.wait_for(guard, 20s, [&] {
      for (const std::string& s : m_Reached)
        if (s == step) return true;
      return false;
    });
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::vector<std::string> m_Reached;
};

// A provider whose hand-over of items from the receive thread can be held
// at a step of the test.
class SteppedProvider : public FakeProvider {
 public:
  // On the receive thread, around the hand-over (the item's number only
  // after it: the item is the event thread's from then on).
  std::function<void(CTapiApiObject*)> beforeQueued;
  std::function<void(int32_t apiId)> afterQueued;
  ~SteppedProvider() override { Shutdown(); }
  void ProcessEvent(CTapiApiObject* item) override {
    const int32_t apiId = Before(item);
    FakeProvider::ProcessEvent(item);
    if (afterQueued) afterQueued(apiId);
  }
  void ProcessEventAhead(CTapiApiObject* item) override {
    const int32_t apiId = Before(item);
    FakeProvider::ProcessEventAhead(item);
    if (afterQueued) afterQueued(apiId);
  }

 private:
  int32_t Before(CTapiApiObject* item) {
    if (beforeQueued) beforeQueued(item);
    return item->GetApiID();
  }
};

// The simulator answers the unserved request number with what reply
// builds, written in one piece, so that the receive thread reads the answer
// and the events around it from one buffer. The test's onItem plays the
// event thread and runs the completions.
struct SteppedSession {
  ParlowSimServer sim;
  SteppedProvider provider;

  bool Start(std::function<std::vector<std::vector<uint8_t>>(uint32_t sequence)> reply) {
    Scenario s;
    s.checkCredentials = true;
    s.expectedUser = u"alice";
    s.expectedPassword = "secret";
    s.coalesce = true;
    sim.SetRequestHandler([reply](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
      if (m.size() < JYR_OFF_SEQUENCE + 4 || jyrLoad32(m.data() + JYR_OFF_PDU) != Unserved().messageNumber) return false;
      *out = reply(jyrLoad32(m.data() + JYR_OFF_SEQUENCE));
      return true;
    });
    if (!sim.Start("127.0.0.1", 0, s)) return false;
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    return provider.Create(10000) == 0 && provider.GetCtiInterface()->ctiConnect() == 1;
  }
};

std::vector<uint8_t> CallStateEvent() {
  parlowsim::LegEventData d;
  d.lineId = 1;
  d.deviceName = "SEP000000000001";
  d.legId = 7;
  d.globalId = 9;
  d.state = parlowsim::kStateConnected;
  return parlowsim::SwitchCallStateEvent(d);
}

TEST(RequestPort, AnAnswerWakesTheEventThreadBeforeTheEventsReadBehindItAreHandedOver) {
  auto heard = std::make_shared<Heard>();
  Steps steps;
  std::atomic<bool> ranFirst{false};
  SteppedSession t;
  // The first event behind the answer is held until the completion ran: it
  // runs only when the answer's wake-up did not wait for that event.
  t.provider.beforeQueued = [&](CTapiApiObject* item) {
    if (item->GetApiID() == JyrMsg::CallStateChangedEvent && !ranFirst.exchange(true)) {
      EXPECT_TRUE(steps.Await("completed")) << "the answer's completion waited for the events behind it";
    }
  };
  t.provider.onItem = [&](CTapiApiObject* item) {
    if (item->GetApiID() != kApiInternalCtiCompletion) return;
    static_cast<CCtiCompletionItem*>(item)->Run();
    steps.Reach("completed");
  };
  ASSERT_TRUE(t.Start([](uint32_t seq) {
    return std::vector<std::vector<uint8_t>>{parlowsim::MakeGlobalCallHandleResponse(seq, 1, seq), CallStateEvent(),
                                             CallStateEvent()};
  }));
  ASSERT_EQ(t.provider.GetCtiInterface()->Send(Unserved(), std::make_unique<RecordingCompletion>(heard)), 0u);
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.provider.Count(JyrMsg::CallStateChangedEvent) == 2; }, 20s));
  EXPECT_EQ(heard->Outcomes(), std::vector<std::string>{"succeeded"});
}

// A completion that may run on the receive thread still follows the events
// read before it, whether the event thread is inside one of them or idle.
TEST(RequestPort, OnlyACompletionThatRunsAheadPassesTheEventsQueuedBeforeIt) {
  struct Case {
    const char* name;
    bool ahead;
    bool mayRunHere;
    bool holdEventThread;  // inside the first event when the answer is read
    std::vector<int32_t> order;
  };
  const int32_t kEvent = int32_t(JyrMsg::CallStateChangedEvent);
  const int32_t kCompletion = kApiInternalCtiCompletion;
  const Case cases[] = {
      {"in order", false, false, true, {kEvent, kEvent, kCompletion}},
      {"ahead", true, false, true, {kEvent, kCompletion, kEvent}},
      {"may run on the receive thread, event thread busy", false, true, true, {kEvent, kEvent, kCompletion}},
      {"may run on the receive thread, events read with it", false, true, false, {kEvent, kEvent, kCompletion}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto heard = std::make_shared<Heard>();
    Steps steps;
    SteppedSession t;
    t.provider.runNowWhenIdle = true;
    // The event thread is inside the first event when the answer behind the
    // second is handed over.
    t.provider.beforeQueued = [&](CTapiApiObject* item) {
      if (c.holdEventThread && item->GetApiID() == kCompletion) {
        EXPECT_TRUE(steps.Await("inside the first event"));
      }
    };
    t.provider.onItem = [&, first = true](CTapiApiObject* item) mutable {
      if (item->GetApiID() == kCompletion) {
        static_cast<CCtiCompletionItem*>(item)->Run();
      } else if (item->GetApiID() == kEvent && first && c.holdEventThread) {
        first = false;
        steps.Reach("inside the first event");
        EXPECT_TRUE(steps.Await("completion queued"));
      }
    };
    t.provider.afterQueued = [&](int32_t apiId) {
      if (apiId == kCompletion) steps.Reach("completion queued");
    };
    ASSERT_TRUE(t.Start([](uint32_t seq) {
      return std::vector<std::vector<uint8_t>>{CallStateEvent(), CallStateEvent(),
                                               parlowsim::MakeGlobalCallHandleResponse(seq, 1, seq)};
    }));
    ASSERT_EQ(t.provider.GetCtiInterface()->Send(Unserved(),
                                                 std::make_unique<RecordingCompletion>(heard, c.ahead, c.mayRunHere)),
              0u);
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return !heard->Outcomes().empty(); }, 20s));
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.provider.Count(kEvent) == 2; }, 20s));
    std::vector<int32_t> order;
    for (int32_t id : t.provider.ApiIds()) {
      if (id == kEvent || id == kCompletion) order.push_back(id);
    }
    EXPECT_EQ(order, c.order);
    if (c.holdEventThread) {
      EXPECT_FALSE(heard->OnReceiveThread());
    }
  }
}

// Returns once the fake's event thread has been seen idle with nothing
// queued (what the connect queued is handled by then).
void AwaitIdleEventThread(FakeProvider& provider) {
  const bool allowed = provider.runNowWhenIdle.exchange(true);
  CTapiApiObject probe(kApiInternalNoAnswerTimerFired);
  while (!provider.ProcessEventNowIfIdle(&probe)) std::this_thread::yield();
  provider.runNowWhenIdle = allowed;
}

TEST(RequestPort, ACompletionRunsOnTheReceiveThreadOnlyWhenItMayAndTheEventThreadIsIdle) {
  struct Case {
    const char* name;
    bool mayRunHere;
    bool providerAllows;
    bool onReceiveThread;
  };
  const Case cases[] = {
      {"may, idle event thread", true, true, true},
      {"may not", false, true, false},
      {"may, the provider does not allow it", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortSession t;
    ASSERT_TRUE(t.Start(Scenario{}));
    t.provider.runNowWhenIdle = c.providerAllows;
    ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
    // Something may still come for the event thread between the look and
    // the answer: then the completion runs there, and the request is sent again.
    std::shared_ptr<Heard> heard;
    for (int attempt = 0; attempt < 20; ++attempt) {
      AwaitIdleEventThread(t.provider);
      heard = std::make_shared<Heard>();
      ASSERT_EQ(
          t.Port().Send(AllocateGlobalCallHandle(), std::make_unique<RecordingCompletion>(heard, false, c.mayRunHere)),
          0u);
      ASSERT_TRUE(FakeProvider::WaitFor([&] { return !heard->Outcomes().empty(); }, 20s));
      if (heard->OnReceiveThread() == c.onReceiveThread) break;
    }
    t.provider.StopConsumer();
    EXPECT_EQ(heard->Outcomes(), std::vector<std::string>{"succeeded"});
    EXPECT_EQ(heard->OnReceiveThread(), c.onReceiveThread);
    // Run once, by the receive thread or the event thread, never by the sender.
    EXPECT_NE(heard->thread, std::this_thread::get_id());
    EXPECT_TRUE(heard->destroyed);
  }
}

// A completion run on the receive thread that tries a synchronous exchange.
class ExchangingCompletion : public ReceiveThreadCompletion {
 public:
  ExchangingCompletion(CCtiInterface& cti, std::atomic<int64_t>* result) : m_Cti(cti), m_Result(result) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override { Exchange(); }
  void Failed(DWORD) override { Exchange(); }
  void Abandoned(CtiAbandonReason) override { Exchange(); }

 private:
  void Exchange() {
    CTapiApiObject* response = nullptr;
    const DWORD result = m_Cti.SendSynchronous(AllocateGlobalCallHandle(), &response);
    delete response;
    m_Result->store(halvo::cti::OnReceiveThread() ? int64_t(result) : -2);
  }
  CCtiInterface& m_Cti;
  std::atomic<int64_t>* m_Result;
};

TEST(RequestPort, ASynchronousExchangeOnTheReceiveThreadIsRefusedAtOnce) {
  PortSession t;
  ASSERT_TRUE(t.Start(Scenario{}));
  t.provider.runNowWhenIdle = true;
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  // A short synchronous time-out: a wait that is not refused ends with it
  // (the receive thread cannot read the answer it waits for) instead.
  t.provider.GetCtiInterface()->SetTimeouts(300, 300);
  std::atomic<int64_t> result{-1};
  for (int attempt = 0; attempt < 20 && result.load() < 0; ++attempt) {
    AwaitIdleEventThread(t.provider);
    result = -1;
    ASSERT_EQ(t.Port().Send(AllocateGlobalCallHandle(),
                            std::make_unique<ExchangingCompletion>(*t.provider.GetCtiInterface(), &result)),
              0u);
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return result.load() != -1; }, 20s));
  }
  EXPECT_EQ(result.load(), int64_t(kResultRefused)) << "-2: not run on the receive thread";
  // The receive thread reads on: the link still answers.
  auto heard = std::make_shared<Heard>();
  ASSERT_EQ(t.Port().Send(AllocateGlobalCallHandle(), std::make_unique<RecordingCompletion>(heard)), 0u);
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return !heard->Outcomes().empty(); }, 20s));
  EXPECT_EQ(heard->Outcomes(), std::vector<std::string>{"succeeded"});
}

}  // namespace
