// The session under TLS, with a test CA made by the openssl command: against
// the simulator (both sides authenticate) and against a real openssl s_server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/session/tests/LoopbackListener.h"
#include "platform/process/tests/TestProcesses.h"
#include "tools/parlow-sim/ParlowSimServer.h"

extern char** environ;

using halvo::test::FakeProvider;
using halvo::testproc::RunProgram;
using halvo::testproc::Spawn;
using halvo::testproc::UnusedLoopbackPort;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyPhrase = "test-key-phrase";
// The connect and handshake with a peer, and the answers to the provider
// open and the requests after it, for the tests that are not about their
// time-out: on a loaded machine a starved peer (or this process) takes
// seconds over a handshake or an answer of milliseconds, as it takes them to
// start.
constexpr DWORD kLoadedPeerMs = 60000;

// A CA, a server and a client certificate made by the openssl command, and a
// second CA with a server of its own that the client does not trust.
class TlsFiles : public ::testing::Test {
 protected:
  static fs::path dir;
  static bool made;

  static void SetUpTestSuite() {
    const char* base = std::getenv("HALVO_TEST_TMP");
    fs::path root = base ? base : "/tmp";
    fs::create_directories(root);
    std::string templ = (root / "cti-tls-XXXXXX").string();
    if (!mkdtemp(templ.data())) return;
    dir = templ;
    fs::create_directories(dir / "trust");
    fs::create_directories(dir / "client");
    auto p = [](const char* name) { return (dir / name).string(); };
    made = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out",
                p("ca.pem"), "-days", "2", "-subj", "/CN=Halvo Test CA"}) == 0 &&
           RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out",
                p("server.csr"), "-subj", "/CN=127.0.0.1"}) == 0 &&
           RunProgram({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                "-set_serial", "2", "-days", "2", "-out", p("server.pem")}) == 0 &&
           RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-keyout", (dir / "client" / "JYRClient.pem").string(),
                "-passout", std::string("pass:") + kKeyPhrase, "-out", p("client.csr"), "-subj",
                "/CN=halvo client"}) == 0 &&
           RunProgram({"openssl", "x509", "-req", "-in", p("client.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                "-set_serial", "3", "-days", "2", "-outform", "DER", "-out",
                (dir / "client" / "JYRClient.cer").string()}) == 0 &&
           RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("other.key"), "-out",
                p("other.pem"), "-days", "2", "-subj", "/CN=127.0.0.1"}) == 0;
    if (made) {
      fs::copy_file(p("ca.pem"), dir / "trust" / "ca.pem");
      made = RunProgram({"openssl", "rehash", (dir / "trust").string()}) == 0;
    }
  }

  void SetUp() override {
    if (!made) GTEST_SKIP() << "could not make the test certificates with openssl";
  }

  static std::string P(const char* name) { return (dir / name).string(); }

  static DWORD CreateTls(FakeProvider& provider, const char* phrase = kKeyPhrase) {
    CtiSessionSettings settings = provider.GetSessionSettings();
    settings.connectTimeoutMs = kLoadedPeerMs;
    provider.SetSessionSettings(settings);
    return provider.CreateCtiInterface(0, "HalvoTest", kLoadedPeerMs, kLoadedPeerMs, 100, 30, 24, 0, true,
                                       (dir / "trust").string().c_str(), (dir / "client").string().c_str(), phrase);
  }
};

fs::path TlsFiles::dir;
bool TlsFiles::made = false;

parlowsim::Scenario Credentials() {
  parlowsim::Scenario s;
  s.checkCredentials = true;
  s.expectedUser = u"alice";
  s.expectedPassword = "secret";
  return s;
}

}  // namespace

