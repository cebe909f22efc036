// The provider started in secure mode through the telephony-service host: it
// enrols its client certificate with the certificate-server simulator (the
// trust list served by tftpd-hpa on the standard TFTP port of a loopback
// address of the test's own), then opens the CTI session under TLS with that
// certificate against the Parlow simulator, which accepts only clients of the
// cluster's CA.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "provider/certs/tests/CertTestUtil.h"
#include "provider/certs/tests/TftpTestPeers.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "tools/halvo-tapi/SettingsFields.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/tolv-sim/TolvSimServer.h"

namespace {

namespace fs = std::filesystem;
using halvo::tapi::Host;
using halvo::tapi::NoBreach;
using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;

constexpr uint16_t kSecureParlowPort = 2749;
constexpr uint16_t kStandardTftpPort = 69;
constexpr const char* kAuthString = "enrol-auth-5be1c7";
constexpr const char* kTrustListOf127001 = "CTLTOLV7F000001.tlv";

std::string FreshLoopbackAddress() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(random)) + "." + std::to_string(part(random)) + "." +
         std::to_string(part(random));
}

// A fresh root per test (the host's processes may look into it) and the
// cluster's certificates, made once.
class SecureStartTest : public certs_test::PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    if (IsSkipped()) return;
    chmod(root_.c_str(), 0755);
    address_ = FreshLoopbackAddress();
    InitRegistryPaths();
    InitTspInstanceKey("001");
  }

  // A certificate server certified by the cluster's CA, which also issues its clients' certificates.
  static tolvsim::Options CertificateServer() {
    tolvsim::Options o;
    o.certFile = pki->server->certPath;
    o.keyFile = pki->server->keyPath;
    o.caCertFile = pki->ca->certPath;
    o.caKeyFile = pki->ca->keyPath;
    return o;
  }

  // Configures instance 001 through the settings message, as the
  // configuration pages do; secrets come from "files" the test names.
  static LONG Configure(Host& host, const std::vector<std::string>& assignments) {
    std::vector<uint8_t> get(G::kSize, 0);
    get[G::kTypeOffset] = G::kTypeGetInfo;
    if (host.GenericDialogData(get.data(), static_cast<DWORD>(get.size())) != 0) return -1;
    std::vector<uint8_t> set(S::kSize, 0);
    halvo::tapitool::CopySettings(get.data(), get.size(), set.data(), set.size());
    const std::map<std::string, std::string> secrets = {{"/password", "secret"}, {"/auth", kAuthString}};
    auto reader = [&](const std::string& path, std::string* text, std::string*) {
      *text = secrets.at(path);
      return true;
    };
    for (const std::string& a : assignments) {
      std::string changed, error;
      if (!halvo::tapitool::ApplySetting(a, set.data(), set.size(), reader, &changed, &error)) {
        ADD_FAILURE() << a << ": " << error;
        return -1;
      }
    }
    return host.GenericDialogData(set.data(), static_cast<DWORD>(set.size()));
  }

  // The secure settings, traced at every level into a folder of the root.
  std::vector<std::string> SecureSettings(const std::string& tolvAddress, uint16_t tolvPort,
                                          const std::string& tftpAddress) const {
    std::vector<std::string> a = {"PrimaryParlowAddressType=2",
                                  "PrimaryParlowAddress=" + address_,
                                  "UserName=alice",
                                  "PasswordFile=/password",
                                  "EnableSecureConnection=1",
                                  "FetchCertificate=1",
                                  "InstanceID=0042",
                                  "AuthStringFile=/auth",
                                  "TOLVPort=" + std::to_string(tolvPort),
                                  "TFTPIPAddress=" + tftpAddress,
                                  "NumRetriesForCertFetch=0",
                                  "TraceOn=1",
                                  "TraceMask=4294967295",
                                  "TraceFilePath=" + root_ + "/trace"};
    if (!tolvAddress.empty()) a.push_back("TOLVIPAddress=" + tolvAddress);
    return a;
  }

  // Loads, configures and unloads once, so that the next load traces from its start.
  void ConfigureInstance(const std::vector<std::string>& settings) {
    Host host;
    ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
    ASSERT_EQ(Configure(host, settings), 0);
    EXPECT_TRUE(host.Unload());
  }

  std::string CertDir() const { return root_ + "/var/lib/halvo/certificates/halvotsp001"; }

  static DWORD InstanceDword(const char* name, DWORD missing) {
    CRegistry reg(HalvoTSP_HKEY);
    reg.OpenSubkey(TspInstanceKey);
    DWORD v = missing;
    if (reg.GetDWORD(&v, name) != 0) v = missing;
    return v;
  }
  static std::string InstanceString(const char* name) {
    CRegistry reg(HalvoTSP_HKEY);
    reg.OpenSubkey(TspInstanceKey);
    char text[128] = {};
    if (reg.GetString(text, sizeof text, name, false) != 0) return "<missing>";
    return text;
  }

  // Every trace file written under the root, as one text.
  std::string Traces() const {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/trace")) {
      if (!entry.is_regular_file()) continue;
      const auto bytes = certs_test::ReadBytes(entry.path().string());
      all.append(bytes.begin(), bytes.end());
    }
    return all;
  }

  std::string address_;
};

