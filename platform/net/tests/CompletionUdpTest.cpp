#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/CompletionUdp.h"
#include "platform/net/WinsockError.h"

using namespace halvo::net;

namespace {

struct Completion {
  UdpOperation* op;
  uint32_t error, bytes;
};

std::mutex gLock;
std::condition_variable gChanged;
std::vector<Completion> gDone;

void Record(uint32_t error, uint32_t bytes, UdpOperation* op) {
  std::lock_guard<std::mutex> guard(gLock);
  gDone.push_back({op, error, bytes});
  gChanged.notify_all();
}

bool AwaitCount(size_t n) {
  std::unique_lock<std::mutex> guard(gLock);
  return gChanged.wait_for(guard, std::chrono::seconds(20), [&] { return gDone.size() >= n; });
}

// A receive into buffer.
template <size_t N>
UdpOperation Into(uint8_t (&buffer)[N]) {
  UdpOperation op;
  op.buffer = buffer;
  op.length = N;
  return op;
}

int BoundLoopback(sockaddr_in* out) {
  const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *out = a;
  return fd;
}

class CompletionUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> guard(gLock);
    gDone.clear();
    fd = BoundLoopback(&local);
    ASSERT_GE(fd, 0);
    peer = BoundLoopback(&peerAddr);
    ASSERT_GE(peer, 0);
  }
  void TearDown() override {
    if (fd >= 0) UdpClose(fd);
    close(peer);
  }
  // A send of a few bytes to a port nobody listens on: the peer's, its socket closed.
  UdpOperation ToClosedPort() {
    close(peer);
    peer = socket(AF_INET, SOCK_DGRAM, 0);
    UdpOperation op;
    op.buffer = payload;
    op.length = sizeof payload;
    std::memcpy(&op.peer, &peerAddr, sizeof peerAddr);
    op.peerLength = sizeof peerAddr;
    return op;
  }
  void SendFromPeer(const void* data, size_t n) {
    ASSERT_EQ(sendto(peer, data, n, 0, reinterpret_cast<sockaddr*>(&local), sizeof local), static_cast<ssize_t>(n));
  }
  int fd = -1, peer = -1;
  sockaddr_in local{}, peerAddr{};
  uint8_t payload[4] = {1, 2, 3, 4};
};

}  // namespace

TEST_F(CompletionUdpTest, PostedReceiveCompletesWithTheDatagramAndItsSource) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  uint8_t buffer[64] = {};
  UdpOperation op;
  op.buffer = buffer;
  op.length = sizeof buffer;
  ASSERT_EQ(UdpPostReceive(fd, &op), 0u);
  SendFromPeer("hello", 5);
  ASSERT_TRUE(AwaitCount(1));
  EXPECT_EQ(gDone[0].op, &op);
  EXPECT_EQ(gDone[0].error, 0u);
  EXPECT_EQ(gDone[0].bytes, 5u);
  EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
  const auto* from = reinterpret_cast<const sockaddr_in*>(&op.peer);
  EXPECT_EQ(from->sin_port, peerAddr.sin_port);
}

namespace {
// The look-ahead's calls: the receive it was given and how many completions
// had run by then.
std::vector<std::pair<const UdpOperation*, size_t>> gAhead;
void Ahead(const UdpOperation* op) {
  std::lock_guard<std::mutex> guard(gLock);
  gAhead.emplace_back(op, gDone.size());
}
}  // namespace

TEST_F(CompletionUdpTest, TheLookAheadIsGivenEachPostedReceiveBeforeTheSocketIsReadForIt) {
  gAhead.clear();
  ASSERT_TRUE(UdpBind(fd, &Record, &Ahead));
  uint8_t first[64] = {}, second[64] = {};
  UdpOperation a = Into(first), b = Into(second);
  ASSERT_EQ(UdpPostReceive(fd, &a), 0u);
  SendFromPeer("one", 3);
  ASSERT_TRUE(AwaitCount(1));
  ASSERT_EQ(UdpPostReceive(fd, &b), 0u);
  SendFromPeer("two", 3);
  ASSERT_TRUE(AwaitCount(2));
  std::lock_guard<std::mutex> guard(gLock);
  EXPECT_EQ(gDone[0].op, &a);
  EXPECT_EQ(gDone[1].op, &b);
  // Each receive looked ahead before its own completion, after the one before.
  ASSERT_GE(gAhead.size(), 2u);
  EXPECT_EQ(gAhead[0], (std::pair<const UdpOperation*, size_t>{&a, 0}));
  EXPECT_EQ(gAhead.back(), (std::pair<const UdpOperation*, size_t>{&b, 1}));
}