TEST_F(TlsFiles, OpensTheProviderOverMutuallyAuthenticatedTls) {
  parlowsim::ParlowSimServer sim;
  parlowsim::Scenario s = Credentials();
  // Open answers and a heartbeat in one TLS record: the reader must find the
  // later messages already decrypted inside the session.
  s.coalesce = true;
  ASSERT_TRUE(sim.StartTls("127.0.0.1", 0, s, {P("server.pem"), P("server.key"), P("ca.pem")})) << sim.LastError();
  FakeProvider provider;
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(CreateTls(provider), 0u);
  EXPECT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(provider.GetTspConnectState(), TspConnectState_TspInitialized);
  EXPECT_TRUE(sim.LastPasswordMatched());
  // The highest version both sides speak.
  EXPECT_EQ(provider.GetCtiInterface()->GetLink()->TlsVersion(), "TLSv1.3");
  CtiGlobalCallHandle handle;
  EXPECT_EQ(provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&handle), 0u);
  EXPECT_EQ(provider.Count(kApiInternalLostConnectionEvent), 0);
}

TEST_F(TlsFiles, AServerFromAnUnknownCaIsRefused) {
  parlowsim::ParlowSimServer sim;
  ASSERT_TRUE(sim.StartTls("127.0.0.1", 0, Credentials(), {P("other.pem"), P("other.key"), ""}));
  FakeProvider provider;
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(CreateTls(provider), 0u);
  EXPECT_EQ(provider.GetCtiInterface()->ctiConnect(), 3);
  EXPECT_EQ(provider.GetFailureType(0, false), kParlowTlsFailed);
  EXPECT_EQ(sim.OpensCompleted(), 0u);
  // The other family is unconfigured (3), not TLS-failed (5): retried later.
  EXPECT_EQ(provider.GetTspConnectState(), TspConnectState_ConnectInProgress);
}

TEST_F(TlsFiles, AKeyUnderAnotherPassPhraseLeavesNoContext) {
  FakeProvider provider;
  ASSERT_EQ(CreateTls(provider, "not-the-phrase"), 0u);
  EXPECT_EQ(provider.createSSLctx(), -1);
  EXPECT_EQ(provider.GetTlsContext(), nullptr);
  ASSERT_EQ(CreateTls(provider), kResultOutOfMemory);  // an interface exists already
}

