// The protocol client's certificate fetch against the certificate-server
// simulator: what it stores is checked with the openssl command line, and
// each outcome maps to the result the provider traces.
#include <gtest/gtest.h>

#include <filesystem>

#include "provider/certs/client/TolvParams.h"
#include "provider/certs/tests/CertTestUtil.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "tools/tolv-sim/TolvSimServer.h"

namespace {

using halvo::test::FakeProvider;
namespace fs = std::filesystem;
const DWORD kLoopback = htonl(INADDR_LOOPBACK);

class CertificateFetchTest : public certs_test::PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(pki->FillTrustDir(folder_));
  }

  void StartServer(tolvsim::Scenario scenario) {
    tolvsim::Options o;
    o.certFile = pki->server->certPath;
    o.keyFile = pki->server->keyPath;
    o.caCertFile = pki->ca->certPath;
    o.caKeyFile = pki->ca->keyPath;
    o.scenarios = {scenario};
    server_ = std::make_unique<tolvsim::Server>(o);
    ASSERT_TRUE(server_->Start()) << server_->LastError();
  }

  // No TFTP server: the client keeps the trust the folder holds.
  DWORD Fetch(FakeProvider& provider, DWORD address, uint16_t port, const char* phrase, DWORD retries = 0) {
    TOLVParams p;
    p.address = address;
    p.port = port;
    p.authMode = 1;
    p.keyGen = 1;
    TOLVParams::assign(p.userName, "alice", 5);
    TOLVParams::assign(p.authString, "auth", 4);
    TOLVParams::assign(p.instanceId, "0007", 4);
    TOLVParams::assign(p.certDirectory, folder_.c_str(), uint16_t(folder_.size()));
    // A retry interval of 0: a retry follows at once, without a timed wait.
    return provider.FetchCertificate(p, 0, 69, 0, retries, nullptr, phrase);
  }

  bool KeyOpensWith(const std::string& phrase) const {
    return certs_test::RunProgram({"openssl", "rsa", "-check", "-noout", "-in", folder_ + "/JYRClient.pem", "-passin",
                                   "pass:" + phrase}) == 0;
  }

  std::unique_ptr<tolvsim::Server> server_;
};

TEST_F(CertificateFetchTest, StoresAKeyUnderTheGivenPassPhrase) {
  StartServer(tolvsim::Scenario::Enrol);
  FakeProvider provider;
  EXPECT_EQ(Fetch(provider, kLoopback, server_->Port(), "provider-identity"), 0u);
  EXPECT_TRUE(KeyOpensWith("provider-identity"));
  EXPECT_FALSE(KeyOpensWith(kDefaultKeyPassPhrase));
  EXPECT_TRUE(fs::exists(folder_ + "/JYRClient.cer"));
}

TEST_F(CertificateFetchTest, WithoutAPassPhraseTheBuiltInOneProtectsTheKey) {
  StartServer(tolvsim::Scenario::Enrol);
  FakeProvider provider;
  EXPECT_EQ(Fetch(provider, kLoopback, server_->Port(), nullptr), 0u);
  EXPECT_TRUE(KeyOpensWith(kDefaultKeyPassPhrase));
}

TEST_F(CertificateFetchTest, FailuresMapToTheProvidersResults) {
  StartServer(tolvsim::Scenario::Refuse);
  struct Case {
    const char* what;
    DWORD address;
    uint16_t port;
    DWORD retries;
    DWORD result;
    size_t connections;  // accepted by the simulator after the case
  };
  const Case cases[] = {
      {"refused by the server", kLoopback, server_->Port(), 0, kResultCertFetchError, 1},
      // A retried run ends with its last attempt's reason, a socket error
      // here; a single failed attempt is a failure without one.
      {"no server listening, retried", kLoopback, certs_test::FreePort(), 1, kResultCertFetchFailed, 1},
      {"no server listening, once", kLoopback, certs_test::FreePort(), 0, kResultCertFetchError, 1},
      // 0.0.0.0 would reach this host: the simulator must see nothing more.
      {"no server address", 0, server_->Port(), 0, kResultCertFetchError, 1},
      {"no server port", kLoopback, 0, 0, kResultCertFetchError, 1},
  };
  for (const Case& c : cases) {
    FakeProvider provider;
    EXPECT_EQ(Fetch(provider, c.address, c.port, "phrase", c.retries), c.result) << c.what;
    EXPECT_EQ(server_->Accepted(), c.connections) << c.what;
    EXPECT_FALSE(fs::exists(folder_ + "/JYRClient.pem")) << c.what;
    EXPECT_FALSE(fs::exists(folder_ + "/JYRClient.cer")) << c.what;
  }
}

}  // namespace