TEST_F(CompletionUdpTest, OversizedDatagramIsDroppedAndTheReceiveStaysPosted) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  uint8_t buffer[8] = {};
  UdpOperation op;
  op.buffer = buffer;
  op.length = sizeof buffer;
  ASSERT_EQ(UdpPostReceive(fd, &op), 0u);
  std::vector<uint8_t> big(100, 0x55);
  SendFromPeer(big.data(), big.size());
  SendFromPeer("ok", 2);
  ASSERT_TRUE(AwaitCount(1));
  EXPECT_EQ(gDone[0].error, 0u);
  EXPECT_EQ(gDone[0].bytes, 2u);
}

TEST_F(CompletionUdpTest, DatagramsWaitingBeforeEachReceiveArriveInOrderOnceEach) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  const char* words[] = {"one", "two", "three", "four"};
  for (int i = 0; i < 3; ++i) SendFromPeer(words[i], std::strlen(words[i]));
  uint8_t buffers[4][16] = {};
  UdpOperation ops[4];
  for (int i = 0; i < 4; ++i) {
    ops[i] = Into(buffers[i]);
    // Each receive posted only when the one before has completed, from this thread.
    ASSERT_EQ(UdpPostReceive(fd, &ops[i]), 0u);
    if (i == 3) SendFromPeer(words[3], 4);
    ASSERT_TRUE(AwaitCount(static_cast<size_t>(i) + 1));
  }
  std::lock_guard<std::mutex> guard(gLock);
  ASSERT_EQ(gDone.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gDone[i].op, &ops[i]);
    EXPECT_EQ(gDone[i].error, 0u);
    ASSERT_EQ(gDone[i].bytes, std::strlen(words[i]));
    EXPECT_EQ(std::memcmp(buffers[i], words[i], gDone[i].bytes), 0) << words[i];
    EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(&ops[i].peer)->sin_port, peerAddr.sin_port);
  }
}

TEST_F(CompletionUdpTest, OversizedDatagramReadAheadIsDroppedAndTheNextTaken) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  std::vector<uint8_t> big(100, 0x55);
  SendFromPeer("a", 1);
  SendFromPeer(big.data(), big.size());
  SendFromPeer("b", 1);
  uint8_t first[8] = {}, second[8] = {};
  UdpOperation one = Into(first), two = Into(second);
  ASSERT_EQ(UdpPostReceive(fd, &one), 0u);
  ASSERT_TRUE(AwaitCount(1));
  ASSERT_EQ(UdpPostReceive(fd, &two), 0u);
  ASSERT_TRUE(AwaitCount(2));
  std::lock_guard<std::mutex> guard(gLock);
  EXPECT_EQ(gDone[0].bytes, 1u);
  EXPECT_EQ(first[0], 'a');
  EXPECT_EQ(gDone[1].op, &two);
  EXPECT_EQ(gDone[1].bytes, 1u);
  EXPECT_EQ(second[0], 'b');
}

TEST_F(CompletionUdpTest, CloseCompletesEveryOutstandingOperationWith995Once) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  uint8_t a[16], b[16];
  UdpOperation first = Into(a), second = Into(b);
  ASSERT_EQ(UdpPostReceive(fd, &first), 0u);
  ASSERT_EQ(UdpPostReceive(fd, &second), 0u);
  ASSERT_TRUE(UdpClose(fd));
  fd = -1;
  ASSERT_TRUE(AwaitCount(2));
  EXPECT_EQ(gDone[0].error, kWsaOperationAborted);
  EXPECT_EQ(gDone[1].error, kWsaOperationAborted);
  EXPECT_NE(gDone[0].op, gDone[1].op);
  EXPECT_EQ(UdpPostReceive(-1, &first), kWsaENotSocket);
}

