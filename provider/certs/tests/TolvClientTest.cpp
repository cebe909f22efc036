// The certificate client against the certificate-server simulator on
// loopback; what it writes is checked with the openssl command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/memory/tests/WipeSpy.h"
#include "platform/timers/TestClock.h"
#include "provider/certs/client/TolvClient.h"
#include "provider/certs/protocol/TolvMessage.h"
#include "provider/certs/tests/CertTestUtil.h"
#include "provider/certs/tests/TftpTestPeers.h"
#include "tools/tolv-sim/TolvSimServer.h"

namespace {

using namespace certs_test;
namespace fs = std::filesystem;
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
using namespace std::chrono_literals;
using tolvsim::Scenario;

constexpr const char* kPhrase = "enrolment-test-phrase";
constexpr const char* kInstance = "0042";

class TolvClientTest : public PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    if (IsSkipped()) return;
    dir_ = folder_;
    tmp_ = root_;
    if (fillTrustDir_) {
      ASSERT_TRUE(pki->FillTrustDir(dir_));
    }
  }

  // issuer: the CA that signs the client certificates, the cluster's by default.
  void StartServer(std::vector<Scenario> scenarios, int keySize = 2048, const TestIdentity* issuer = nullptr) {
    if (issuer == nullptr) issuer = pki->ca.get();
    tolvsim::Options o;
    o.certFile = pki->server->certPath;
    o.keyFile = pki->server->keyPath;
    o.caCertFile = issuer->certPath;
    o.caKeyFile = issuer->keyPath;
    o.scenarios = std::move(scenarios);
    o.keySize = keySize;
    o.retrySeconds = 5;
    server_ = std::make_unique<tolvsim::Server>(o);
    ASSERT_TRUE(server_->Start()) << server_->LastError();
    port_ = server_->Port();
  }

  // A client whose trust-list step leaves the folder as the test filled it,
  // unless withTrustList (the list then comes from tftpPort).
  std::unique_ptr<TOLVclient> MakeClient(uint32_t retryCount = 0, uint32_t retrySeconds = 10,
                                         const char* authString = "auth-secret", bool withTrustList = false,
                                         uint16_t tftpPort = 69) {
    TOLVParams p;
    p.address = kLoopback;
    p.port = port_;
    p.authMode = 1;
    p.keyGen = 1;
    TOLVParams::assign(p.userName, "alice", 5);
    if (authString) TOLVParams::assign(p.authString, authString, uint16_t(strlen(authString)));
    TOLVParams::assign(p.instanceId, kInstance, 4);
    std::string d = dir_.string() + "/";
    TOLVParams::assign(p.certDirectory, d.c_str(), uint16_t(d.size()));
    auto client = std::make_unique<TOLVclient>(p, kLoopback, retrySeconds, retryCount, tftpPort, kPhrase);
    if (!withTrustList) client->SetTrustListFetch([](uint32_t, uint32_t, uint16_t, const char*) { return 0; });
    return client;
  }

  fs::path Cert() const { return dir_ / "JYRClient.cer"; }
  fs::path Key() const { return dir_ / "JYRClient.pem"; }

  // The stored pair checked by openssl: the key opens with the pass phrase,
  // belongs to the certificate, and the certificate verifies against the trust list.
  void ExpectVerifiedPair() {
    fs::path leaf = tmp_ / "leaf.pem";
    std::string certModulus, keyModulus;
    ASSERT_EQ(RunProgram({"openssl", "x509", "-inform", "DER", "-in", Cert().string(), "-out", leaf.string()}), 0);
    EXPECT_EQ(RunProgram({"openssl", "verify", "-CApath", dir_.string(), leaf.string()}), 0);
    EXPECT_EQ(RunProgram({"openssl", "rsa", "-check", "-noout", "-in", Key().string(), "-passin",
                          std::string("pass:") + kPhrase}),
              0);
    EXPECT_EQ(RunProgram({"openssl", "x509", "-noout", "-modulus", "-in", leaf.string()}, &certModulus), 0);
    EXPECT_EQ(RunProgram({"openssl", "rsa", "-noout", "-modulus", "-in", Key().string(), "-passin",
                          std::string("pass:") + kPhrase},
                         &keyModulus),
              0);
    EXPECT_EQ(certModulus, keyModulus);
    EXPECT_FALSE(certModulus.empty());
    auto pemBytes = ReadBytes(Key());
    std::string pem(pemBytes.begin(), pemBytes.end());
    EXPECT_NE(pem.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(pem.find("DEK-Info: DES-EDE3-CBC"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat(Key().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir_ / "JYRClient.cer.new"));
    EXPECT_FALSE(fs::exists(dir_ / "JYRClient.pem.new"));
  }

  bool fillTrustDir_ = true;
  fs::path dir_, tmp_;
  std::unique_ptr<tolvsim::Server> server_;
  uint16_t port_ = 0;
};

TEST_F(TolvClientTest, EnrolsFromNothingToAVerifiedKeyAndCertificate) {
  StartServer({Scenario::Enrol});
  auto client = MakeClient();
  EXPECT_EQ(client->initProc(false), 0);
  EXPECT_EQ(client->state(), TOLV_COMPLETE);
  EXPECT_EQ(client->reason(), TOLV_OKAY);
  ASSERT_TRUE(server_->AwaitConnections(1));
  auto records = server_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error, "");
  EXPECT_TRUE(records[0].signatureOk);
  ExpectVerifiedPair();
  EXPECT_EQ(ReadBytes(Cert()), records[0].issued);

  // The answers on the wire: authentication with the device id and string,
  // a 2048-bit public key alone, a 256-byte signature that openssl recovers.
  ASSERT_EQ(records[0].received.size(), 4u);
  const auto& auth = records[0].received[0];
  TOLVmessage authRes(auth.data(), auth.data() + 8);
  EXPECT_EQ(authRes.getReason(), 1);
  EXPECT_EQ(authRes.getVersion(), 1);
  const uint8_t* device = authRes.findIE(IE_DeviceId);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(device + 3), (device[1] << 8) | device[2]), "CTI-0042");
  EXPECT_NE(authRes.findIE(IE_AuthString), nullptr);
  const auto& keyGen = records[0].received[1];
  TOLVmessage keyGenRes(keyGen.data(), keyGen.data() + 8);
  EXPECT_EQ(keyGenRes.getReason(), -1);
  fs::path pub = tmp_ / "pub.der", sig = tmp_ / "sig.bin";
  std::string text;
  WriteBytes(pub, records[0].publicKey);
  ASSERT_EQ(RunProgram({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", pub.string(), "-noout", "-text"}, &text),
            0);
  EXPECT_NE(text.find("(2048 bit)"), std::string::npos);
  const auto& enc = records[0].received[2];
  TOLVmessage encRes(enc.data(), enc.data() + 8);
  const uint8_t* block = nullptr;
  uint16_t blockLength = 0;
  ASSERT_TRUE(encRes.getDataBlock(&block, &blockLength));
  EXPECT_EQ(blockLength, 256);
  WriteBytes(sig, std::vector<uint8_t>(block, block + blockLength));
  fs::path recovered = tmp_ / "recovered.bin";
  ASSERT_EQ(RunProgram({"openssl", "pkeyutl", "-verifyrecover", "-pubin", "-keyform", "DER", "-inkey", pub.string(), "-in",
                 sig.string(), "-out", recovered.string()}),
            0);
  EXPECT_EQ(ReadBytes(recovered), records[0].signedBlock);
}

TEST_F(TolvClientTest, FetchReturnsTheStoredCertificateAndDeleteSetsThePairAside) {
  StartServer({Scenario::Enrol, Scenario::Fetch, Scenario::Delete});
  auto client = MakeClient();
  ASSERT_EQ(client->initProc(false), 0);
  EXPECT_EQ(client->initProc(false), 0);
  EXPECT_EQ(client->state(), TOLV_COMPLETE);
  EXPECT_EQ(client->initProc(false), 0);
  ASSERT_TRUE(server_->AwaitConnections(3));
  auto records = server_->Records();
  ASSERT_EQ(records[1].received.size(), 2u);
  const auto& fetched = records[1].received[1];
  TOLVmessage fetchRes(fetched.data(), fetched.data() + 8);
  EXPECT_EQ(fetchRes.getReason(), 1);
  const uint8_t* list = fetchRes.findIE(IE_CertList);
  ASSERT_NE(list, nullptr);
  size_t n = records[0].issued.size();
  // Sent layout: count 1, then length n + 2, 0, type 1, the certificate.
  EXPECT_EQ(list[3], 1);
  EXPECT_EQ((size_t(list[4]) << 8 | list[5]), n + 2);
  EXPECT_EQ(list[7], 1);
  EXPECT_EQ(std::vector<uint8_t>(list + 8, list + 8 + n), records[0].issued);
  EXPECT_FALSE(fs::exists(Cert()));
  EXPECT_FALSE(fs::exists(Key()));
  EXPECT_TRUE(fs::exists(dir_ / "JYRClient.cer.del"));
  EXPECT_TRUE(fs::exists(dir_ / "JYRClient.pem.del"));
}

// Cases that end in the error state, with what the server was told.
TEST_F(TolvClientTest, RefusalsEndTheAttemptWithTheirReasonAndWriteNothing) {
  struct Case {
    const char* name;
    Scenario scenario;
    const char* authString;
    int reason;
    const TestIdentity* issuer;  // null: the cluster's CA
  } cases[] = {
      {"server refuses after authentication", Scenario::Refuse, "auth-secret", TOLV_AUTH_ERROR, nullptr},
      {"no authentication string", Scenario::Enrol, nullptr, TOLV_AUTH_ERROR, nullptr},
      {"key size below 2048 bits", Scenario::BadKeySize, "auth-secret", TOLV_KEYGEN_ERROR, nullptr},
      {"certificate for another key", Scenario::WrongCert, "auth-secret", TOLV_STORE_ERROR, nullptr},
      {"certificate for the right key from a CA the trust list lacks", Scenario::Enrol, "auth-secret",
       TOLV_STORE_ERROR, pki->other.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer({c.scenario}, 2048, c.issuer);
    auto client = MakeClient(0, 10, c.authString);
    EXPECT_EQ(client->initProc(false), c.reason);
    EXPECT_EQ(client->state(), TOLV_ERROR_STATE);
    EXPECT_EQ(client->reason(), c.reason);
    EXPECT_FALSE(fs::exists(Cert()));
    EXPECT_FALSE(fs::exists(Key()));
    ASSERT_TRUE(server_->AwaitConnections(1));
    auto records = server_->Records();
    ASSERT_FALSE(records[0].received.empty());
    TOLVmessage last(records[0].received.back().data(), records[0].received.back().data() + 8);
    if (c.scenario == Scenario::BadKeySize) {
      EXPECT_EQ(last.getReason(), 5);
    }
    if (c.scenario == Scenario::WrongCert || c.issuer != nullptr) {
      EXPECT_EQ(last.getReason(), 2);
    }
    if (!c.authString) {
      EXPECT_EQ(last.getReason(), 9);
      EXPECT_NE(last.findIE(IE_DeviceId), nullptr);
      EXPECT_EQ(last.findIE(IE_AuthString), nullptr);
    }
    server_.reset();
  }
}

TEST_F(TolvClientTest, AbortEndsTheRunAborted) {
  StartServer({Scenario::Abort});
  auto client = MakeClient();
  EXPECT_EQ(client->initProc(false), -1);
  EXPECT_EQ(client->state(), TOLV_ABORTED);
  ASSERT_TRUE(server_->AwaitConnections(1));
  auto records = server_->Records();
  EXPECT_EQ(records[0].error, "");
  ASSERT_EQ(records[0].received.size(), 2u);
  EXPECT_EQ(records[0].received[1], (std::vector<uint8_t>{0x55, 20, 1, 2, 3, 4, 0, 0}));
}

TEST_F(TolvClientTest, InvalidTrustListSignatureStopsBeforeAnyConnection) {
  StartServer({Scenario::Enrol});
  auto client = MakeClient(2);
  int fetches = 0;
  client->SetTrustListFetch([&](uint32_t, uint32_t, uint16_t, const char*) {
    ++fetches;
    return -2;
  });
  EXPECT_EQ(client->initProc(false), -2);
  EXPECT_EQ(client->reason(), TOLV_FETCH_ERROR);
  EXPECT_EQ(fetches, 1);
  EXPECT_TRUE(server_->Records().empty());
}

TEST_F(TolvClientTest, ServerDownIsRetriedAfterTheIntervalOnTheClock) {
  port_ = FreePort();
  // An interval unlike the connect time-out, so the two waits are told apart.
  auto client = MakeClient(2, 7);
  int fetches = 0;
  client->SetTrustListFetch([&](uint32_t, uint32_t, uint16_t, const char*) {
    ++fetches;
    return 0;
  });
  halvo::timers::TestClock clock;
  auto result = std::async(std::launch::async, [&] { return client->initProc(false); });
  for (int wait = 0; wait < 2; ++wait) {
    ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 7000));
    clock.Advance(7000);
  }
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), TOLV_SOCKET_ERROR);
  EXPECT_EQ(fetches, 3);
}

