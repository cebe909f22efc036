// A send that is late for its connection while the link is lost and made
// again: it fails, and the connection being set up (or already up) in its
// place is neither written nor closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "platform/timers/TestClock.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/tests/LoopbackListener.h"
#include "provider/cti/session/threads/CtiHeartbeat.h"
#include "provider/cti/session/threads/SessionThreadHosts.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "tools/parlow-sim/ParlowSimServer.h"

using namespace std::chrono_literals;

namespace {

// A loopback server and a plain link to it, connected as often as the test asks.
class Reconnectable {
 public:
  Reconnectable() {
    uint16_t port = 0;
    m_Listener = halvo::test::LoopbackListener(&port);
    m_Server.ipv4State = 1;
    m_Server.ipv4Address = htonl(INADDR_LOOPBACK);
    m_Server.ipv4Port = port;
  }
  ~Reconnectable() {
    link.CloseLink(CtiLinkShutdown_RDWR);
    link.ReleaseSockets();
    for (int fd : m_Peers) ::close(fd);
    ::close(m_Listener);
  }
  // A new socket, connected: true and the server's end in *peer.
  bool ConnectNew(int* peer) { return link.createSocket() && Connect(peer) == 0; }
  // Connects the socket the link has made: 0 and the server's end in *peer.
  int Connect(int* peer) {
    if (link.Connect(m_Server) != 0) return -1;
    *peer = ::accept(m_Listener, nullptr, nullptr);
    if (*peer >= 0) m_Peers.push_back(*peer);
    return *peer >= 0 ? 0 : -1;
  }
  // The connection is lost the way the owner handles it before connecting again.
  void Lose() {
    link.CloseLink(CtiLinkShutdown_RDWR);
    link.ReleaseSockets();
  }

  CQuenfelTSPLink link{nullptr, false};

 private:
  int m_Listener = -1;
  ParlowAddressInfo m_Server;
  std::vector<int> m_Peers;
};

// The first whole message a peer receives, or nothing when the link's end
// is closed (what it gets within 20 s of real time).
std::vector<uint8_t> FirstMessage(int peer) {
  std::vector<uint8_t> bytes(JYR_HEADER_SIZE);
  size_t got = 0;
  size_t want = bytes.size();
  while (got < want) {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return {};
    ssize_t n = ::recv(peer, bytes.data() + got, want - got, 0);
    if (n <= 0) return {};
    got += size_t(n);
    if (got == JYR_HEADER_SIZE) {
      JYR_Header h = jyrReadHeader(bytes.data());
      want = JYR_HEADER_SIZE + h.dwFixedSize + h.dwVariableSize;
      bytes.resize(want);
    }
  }
  return bytes;
}

// Sends a message the peer can tell from a heartbeat, and checks that it is
// the first the peer gets (nothing went out on the connection before it).
void ExpectAMarkerComesFirst(CQuenfelTSPLink& link, int peer) {
  const std::vector<uint8_t> marker = parlowsim::MakeFailureResponse(0x5EC0, 1, "marker");
  ASSERT_EQ(link.SendMessage(marker.data(), marker.size()), 0u);
  EXPECT_EQ(FirstMessage(peer), marker) << "something went out on the connection before";
}

// Hands the heartbeat's send to the link, each one held between the
// heartbeat thread's check that it is due and its send until the test lets
// it go.
class HeldHeartbeatHost : public IHeartbeatHost {
 public:
  explicit HeldHeartbeatHost(CQuenfelTSPLink& link) : m_Link(link) {}
  void* ThreadEntryHook() override { return nullptr; }
  void ThreadExitHook(void*) override {}
  DWORD SendHeartbeat(uint64_t connection) override {
    std::unique_lock<std::mutex> guard(m_Lock);
    ++m_Due;
    m_Changed.notify_all();
    m_Changed.wait(guard, [&] { return m_Released >= m_Due; });
    guard.unlock();
    const std::vector<uint8_t> hb = parlowsim::MakeHeartbeat();
    const DWORD result = m_Link.SendMessage(hb.data(), hb.size(), connection);
    guard.lock();
    m_Results.push_back(result);
    m_Changed.notify_all();
    return result;
  }
  // Waits until the n-th heartbeat is held (real-time guard).
  bool AwaitHeld(int n) {
    std::unique_lock<std::mutex> guard(m_Lock);
    return m_Changed.wait_for(guard, 20s, [&] { return m_Due >= n; });
  }
  // Lets the held heartbeat go and returns what its send gave.
  DWORD ReleaseOne() {
    std::unique_lock<std::mutex> guard(m_Lock);
    const size_t before = m_Results.size();
    ++m_Released;
    m_Changed.notify_all();
    if (!m_Changed.wait_for(guard, 20s, [&] { return m_Results.size() > before; })) return ~0u;
    return m_Results.back();
  }

 private:
  CQuenfelTSPLink& m_Link;
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  int m_Due = 0;
  int m_Released = 0;
  std::vector<DWORD> m_Results;
};

}  // namespace

