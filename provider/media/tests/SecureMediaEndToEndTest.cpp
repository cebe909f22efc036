// SRTP through the host: a secure provider (TLS to the simulator with a
// client certificate already enrolled) offers its CTI ports' SRTP algorithm,
// the switch hands each leg its keys, and audio crosses both ways encrypted,
// equal to the G.711 decode of what was written. Every level of the trace is
// on, and no key reaches it; the keys go from the channel records when the
// media stops, through a wipe.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "provider/certs/tests/CertTestUtil.h"
#include "provider/media/tests/MediaHostFixture.h"
#include "provider/media/tests/ModuleWipes.h"

using namespace mediatest;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kSecureParlowPort = 2749;
constexpr DWORD kSrtpAesCm128Sha1_80 = 1;
// The pass phrase of the client's key is the provider's identity.
constexpr const char* kProviderUuid = "9f3c1a52-6b7e-4d20-8c4f-5a1e2b3c4d5e";

// The cluster's CA and the Parlow server's certificate, and a client pair
// the CA issued, encrypted under the provider's identity, as enrolment
// leaves it: made once for the suite.
struct SecureCluster {
  certs_test::TestPki pki;
  std::string clientCert, clientKey;
  bool made = false;
  void Make() {
    pki.Make();
    if (!pki.made) return;
    clientKey = pki.dir + "/JYRClient.pem";
    clientCert = pki.dir + "/JYRClient.cer";
    const std::string csr = pki.dir + "/client.csr";
    made = certs_test::RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-keyout", clientKey, "-passout",
                                   std::string("pass:") + kProviderUuid, "-out", csr, "-subj", "/CN=CTI-media"}) == 0 &&
           certs_test::RunProgram({"openssl", "x509", "-req", "-in", csr, "-CA", pki.ca->certPath, "-CAkey",
                                   pki.ca->keyPath, "-set_serial", "41", "-days", "2", "-outform", "DER", "-out",
                                   clientCert}) == 0;
  }
};

std::string Hex(const uint8_t* bytes, size_t size, const char* format) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, format, bytes[i]);
    out += two;
  }
  return out;
}

// The forms a key could take in a trace line: its bytes, their hex in either
// case, with and without spaces, and each 32-bit word as %08X would print it.
std::vector<std::string> TracedForms(const uint8_t* bytes, size_t size) {
  std::vector<std::string> forms = {std::string(reinterpret_cast<const char*>(bytes), size),
                                    Hex(bytes, size, "%02X"), Hex(bytes, size, "%02x"),
                                    Hex(bytes, size, "%02X "), Hex(bytes, size, "%02x ")};
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t word = 0;
    std::memcpy(&word, bytes + i, 4);
    char text[12];
    std::snprintf(text, sizeof text, "%08X", word);
    forms.emplace_back(text);
    std::snprintf(text, sizeof text, "%08x", word);
    forms.emplace_back(text);
  }
  return forms;
}

class SecureMediaEndToEnd : public MediaHost {
 protected:
  static void SetUpTestSuite() {
    cluster_ = std::make_unique<SecureCluster>();
    cluster_->Make();
  }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override {
    if (!cluster_ || !cluster_->made) GTEST_SKIP() << "could not make the test certificates with openssl";
    StartSwitchHost("media-srtp", 2);
  }
  void TearDown() override {
    StopRecordingWipes();
    const std::string root = root_;
    MediaHost::TearDown();
    // The trace is whole once the provider is gone.
    if (!root.empty() && !keys_.empty()) {
      const std::string traces = Traces(root + "/trace");
      EXPECT_NE(traces.find("UpdateMediaEndPointSRTPData"), std::string::npos) << "the trace holds no media at all";
      for (size_t k = 0; k < keys_.size(); ++k) {
        for (const std::string& form : TracedForms(keys_[k].data(), keys_[k].size())) {
          EXPECT_EQ(traces.find(form), std::string::npos) << "secret " << k << " traced as \"" << form << "\"";
        }
      }
    }
  }