TEST_F(TlsFiles, TheLinkVerifiesARealOpensslServer) {
  FakeProvider provider;
  ASSERT_EQ(CreateTls(provider), 0u);
  ASSERT_EQ(provider.createSSLctx(), 0);
  for (bool trusted : {true, false}) {
    uint16_t port = UnusedLoopbackPort();
    pid_t server = Spawn({"openssl", "s_server", "-quiet", "-accept", std::to_string(port), "-cert",
                          trusted ? P("server.pem") : P("other.pem"), "-key",
                          trusted ? P("server.key") : P("other.key")});
    ASSERT_GT(server, 0);
    CQuenfelTSPLink link(nullptr, true);
    link.SetConnectTimeoutMs(kLoadedPeerMs);
    ParlowAddressInfo server4;
    server4.ipv4State = 1;
    inet_pton(AF_INET, "127.0.0.1", &server4.ipv4Address);
    server4.ipv4Port = port;
    ASSERT_TRUE(halvo::testproc::AwaitListening(port)) << "openssl s_server did not come up";
    ASSERT_TRUE(link.createSocket());
    const int r = link.ConnectSecure(server4, provider.GetTlsContext());
    if (trusted) {
      EXPECT_EQ(r, 0);
      EXPECT_FALSE(link.TlsSetupFailed());
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_TRUE(link.TlsSetupFailed());
    }
    link.CloseLink(CtiLinkShutdown_RDWR);
    link.ReleaseSockets();
    ::kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
}

TEST_F(TlsFiles, OpensOverIPv6) {
  parlowsim::ParlowSimServer sim;
  if (!sim.StartTls("::1", 0, Credentials(), {P("server.pem"), P("server.key"), P("ca.pem")})) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  FakeProvider provider;
  provider.servers = {{"", 0, "::1", sim.Port()}};
  provider.preference = 1;
  ASSERT_EQ(CreateTls(provider), 0u);
  EXPECT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(provider.GetTspConnectState(), TspConnectState_TspInitialized);
}

namespace {

// The server's side of the test CA's server certificate.
SSL_CTX* ServerContext(const std::string& cert, const std::string& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
  return ctx;
}

// A TLS server of our own on loopback that writes what it is given in one
// SSL_write (one record) right after its handshake, then waits to be told
// what to do next: close hard, or just end.
class OneRecordServer {
 public:
  OneRecordServer(const std::string& cert, const std::string& key, std::vector<uint8_t> bytes)
      : m_Bytes(std::move(bytes)), m_Ctx(ServerContext(cert, key)), m_Listener(halvo::test::LoopbackListener(&m_Port)) {
    m_Thread = std::thread([this] { Serve(); });
  }
  ~OneRecordServer() {
    End();
    ::close(m_Listener);
    SSL_CTX_free(m_Ctx);
  }
  uint16_t Port() const { return m_Port; }
  // Closes the connection (no TLS close notify) and returns once it is gone.
  void End() {
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      m_Done = true;
    }
    m_Told.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
  }

 private:
  void Serve() {
    int fd = ::accept(m_Listener, nullptr, nullptr);
    if (fd < 0) return;
    SSL* ssl = SSL_new(m_Ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1 && !m_Bytes.empty()) SSL_write(ssl, m_Bytes.data(), int(m_Bytes.size()));
    {
      std::unique_lock<std::mutex> guard(m_Lock);
      m_Told.wait(guard, [this] { return m_Done; });
    }
    SSL_free(ssl);
    ::close(fd);
  }

  std::vector<uint8_t> m_Bytes;
  SSL_CTX* m_Ctx = nullptr;
  uint16_t m_Port = 0;  // before the listener, which sets it
  int m_Listener = -1;
  std::mutex m_Lock;
  std::condition_variable m_Told;
  bool m_Done = false;
  std::thread m_Thread;
};

ParlowAddressInfo Loopback(uint16_t port) {
  ParlowAddressInfo server;
  server.ipv4State = 1;
  inet_pton(AF_INET, "127.0.0.1", &server.ipv4Address);
  server.ipv4Port = port;
  return server;
}

}  // namespace

// Three messages in one TLS record and nothing after it: once the first is
// read, the other two are already decrypted on this side, and the socket
// has nothing more. Each is read at once; a reader that waited on the
// socket for them would report a read time-out instead.
TEST_F(TlsFiles, MessagesAlreadyDecryptedAreReadWithoutWaitingOnTheSocket) {
  FakeProvider provider;
  ASSERT_EQ(CreateTls(provider), 0u);
  ASSERT_EQ(provider.createSSLctx(), 0);
  std::vector<uint8_t> three;
  auto hb = parlowsim::MakeHeartbeat();
  for (int i = 0; i < 3; ++i) three.insert(three.end(), hb.begin(), hb.end());
  OneRecordServer server(P("server.pem"), P("server.key"), three);
  FakeProvider owner;  // any owner that is not shutting down
  ASSERT_EQ(owner.Create(), 0u);
  CQuenfelTSPLink link(owner.GetCtiInterface(), true);
  link.SetConnectTimeoutMs(kLoadedPeerMs);
  ASSERT_TRUE(link.createSocket());
  ASSERT_EQ(link.ConnectSecure(Loopback(server.Port()), provider.GetTlsContext()), 0);
  std::vector<BYTE> buffer(JYR_RECEIVE_BUFFER_SIZE);
  // The first waits for the record as long as a starved server may take to
  // write it after the handshake; the two behind it must come at once.
  EXPECT_EQ(link.getMessage(buffer.data(), buffer.size(), kLoadedPeerMs / 1000), int(hb.size())) << 0;
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(link.getMessage(buffer.data(), buffer.size(), 1), int(hb.size())) << i;
  }
  // The fourth is not there: a time-out after the full second.
  EXPECT_EQ(link.getMessage(buffer.data(), buffer.size(), 1), 0);
  link.CloseLink(CtiLinkShutdown_RDWR);
  link.ReleaseSockets();
}