// A heartbeat falls due on the provider's connection, and that connection
// is lost before it is sent. It goes out when the next connection is being
// made, or once it is up but not yet opened: either way it is sent on no
// connection, and the new one connects, stays up and gets no heartbeat
// before the provider is opened on it. Then the heartbeat started for the
// new connection goes out on it.
TEST(ALateHeartbeat, GoesOutOnNoOtherConnection) {
  for (bool newOneUp : {false, true}) {
    SCOPED_TRACE(newOneUp ? "the new connection is up" : "the new connection is being made");
    halvo::timers::TestClock clock;
    Reconnectable t;
    int first = -1;
    ASSERT_TRUE(t.ConnectNew(&first));
    HeldHeartbeatHost host(t.link);
    CCtiHeartbeat heartbeat(30, 30, &host);
    heartbeat.startHeartbeat(t.link.ConnectionId());
    ASSERT_TRUE(host.AwaitHeld(1));

    t.Lose();
    heartbeat.stopHeartbeat();
    ASSERT_TRUE(t.link.createSocket());
    int second = -1;
    if (newOneUp) {
      ASSERT_EQ(t.Connect(&second), 0);
    }
    EXPECT_EQ(host.ReleaseOne(), kResultSendFailed);
    if (!newOneUp) {
      ASSERT_EQ(t.Connect(&second), 0) << "the late heartbeat closed the socket being connected";
    }
    EXPECT_TRUE(t.link.IsConnected());
    EXPECT_EQ(heartbeat.SentCount(), 0u);

    ExpectAMarkerComesFirst(t.link, second);

    heartbeat.startHeartbeat(t.link.ConnectionId());
    ASSERT_TRUE(host.AwaitHeld(2));
    EXPECT_EQ(host.ReleaseOne(), 0u);
    EXPECT_EQ(FirstMessage(second), parlowsim::MakeHeartbeat());
    heartbeat.heartbeatThreadStop();
  }
}

// Another sender is inside its send on the new connection (a message far
// larger than the sockets hold, to a peer that has not read yet) when the
// late heartbeat comes: it is not handed to that sender, which would take it
// and drop it, but fails at once; the peer gets the large message whole and
// then what is sent next.
TEST(ALateHeartbeat, IsNotHandedToASenderInProgressOnTheNewConnection) {
  Reconnectable t;
  int first = -1;
  ASSERT_TRUE(t.ConnectNew(&first));
  const uint64_t gone = t.link.ConnectionId();
  t.Lose();
  int second = -1;
  ASSERT_TRUE(t.ConnectNew(&second));
  std::vector<uint8_t> large = parlowsim::MakeHeartbeat();
  const size_t extra = 32u << 20;
  large.resize(large.size() + extra);
  jyrStore32(large.data() + JYR_OFF_FIXED_SIZE, jyrLoad32(large.data() + JYR_OFF_FIXED_SIZE) + DWORD(extra));
  jyrStore32(large.data() + JYR_OFF_LEN, DWORD(large.size() - JYR_DUMMY_HEADER_SIZE));
  auto inProgress = std::async(std::launch::async, [&] { return t.link.SendMessage(large.data(), large.size()); });
  pollfd readable{second, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 20000), 1);
  const std::vector<uint8_t> hb = parlowsim::MakeHeartbeat();
  EXPECT_EQ(t.link.SendMessage(hb.data(), hb.size(), gone), kResultSendFailed);
  std::vector<uint8_t> received(large.size());
  for (size_t got = 0; got < received.size();) {
    const ssize_t n = ::recv(second, received.data() + got, received.size() - got, 0);
    ASSERT_GT(n, 0);
    got += size_t(n);
  }
  EXPECT_EQ(inProgress.get(), 0u);
  EXPECT_TRUE(received == large);
  ExpectAMarkerComesFirst(t.link, second);
}

// Any sender (a request, not only the heartbeat) that reaches the link while
// the next connection is being made fails, and the connect goes on.
TEST(ASendBetweenConnections, FailsAndLeavesTheNextConnectionAlone) {
  Reconnectable t;
  int first = -1;
  ASSERT_TRUE(t.ConnectNew(&first));
  t.Lose();
  ASSERT_TRUE(t.link.createSocket());
  const std::vector<uint8_t> hb = parlowsim::MakeHeartbeat();
  EXPECT_EQ(t.link.SendMessage(hb.data(), hb.size()), kResultSendFailed);
  EXPECT_EQ(t.link.GetLinkStatus(), kLinkClosed);
  int second = -1;
  ASSERT_EQ(t.Connect(&second), 0);
  ExpectAMarkerComesFirst(t.link, second);
}

// A send on the lost connection itself still fails and closes the link for
// writing, as before: the status reports both directions closed once the
// reader has closed its side too.
TEST(ASendOnALostLink, FailsAndTheStatusTakesIt) {
  Reconnectable t;
  int first = -1;
  ASSERT_TRUE(t.ConnectNew(&first));
  t.link.CloseLink(CtiLinkShutdown_RD);
  EXPECT_EQ(t.link.GetLinkStatus(), kLinkClosedForReading);
  const std::vector<uint8_t> hb = parlowsim::MakeHeartbeat();
  EXPECT_EQ(t.link.SendMessage(hb.data(), hb.size()), kResultSendFailed);
  EXPECT_EQ(t.link.GetLinkStatus(), kLinkClosed);
}
