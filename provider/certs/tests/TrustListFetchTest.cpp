// The whole trust-list procedure: a list made by our list maker program with
// keys and certificates from the openssl command, served by tftpd-hpa (or by a
// scripted server for a transfer cut short), checked and written into the folder
// where the openssl command verifies a chain with it.
#include <future>

#include "provider/certs/tests/CertTestUtil.h"
#include "provider/certs/tests/TftpTestPeers.h"
#include "provider/certs/trustlist/TrustListFetch.h"

namespace certs_test {
namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
const std::string kListName = "CTLTOLV7F000001.tlv";  // the list of the server at 127.0.0.1

class TrustListFetchTest : public FreshRootTest {
 protected:
  static void SetUpTestSuite() {
    ids_ = new std::string(MakeTempDir("fetch-ids"));
    signer_ = new TestIdentity(MakeIdentity(*ids_, "vokt", "/O=Halvo Test/CN=VOKT-Fetch"));
    ca_ = new TestIdentity(MakeIdentity(*ids_, "ca", "/O=Halvo Test/CN=Fetch CA"));
    leaf_ = new TestIdentity(MakeIdentity(*ids_, "leaf", "/O=Halvo Test/CN=fetch leaf", ca_));
    otherKey_ = *ids_ + "/other.key";
    EXPECT_EQ(RunProgram({"openssl", "genrsa", "-out", otherKey_, "2048"}), 0);
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete ca_;
    delete leaf_;
    delete ids_;
  }
  // A list written by the maker program, signed with key.
  std::vector<uint8_t> MakeWithProgram(const std::string& key, std::vector<std::string> extra = {}) {
    const std::string out = root_ + "/made.tlv";
    std::vector<std::string> args = {TRUSTLIST_MAKER, "--key", key, "--signer", signer_->certPath, "--cert",
                                     ca_->certPath + ":1", "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(RunProgram(args), 0);
    return ReadBytes(out);
  }

  static std::string* ids_;
  static TestIdentity* signer_;
  static TestIdentity* ca_;
  static TestIdentity* leaf_;
  static std::string otherKey_;
};
std::string* TrustListFetchTest::ids_;
TestIdentity* TrustListFetchTest::signer_;
TestIdentity* TrustListFetchTest::ca_;
TestIdentity* TrustListFetchTest::leaf_;
std::string TrustListFetchTest::otherKey_;

// A key that does not belong to --signer would make a list no reader accepts:
// the maker refuses it and writes nothing, unless told that is the point.
TEST_F(TrustListFetchTest, TheMakerRefusesAKeyThatIsNotTheSigners) {
  const std::string out = root_ + "/foreign.tlv";
  EXPECT_EQ(RunProgram({TRUSTLIST_MAKER, "--key", otherKey_, "--signer", signer_->certPath, "--out", out}), 1);
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "nothing is written";
  EXPECT_EQ(RunProgram({TRUSTLIST_MAKER, "--key", otherKey_, "--signer", signer_->certPath, "--out", out,
                        "--foreign-key"}),
            0);
}

TEST_F(TrustListFetchTest, MissingAddressIsRefused) {
  EXPECT_EQ(GetCTLFromTFTP(0, kLoopback, 69, folder_), -1);
  EXPECT_EQ(GetCTLFromTFTP(kLoopback, 0, 69, folder_), -1);
}

TEST_F(TrustListFetchTest, TransferCutShortWritesNothing) {
  // Every attempt stops after the first block with an error from the server.
  UdpPeer listen, transfer;
  const auto list = MakeWithProgram(signer_->keyPath);
  ASSERT_GT(list.size(), 512u);
  auto fetch = std::async(std::launch::async, [&] { return GetCTLFromTFTP(kLoopback, listen.Address(), listen.Port(), folder_); });
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto request = listen.Receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, tftp::BuildReadRequest(kListName));
    transfer.SendTo(request->source, DataPacket(1, list));
    ASSERT_TRUE(transfer.Receive());
    transfer.SendTo(request->source, tftp::BuildError(0, "transfer aborted"));
  }
  EXPECT_EQ(fetch.get(), 0);
  EXPECT_TRUE(ListDir(folder_).empty());
}

class TrustListTftpdTest : public TrustListFetchTest {
 protected:
  void SetUp() override {
    TrustListFetchTest::SetUp();
    if (!Tftpd::Usable()) GTEST_SKIP() << "tftpd-hpa needs root and /usr/sbin/in.tftpd";
    served_ = MakeTempDir("tftpd");
    server_ = std::make_unique<Tftpd>(served_);
    ASSERT_TRUE(server_->Running());
  }
  int Fetch(const std::vector<uint8_t>* serve) {
    if (serve != nullptr) {
      EXPECT_TRUE(WriteBytes(served_ + "/" + kListName, *serve));
    }
    return GetCTLFromTFTP(kLoopback, kLoopback, server_->Port(), folder_);
  }
  std::string served_;
  std::unique_ptr<Tftpd> server_;
};

TEST_F(TrustListTftpdTest, ListFetchedCheckedAndFolderFilled) {
  const auto list = MakeWithProgram(signer_->keyPath);
  ASSERT_EQ(Fetch(&list), 1);
  std::vector<std::string> expected = {OpensslHash(signer_->certPath) + ".0", OpensslHash(ca_->certPath) + ".0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDir(folder_), expected);
  EXPECT_EQ(RunProgram({"openssl", "verify", "-CApath", folder_, leaf_->certPath}), 0);
  // The next fetch is checked with the stored authority and changes no name.
  ASSERT_EQ(Fetch(&list), 1);
  EXPECT_EQ(ListDir(folder_), expected);
}

TEST_F(TrustListTftpdTest, RefusedListsWriteNothing) {
  auto tampered = MakeWithProgram(signer_->keyPath);
  tampered[tampered.size() - 30] ^= 0x04;
  auto truncated = MakeWithProgram(signer_->keyPath);
  truncated.resize(truncated.size() / 2);
  const auto unknownKey = MakeWithProgram(otherKey_, {"--foreign-key"});
  struct Case {
    const char* what;
    const std::vector<uint8_t>* list;
    int result;
  };
  const Case cases[] = {
      {"tampered", &tampered, -2},
      {"signed by an unknown key", &unknownKey, -2},
      {"truncated", &truncated, -2},
      {"not on the server", nullptr, 0},
  };
  for (const auto& c : cases) {
    unlink((served_ + "/" + kListName).c_str());
    EXPECT_EQ(Fetch(c.list), c.result) << c.what;
    EXPECT_TRUE(ListDir(folder_).empty()) << c.what;
  }
}

TEST_F(TrustListTftpdTest, StoredAuthorityRefusesAListItDidNotSign) {
  const auto list = MakeWithProgram(signer_->keyPath);
  ASSERT_EQ(Fetch(&list), 1);
  const auto before = ListDir(folder_);
  const auto other = MakeWithProgram(otherKey_, {"--foreign-key"});
  EXPECT_EQ(Fetch(&other), -2);
  EXPECT_EQ(ListDir(folder_), before);
}

}  // namespace
}  // namespace certs_test
