// The session's request port against the Parlow simulator over loopback: a
// completion hears its response, the server's refusal, or the link's loss,
// exactly once and on the event thread; a request that cannot leave
// destroys its completion without running it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "tools/parlow-sim/ParlowSimServer.h"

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
  bool destroyed = false;

  void Add(std::string outcome) {
    std::lock_guard<std::mutex> guard(lock);
    outcomes.push_back(std::move(outcome));
    thread = std::this_thread::get_id();
  }
  std::vector<std::string> Outcomes() {
    std::lock_guard<std::mutex> guard(lock);
    return outcomes;
  }
};

class RecordingCompletion : public ICtiCompletion {
 public:
  explicit RecordingCompletion(std::shared_ptr<Heard> heard) : m_Heard(std::move(heard)) {}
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
    EXPECT_EQ(t.provider.GetCtiInterface()->GetRequestMap()->size(), 0u);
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

}  // namespace
