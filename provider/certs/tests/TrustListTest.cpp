// The signed trust list without the network: envelope and record parsing, the
// signature check and the trusted-certificate folder, against lists made by our
// list maker, certificates made by the openssl command and checks by it.
#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <set>

#include "provider/certs/tests/CertTestUtil.h"
#include "provider/certs/trustlist/SignatureCheck.h"
#include "provider/certs/trustlist/SignedFileParser.h"
#include "provider/certs/trustlist/TrustListFetch.h"
#include "provider/trace/tests/TraceTestUtil.h"

namespace certs_test {
namespace {

class TrustListTest : public FreshRootTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(MakeTempDir("certs-ids"));
    signer_ = new TestIdentity(MakeIdentity(*dir_, "vokt1", "/O=Halvo Test/CN=VOKT-Signer 1"));
    signer2_ = new TestIdentity(MakeIdentity(*dir_, "vokt2", "/O=Halvo Test/CN=VOKT-Signer 2"));
    ca_ = new TestIdentity(MakeIdentity(*dir_, "ca", "/O=Halvo Test/CN=Halvo Test CA"));
    leaf_ = new TestIdentity(MakeIdentity(*dir_, "leaf", "/O=Halvo Test/CN=leaf", ca_));
    stranger_ = new TestIdentity(MakeIdentity(*dir_, "stranger", "/O=Halvo Test/CN=VOKT-Signer 1"));
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete signer2_;
    delete ca_;
    delete leaf_;
    delete stranger_;
    delete dir_;
  }
  int Accept(const std::vector<uint8_t>& list) { return AcceptTrustList(list.data(), list.size(), folder_); }
  std::string Hashed(const TestIdentity& id, int suffix = 0) {
    return folder_ + "/" + OpensslHash(id.certPath) + "." + std::to_string(suffix);
  }

  // The list copied into a buffer of exactly its size, so a read past its end
  // is one past the allocation.
  static bool ParsesExact(const std::vector<uint8_t>& list) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[list.size()]);
    std::copy(list.begin(), list.end(), exact.get());
    SignedFile file;
    return ParseSignedFile(exact.get(), list.size(), &file);
  }
  // Rewrites the envelope's total header length in the element's own width.
  static void SetHeaderLength(std::vector<uint8_t>& list, uint32_t value) {
    ASSERT_EQ(list[5], HEADER_LENGTH_TAG);
    const size_t width = size_t(list[6]) << 8 | list[7];
    ASSERT_TRUE(width == 2 || width == 4);
    for (size_t i = 0; i < width; ++i) list[8 + i] = uint8_t(value >> (8 * (width - 1 - i)));
  }

  static std::string* dir_;
  static TestIdentity* signer_;
  static TestIdentity* signer2_;
  static TestIdentity* ca_;
  static TestIdentity* leaf_;
  static TestIdentity* stranger_;
};
std::string* TrustListTest::dir_;
TestIdentity* TrustListTest::signer_;
TestIdentity* TrustListTest::signer2_;
TestIdentity* TrustListTest::ca_;
TestIdentity* TrustListTest::leaf_;
TestIdentity* TrustListTest::stranger_;

TEST(TrustListNameTest, AddressInUpperCaseHexWithoutLeadingZeros) {
  EXPECT_EQ(TrustListFileName(inet_addr("10.1.2.3")), "CTLTOLVA010203.tlv");
  EXPECT_EQ(TrustListFileName(inet_addr("192.168.0.254")), "CTLTOLVC0A800FE.tlv");
  EXPECT_EQ(TrustListFileName(inet_addr("0.0.1.2")), "CTLTOLV102.tlv");
}