TEST_F(TolvClientTest, ServerThatGoesSilentAfterTheHandshakeTimesOut) {
  StartServer({Scenario::Silent});
  auto client = MakeClient();
  halvo::timers::TestClock clock;
  const uint64_t start = clock.NowMs();
  auto result = std::async(std::launch::async, [&] { return client->initProc(false); });
  // The reads wait 30 s at a time up to the idle limit.
  for (uint64_t t = 30000; t <= TOLVclient::kDefaultIdleLimitMs; t += 30000) {
    ASSERT_TRUE(clock.AwaitWaitUntil(start + t)) << t;
    clock.AdvanceTo(start + t);
  }
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), TOLV_SOCKET_TIMEOUT);
  EXPECT_EQ(client->state(), TOLV_ERROR_STATE);
  ASSERT_TRUE(server_->AwaitConnections(1));
}

TEST_F(TolvClientTest, BusyServerIsRetriedOnTheTimerAndTheOutcomeReported) {
  StartServer({Scenario::Busy, Scenario::Enrol});
  auto client = MakeClient();
  std::mutex lock;
  std::condition_variable called;
  std::vector<std::pair<int, int>> calls;
  client->RegisterCallBack([&](int state, int reason) {
    {
      std::lock_guard<std::mutex> guard(lock);
      calls.emplace_back(state, reason);
    }
    called.notify_all();
  });
  halvo::timers::TestClock clock;
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(client->initProc(true), 0);
  EXPECT_EQ(client->state(), TOLV_SERVER_BUSY);
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(int(TOLV_SERVER_BUSY), 0));
  }
  EXPECT_FALSE(fs::exists(Cert()));
  // Nothing happens before the server's 5 seconds have passed on the clock.
  ASSERT_TRUE(clock.AwaitWaitUntil(start + 5000));
  clock.Advance(4999);
  EXPECT_EQ(client->state(), TOLV_SERVER_BUSY);
  clock.Advance(1);
  {
    std::unique_lock<std::mutex> guard(lock);
    called.wait_for(guard, 30s, [&] { return calls.size() >= 2; });
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::make_pair(int(TOLV_COMPLETE), 0));
  }
  ExpectVerifiedPair();
  client.reset();
}

