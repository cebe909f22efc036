#pragma once
// Helpers of the certificate tests: a private $HALVO_ROOT per test, running the
// openssl command, test certificates made by it, and file helpers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/Paths.h"
#include "platform/process/tests/TestProcesses.h"
#include "provider/certs/trustlist/CTLRecord.h"
#include "tools/trustlist-maker/TrustListMaker.h"

extern char** environ;

namespace certs_test {

using halvo::testproc::EndProcess;
using halvo::testproc::RunProgram;
using halvo::testproc::Spawn;
inline uint16_t FreePort() { return halvo::testproc::UnusedLoopbackPort(); }

inline std::string MakeTempDir(const char* tag) {
  const char* tmp = std::getenv("HALVO_TEST_TMP");
  std::string base = tmp ? tmp : "/tmp";
  halvo::MakeDirectories(base);
  std::string pattern = base + "/" + tag + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline std::vector<std::string> ListDir(const std::string& dir) {
  std::string out;
  std::vector<std::string> names;
  if (RunProgram({"ls", "-A", dir}, &out) != 0) return names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

inline X509Ptr LoadCert(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  fclose(f);
  return cert;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline PkeyPtr LoadKey(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  fclose(f);
  return key;
}

// A key and certificate made by the openssl command: self-signed, or issued by
// issuer when given.
struct TestIdentity {
  std::string keyPath;
  std::string certPath;
  X509Ptr cert;
  PkeyPtr key;
};

inline TestIdentity MakeIdentity(const std::string& dir, const std::string& name, const std::string& subject,
                                 const TestIdentity* issuer = nullptr) {
  TestIdentity id;
  id.keyPath = dir + "/" + name + ".key";
  id.certPath = dir + "/" + name + ".pem";
  EXPECT_EQ(RunProgram({"openssl", "genrsa", "-out", id.keyPath, "2048"}), 0);
  if (issuer == nullptr) {
    EXPECT_EQ(RunProgram({"openssl", "req", "-x509", "-new", "-key", id.keyPath, "-out", id.certPath, "-subj", subject,
                   "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE"}),
              0);
  } else {
    const std::string csr = dir + "/" + name + ".csr";
    EXPECT_EQ(RunProgram({"openssl", "req", "-new", "-key", id.keyPath, "-out", csr, "-subj", subject}), 0);
    EXPECT_EQ(RunProgram({"openssl", "x509", "-req", "-in", csr, "-CA", issuer->certPath, "-CAkey", issuer->keyPath,
                   "-CAcreateserial", "-out", id.certPath, "-days", "30"}),
              0);
  }
  id.cert = LoadCert(id.certPath);
  id.key = LoadKey(id.keyPath);
  EXPECT_TRUE(id.cert && id.key) << name;
  return id;
}

// The subject-name hash as `openssl x509 -hash` prints it.
inline std::string OpensslHash(const std::string& certPath) {
  std::string out;
  RunProgram({"openssl", "x509", "-hash", "-noout", "-in", certPath}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A list signed by signer's key (or by key when given), listing signer as
// function 0 followed by the others with function 1.
inline std::vector<uint8_t> MakeList(const TestIdentity& signer, const std::vector<const TestIdentity*>& others,
                                     EVP_PKEY* key = nullptr, uint8_t major = 1, uint8_t minor = 2) {
  trustlist_maker::Options o;
  o.versionMajor = major;
  o.versionMinor = minor;
  o.timeStamp = 1700000000;
  o.signerName = trustlist_maker::SubjectText(signer.cert.get());
  o.serialNumber = {0x01, 0x02};
  o.caName = "Test CA";
  o.fileName = "CTLFile.tlv";
  o.entries.push_back(trustlist_maker::EntryFor(signer.cert.get(), 0));
  for (const auto* other : others) o.entries.push_back(trustlist_maker::EntryFor(other->cert.get(), 1));
  std::string error;
  auto list = trustlist_maker::BuildSignedList(o, key != nullptr ? key : signer.key.get(), &error);
  EXPECT_FALSE(list.empty()) << error;
  return list;
}

// Sets $HALVO_ROOT to a private folder for the test.
class FreshRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("certs");
    ASSERT_FALSE(root_.empty());
    setenv("HALVO_ROOT", root_.c_str(), 1);
    folder_ = halvo::RootPath("var/lib/halvo/certs");
  }
  void TearDown() override { unsetenv("HALVO_ROOT"); }
  std::string root_;
  std::string folder_;
};

// The certificates of the enrolment tests, made once per suite: the
// cluster's CA (which issues the certificate server's certificate and the
// clients'), the trust list's signer, and a server of a CA nobody trusts.
struct TestPki {
  std::string dir;
  std::unique_ptr<TestIdentity> ca, server, other, signer;
  bool made = false;

  void Make() {
    dir = MakeTempDir("certs-pki");
    ca = std::make_unique<TestIdentity>(MakeIdentity(dir, "ca", "/O=Halvo Test/CN=Cluster CA"));
    server = std::make_unique<TestIdentity>(MakeIdentity(dir, "server", "/CN=127.0.0.1", ca.get()));
    other = std::make_unique<TestIdentity>(MakeIdentity(dir, "other", "/CN=127.0.0.1"));
    signer = std::make_unique<TestIdentity>(MakeIdentity(dir, "vokt", "/O=Halvo Test/CN=VOKT-Enrol"));
    made = ca->cert && server->cert && other->cert && signer->cert;
  }

  // A certificate folder that trusts the CA, as a fetched trust list leaves it.
  bool FillTrustDir(const std::string& target) const {
    std::filesystem::create_directories(target);
    std::filesystem::copy_file(ca->certPath, target + "/ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    return RunProgram({"openssl", "rehash", target}) == 0;
  }
};

// A fresh root per test and the suite's certificates, made once per suite.
class PkiTest : public FreshRootTest {
 protected:
  static void SetUpTestSuite() {
    pki = std::make_unique<TestPki>();
    pki->Make();
  }
  static void TearDownTestSuite() { pki.reset(); }
  void SetUp() override {
    FreshRootTest::SetUp();
    if (!pki || !pki->made) GTEST_SKIP() << "could not make the test certificates with openssl";
  }
  static inline std::unique_ptr<TestPki> pki;
};

}  // namespace certs_test