TEST_F(TrustListTest, SignatureCoversWhatOpensslVerifies) {
  // The maker's signature checked by the openssl command over the covered bytes,
  // and the same bytes are what the parser hands to the check.
  trustlist_maker::Options o;
  o.signerName = trustlist_maker::SubjectText(signer_->cert.get());
  o.fileName = "x.tlv";
  o.entries.push_back(trustlist_maker::EntryFor(signer_->cert.get(), 0));
  std::vector<uint8_t> covered;
  std::string error;
  const auto list = trustlist_maker::BuildSignedList(o, signer_->key.get(), &error, &covered);
  ASSERT_FALSE(list.empty()) << error;
  SignedFile file;
  ASSERT_TRUE(ParseSignedFile(list.data(), list.size(), &file));
  std::vector<uint8_t> parsed = file.signedBytes;
  parsed.insert(parsed.end(), file.payload.begin(), file.payload.begin() + long(file.PayloadLength()));
  EXPECT_EQ(parsed, covered);
  ASSERT_TRUE(WriteBytes(root_ + "/covered", covered));
  ASSERT_TRUE(WriteBytes(root_ + "/sig", std::vector<uint8_t>(file.Signature(), file.Signature() + file.SignatureLength())));
  ASSERT_EQ(RunProgram({"openssl", "x509", "-in", signer_->certPath, "-pubkey", "-noout", "-out", root_ + "/pub.pem"}), 0);
  EXPECT_EQ(RunProgram({"openssl", "dgst", "-sha1", "-verify", root_ + "/pub.pem", "-signature", root_ + "/sig",
                 root_ + "/covered"}),
            0);
  EXPECT_TRUE(VerifySignedFile(file, signer_->cert.get()));
  EXPECT_FALSE(VerifySignedFile(file, signer2_->cert.get()));
}

TEST_F(TrustListTest, EnvelopeFieldsAndPayloadPlace) {
  const auto list = MakeList(*signer_, {ca_});
  SignedFile file;
  ASSERT_TRUE(ParseSignedFile(list.data(), list.size(), &file));
  const EnvData& e = file.envelope;
  EXPECT_EQ(e.versionMajor, 1);
  EXPECT_EQ(e.versionMinor, 2);
  EXPECT_EQ(e.signerName, "/O=Halvo Test/CN=VOKT-Signer 1");
  EXPECT_EQ(e.serialNum, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(e.outputFileName, "CTLFile.tlv");
  EXPECT_EQ(e.timeStamp, 1700000000u);
  EXPECT_EQ(e.sigBlockLength, 256);
  EXPECT_EQ(e.totalHeaderLength % 4, 0u);
  EXPECT_EQ(file.signedBytes.size(), e.totalHeaderLength - 256 - 3);
  EXPECT_EQ(file.PayloadLength(), list.size() - e.totalHeaderLength);
  EXPECT_EQ(file.payload.back(), 0);
  // The fixed distances after the signature-information element.
  size_t tag7 = 0;
  for (size_t i = 0; i + 21 < list.size(); ++i)
    if (list[i] == 7 && list[i + 3] == 8 && list[i + 7] == 9 && list[i + 10] == 10 && list[i + 14] == 11 &&
        list[i + 18] == 12) {
      tag7 = i;
      break;
    }
  ASSERT_NE(tag7, 0u);
  EXPECT_EQ((list[tag7 + 19] << 8 | list[tag7 + 20]), 256);
}

TEST_F(TrustListTest, HeaderLengthBoundsTheEnvelope) {
  const auto good = MakeList(*signer_, {ca_});
  ASSERT_TRUE(ParsesExact(good));
  // A header that claims to run past the end of the file.
  auto pastTheEnd = good;
  SetHeaderLength(pastTheEnd, uint32_t(good.size() + 4));
  EXPECT_FALSE(ParsesExact(pastTheEnd));
  // A header that ends inside the file-name element: the element's value lies
  // in the file, but past the header's own limit.
  const std::string name = "CTLFile.tlv";
  const auto at = std::search(good.begin(), good.end(), name.begin(), name.end());
  ASSERT_NE(at, good.end());
  ASSERT_EQ(at[-3], FILE_NAME_TAG);
  auto elementPastLimit = good;
  SetHeaderLength(elementPastLimit, uint32_t(at - good.begin()));
  EXPECT_FALSE(ParsesExact(elementPastLimit));
}

TEST_F(TrustListTest, VersionDecidesWhetherTheTimeStampMustBeThere) {
  // 1.1 carries none; 1.2 must carry one.
  auto list11 = MakeList(*signer_, {}, nullptr, 1, 1);
  SignedFile file;
  EXPECT_TRUE(ParseSignedFile(list11.data(), list11.size(), &file));
  list11[4] = 2;  // the minor version made 2: the time stamp is now missing
  trace_test::FreshRoot trace;
  trace_test::CaptureOVQ capture;
  trace.CaptureUntimed(&capture, 0x510001);  // errors, scopes and details of category 1
  EXPECT_FALSE(ParseSignedFile(list11.data(), list11.size(), &file));
  const auto lines = capture.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("*ERROR* Error: TIMESTAMP_TAG( 0xf) missing") != std::string::npos;
  }));
}