// TLS writes to a peer that has closed its socket: the first is answered by
// a reset, and the write after it would raise SIGPIPE, which ends the
// process unless suppressed. The send fails and the process goes on.
TEST_F(TlsFiles, WritingOverTlsToAGonePeerRaisesNoSigpipe) {
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  FakeProvider provider;
  ASSERT_EQ(CreateTls(provider), 0u);
  ASSERT_EQ(provider.createSSLctx(), 0);
  auto hb = parlowsim::MakeHeartbeat();
  {
    OneRecordServer server(P("server.pem"), P("server.key"), hb);
    CQuenfelTSPLink link(nullptr, true);
    link.SetConnectTimeoutMs(kLoadedPeerMs);
    ASSERT_TRUE(link.createSocket());
    ASSERT_EQ(link.ConnectSecure(Loopback(server.Port()), provider.GetTlsContext()), 0);
    server.End();
    DWORD r = 0;
    for (int i = 0; i < 200 && r == 0; ++i) r = link.SendMessage(hb.data(), hb.size());
    EXPECT_EQ(r, kResultSendFailed);
    link.CloseLink(CtiLinkShutdown_RDWR);
    link.ReleaseSockets();
  }
  sigaction(SIGPIPE, &old, nullptr);
}

// A server that accepts the connection and never answers the handshake:
// the handshake gives up when the connect time-out has passed on the clock.
TEST_F(TlsFiles, AHandshakeWithoutAnswerEndsAtTheConnectTimeOut) {
  // A bare client context: the handshake never gets far enough to need
  // certificates, and no provider thread waits on the clock beside it.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_NE(context, nullptr);
  halvo::timers::TestClock clock;
  // The kernel completes the connection; nobody ever reads or writes it.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  halvo::test::RunningLinkOwner owner;
  CQuenfelTSPLink link(&owner, true);
  link.SetConnectTimeoutMs(3000);
  ASSERT_TRUE(link.createSocket());
  std::atomic<bool> ended{false};
  std::atomic<int> result{0};
  std::thread connecting([&] {
    result = link.ConnectSecure(Loopback(ntohs(a.sin_port)), context.get());
    ended = true;
  });
  // The handshake waits in steps of 200 ms; the connect before it may take
  // one step.
  uint64_t moved = halvo::test::AdvanceUntil(clock, ended, 200, 10000);
  connecting.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_TRUE(link.TlsSetupFailed());
  EXPECT_GE(moved, 3000u);
  EXPECT_LE(moved, 3200u);
  link.CloseLink(CtiLinkShutdown_RDWR);
  link.ReleaseSockets();
  ::close(listener);
}

// A TLS session with nothing to read: the read reports a time-out once its
// step of the silence countdown has passed on the clock, instead of
// blocking inside the TLS read.
TEST_F(TlsFiles, ASilentTlsLinkTimesOutEachReadStep) {
  FakeProvider provider;
  ASSERT_EQ(CreateTls(provider), 0u);
  ASSERT_EQ(provider.createSSLctx(), 0);
  OneRecordServer server(P("server.pem"), P("server.key"), {});
  halvo::test::RunningLinkOwner owner;
  CQuenfelTSPLink link(&owner, true);
  link.SetConnectTimeoutMs(kLoadedPeerMs);
  ASSERT_TRUE(link.createSocket());
  ASSERT_EQ(link.ConnectSecure(Loopback(server.Port()), provider.GetTlsContext()), 0);
  halvo::timers::TestClock clock;
  std::vector<BYTE> buffer(JYR_RECEIVE_BUFFER_SIZE);
  for (int step = 0; step < 2; ++step) {
    std::atomic<bool> ended{false};
    std::atomic<int> result{-2};
    std::thread reader([&] {
      result = link.getMessage(buffer.data(), buffer.size(), 2);
      ended = true;
    });
    uint64_t moved = halvo::test::AdvanceUntil(clock, ended, 2000, 10000);
    reader.join();
    EXPECT_EQ(result.load(), 0) << step;
    EXPECT_EQ(moved, 2000u) << step;
  }
  link.CloseLink(CtiLinkShutdown_RDWR);
  link.ReleaseSockets();
}

