// The library's close with sessions, connections and streams still open.
#include <future>

#include "rovido/records/RtpAddrInfo.h"
#include "rovido/stream/session/Session.h"
#include "rovido/stream/tests/StreamFixture.h"

namespace streamtest {
namespace {

class CloseTest : public StreamTest {
 protected:
  // Opens a started sender to peer and a started receiver with reads outstanding.
  void OpenBoth(const Peer& peer) {
    void* tx = OpenSender(peer);
    ASSERT_NE(tx, nullptr);
    ASSERT_TRUE(_RtpStreamStart(tx));
    for (auto& b : writes) ASSERT_TRUE(_RtpStreamWriteEx(tx, b.data(), 320, nullptr, nullptr));
    void* rx = OpenReceiver();
    ASSERT_NE(rx, nullptr);
    ASSERT_TRUE(_RtpStreamStart(rx));
    receiver = rx;
  }
  void QueueReads() {
    for (auto& b : reads) ASSERT_TRUE(_RtpStreamReadEx(receiver, b.data(), 320, nullptr, nullptr));
  }
  void* receiver = nullptr;
  std::vector<std::vector<uint8_t>> writes{4, std::vector<uint8_t>(320)};
  std::vector<std::vector<uint8_t>> reads{4, std::vector<uint8_t>(320)};
};

TEST_F(CloseTest, LibraryCloseFreesOpenSessionsAtOnce) {
  Peer peer;
  OpenBoth(peer);
  Tick(100);
  EXPECT_GE(RTP::clRtpSession::Alive(), 1u);
  const size_t before = deliveries.Count();
  QueueReads();
  // The clock does not move: the close neither waits on it nor leaves the
  // deferred deletions to timers it has stopped.
  std::future<bool> closed = std::async(std::launch::async, [] { return _RovIdoClose(); });
  const bool prompt = closed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!prompt) clock->Advance(5000);  // a close waiting on the clock ends, so the failure is told
  EXPECT_TRUE(closed.get());
  session = nullptr;  // closed with the library
  ASSERT_TRUE(prompt) << "the close waited for the clock to move";
  EXPECT_EQ(RTP::clRtpSession::Alive(), 0u);
  EXPECT_EQ(RTP::clRtpConn::Alive(), 0u);
  EXPECT_EQ(RTP::clRtpStream::Alive(), 0u);
  // Every read outstanding came back once, aborted.
  ASSERT_TRUE(deliveries.AwaitCount(before + reads.size()));
  halvo::ProcessThreadPool().Drain();
  std::lock_guard<std::mutex> guard(deliveries.lock);
  ASSERT_EQ(deliveries.seen.size(), before + reads.size());
  for (size_t i = before; i < deliveries.seen.size(); ++i) EXPECT_EQ(deliveries.seen[i].status, 995u) << i;
}

// The test clock moving on one thread while the library closes on another:
// each move must end (the close stops the timers under it).
TEST_F(CloseTest, ClockMovesWhileTheLibraryCloses) {
  Peer peer;
  OpenBoth(peer);
  std::atomic<bool> closing{true};
  std::atomic<int> moves{0};
  std::thread mover([&] {
    while (closing) {
      clock->Advance(4);
      halvo::ProcessThreadPool().Drain();
      ++moves;
    }
  });
  const bool moving = AwaitTrue([&] { return moves.load() > 2; });  // the clock is on the move
  std::future<bool> closed = std::async(std::launch::async, [] { return _RovIdoClose(); });
  const bool ended = closed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  closing = false;
  mover.join();  // a move that hung would hang here, and the test's time-out tells
  EXPECT_TRUE(moving);
  ASSERT_TRUE(ended) << "the close hung";
  EXPECT_TRUE(closed.get());
  session = nullptr;
  EXPECT_EQ(RTP::clRtpStream::Alive(), 0u);
}

// A stream that took a port from the pool and is then given a local address
// of its own (a port its caller reserved) gives the pool's port back at
// once, and holds none after its close.
TEST_F(CloseTest, APoolPortIsGivenBackWhenTheLocalAddressIsSetExplicitly) {
  const unsigned short before = _RtpPortsInUse();
  void* rx = OpenReceiver();
  ASSERT_NE(rx, nullptr);
  ASSERT_EQ(_RtpPortsInUse(), before + 1) << "the receiver took a port from the pool";
  const unsigned short reserved = _RtpPortReserve();
  ASSERT_NE(reserved, 0);
  sRTPAddrInfo own = loopback;
  own.ai.ai_addr = own.addr;
  RtpAddrSetPort(&own, reserved);
  ASSERT_TRUE(_RtpStreamAddrLocalSet(rx, &own));
  EXPECT_EQ(RtpAddrGetPort(_RtpStreamAddrLocalGet(rx)), reserved);
  EXPECT_EQ(_RtpPortsInUse(), before + 1) << "only the reserved port is in use";
  ASSERT_TRUE(_RtpStreamClose(rx));
  Tick(1100);
  _RtpPortFree(reserved);
  EXPECT_EQ(_RtpPortsInUse(), before);
}

}  // namespace
}  // namespace streamtest
