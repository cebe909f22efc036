// Requests sent now and answered later, against the Parlow simulator over
// loopback: several are on the wire before any answer is waited for, each
// answer finds its own request whatever order the waits come in, one given
// up leaves nothing behind, and one that never left reports why.
#include <gtest/gtest.h>

#include <vector>

#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"

using halvo::test::FakeProvider;
using namespace std::chrono_literals;

namespace {

constexpr DWORD kOpenDeviceEnumeration = 13;

struct EnumerationSession {
  parlowsim::ParlowSimServer sim;
  parlowsim::SimPopulation population{parlowsim::PopulationConfig{}};
  FakeProvider provider;

  bool Start(bool connect = true) {
    sim.SetRequestHandler([this](const auto& m, auto* out) { return population.Handle(m, out); });
    if (!sim.Start("127.0.0.1", 0, parlowsim::Scenario{})) return false;
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    return provider.Create(10000) == 0 && (!connect || Cti().ctiConnect() == 1);
  }
  CCtiInterface& Cti() { return *provider.GetCtiInterface(); }
  size_t Received(DWORD pdu) const {
    size_t n = 0;
    for (const auto& f : sim.RawFrames()) n += f.size() >= 36 && parlowsim::Get32At(f, 16) == pdu;
    return n;
  }
};

TEST(PendingExchange, AnswersFindTheirRequestsWhateverOrderTheyAreAwaitedIn) {
  EnumerationSession t;
  ASSERT_TRUE(t.Start());
  std::vector<CCtiInterface::PendingExchange> sent;
  for (DWORD group : {1u, 3u, 1u}) sent.push_back(t.Cti().BeginGetDeviceInfo(group));
  // All three reach the server before any answer is waited for.
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.Received(kOpenDeviceEnumeration) == 3; }, 20s));
  // The simulator numbers enumerations in the order the requests came.
  DWORD handles[3] = {};
  for (int i = 2; i >= 0; --i) ASSERT_EQ(t.Cti().EndGetDeviceInfo(sent[size_t(i)], &handles[i]), 0u) << i;
  EXPECT_EQ(handles[1], handles[0] + 1);
  EXPECT_EQ(handles[2], handles[1] + 1);
  // A second wait finds nothing to wait for.
  DWORD again = 0;
  EXPECT_EQ(t.Cti().EndGetDeviceInfo(sent[0], &again), kResultRefused);
  EXPECT_EQ(t.Cti().GetRequestMap()->size(), 0u);
}

TEST(PendingExchange, OneGivenUpLeavesNothingBehindAndTheNextIsAnswered) {
  for (bool afterItsAnswer : {false, true}) {
    SCOPED_TRACE(afterItsAnswer ? "given up after its answer came" : "given up at once");
    EnumerationSession t;
    ASSERT_TRUE(t.Start());
    {
      CCtiInterface::PendingExchange dropped = t.Cti().BeginGetDeviceInfo(1);
      // The receive thread takes the record out of the map as it attaches the answer.
      if (afterItsAnswer) {
        ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.Cti().GetRequestMap()->size() == 0; }, 20s));
      }
    }
    EXPECT_EQ(t.Cti().GetRequestMap()->size(), 0u);
    CCtiInterface::PendingExchange next = t.Cti().BeginGetDeviceInfo(3);
    DWORD handle = 0;
    EXPECT_EQ(t.Cti().EndGetDeviceInfo(next, &handle), 0u);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(t.Cti().GetRequestMap()->size(), 0u);
  }
}

TEST(PendingExchange, ARequestThatNeverLeftReportsWhy) {
  CCtiInterface::PendingExchange unbuilt = CCtiInterface::PendingExchange::NotSent(kResultLengthMismatch);
  CTapiApiObject* response = reinterpret_cast<CTapiApiObject*>(&unbuilt);
  EXPECT_EQ(unbuilt.Await(&response), kResultLengthMismatch);
  EXPECT_EQ(response, nullptr);

  EnumerationSession t;
  ASSERT_TRUE(t.Start(/*connect=*/false));
  CCtiInterface::PendingExchange unsent = t.Cti().BeginGetDeviceInfo(1);
  DWORD handle = 0;
  EXPECT_EQ(t.Cti().EndGetDeviceInfo(unsent, &handle), kResultSendFailed);
  EXPECT_EQ(t.Cti().GetRequestMap()->size(), 0u);
}

}  // namespace
