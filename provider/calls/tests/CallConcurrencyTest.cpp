// Requests from the telephony service's threads racing with responses,
// states and the close on the event thread: every request the line accepted
// completes exactly once, and none that it refused ever completes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/tests/FakeCallLine.h"

namespace halvo::calls {
namespace {

using test::FakeCallLine;

class CallConcurrencyTest : public halvo::testing::FreshRootTest {};

TEST_F(CallConcurrencyTest, EveryAcceptedRequestCompletesExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    FakeCallLine line;
    auto call = line.list.GetNewCall();
    call->SetCtiCallHandle({1, 9});
    call->SetHtCall(reinterpret_cast<HTAPICALL>(0x100));
    call->CallStateEvent(kCtiConnected, 0, 1, false, 0, false, false, false);

    std::mutex acceptedLock;
    std::vector<DRV_REQUESTID> accepted;
    std::atomic<bool> stop{false};
    std::thread tspi([&] {
      for (DRV_REQUESTID id = 1; id <= 300 && !stop; ++id) {
        const LONG r = line.Request(*call, id, (id % 3 == 0) ? 74 : (id % 3 == 1) ? 78 : 64);
        if (r == LONG(id)) {
          std::lock_guard<std::mutex> g(acceptedLock);
          accepted.push_back(id);
        }
      }
    });
    std::thread events([&] {
      for (DRV_REQUESTID id = 1; id <= 300; ++id) {
        // Answered or refused, as a request's completion ends it.
        line.Answer(*call, id, id % 2 == 0 ? 0 : LINEERR_OPERATIONFAILED);
        if (id == 200 + DRV_REQUESTID(round)) line.Close(*call);
      }
    });
    events.join();
    stop = true;
    tspi.join();
    // Whatever is still pending is failed by the close of the line.
    line.list.Init();

    std::map<DRV_REQUESTID, int> completions;
    for (const auto& c : line.Of("complete")) ++completions[c.a];
    std::lock_guard<std::mutex> g(acceptedLock);
    for (DRV_REQUESTID id : accepted) EXPECT_EQ(completions[id], 1) << "request " << id << " round " << round;
    EXPECT_EQ(completions.size(), accepted.size()) << "round " << round;
  }
}

}  // namespace
}  // namespace halvo::calls