// A cluster that speaks only TLS 1.0 with the old suites is still reached.
TEST_F(TlsFiles, ReachesATls10OnlyServer) {
  FakeProvider provider;
  ASSERT_EQ(CreateTls(provider), 0u);
  ASSERT_EQ(provider.createSSLctx(), 0);
  uint16_t port = UnusedLoopbackPort();
  pid_t server = Spawn({"openssl", "s_server", "-quiet", "-accept", std::to_string(port), "-cert", P("server.pem"),
                        "-key", P("server.key"), "-tls1", "-cipher", "AES128-SHA:@SECLEVEL=0"});
  ASSERT_GT(server, 0);
  CQuenfelTSPLink link(nullptr, true);
  link.SetConnectTimeoutMs(kLoadedPeerMs);
  ParlowAddressInfo server4;
  server4.ipv4State = 1;
  inet_pton(AF_INET, "127.0.0.1", &server4.ipv4Address);
  server4.ipv4Port = port;
  ASSERT_TRUE(halvo::testproc::AwaitListening(port)) << "openssl s_server did not come up";
  ASSERT_TRUE(link.createSocket());
  const int r = link.ConnectSecure(server4, provider.GetTlsContext());
  EXPECT_EQ(r, 0);
  EXPECT_EQ(link.TlsVersion(), "TLSv1");
  link.CloseLink(CtiLinkShutdown_RDWR);
  link.ReleaseSockets();
  ::kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

namespace {

// A TLS server of our own on loopback that holds its side of the handshake
// until told, then reads the first record of data that comes.
class HeldHandshakeServer {
 public:
  HeldHandshakeServer(const std::string& cert, const std::string& key)
      : m_Ctx(ServerContext(cert, key)), m_Listener(halvo::test::LoopbackListener(&m_Port)) {
    m_Thread = std::thread([this] { Serve(); });
  }
  ~HeldHandshakeServer() {
    Tell(m_Go);
    Tell(m_Done);
    m_Thread.join();
    ::close(m_Listener);
    SSL_CTX_free(m_Ctx);
  }
  uint16_t Port() const { return m_Port; }
  // True once the client's first handshake bytes have come (real-time guard).
  bool AwaitHello() { return Await(m_HelloCame); }
  void Go() { Tell(m_Go); }
  // The first record of data after the handshake (empty if none came).
  std::vector<uint8_t> FirstRecord() {
    Await(m_Read);
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_First;
  }

 private:
  void Tell(bool& flag) {
    std::lock_guard<std::mutex> guard(m_Lock);
    flag = true;
    m_Told.notify_all();
  }
  bool Await(bool& flag) {
    std::unique_lock<std::mutex> guard(m_Lock);
    return m_Told.wait_for(guard, 20s, [&] { return flag; });
  }
  void Serve() {
    int fd = ::accept(m_Listener, nullptr, nullptr);
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) == 1) Tell(m_HelloCame);
    Await(m_Go);
    SSL* ssl = SSL_new(m_Ctx);
    SSL_set_fd(ssl, fd);
    std::vector<uint8_t> first(4096);
    int n = SSL_accept(ssl) == 1 ? SSL_read(ssl, first.data(), int(first.size())) : 0;
    first.resize(n > 0 ? size_t(n) : 0);
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      m_First = std::move(first);
    }
    Tell(m_Read);
    Await(m_Done);
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* m_Ctx = nullptr;
  uint16_t m_Port = 0;  // before the listener, which sets it
  int m_Listener = -1;
  std::mutex m_Lock;
  std::condition_variable m_Told;
  bool m_HelloCame = false, m_Go = false, m_Read = false, m_Done = false;
  std::vector<uint8_t> m_First;
  std::thread m_Thread;
};

}  // namespace