TEST_F(SecureStartTest, EnrolsThenOpensTheSessionUnderTlsWithTheEnrolledCertificate) {
  if (!certs_test::Tftpd::Usable()) GTEST_SKIP() << "tftpd-hpa needs root and /usr/sbin/in.tftpd";
  // The cluster: its signed trust list (the VOKT signer and the CA) on TFTP,
  // the certificate server and the Parlow server, both certified by the CA.
  const std::string served = certs_test::MakeTempDir("core-secure-tftp");
  ASSERT_TRUE(certs_test::WriteBytes(served + "/" + kTrustListOf127001, certs_test::MakeList(*pki->signer, {pki->ca.get()})));
  const std::string tftpAddress = FreshLoopbackAddress();
  certs_test::Tftpd tftpd(served, tftpAddress, kStandardTftpPort);
  ASSERT_TRUE(tftpd.Running());
  tolvsim::Server tolv(CertificateServer());
  ASSERT_TRUE(tolv.Start()) << tolv.LastError();
  // Declared before the simulator: its threads log until it is gone.
  std::mutex logLock;
  std::vector<std::string> simLog;
  parlowsim::ParlowSimServer sim;
  sim.SetLog([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(logLock);
    simLog.push_back(line);
  });
  ASSERT_TRUE(sim.StartTls(address_, kSecureParlowPort, parlowsim::CheckingCredentials(u"alice", "secret"),
                           {pki->server->certPath, pki->server->keyPath, pki->ca->certPath}))
      << sim.LastError();
  ASSERT_NO_FATAL_FAILURE(ConfigureInstance(SecureSettings("127.0.0.1", tolv.Port(), tftpAddress)));

  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  const halvo::tapi::InitResult r = host.Init();
  EXPECT_EQ(r.result, 0) << r.failedExport;
  // Enrolment and the first connection both ran inside the first export.
  ASSERT_TRUE(tolv.AwaitConnections(1));
  const auto records = tolv.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error, "");
  EXPECT_TRUE(records[0].signatureOk);
  EXPECT_EQ(certs_test::ReadBytes(CertDir() + "/JYRClient.cer"), records[0].issued);
  EXPECT_EQ(sim.OpensCompleted(), 1u);
  EXPECT_TRUE(sim.LastPasswordMatched());
  {
    std::lock_guard<std::mutex> hold(logLock);
    bool enrolledClient = false;
    for (const std::string& line : simLog) enrolledClient |= line.find(" TLS ") != std::string::npos &&
                                                             line.find("client /CN=CTI-0042") != std::string::npos;
    EXPECT_TRUE(enrolledClient) << "the Parlow server saw no TLS client with the enrolled certificate";
  }
  // The stored pair, checked by openssl: the key opens with the provider's
  // identity as its pass phrase and the certificate chains to the trust list.
  const std::string leaf = root_ + "/leaf.pem";
  ASSERT_EQ(certs_test::RunProgram({"openssl", "x509", "-inform", "DER", "-in", CertDir() + "/JYRClient.cer", "-out", leaf}), 0);
  EXPECT_EQ(certs_test::RunProgram({"openssl", "verify", "-CApath", CertDir(), leaf}), 0);
  CRegistry provider(HalvoTSP_HKEY);
  provider.OpenSubkey(TspRootKey);
  char uuid[56] = {};
  ASSERT_EQ(provider.GetString(uuid, sizeof uuid, "TspUUID", false), 0);
  EXPECT_EQ(certs_test::RunProgram({"openssl", "rsa", "-check", "-noout", "-in", CertDir() + "/JYRClient.pem",
                                    "-passin", std::string("pass:") + uuid}),
            0);
  struct stat st {};
  ASSERT_EQ(stat((CertDir() + "/JYRClient.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The fetch is done: the flag and the credential are cleared, the status says so.
  EXPECT_EQ(InstanceDword("FetchCertificate", 99), 0u);
  EXPECT_EQ(InstanceString("AuthString"), "");
  EXPECT_EQ(InstanceDword("CertificateStatus", 99), 1u);

  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
  // Neither the authentication string nor the key's pass phrase reached a trace.
  const std::string traces = Traces();
  EXPECT_NE(traces.find("Fetch Certificate from TOLV Server"), std::string::npos);
  EXPECT_NE(traces.find("FetchCertificate returned = 0x00000000"), std::string::npos);
  EXPECT_EQ(traces.find(kAuthString), std::string::npos);
  EXPECT_EQ(traces.find(uuid), std::string::npos);
}

TEST_F(SecureStartTest, WithoutACertificateServerAddressNothingIsAttemptedOrCleared) {
  // A certificate server on the configured port: a client that took the
  // missing address as 0.0.0.0 would reach it on this very host.
  tolvsim::Server tolv(CertificateServer());
  ASSERT_TRUE(tolv.Start()) << tolv.LastError();
  ASSERT_NO_FATAL_FAILURE(ConfigureInstance(SecureSettings("", tolv.Port(), FreshLoopbackAddress())));

  Host host;
  ASSERT_TRUE(host.Load(HALVO_TSP_PATH));
  // The provider still starts; with no certificate its secure connect fails
  // and is left to the connector.
  EXPECT_EQ(host.Init().result, 0);
  EXPECT_EQ(host.Shutdown(), 0);
  EXPECT_TRUE(host.Unload());
  EXPECT_TRUE(NoBreach(host));
  // The fetch would have run inside the first export, handshake and all.
  EXPECT_EQ(tolv.Accepted(), 0u);
  EXPECT_FALSE(fs::exists(CertDir() + "/JYRClient.cer"));
  EXPECT_FALSE(fs::exists(CertDir() + "/JYRClient.pem"));
  // A failed fetch changes none of the three values.
  EXPECT_EQ(InstanceDword("FetchCertificate", 99), 1u);
  EXPECT_EQ(InstanceString("AuthString"), kAuthString);
  EXPECT_EQ(InstanceDword("CertificateStatus", 99), 99u) << "never written";
  const std::string traces = Traces();
  EXPECT_NE(traces.find("TOLVIPAddress is not configured: certificate fetch skipped"), std::string::npos);
  EXPECT_NE(traces.find("FetchCertificate returned = 0xA000000A"), std::string::npos);
  EXPECT_EQ(traces.find(kAuthString), std::string::npos);
}

}  // namespace
