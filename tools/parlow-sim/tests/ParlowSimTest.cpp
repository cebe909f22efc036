// The simulator against a raw socket client: the bytes it sends are checked
// against the field tables by hand, not through the client's decoders.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"

using namespace parlowsim;

namespace {

// Talks to the simulator's server through a plain loopback socket with frames laid out by hand,
// and checks the answers at fixed byte offsets. ReadMessage first takes the 32-byte header and
// then as many bytes as its two sizes at 24 and 28 announce, with ReadN collecting them. Messages
// are not matched to their requests, so a test has to read them in the order in which the server
// sends them. Each test starts its own server on port 0 and asks it for the port it got.
int ConnectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// TCP may deliver a message in pieces, so this loops until n bytes are there. The five seconds
// apply to each piece. A timeout, an error or a connection closed by the peer gives false; n = 0
// succeeds at once, which a message without a body relies on.
bool ReadN(int fd, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) return false;
    ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// An empty vector stands for a failed read, so callers check for it or for the size before they
// index.
std::vector<uint8_t> ReadMessage(int fd) {
  std::vector<uint8_t> m(32);
  if (!ReadN(fd, m.data(), 32)) return {};
  uint32_t body = Get32(&m[24]) + Get32(&m[28]);
  m.resize(32 + body);
  if (!ReadN(fd, m.data() + 32, body)) return {};
  return m;
}

// A provider open request laid out by hand: login "ab", password "pw".
std::vector<uint8_t> OpenRequest(uint32_t seq) {
  // The 104 is the fixed part without the header, while the field offsets count from the start of
  // the message. The first field is therefore at 32 and the variable data begins at 136.
  return MessageBuilder(kProviderOpenRequest, 104)
      .Word(32, seq)
      .String(36, "JYRHelperBase")
      .String(44, "")
      .WideString(52, u"ab")
      .Bytes(68, {'p', 'w'})
      .Struct(76, std::vector<uint8_t>(16, 0))
      .Word(96, 30)
      .Finish();
}

}  // namespace

TEST(ParlowSim, AnswersTwoStageOpenCapabilitiesAndHeartbeat) {
  ParlowSimServer server;
  Scenario s;
  s.serverHeartbeat = 1;
  s.checkCredentials = true;
  s.expectedUser = u"ab";
  s.expectedPassword = "pw";
  ASSERT_TRUE(server.Start("127.0.0.1", 0, s)) << server.LastError();
  int fd = ConnectTo(server.Port());
  ASSERT_GE(fd, 0);
  auto req = OpenRequest(5);
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), ssize_t(req.size()));

  // An open is answered in two stages: first the response, number 4, then the completion event,
  // number 126. Both carry the request's sequence number 5, the response at 32 and the event at
  // 36.
  auto r = ReadMessage(fd);
  ASSERT_GE(r.size(), 80u);
  EXPECT_EQ(Get32(&r[0]), r.size() - 8);
  EXPECT_EQ(Get32(&r[8]), 0xFFFFDDDDu);
  EXPECT_EQ(Get32(&r[16]), 4u);
  EXPECT_EQ(Get32(&r[24]), 48u);
  EXPECT_EQ(Get32(&r[32]), 5u);  // sequence echoed
  EXPECT_EQ(Get32(&r[36]), 0u);  // result
  EXPECT_EQ(ReadString(r, 40), "Parlow Simulator 12.0");
  EXPECT_EQ(Get32(&r[52]), 1u);  // server heartbeat

  auto e = ReadMessage(fd);
  ASSERT_GE(e.size(), 96u);
  EXPECT_EQ(Get32(&e[16]), 126u);
  EXPECT_EQ(Get32(&e[32]), 0u);  // reason
  EXPECT_EQ(Get32(&e[36]), 5u);  // sequence of the open
  EXPECT_EQ(Get32(&e[72]), 24u);
  EXPECT_EQ(server.LastLogin(), u"ab");
  EXPECT_TRUE(server.LastPasswordMatched());

  auto caps = MessageBuilder(kGetCapabilitiesRequest, 4).Word(32, 6).Finish();
  ::send(fd, caps.data(), caps.size(), 0);
  std::vector<uint8_t> c;
  // The server sends heartbeats on its own, so one may arrive ahead of the answer and is skipped.
  // A failed read gives an empty message and ends the loop.
  do {
    c = ReadMessage(fd);
  } while (!c.empty() && Get32(&c[16]) == kHeartbeat);
  // Header, fixed part of 20 and one structure of 36 bytes. The structure starts at 32 + 20 = 52,
  // the offset its descriptor must name.
  ASSERT_EQ(c.size(), 32u + 20 + 36);
  EXPECT_EQ(Get32(&c[16]), 128u);
  EXPECT_EQ(Get32(&c[40]), 52u);  // {offset, 36, 36}
  EXPECT_EQ(Get32(&c[44]), 36u);
  EXPECT_EQ(Get32(&c[48]), 36u);
  EXPECT_EQ(Get32(&c[56]), 200u);  // dwMaximumNumberDevicesOpened

  auto hb = MakeHeartbeat();
  ASSERT_EQ(hb.size(), 32u);
  EXPECT_EQ(Get32(&hb[0]), 24u);
  ::send(fd, hb.data(), hb.size(), 0);
  EXPECT_TRUE(server.WaitFor([&] { return server.HeartbeatsReceived() == 1; }, std::chrono::seconds(5)));
  // The server sends its own heartbeat within its interval.
  auto h = ReadMessage(fd);
  ASSERT_EQ(h.size(), 32u);
  EXPECT_EQ(Get32(&h[16]), 120u);
  ::close(fd);
}

