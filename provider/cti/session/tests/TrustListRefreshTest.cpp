// The trust-list refresh that precedes a secure connect: the session refuses
// incomplete TFTP settings before any traffic and goes on to build its TLS
// context from what is already trusted; with a list served by tftpd-hpa the
// first secure connect trusts the server through the list alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "provider/certs/tests/CertTestUtil.h"
#include "provider/certs/tests/TftpTestPeers.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "tools/parlow-sim/ParlowSimServer.h"

using halvo::test::FakeProvider;
namespace fs = std::filesystem;

namespace {

fs::path MakeTempDir() {
  const char* base = std::getenv("HALVO_TEST_TMP");
  fs::path root = base ? base : "/tmp";
  fs::create_directories(root);
  std::string templ = (root / "cti-trust-XXXXXX").string();
  if (!mkdtemp(templ.data())) return {};
  return templ;
}

// Supplies the TFTP and certificate-server settings as the provider's
// registry would, and counts how often the session asks for them.
class TftpSettingsProvider : public FakeProvider {
 public:
  TftpServerRecord tftp{1, htonl(INADDR_LOOPBACK), 69};
  TftpServerRecord tolv{1, 0, 0};
  std::string trustDirectory;
  int reads = 0;

  // The session's threads call the hook above: they stop before it goes.
  ~TftpSettingsProvider() override { Shutdown(); }

  int ReadTFTPParams(TftpServerRecord records[kMaxParlowServers], TftpServerRecord* tolvRecord,
                     char directory[kTrustDirectoryChars]) override {
    ++reads;
    records[0] = tftp;
    *tolvRecord = tolv;
    std::snprintf(directory, kTrustDirectoryChars, "%s", trustDirectory.c_str());
    return 0;
  }
};

}  // namespace

TEST(TrustListRefresh, IncompleteTftpSettingsAreRefusedBeforeAnyTraffic) {
  fs::path dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  fs::path trust = dir / "trust";
  struct Case {
    const char* name;
    DWORD tftp;
    DWORD port;
    DWORD tolv;
  };
  const DWORD loopback = htonl(INADDR_LOOPBACK);
  const Case cases[] = {
      {"no TFTP address", 0, 69, loopback},
      {"no certificate-server address", loopback, 69, 0},
      {"neither address", 0, 0, 0},
      {"a port beyond 16 bits", loopback, 0x10045, loopback},
  };
  FakeProvider provider;
  for (const Case& c : cases) {
    EXPECT_EQ(provider.GetCTLFileFromTFTP(c.tftp, c.port, c.tolv, trust.string().c_str()), -1) << c.name;
    EXPECT_FALSE(fs::exists(trust)) << c.name << ": nothing may be written for a refused request";
  }
  fs::remove_all(dir);
}

TEST(TrustListRefresh, AFailedRefreshStillBuildsTheContextFromWhatIsTrusted) {
  fs::path dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  TftpSettingsProvider provider;
  provider.trustDirectory = (dir / "trust").string();
  ASSERT_EQ(provider.CreateCtiInterface(0, "HalvoTest", 3000, 3000, 100, 30, 24, htonl(INADDR_LOOPBACK), true,
                                        (dir / "stale").string().c_str(), (dir / "client").string().c_str(), "phrase"),
            0u);
  // No certificate server configured: the download is skipped, and the
  // context is still attempted; with no client certificate there is none.
  provider.RefreshTlsMaterial();
  EXPECT_EQ(provider.reads, 1);
  EXPECT_EQ(provider.GetTlsContext(), nullptr);
  EXPECT_FALSE(fs::exists(dir / "trust"));
  EXPECT_FALSE(fs::exists(dir / "stale"));
  // Each refresh reads the settings afresh: a changed cluster is followed.
  provider.RefreshTlsMaterial();
  EXPECT_EQ(provider.reads, 2);
  fs::remove_all(dir);
}

TEST(TrustListRefresh, ADownloadedListLetsTheFirstSecureConnectTrustItsServer) {
  if (!certs_test::Tftpd::Usable()) GTEST_SKIP() << "tftpd-hpa needs root and /usr/sbin/in.tftpd";
  certs_test::TestPki pki;
  pki.Make();
  ASSERT_TRUE(pki.made) << "could not make the test certificates with openssl";
  fs::path dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  // The client's own pair, issued by the cluster's CA as enrolment leaves it.
  const fs::path client = dir / "client";
  fs::create_directories(client);
  const std::string csr = (dir / "client.csr").string();
  ASSERT_EQ(certs_test::RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-keyout", (client / "JYRClient.pem").string(),
                                    "-passout", "pass:refresh-phrase", "-out", csr, "-subj", "/CN=halvo client"}),
            0);
  ASSERT_EQ(certs_test::RunProgram({"openssl", "x509", "-req", "-in", csr, "-CA", pki.ca->certPath, "-CAkey",
                                    pki.ca->keyPath, "-set_serial", "7", "-days", "2", "-outform", "DER", "-out",
                                    (client / "JYRClient.cer").string()}),
            0);
  // The cluster's list (its signer and the CA) on TFTP, named for the
  // certificate server at 127.0.0.1, and a Parlow server the CA certified.
  const fs::path served = dir / "served";
  fs::create_directories(served);
  ASSERT_TRUE(certs_test::WriteBytes((served / "CTLTOLV7F000001.tlv").string(), certs_test::MakeList(*pki.signer, {pki.ca.get()})));
  certs_test::Tftpd tftpd(served.string());
  ASSERT_TRUE(tftpd.Running());
  parlowsim::ParlowSimServer sim;
  ASSERT_TRUE(sim.StartTls("127.0.0.1", 0, parlowsim::CheckingCredentials(u"alice", "secret"), {pki.server->certPath, pki.server->keyPath, pki.ca->certPath}))
      << sim.LastError();

  TftpSettingsProvider provider;
  const DWORD loopback = htonl(INADDR_LOOPBACK);
  provider.tftp = TftpServerRecord{1, loopback, tftpd.Port()};
  provider.tolv = TftpServerRecord{1, loopback, 3804};
  provider.trustDirectory = (dir / "trust").string() + "/";
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(provider.CreateCtiInterface(0, "HalvoTest", 3000, 3000, 100, 30, 24, loopback, true,
                                        (dir / "trust").string().c_str(), client.string().c_str(), "refresh-phrase"),
            0u);
  // Nothing is trusted yet: only the list downloaded before the connect can
  // make the server's certificate verify.
  EXPECT_FALSE(fs::exists(dir / "trust"));
  EXPECT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(provider.GetTspConnectState(), TspConnectState_TspInitialized);
  EXPECT_EQ(sim.OpensCompleted(), 1u);
  EXPECT_EQ(provider.reads, 1);
  std::vector<std::string> expected = {certs_test::OpensslHash(pki.signer->certPath) + ".0",
                                       certs_test::OpensslHash(pki.ca->certPath) + ".0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(certs_test::ListDir((dir / "trust").string()), expected);
  provider.Shutdown();
  fs::remove_all(dir);
}
