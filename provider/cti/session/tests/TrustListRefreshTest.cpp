// The trust-list refresh that precedes a secure connect, without a network:
// the session must refuse incomplete TFTP settings before any traffic and go
// on to build its TLS context from what is already trusted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "provider/cti/session/tests/FakeProvider.h"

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