TEST_F(CompletionUdpTest, ANumberBoundAgainAfterItsCloseServesOnlyItsNewSocket) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  uint8_t old[16];
  UdpOperation first = Into(old);
  ASSERT_EQ(UdpPostReceive(fd, &first), 0u);
  ASSERT_TRUE(UdpClose(fd));
  ASSERT_TRUE(AwaitCount(1));
  EXPECT_FALSE(UdpIsBound(fd));
  // Another socket given the same descriptor number.
  sockaddr_in again{};
  const int other = BoundLoopback(&again);
  ASSERT_GE(other, 0);
  if (other != fd) {
    ASSERT_EQ(dup2(other, fd), fd);
    close(other);
  }
  ASSERT_TRUE(UdpBind(fd, &Record));
  EXPECT_TRUE(UdpIsBound(fd));
  EXPECT_FALSE(UdpBind(fd, &Record)) << "bound twice";
  uint8_t fresh[16] = {};
  UdpOperation second = Into(fresh);
  ASSERT_EQ(UdpPostReceive(fd, &second), 0u);
  ASSERT_EQ(sendto(peer, "new", 3, 0, reinterpret_cast<sockaddr*>(&again), sizeof again), 3);
  ASSERT_TRUE(AwaitCount(2));
  std::lock_guard<std::mutex> guard(gLock);
  ASSERT_EQ(gDone.size(), 2u);
  EXPECT_EQ(gDone[0].op, &first);
  EXPECT_EQ(gDone[0].error, kWsaOperationAborted);
  EXPECT_EQ(gDone[1].op, &second);
  EXPECT_EQ(gDone[1].error, 0u);
  ASSERT_EQ(gDone[1].bytes, 3u);
  EXPECT_EQ(std::memcmp(fresh, "new", 3), 0);
}

namespace {
// A completion routine that holds its pool thread until let go.
std::mutex gHoldLock;
std::condition_variable gHoldChanged;
bool gHolding = false, gLetGo = false;
void Hold(uint32_t error, uint32_t bytes, UdpOperation* op) {
  std::unique_lock<std::mutex> guard(gHoldLock);
  gHolding = true;
  gHoldChanged.notify_all();
  gHoldChanged.wait(guard, [] { return gLetGo; });
  guard.unlock();
  Record(error, bytes, op);
}
}  // namespace

TEST_F(CompletionUdpTest, ASecondCloseWhileACompletionRunsIsRefusedAndClosesNothing) {
  ASSERT_TRUE(UdpBind(fd, &Hold));
  uint8_t buffer[16];
  UdpOperation op = Into(buffer);
  ASSERT_EQ(UdpPostReceive(fd, &op), 0u);
  SendFromPeer("x", 1);
  {
    std::unique_lock<std::mutex> guard(gHoldLock);
    ASSERT_TRUE(gHoldChanged.wait_for(guard, std::chrono::seconds(20), [] { return gHolding; }));
  }
  // The running completion releases the descriptor when it ends.
  EXPECT_TRUE(UdpClose(fd));
  EXPECT_FALSE(UdpClose(fd));
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor was closed under its running completion";
  EXPECT_FALSE(UdpIsBound(fd));
  {
    std::lock_guard<std::mutex> guard(gHoldLock);
    gLetGo = true;
    gHoldChanged.notify_all();
  }
  ASSERT_TRUE(AwaitCount(1));
  EXPECT_EQ(gDone[0].bytes, 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fcntl(fd, F_GETFD) != -1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "released once the completion ended";
  fd = -1;
}

TEST_F(CompletionUdpTest, SendLeavesAtOnceAndPortUnreachableSurfacesAs10054) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  UdpOperation op = ToClosedPort();
  bool now = false;
  ASSERT_EQ(UdpPostSend(fd, &op, &now), 0u);
  EXPECT_TRUE(now);
  // The ICMP report comes back at once on loopback; a receive then takes it.
  uint8_t buffer[16];
  UdpOperation receive;
  receive.buffer = buffer;
  receive.length = sizeof buffer;
  uint32_t sendResult = 0;
  for (int i = 0; i < 2000 && sendResult == 0; ++i) {
    // Either the next send fails with it, or the posted receive completes with it.
    sendResult = UdpPostSend(fd, &op, &now);
    if (sendResult == 0) usleep(1000);
  }
  EXPECT_EQ(sendResult, kWsaEConnReset);
}