  bool StartSimulator() override {
    const certs_test::TestPki& pki = cluster_->pki;
    return sim_->StartTls(address_, kSecureParlowPort, scenario_,
                          {pki.server->certPath, pki.server->keyPath, pki.ca->certPath});
  }
  void ShapePopulation(parlowsim::PopulationConfig& p) override {
    MediaHost::ShapePopulation(p);
    // The trace settings take effect when the library loads: set by a load
    // of its own before the host's.
    Host settings;
    ASSERT_TRUE(settings.Load(HALVO_TSP_PATH));
    ASSERT_EQ(ApplySettings(settings, {"EnableSecureConnection=1", "FetchCertificate=0", "TraceOn=1",
                                       "TraceMask=4294967295", "TraceFilePath=" + root_ + "/trace"}),
              0);
    ASSERT_TRUE(settings.Unload());
  }
  void BeforeInit() override {
    CRegistry reg(HalvoTSP_HKEY);
    reg.CreateSubkey(TspRootKey);
    ASSERT_EQ(reg.OpenSubkey(TspRootKey), 0);
    ASSERT_EQ(reg.SetString(kProviderUuid, "TspUUID", false), 0);
    // The certificate folder as enrolment and a trust-list download leave it.
    const std::string folder = root_ + "/var/lib/halvo/certificates/halvotsp001";
    ASSERT_TRUE(cluster_->pki.FillTrustDir(folder));
    fs::copy_file(cluster_->clientCert, folder + "/JYRClient.cer", fs::copy_options::overwrite_existing);
    fs::copy_file(cluster_->clientKey, folder + "/JYRClient.pem", fs::copy_options::overwrite_existing);
    fs::permissions(folder + "/JYRClient.pem", fs::perms::owner_read | fs::perms::owner_write);
  }

  static std::string Traces(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  // Opens the CTI port's line with its open delayed, offers the algorithm,
  // then has the port registered.
  void OpenOfferingSrtp(DWORD line) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(line, kDelayedOpenFlag));
    const AsyncCall offer = Request(line, {17, 0, 1, 4, 24, 0, kSrtpAesCm128Sha1_80});
    ASSERT_TRUE(offer.Pending()) << std::hex << offer.result;
    ASSERT_EQ(Completed(offer), 0);
    const AsyncCall open = Request(line, {18, 0});
    ASSERT_TRUE(open.Pending()) << std::hex << open.result;
    ASSERT_EQ(Completed(open), 0);
  }

  void KeepSecret(const sRTPInfo2& srtp) {
    keys_.emplace_back(srtp.key, srtp.key + srtp.wKeyLength);
    keys_.emplace_back(srtp.salt, srtp.salt + srtp.wSaltLength);
  }

  static inline std::unique_ptr<SecureCluster> cluster_;
  std::vector<std::vector<uint8_t>> keys_;  // each direction's key and salt
};

bool HasKey(const sRTPInfo2& s) {
  static const uint8_t kNone[16] = {};
  return s.dwAlgId != 0 && s.wKeyLength == 16 && s.wSaltLength == 14 && std::memcmp(s.key, kNone, 16) != 0;
}