TEST(ParlowSim, RefusesWrongPasswordInCompletionEvent) {
  ParlowSimServer server;
  Scenario s;
  s.checkCredentials = true;
  s.expectedUser = u"ab";
  s.expectedPassword = "other";
  ASSERT_TRUE(server.Start("127.0.0.1", 0, s));
  int fd = ConnectTo(server.Port());
  auto req = OpenRequest(1);
  ::send(fd, req.data(), req.size(), 0);
  // The response comes even with a wrong password and only has to be read out of the way; the
  // refusal is in the event after it.
  auto r = ReadMessage(fd);
  auto e = ReadMessage(fd);
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(Get32(&e[32]), 0x8CCC0060u);
  EXPECT_FALSE(server.LastPasswordMatched());
  ::close(fd);
}

TEST(ParlowSim, RejectsInvalidHeaderAndDropsTheConnection) {
  ParlowSimServer server;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, Scenario{}));
  int fd = ConnectTo(server.Port());
  auto hb = MakeHeartbeat();
  // The frame is still 32 bytes long, so the right length is 24; with 25 the header no longer fits
  // its sizes.
  hb[0] = 25;  // dwLen one too many
  ::send(fd, hb.data(), hb.size(), 0);
  EXPECT_TRUE(server.WaitFor([&] { return server.InvalidFrames() == 1; }, std::chrono::seconds(5)));
  uint8_t b;
  EXPECT_FALSE(ReadN(fd, &b, 1));
  ::close(fd);
}

TEST(ParlowSim, NeverAcceptMakesConnectsHang) {
  ParlowSimServer server;
  Scenario s;
  s.neverAccept = true;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, s));
  // A blocking connect would hang here, as the test intends the server to cause. Without blocking
  // it returns at once with EINPROGRESS, and poll can then watch for the connection.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.Port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ASSERT_EQ(r, -1);
  EXPECT_EQ(errno, EINPROGRESS);
  pollfd pfd{fd, POLLOUT, 0};
  // A result of 0 means 300 ms passed without the socket becoming writable. A finished or refused
  // connect would give 1.
  EXPECT_EQ(::poll(&pfd, 1, 300), 0);  // still not connected
  ::close(fd);
}