// A sender (a heartbeat, a request) reaches the link while its handshake
// waits for the server: the link is not connected yet, so the send fails at
// once, writes nothing in the clear and makes no call on the session the
// handshake is using. The handshake then ends, and the first data the
// server reads is what was sent after it.
TEST_F(TlsFiles, NothingIsSentWhileTheHandshakeRuns) {
  FakeProvider provider;
  ASSERT_EQ(CreateTls(provider), 0u);
  ASSERT_EQ(provider.createSSLctx(), 0);
  HeldHandshakeServer server(P("server.pem"), P("server.key"));
  halvo::timers::TestClock clock;
  halvo::test::RunningLinkOwner owner;
  CQuenfelTSPLink link(&owner, true);
  link.SetConnectTimeoutMs(kLoadedPeerMs);  // on the test clock: it passes only if moved
  ASSERT_TRUE(link.createSocket());
  std::atomic<int> connected{-2};
  std::thread connecting([&] { connected = link.ConnectSecure(Loopback(server.Port()), provider.GetTlsContext()); });
  // The client hello is out and the handshake waits for the answer.
  ASSERT_TRUE(server.AwaitHello());
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 200));
  EXPECT_FALSE(link.IsConnected());
  const auto hb = parlowsim::MakeHeartbeat();
  auto send = std::async(std::launch::async, [&] { return link.SendMessage(hb.data(), hb.size()); });
  const bool returned = send.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the send waited inside the handshake";
  server.Go();
  connecting.join();
  EXPECT_EQ(connected.load(), 0);
  EXPECT_EQ(send.get(), kResultSendFailed);
  EXPECT_TRUE(link.IsConnected());
  const auto marker = parlowsim::MakeFailureResponse(0x5EC0, 1, "marker");
  ASSERT_EQ(link.SendMessage(marker.data(), marker.size()), 0u);
  EXPECT_EQ(server.FirstRecord(), marker);
  link.CloseLink(CtiLinkShutdown_RDWR);
  link.ReleaseSockets();
}

// A secure link whose session is not there (here: connected without the
// handshake) neither reads nor writes the socket in the clear.
TEST(TlsLinkWithoutItsSession, NeitherReadsNorWritesInTheClear) {
  uint16_t port = 0;
  const int listener = halvo::test::LoopbackListener(&port);
  ASSERT_GE(listener, 0);
  halvo::test::RunningLinkOwner owner;
  CQuenfelTSPLink link(&owner, true);
  ASSERT_TRUE(link.createSocket());
  ASSERT_EQ(link.Connect(Loopback(port)), 0);
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  const auto hb = parlowsim::MakeHeartbeat();
  ASSERT_EQ(::send(peer, hb.data(), hb.size(), 0), ssize_t(hb.size()));
  std::vector<BYTE> buffer(JYR_RECEIVE_BUFFER_SIZE);
  EXPECT_EQ(link.getMessage(buffer.data(), buffer.size(), 20), -1);
  EXPECT_EQ(link.SendMessage(hb.data(), hb.size()), kResultSendFailed);
  // The failed send closed the link's end: the peer reads its end, no bytes.
  uint8_t byte = 0;
  pollfd p{peer, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
  link.CloseLink(CtiLinkShutdown_RDWR);
  link.ReleaseSockets();
  ::close(peer);
  ::close(listener);
}