TEST_F(SecureMediaEndToEnd, KeysFromTheServerEncryptBothWaysAndAreWipedWhenTheMediaStops) {
  const unsigned poolBefore = _RtpPortsInUse();
  ASSERT_NO_FATAL_FAILURE(OpenOfferingSrtp(0));
  ASSERT_NO_FATAL_FAILURE(OpenOfferingSrtp(1));
  parlowsim::MediaRegistration reg;
  ASSERT_TRUE(switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(0), &reg));
  EXPECT_EQ(reg.algorithms, (std::vector<uint32_t>{kSrtpAesCm128Sha1_80}));
  const uint32_t a = ChannelOf(0), b = ChannelOf(1);
  ASSERT_NE(a, INVALID_CHANNEL);
  ASSERT_NE(b, INVALID_CHANNEL);

  StartRecordingWipes();
  const AsyncCall made = host_->MakeCall(0, Dn16(1));
  ASSERT_TRUE(made.Pending());
  ASSERT_EQ(Completed(made), 0);
  const std::optional<HostCall> offered = AwaitOffered(1);
  ASSERT_TRUE(offered);
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_CONNECTED));
  // Each side's record holds its two keys once both directions started; what
  // one side sends with, the other receives with.
  ChannelView va, vb;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return AwaitCrossed(a, b, &va, &vb) && HasKey(va.sendBlock.srtp) && HasKey(va.recvBlock.srtp) &&
               HasKey(vb.sendBlock.srtp) && HasKey(vb.recvBlock.srtp);
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(va.sendBlock.srtp.dwAlgId, kSrtpAesCm128Sha1_80);
  EXPECT_EQ(std::memcmp(va.sendBlock.srtp.key, vb.recvBlock.srtp.key, 16), 0);
  EXPECT_EQ(std::memcmp(vb.sendBlock.srtp.salt, va.recvBlock.srtp.salt, 14), 0);
  EXPECT_NE(std::memcmp(va.sendBlock.srtp.key, vb.sendBlock.srtp.key, 16), 0);
  KeepSecret(va.sendBlock.srtp);
  KeepSecret(vb.sendBlock.srtp);
  const std::string keyA(reinterpret_cast<const char*>(va.sendBlock.srtp.key), 16);
  const std::string keyB(reinterpret_cast<const char*>(vb.sendBlock.srtp.key), 16);

  EXPECT_EQ(CarryBetween(va, vb, 3), "");
  // The provider's own passing copies of each key went through its wipe.
  EXPECT_TRUE(ModuleWipedSecret("HalvoTSP", keyA));
  EXPECT_TRUE(ModuleWipedSecret("HalvoTSP", keyB));

  // Held: both directions stop; the records lose their keys through the
  // media library's wipe, the ports stay.
  EXPECT_EQ(Completed(host_->Hold(made.call)), 0);
  ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_ONHOLD));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return va.Read(a) && vb.Read(b) && va.sendBlock.srtp.dwAlgId == 0 && va.recvBlock.srtp.dwAlgId == 0 &&
               vb.sendBlock.srtp.dwAlgId == 0 && vb.recvBlock.srtp.dwAlgId == 0;
      },
      std::chrono::seconds(20)));
  static const uint8_t kNone[16] = {};
  EXPECT_EQ(std::memcmp(va.sendBlock.srtp.key, kNone, 16), 0);
  EXPECT_EQ(std::memcmp(vb.recvBlock.srtp.key, kNone, 16), 0);
  EXPECT_TRUE(ModuleWipedSecret("halvorovido", keyA));
  EXPECT_TRUE(ModuleWipedSecret("halvorovido", keyB));
  EXPECT_EQ(_RtpPortsInUse(), poolBefore + 4);

  // Retrieved: fresh keys, and the audio flows encrypted again.
  EXPECT_EQ(Completed(host_->Unhold(made.call)), 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return AwaitCrossed(a, b, &va, &vb) && HasKey(va.sendBlock.srtp) && HasKey(vb.sendBlock.srtp); },
      std::chrono::seconds(20)));
  KeepSecret(va.sendBlock.srtp);
  KeepSecret(vb.sendBlock.srtp);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(va.sendBlock.srtp.key), 16), keyA);
  EXPECT_EQ(CarryBetween(va, vb, 5, false), "") << "after the retrieve";

  EXPECT_EQ(Completed(host_->Drop(made.call)), 0);
  ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
  ASSERT_TRUE(WaitUntil([&] { return va.Read(a) && va.sendBlock.srtp.dwAlgId == 0 && va.recvBlock.srtp.dwAlgId == 0; },
                        std::chrono::seconds(20)));
  EXPECT_EQ(host_->CloseCall(made.call), 0);
  EXPECT_EQ(host_->CloseCall(offered->id), 0);
  EXPECT_EQ(host_->CloseLine(0), 0);
  EXPECT_EQ(host_->CloseLine(1), 0);
  EXPECT_EQ(_RtpPortsInUse(), poolBefore);
}

}  // namespace
