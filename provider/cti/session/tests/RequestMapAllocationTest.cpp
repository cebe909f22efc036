// A synchronous request's bookkeeping in steady state: its record lives on
// the sender's stack, waits on a word of its own, and is mapped in a node
// the map kept from an earlier request. This binary counts every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/base/tests/CountedOperatorNew.h"
#include "platform/timers/Clock.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/responses/TapiResponse.h"

namespace {

std::atomic<size_t>& g_News = halvo::test::g_CountedNews;

// How a request leaves the map: answered, or given up by its sender.
enum class Ending { Answered, GivenUp };

// One request from its mapping to its end, as the sender and the receive
// thread drive the map.
void OneRequest(CCtiRequestMap& map, DWORD sequenceNumber, Ending ending, CTapiApiObject* response) {
  CSynchResponseObject record(sequenceNumber, 11);
  ASSERT_EQ(map.add(sequenceNumber, &record), nullptr);
  if (ending == Ending::Answered) {
    bool synchronous = false;
    ASSERT_EQ(map.CompleteSynchronous(sequenceNumber, response, &synchronous), &record);
    EXPECT_TRUE(synchronous);
    EXPECT_EQ(record.wait(1000), 0);
    EXPECT_EQ(record.getResponse(), response);
  } else {
    EXPECT_EQ(record.wait(0), kSyncWaitTimedOut);
    EXPECT_TRUE(map.removeIfMapped(sequenceNumber, &record));
  }
}

TEST(RequestMap, ASynchronousRequestInSteadyStateAllocatesNothing) {
  const Ending endings[] = {Ending::Answered, Ending::GivenUp};
  std::unique_ptr<CTapiApiObject> response(new CTapiResponseFailure(0, 0, 1, "answer"));
  for (Ending ending : endings) {
    SCOPED_TRACE(ending == Ending::Answered ? "answered" : "given up");
    CCtiRequestMap map;
    OneRequest(map, 1, ending, response.get());  // the first one makes the map's node
    const size_t before = g_News.load();
    for (DWORD seq = 2; seq < 200; ++seq) OneRequest(map, seq, ending, response.get());
    EXPECT_EQ(g_News.load(), before);
    EXPECT_EQ(map.size(), 0u);
  }
}

// The sender sleeps on its record's own word: a response attached from
// another thread wakes it, however long its time-out.
TEST(RequestMap, AResponseFromAnotherThreadWakesTheSleepingSender) {
  CCtiRequestMap map;
  std::unique_ptr<CTapiApiObject> response(new CTapiResponseFailure(0, 0, 5, "answer"));
  CSynchResponseObject record(5, 11);
  ASSERT_EQ(map.add(5, &record), nullptr);
  std::atomic<int16_t> waited{-2};
  std::thread sender([&] { waited = record.wait(halvo::timers::kNoTimeout); });
  bool synchronous = false;
  EXPECT_EQ(map.CompleteSynchronous(5, response.get(), &synchronous), &record);
  sender.join();
  EXPECT_EQ(waited.load(), 0);
  EXPECT_EQ(record.getResponse(), response.get());
}

}  // namespace