TEST_F(TrustListTest, RecordsStartEmptyAndKeepTheirFields) {
  // Record 2 has no certificate: it must not inherit record 1's.
  std::vector<uint8_t> p = {1, 0, 2, 0, 0, 3, 0, 1, 'A', 4, 0, 2, 0, 7};
  const auto der = trustlist_maker::EntryFor(ca_->cert.get(), 1).der;
  p.push_back(9);
  p.push_back(uint8_t(der.size() >> 8));
  p.push_back(uint8_t(der.size()));
  p.insert(p.end(), der.begin(), der.end());
  const std::vector<uint8_t> second = {1, 0, 2, 0, 0, 3, 0, 1, 'B', 10, 0, 4, 10, 1, 2, 3, 2, 0, 1, 'x', 5, 0, 1, 'y'};
  p.insert(p.end(), second.begin(), second.end());
  CTLRecordList records;
  ASSERT_EQ(parseCTLRecords(p.data(), p.size(), &records), 2);
  EXPECT_EQ(records[0]->function, 7);
  EXPECT_EQ(records[0]->subjectName, "A");
  EXPECT_NE(records[0]->GetX509(), nullptr);
  EXPECT_EQ(records[1]->function, 0);
  EXPECT_EQ(records[1]->subjectName, "B");
  EXPECT_EQ(records[1]->GetX509(), nullptr);
  EXPECT_TRUE(records[1]->certificateDer.empty());
  EXPECT_EQ(records[1]->tag2Text, "x");
  EXPECT_EQ(records[1]->tag5Text, "y");
  const uint8_t address[4] = {10, 1, 2, 3};
  EXPECT_EQ(memcmp(&records[1]->ipv4, address, 4), 0);
}

TEST_F(TrustListTest, RecordWalkRefusals) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    int result;
    size_t kept;
  };
  const Case cases[] = {
      {"unknown tag 11 after one record", {1, 0, 2, 0, 0, 3, 0, 1, 'A', 1, 0, 2, 0, 0, 11, 0, 0}, -1, 1},
      {"tag 0", {0, 0, 0}, -1, 0},
      {"value past the end", {1, 0, 2, 0, 0, 3, 0, 9, 'A'}, -1, 0},
      {"record start cut short", {1, 0, 2, 0}, -1, 0},
      {"two trailing bytes end the walk", {1, 0, 2, 0, 0, 3, 0, 1, 'A', 0, 0}, 1, 1},
      {"empty payload", {}, 0, 0},
  };
  for (const auto& c : cases) {
    CTLRecordList records;
    EXPECT_EQ(parseCTLRecords(c.payload.data(), c.payload.size(), &records), c.result) << c.what;
    EXPECT_EQ(records.size(), c.kept) << c.what;
  }
  // The walk stops at the length it is given, whatever the bytes behind it
  // hold: here the rest of the subject and a second record start.
  const std::vector<uint8_t> longer = {1, 0, 2, 0, 0, 3, 0, 3, 'A', 'B', 'C', 1, 0, 2, 0, 0, 11, 0, 0};
  CTLRecordList records;
  EXPECT_EQ(parseCTLRecords(longer.data(), 9, &records), -1);
  EXPECT_TRUE(records.empty());
}