TEST_F(TolvClientTest, ClientDestroyedWithARetryPendingNeverCallsBack) {
  StartServer({Scenario::Busy, Scenario::Enrol});
  auto client = MakeClient();
  std::atomic<int> calls{0};
  client->RegisterCallBack([&](int, int) { ++calls; });
  halvo::timers::TestClock clock;
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(client->initProc(true), 0);
  ASSERT_TRUE(clock.AwaitWaitUntil(start + 5000));
  client.reset();
  clock.Advance(5000);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(clock.WaitDeadlines().empty());
  ASSERT_TRUE(server_->AwaitConnections(1));
  EXPECT_EQ(server_->Records().size(), 1u);
}

TEST_F(TolvClientTest, BusyServerWithoutACallbackIsAnError) {
  StartServer({Scenario::Busy});
  auto client = MakeClient();
  EXPECT_EQ(client->initProc(false), TOLV_SERVER_BUSY_ERROR);
  EXPECT_EQ(client->state(), TOLV_ERROR_STATE);
}

// The whole enrolment from an empty folder: the trust list comes from
// tftpd-hpa, makes the certificate server trusted, and the stored pair
// verifies against it.
class TolvEnrolFromNothing : public TolvClientTest {
 protected:
  void SetUp() override {
    fillTrustDir_ = false;
    TolvClientTest::SetUp();
    if (IsSkipped()) return;
    if (!Tftpd::Usable()) GTEST_SKIP() << "tftpd-hpa needs root and /usr/sbin/in.tftpd";
    served_ = root_ + "/served";
    fs::create_directories(served_);
    WriteBytes(served_ + "/CTLTOLV7F000001.tlv", MakeList(*pki->signer, {pki->ca.get()}));
    tftpd_ = std::make_unique<Tftpd>(served_);
    ASSERT_TRUE(tftpd_->Running());
  }
  std::string served_;
  std::unique_ptr<Tftpd> tftpd_;
};

