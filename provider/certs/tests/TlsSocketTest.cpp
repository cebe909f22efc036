// The client's TLS link against the openssl command's own server, and
// against a listener that accepts TCP and never speaks TLS.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/timers/TestClock.h"
#include "provider/certs/tests/CertTestUtil.h"
#include "provider/certs/tls/SslHelper.h"
#include "provider/certs/tls/TcpClientSock.h"
#include "provider/certs/protocol/TolvMessage.h"
#include "tools/tolv-sim/TolvSimServer.h"

namespace {

using namespace certs_test;
namespace fs = std::filesystem;
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
using namespace std::chrono_literals;

class TlsSocket : public PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    if (IsSkipped()) return;
    trust_ = folder_;
    ASSERT_TRUE(pki->FillTrustDir(trust_));
    ASSERT_EQ(globalSSLHelper.createSSLctx(trust_.c_str(), CSSLHelper::kVerifyPeer, &context_), 0);
  }
  void TearDown() override {
    SSL_CTX_free(context_);
    EndProcess(server_);
    FreshRootTest::TearDown();
  }

  // Starts openssl s_server with the arguments and connects to it once it
  // listens: the conn result, with the socket left in *out.
  int ConnectToServer(std::vector<std::string> args, std::unique_ptr<TcpClientSock>* out) {
    uint16_t port = FreePort();
    std::vector<std::string> all{"openssl", "s_server", "-quiet", "-accept", std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    server_ = Spawn(all);
    if (!halvo::testproc::AwaitListening(port)) {
      ADD_FAILURE() << "openssl s_server did not come up";
      return -1;
    }
    *out = std::make_unique<TcpClientSock>(context_);
    return (*out)->conn(kLoopback, port);
  }

  std::string trust_;
  SSL_CTX* context_ = nullptr;
  pid_t server_ = -1;
};

TEST_F(TlsSocket, ClusterSpeakingOnlyTls10WithTheClientsSuitesIsReached) {
  for (const char* suite : {"AES256-SHA", "AES128-SHA", "DES-CBC3-SHA"}) {
    // Triple DES may be left out of the system's OpenSSL build.
    if (RunProgram({"openssl", "ciphers", std::string(suite) + "@SECLEVEL=0"}) != 0) continue;
    std::unique_ptr<TcpClientSock> sock;
    int r = ConnectToServer({"-cert", pki->server->certPath, "-key", pki->server->keyPath, "-tls1",
                             "-cipher", std::string(suite) + "@SECLEVEL=0"},
                            &sock);
    ASSERT_EQ(r, 1) << suite;
    EXPECT_EQ(sock->state(), TcpClientSock::TlsEstablished);
    EXPECT_EQ(SSL_version(sock->connection()), TLS1_VERSION);
    EXPECT_STREQ(SSL_get_cipher_name(sock->connection()), suite);
    sock->close();
    EndProcess(server_);
    server_ = -1;
  }
}

TEST_F(TlsSocket, HighestVersionTheServerSpeaksIsChosen) {
  std::unique_ptr<TcpClientSock> sock;
  ASSERT_EQ(ConnectToServer({"-cert", pki->server->certPath, "-key", pki->server->keyPath}, &sock),
            1);
  EXPECT_EQ(SSL_version(sock->connection()), TLS1_3_VERSION);
}

TEST_F(TlsSocket, ServerWhoseChainDoesNotReachTheTrustListIsRefused) {
  std::unique_ptr<TcpClientSock> sock;
  EXPECT_EQ(ConnectToServer({"-cert", pki->other->certPath, "-key", pki->other->keyPath}, &sock), -2);
  EXPECT_EQ(sock->socket(), -1);
  EXPECT_EQ(sock->connection(), nullptr);
  EXPECT_FALSE(globalSSLHelper.connected());
}

TEST_F(TlsSocket, RefusedConnectIsMinusOne) {
  TcpClientSock sock(context_);
  EXPECT_EQ(sock.conn(kLoopback, FreePort()), -1);
}

TEST_F(TlsSocket, ServerThatNeverSpeaksTlsTimesOutOnTheHandshakeDeadline) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = kLoopback;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  halvo::timers::TestClock clock;
  const uint64_t start = clock.NowMs();
  TcpClientSock sock(context_);
  auto result = std::async(std::launch::async, [&] { return sock.conn(kLoopback, ntohs(a.sin_port)); });
  ASSERT_TRUE(clock.AwaitWaitUntil(start + CSSLHelper::kDefaultHandshakeTimeoutMs));
  EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
  clock.Advance(CSSLHelper::kDefaultHandshakeTimeoutMs);
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), -2);
  EXPECT_EQ(sock.socket(), -1);
  EXPECT_TRUE(globalSSLHelper.handshakeStopped());
  ::close(listener);
}

}  // namespace

namespace {

// Whole messages from the simulator, which opens with a 12-byte request.
TEST_F(TlsSocket, ReadsWholeMessagesAndRefusesOnesLongerThanTheBuffer) {
  tolvsim::Options o;
  o.certFile = pki->server->certPath;
  o.keyFile = pki->server->keyPath;
  o.caCertFile = pki->ca->certPath;
  o.caKeyFile = pki->ca->keyPath;
  o.scenarios = {tolvsim::Scenario::Refuse};
  tolvsim::Server server(o);
  ASSERT_TRUE(server.Start()) << server.LastError();
  uint8_t buffer[64];
  {
    TcpClientSock sock(context_);
    ASSERT_EQ(sock.conn(kLoopback, server.Port()), 1);
    EXPECT_EQ(sock.recvSSL(buffer, 11), -1);
  }
  TcpClientSock sock(context_);
  ASSERT_EQ(sock.conn(kLoopback, server.Port()), 1);
  ASSERT_EQ(sock.recvSSL(buffer, sizeof buffer), 12);
  EXPECT_EQ(buffer[0], 0x55);
  EXPECT_EQ(buffer[1], AuthReq);
  const uint8_t authRes[] = {0x55, AuthRes, 1, 2, 3, 4, 0, 4, IE_Reason, 0, 1, 1};
  ASSERT_EQ(sock.sendSSL(authRes, sizeof authRes), 0);
  // The refusal: the end of the session with its reason.
  EXPECT_EQ(sock.recvSSL(buffer, sizeof buffer), 12);
  EXPECT_EQ(buffer[1], EndSession);
}

}  // namespace