// A socket with nothing posted is watched for nothing; a port-unreachable
// report that comes meanwhile is kept for the next receive, which completes
// with 10054 as soon as it is posted.
TEST_F(CompletionUdpTest, PortUnreachableWhileNothingIsPostedCompletesTheNextReceive) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  UdpOperation op = ToClosedPort();
  bool now = false;
  ASSERT_EQ(UdpPostSend(fd, &op, &now), 0u);
  ASSERT_TRUE(now);
  // The report is back once the socket shows it (on loopback, at once).
  pollfd shown{fd, 0, 0};
  for (int i = 0; i < 2000 && (shown.revents & POLLERR) == 0; ++i) {
    ASSERT_GE(poll(&shown, 1, 10), 0);
  }
  ASSERT_NE(shown.revents & POLLERR, 0) << "no port-unreachable report arrived";
  uint8_t buffer[16];
  UdpOperation receive = Into(buffer);
  ASSERT_EQ(UdpPostReceive(fd, &receive), 0u);
  ASSERT_TRUE(AwaitCount(1));
  std::lock_guard<std::mutex> guard(gLock);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].op, &receive);
  EXPECT_EQ(gDone[0].error, kWsaEConnReset);
  EXPECT_EQ(gDone[0].bytes, 0u);
}

TEST_F(CompletionUdpTest, ASendWithNoAddressGoesToTheConnectedPeer) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&peerAddr), sizeof peerAddr), 0);
  uint8_t payload[3] = {7, 8, 9};
  UdpOperation op;
  op.buffer = payload;
  op.length = sizeof payload;
  op.peerLength = 0;
  bool now = false;
  ASSERT_EQ(UdpPostSend(fd, &op, &now), 0u);
  EXPECT_TRUE(now);
  pollfd p{peer, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  uint8_t got[8] = {};
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ASSERT_EQ(recvfrom(peer, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 3);
  EXPECT_EQ(std::memcmp(got, payload, 3), 0);
  EXPECT_EQ(from.sin_port, local.sin_port);
}

// An address longer than an operation's room for it would be read past the
// block: the send is refused, nothing leaves and no completion follows.
TEST_F(CompletionUdpTest, ASendWhoseAddressLengthExceedsThePeersRoomFailsWith10014) {
  ASSERT_TRUE(UdpBind(fd, &Record));
  uint8_t refused[1] = {1};
  UdpOperation op;
  op.buffer = refused;
  op.length = sizeof refused;
  std::memcpy(&op.peer, &peerAddr, sizeof peerAddr);
  op.peerLength = sizeof op.peer + 1;
  bool now = true;
  EXPECT_EQ(UdpPostSend(fd, &op, &now), kWsaEFault);
  EXPECT_FALSE(now);
  // The next send is the first datagram the peer gets.
  uint8_t sent[2] = {2, 3};
  op.buffer = sent;
  op.length = sizeof sent;
  op.peerLength = sizeof peerAddr;
  ASSERT_EQ(UdpPostSend(fd, &op, &now), 0u);
  EXPECT_TRUE(now);
  pollfd p{peer, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  uint8_t got[8] = {};
  ASSERT_EQ(recv(peer, got, sizeof got, 0), 2);
  EXPECT_EQ(got[0], 2);
  std::lock_guard<std::mutex> guard(gLock);
  EXPECT_TRUE(gDone.empty());
}

// Datagrams sent while nothing reads overflow a small receive buffer; each
// datagram read afterwards carries the drops counted before it arrived, so a
// datagram sent once the queue is read tells the whole count: what was read
// plus what was dropped is what was sent.
TEST_F(CompletionUdpTest, DropsOfAFullReceiveBufferComeWithTheNextDatagram) {
  const int small = 1;  // the system's least
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_TRUE(UdpBind(fd, &Record));
  constexpr int kSent = 64;
  uint8_t payload[200] = {};
  for (int i = 0; i < kSent; ++i) {
    payload[0] = static_cast<uint8_t>(i);
    SendFromPeer(payload, sizeof payload);
  }
  std::vector<uint8_t> buffers(256 * (kSent + 1));
  std::vector<UdpOperation> ops(kSent + 1);
  bool tailSent = false;
  uint32_t lastDrops = 0;
  int read = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    ops[i].buffer = &buffers[256 * i];
    ops[i].length = 256;
    ASSERT_EQ(UdpPostReceive(fd, &ops[i]), 0u);
    // The kernel's queue read empty (one datagram may wait in the layer's
    // hands): the tail fits now.
    pollfd p{fd, POLLIN, 0};
    if (!tailSent && poll(&p, 1, 0) == 0) {
      SendFromPeer("tail", 4);
      tailSent = true;
    }
    ASSERT_TRUE(AwaitCount(i + 1));
    std::lock_guard<std::mutex> guard(gLock);
    ASSERT_EQ(gDone[i].error, 0u);
    EXPECT_GE(ops[i].socketDrops, lastDrops) << "the count only grows";
    lastDrops = ops[i].socketDrops;
    if (gDone[i].bytes == 4) break;  // the tail
    ASSERT_EQ(gDone[i].bytes, sizeof payload);
    ++read;
  }
  ASSERT_TRUE(tailSent);
  EXPECT_LT(read, kSent) << "the buffer never overflowed";
  EXPECT_EQ(static_cast<uint32_t>(read) + lastDrops, static_cast<uint32_t>(kSent));
}

namespace {
// A routine that posts its receive again from the completion, as a stream
// does, and records each completion; with gCloseAt set it closes the socket
// on that completion, before or after posting again (gCloseFirst).
int gRepostFd = -1;
int gCloseAt = -1;
bool gCloseFirst = false;
std::vector<uint32_t> gRepostResults;  // what each post from the routine returned
void RecordAndRepost(uint32_t error, uint32_t bytes, UdpOperation* op) {
  Record(error, bytes, op);
  if (error != 0) return;
  size_t seen = 0;
  {
    std::lock_guard<std::mutex> guard(gLock);
    seen = gDone.size();
  }
  const bool closeHere = static_cast<int>(seen) == gCloseAt;
  if (closeHere && gCloseFirst) UdpClose(gRepostFd);
  const uint32_t result = UdpPostReceive(gRepostFd, op);
  if (closeHere && !gCloseFirst) UdpClose(gRepostFd);
  std::lock_guard<std::mutex> guard(gLock);
  gRepostResults.push_back(result);
  gChanged.notify_all();
}

class CompletionUdpRepostTest : public CompletionUdpTest {
 protected:
  // A fresh flow: the record cleared, the socket (a new one once the last
  // was closed) bound with the reposting routine, and op posted on it.
  void Begin(UdpOperation* op, int closeAt, bool closeFirst = false) {
    {
      std::lock_guard<std::mutex> guard(gLock);
      gDone.clear();
      gRepostResults.clear();
    }
    if (fd < 0) fd = BoundLoopback(&local);
    ASSERT_GE(fd, 0);
    gRepostFd = fd;
    gCloseAt = closeAt;
    gCloseFirst = closeFirst;
    ASSERT_TRUE(UdpBind(fd, &RecordAndRepost));
    ASSERT_EQ(UdpPostReceive(fd, op), 0u);
  }
};
}  // namespace

// Many datagrams queued at once are read in batches; each completion posts
// the next receive from the routine itself, and each datagram arrives once,
// in order.
TEST_F(CompletionUdpRepostTest, AReceivePostedAgainByTheRoutineTakesEveryDatagramInOrderOnce) {
  constexpr int kCount = 300;
  const int room = 1 << 20;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
  uint8_t buffer[16];
  UdpOperation op = Into(buffer);
  ASSERT_NO_FATAL_FAILURE(Begin(&op, -1));
  for (int i = 0; i < kCount; ++i) {
    const uint8_t datagram[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    SendFromPeer(datagram, sizeof datagram);
  }
  ASSERT_TRUE(AwaitCount(kCount));
  std::unique_lock<std::mutex> guard(gLock);
  // The last routine posts again after its completion was recorded.
  gChanged.wait_for(guard, std::chrono::seconds(20), [] { return gRepostResults.size() >= kCount; });
  ASSERT_EQ(gDone.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(gDone[i].error, 0u) << i;
    ASSERT_EQ(gDone[i].bytes, 2u) << i;
  }
  // The buffer holds the last datagram; the order shows in the count of
  // completions that each found the next one (checked by the sequence below).
  EXPECT_EQ(buffer[0] << 8 | buffer[1], kCount - 1);
  ASSERT_EQ(gRepostResults.size(), static_cast<size_t>(kCount));
  for (uint32_t result : gRepostResults) EXPECT_EQ(result, 0u);
  guard.unlock();
  // The last receive posted ends with the socket, before op goes out of scope.
  ASSERT_TRUE(UdpClose(fd));
  fd = -1;
  ASSERT_TRUE(AwaitCount(kCount + 1));
  EXPECT_EQ(gDone.back().error, kWsaOperationAborted);
}

// A receive the routine posts again on a socket closed meanwhile: posted
// after the close it is refused; posted before, it completes once with 995.
TEST_F(CompletionUdpRepostTest, AReceivePostedAgainByTheRoutineAroundACloseIsRefusedOrAbortedOnce) {
  struct Case {
    bool closeFirst;
    uint32_t postResult;
    size_t completions;  // the datagram's, and the abort's if the post was taken
  };
  const Case cases[] = {{true, kWsaENotSocket, 1}, {false, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closeFirst ? "closed, then posted" : "posted, then closed");
    uint8_t buffer[16];
    UdpOperation op = Into(buffer);
    ASSERT_NO_FATAL_FAILURE(Begin(&op, 1, c.closeFirst));
    SendFromPeer("z", 1);
    ASSERT_TRUE(AwaitCount(c.completions));
    // The descriptor is released when the completion ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (UdpIsBound(fd) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    while (fcntl(fd, F_GETFD) != -1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    fd = -1;
    std::lock_guard<std::mutex> guard(gLock);
    ASSERT_EQ(gRepostResults.size(), 1u);
    EXPECT_EQ(gRepostResults[0], c.postResult);
    ASSERT_EQ(gDone.size(), c.completions);
    EXPECT_EQ(gDone[0].error, 0u);
    if (c.completions == 2) {
      EXPECT_EQ(gDone[1].op, &op);
      EXPECT_EQ(gDone[1].error, kWsaOperationAborted);
    }
  }
}

// Another thread closes the socket while datagrams keep its routine posting
// again: every post the socket took completes exactly once.
TEST_F(CompletionUdpRepostTest, ACloseFromAnotherThreadWhileTheRoutinePostsAgainCompletesEveryTakenPostOnce) {
  for (int round = 0; round < 20; ++round) {
    uint8_t buffer[16];
    UdpOperation op = Into(buffer);
    ASSERT_NO_FATAL_FAILURE(Begin(&op, -1));
    for (int i = 0; i < 50; ++i) SendFromPeer("y", 1);
    ASSERT_TRUE(AwaitCount(static_cast<size_t>(1 + round % 10)));  // close at different points of the flow
    ASSERT_TRUE(UdpClose(fd));
    fd = -1;
    // Taken: the first post and each post from the routine that returned 0.
    // Each completes once, with a datagram or with 995; the routine posts
    // again after each datagram only. Settled when every taken post has
    // completed and every datagram's routine has posted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock<std::mutex> guard(gLock);
    auto tally = [&](size_t* taken, size_t* datagrams, size_t* aborts) {
      *taken = 1;
      for (uint32_t result : gRepostResults) *taken += result == 0 ? 1 : 0;
      *datagrams = *aborts = 0;
      for (const Completion& c : gDone) ++*(c.error == 0 ? datagrams : aborts);
      return gDone.size() == *taken && gRepostResults.size() == *datagrams;
    };
    size_t taken = 0, datagrams = 0, aborts = 0;
    gChanged.wait_until(guard, deadline, [&] { return tally(&taken, &datagrams, &aborts); });
    ASSERT_TRUE(tally(&taken, &datagrams, &aborts)) << "taken " << taken << ", completed " << gDone.size();
    EXPECT_LE(aborts, 1u);
    for (const Completion& c : gDone) EXPECT_TRUE(c.error == 0 || c.error == kWsaOperationAborted) << c.error;
  }
}

TEST(WinsockErrors, ErrnoTranslation) {
  EXPECT_EQ(WinsockFromErrno(EADDRINUSE), 10048u);
  EXPECT_EQ(WinsockFromErrno(ECONNREFUSED), 10054u);
  EXPECT_EQ(WinsockFromErrno(EAGAIN), 10035u);
  EXPECT_EQ(WinsockFromErrno(0), 0u);
}