TEST_F(TolvEnrolFromNothing, TrustListFetchedThenKeyAndCertificateStored) {
  EXPECT_FALSE(fs::exists(dir_));
  StartServer({Scenario::Enrol});
  auto client = MakeClient(0, 10, "auth-secret", true, tftpd_->Port());
  EXPECT_EQ(client->initProc(false), 0);
  EXPECT_EQ(client->state(), TOLV_COMPLETE);
  EXPECT_TRUE(fs::exists(dir_ / (OpensslHash(pki->ca->certPath) + ".0")));
  ExpectVerifiedPair();
}

TEST_F(TolvEnrolFromNothing, ListSignedByAnUnknownKeyStopsTheRun) {
  WriteBytes(served_ + "/CTLTOLV7F000001.tlv", MakeList(*pki->signer, {pki->ca.get()}, pki->other->key.get()));
  StartServer({Scenario::Enrol});
  auto client = MakeClient(2, 10, "auth-secret", true, tftpd_->Port());
  EXPECT_EQ(client->initProc(false), -2);
  EXPECT_EQ(client->reason(), TOLV_FETCH_ERROR);
  EXPECT_TRUE(server_->Records().empty());
  EXPECT_FALSE(fs::exists(Cert()));
}

TEST(TolvParamsCopy, CredentialsAreWipedWhenReplacedClearedOrReleased) {
  halvo::test::WipeSpy spy;
  {
    TOLVParams p;
    TOLVParams::assign(p.authString, "first-secret", 12);
    TOLVParams::assign(p.authString, "second-secret", 13);  // the first is replaced
    TOLVParams::assign(p.userName, "alice-name", 10);
    TOLVParams copy;
    ASSERT_TRUE(copy.copyFrom(p));
    copy.clear();
  }  // the original is released
  EXPECT_TRUE(spy.WipedRangeHeld("first-secret"));
  EXPECT_TRUE(spy.WipedRangeHeld("alice-name"));
  size_t secondWipes = 0;
  for (const auto& w : spy.Wipes()) secondWipes += w.before.find("second-secret") != std::string::npos;
  EXPECT_EQ(secondWipes, 2u);  // the copy's and the original's
}

TEST(TolvParamsCopy, DirectoryLosesOneTrailingSeparatorAndEmptyStringsStayUnset) {
  for (const char* dir : {"/a/b/", "/a/b\\", "/a/b"}) {
    TOLVParams in;
    TOLVParams::assign(in.certDirectory, dir, uint16_t(strlen(dir)));
    TOLVParams out;
    ASSERT_TRUE(out.copyFrom(in));
    EXPECT_STREQ(out.certDirectory.text, "/a/b");
    EXPECT_EQ(out.certDirectory.length, 4);
    EXPECT_EQ(out.userName.text, nullptr);
  }
}

}  // namespace