TEST_F(TrustListTest, SignerNameMustMatchWhole) {
  // A record whose subject is only the start of the signer's name, or empty, is no signer.
  EnvData envelope;
  envelope.signerName = "/O=Halvo Test/CN=VOKT-Signer 1";
  CTLRecordList records;
  records.push_back(std::make_unique<CTLRecord>(0, "", 0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
  records.push_back(std::make_unique<CTLRecord>(0, "/O=Halvo Test", 13, nullptr, 0, nullptr, 0, nullptr, 0, 0));
  records.push_back(std::make_unique<CTLRecord>(1, envelope.signerName.c_str(), uint16_t(envelope.signerName.size()),
                                                nullptr, 0, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(FindSigner(records, envelope, 1), nullptr);
  EXPECT_EQ(FindSigner(records, envelope, 2), records[2].get());
  // An envelope without a signer name finds no signer, not the empty record.
  EnvData unnamed;
  EXPECT_EQ(FindSigner(records, unnamed, 1), nullptr);
  // Mode 2 also takes the "cn" spelling, and leaves the envelope's name alone.
  EnvData upper;
  upper.signerName = "CN=VOKT";
  CTLRecordList lower;
  lower.push_back(std::make_unique<CTLRecord>(2, "cn=VOKT", 7, nullptr, 0, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(FindSigner(lower, upper, 2), lower[0].get());
  EXPECT_EQ(upper.signerName, "CN=VOKT");
}

TEST_F(TrustListTest, FirstRunFillsTheFolderUnderOpensslHashes) {
  const auto list = MakeList(*signer_, {ca_});
  ASSERT_EQ(Accept(list), 1);
  EXPECT_EQ(ListDir(folder_).size(), 2u);
  for (const auto* id : {signer_, ca_}) {
    const auto written = LoadCert(Hashed(*id));
    ASSERT_TRUE(written) << Hashed(*id);
    EXPECT_EQ(X509_cmp(written.get(), id->cert.get()), 0);
  }
  struct stat st;
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The folder is a hashed folder the openssl command can verify a chain with.
  EXPECT_EQ(RunProgram({"openssl", "verify", "-CApath", folder_, leaf_->certPath}), 0);
}

TEST_F(TrustListTest, ProvisionedFingerprintDecidesTheFirstList) {
  // The fingerprint as the openssl command prints it ("sha256 Fingerprint=AB:CD:...").
  std::string printed;
  ASSERT_EQ(RunProgram({"openssl", "x509", "-in", signer_->certPath, "-noout", "-fingerprint", "-sha256"}, &printed), 0);
  const std::string pin = printed.substr(printed.find('=') + 1);
  const auto list = MakeList(*signer_, {ca_});
  // A list whose signer is another certificate (one that signs correctly) is refused.
  EXPECT_EQ(AcceptTrustList(list.data(), list.size(), folder_, TrustListPolicy{"00:11"}), -2);
  const auto stranger = MakeList(*stranger_, {ca_});
  EXPECT_EQ(AcceptTrustList(stranger.data(), stranger.size(), folder_, TrustListPolicy{pin}), -2);
  EXPECT_TRUE(ListDir(folder_).empty());
  EXPECT_EQ(AcceptTrustList(list.data(), list.size(), folder_, TrustListPolicy{pin}), 1);
  EXPECT_EQ(ListDir(folder_).size(), 2u);
}

TEST_F(TrustListTest, LaterRunChecksWithStoredSignerAndRewritesInPlace) {
  ASSERT_EQ(Accept(MakeList(*signer_, {ca_})), 1);
  // A new list from the same authority, now listing the second signer too.
  ASSERT_EQ(Accept(MakeList(*signer_, {ca_, signer2_})), 1);
  const auto names = ListDir(folder_);
  EXPECT_EQ(names.size(), 3u);
  for (const auto& n : names) EXPECT_EQ(n.substr(n.size() - 2), ".0") << n;
  // A list signed by the second (now stored) authority is accepted as well.
  EXPECT_EQ(Accept(MakeList(*signer2_, {ca_})), 1);
}

TEST_F(TrustListTest, RefusedListsWriteNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> list;
    int result;
  };
  auto tamperedPayload = MakeList(*signer_, {ca_});
  tamperedPayload[tamperedPayload.size() - 40] ^= 0x01;
  auto tamperedEnvelope = MakeList(*signer_, {ca_});
  tamperedEnvelope[20] ^= 0x20;  // inside the signer's name
  auto tamperedSignature = MakeList(*signer_, {ca_});
  {
    SignedFile f;
    ASSERT_TRUE(ParseSignedFile(tamperedSignature.data(), tamperedSignature.size(), &f));
    const auto at = std::search(tamperedSignature.begin(), tamperedSignature.end(), f.Signature(),
                                f.Signature() + f.SignatureLength());
    ASSERT_NE(at, tamperedSignature.end());
    at[100] ^= 0x01;
  }
  auto truncated = MakeList(*signer_, {ca_});
  truncated.resize(truncated.size() - 100);
  auto cutHeader = MakeList(*signer_, {ca_});
  cutHeader.resize(100);
  const Case cases[] = {
      {"payload byte changed", tamperedPayload, -2},
      {"signer name changed", tamperedEnvelope, -2},
      {"signature byte changed", tamperedSignature, -2},
      {"signed by a key the signer record does not hold", MakeList(*signer_, {ca_}, stranger_->key.get()), -2},
      {"payload cut short", truncated, -2},
      {"envelope cut short", cutHeader, -1},
      {"empty", {}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Accept(c.list), c.result) << c.what;
    EXPECT_TRUE(ListDir(folder_).empty()) << c.what;
  }
}

TEST_F(TrustListTest, StoredAuthorityRefusesAListFromAnotherKey) {
  ASSERT_EQ(Accept(MakeList(*signer_, {ca_})), 1);
  const auto before = ListDir(folder_);
  // Same subject, other key: the stored authority does not vouch for it.
  EXPECT_EQ(Accept(MakeList(*stranger_, {leaf_})), -2);
  EXPECT_EQ(ListDir(folder_), before);
  EXPECT_FALSE(LoadCert(Hashed(*leaf_)));
}

TEST_F(TrustListTest, FolderWithoutAuthorityRefusesTheList) {
  // A folder in use (here the client's own files) but holding no signing authority.
  ASSERT_TRUE(halvo::MakeDirectories(folder_, 0700));
  ASSERT_EQ(RunProgram({"cp", leaf_->certPath, folder_ + "/JYRClient.cer"}), 0);
  EXPECT_EQ(Accept(MakeList(*signer_, {ca_})), -2);
  EXPECT_EQ(ListDir(folder_), std::vector<std::string>{"JYRClient.cer"});
}

TEST_F(TrustListTest, StoredCertificateThatIsNoAuthorityCannotVouchEvenWithItsOwnKey) {
  // The client's own certificate sits in the folder and its key signed the list.
  ASSERT_TRUE(halvo::MakeDirectories(folder_, 0700));
  ASSERT_EQ(RunProgram({"cp", leaf_->certPath, folder_ + "/JYRClient.cer"}), 0);
  EXPECT_EQ(Accept(MakeList(*signer_, {ca_}, leaf_->key.get())), -2);
  EXPECT_EQ(ListDir(folder_), std::vector<std::string>{"JYRClient.cer"});
}

TEST_F(TrustListTest, OtherSubjectUnderTheSameHashTakesTheNextSuffix) {
  // The CA's hashed name already holds a certificate of another subject.
  ASSERT_EQ(Accept(MakeList(*signer_, {})), 1);
  ASSERT_EQ(RunProgram({"cp", leaf_->certPath, Hashed(*ca_)}), 0);
  ASSERT_EQ(Accept(MakeList(*signer_, {ca_})), 1);
  const auto kept = LoadCert(Hashed(*ca_, 0));
  const auto added = LoadCert(Hashed(*ca_, 1));
  ASSERT_TRUE(kept && added);
  EXPECT_EQ(X509_cmp(kept.get(), leaf_->cert.get()), 0);
  EXPECT_EQ(X509_cmp(added.get(), ca_->cert.get()), 0);
}

TEST_F(TrustListTest, EveryTruncationIsRefusedWithoutWriting) {
  const auto list = MakeList(*signer_, {ca_});
  for (size_t cut = 0; cut < list.size(); cut += 7) {
    const int result = AcceptTrustList(list.data(), cut, folder_);
    ASSERT_LT(result, 0) << cut;
  }
  EXPECT_TRUE(ListDir(folder_).empty());
}

}  // namespace
}  // namespace certs_test
