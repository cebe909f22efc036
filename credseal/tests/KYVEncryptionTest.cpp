// The cipher checked against the openssl command-line tool: what it stores
// must decrypt there with the key and the stored IV, and what openssl makes
// must decrypt here.
#include "credseal/KYVEncryption.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "credseal/PasswordKey.h"
#include "credseal/tests/CipherTestSupport.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

using halvo::testing::Capture;
using halvo::testing::Hex;
using halvo::testing::ReadFile;
using halvo::testing::WriteFile;

// The installation default key: 15 letters and the zero byte, in hex.
const std::string kDefaultKeyHex = Hex(reinterpret_cast<const unsigned char*>("halvotspsealkey"), 16);

class CipherTest : public halvo::testing::FreshRootTest {
 protected:
  std::string Path(const char* name) { return root_ + "/" + name; }

  // Decrypts a stored value with openssl: the IV is its first 16 bytes.
  std::string OpensslDecrypt(const unsigned char* stored, size_t n, const std::string& keyHex) {
    WriteFile(Path("body"), stored + 16, n - 16);
    int status = -1;
    std::string out = Capture("openssl enc -d -aes-128-cbc -K " + keyHex + " -iv " + Hex(stored, 16) + " -in '" +
                                  Path("body") + "' 2>/dev/null",
                              &status);
    EXPECT_EQ(status, 0);
    return out;
  }

  // Encrypts raw blocks (no padding added) with openssl; returns IV + ciphertext.
  std::string OpensslEncryptRaw(const std::string& blocks, const std::string& ivHex) {
    WriteFile(Path("plain"), blocks.data(), blocks.size());
    std::string body = Capture("openssl enc -aes-128-cbc -nopad -K " + kDefaultKeyHex + " -iv " + ivHex + " -in '" +
                               Path("plain") + "'");
    std::string iv;
    for (size_t i = 0; i < ivHex.size(); i += 2) iv += static_cast<char>(std::stoi(ivHex.substr(i, 2), nullptr, 16));
    return iv + body;
  }

  KYVEncryption cipher_;
};

TEST_F(CipherTest, StoredSizesFollowThePaddedLength) {
  const struct {
    size_t length, stored;
  } cases[] = {{1, 32}, {15, 32}, {16, 48}, {31, 48}, {32, 64}, {47, 64}, {48, 80}, {63, 80},
               {64, 96}, {79, 96}, {80, 112}, {95, 112}};
  for (const auto& c : cases) {
    std::string password(c.length, 'p');
    unsigned char* out = nullptr;
    size_t n = 0;
    ASSERT_TRUE(cipher_.EncryptText(password.data(), password.size(), &out, &n)) << c.length;
    EXPECT_EQ(n, c.stored) << c.length;
    EXPECT_EQ(KYVEncryption::StoredLength(c.length), c.stored);
    EXPECT_EQ(OpensslDecrypt(out, n, kDefaultKeyHex), password) << c.length;
    KYVEncryption::FreeBuffer(out);
  }
}

TEST_F(CipherTest, AWholeBlockPasswordGainsAFullPaddingBlock) {
  const std::string password = "sixteen-bytes-pw";
  unsigned char* out = nullptr;
  size_t n = 0;
  ASSERT_TRUE(cipher_.EncryptText(password.data(), password.size(), &out, &n));
  ASSERT_EQ(n, 48u);
  WriteFile(Path("body"), out + 16, n - 16);
  const std::string raw = Capture("openssl enc -d -nopad -aes-128-cbc -K " + kDefaultKeyHex + " -iv " + Hex(out, 16) +
                                  " -in '" + Path("body") + "'");
  EXPECT_EQ(raw, password + std::string(16, '\x10'));
  KYVEncryption::FreeBuffer(out);
}

TEST_F(CipherTest, EveryEncryptionTakesAFreshIV) {
  const std::string password = "same password";
  unsigned char *a = nullptr, *b = nullptr;
  size_t na = 0, nb = 0;
  ASSERT_TRUE(cipher_.EncryptText(password.data(), password.size(), &a, &na));
  ASSERT_TRUE(cipher_.EncryptText(password.data(), password.size(), &b, &nb));
  ASSERT_EQ(na, nb);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
  EXPECT_NE(std::memcmp(a + 16, b + 16, 16), 0);
  KYVEncryption::FreeBuffer(a);
  KYVEncryption::FreeBuffer(b);
}

TEST_F(CipherTest, DecryptsWhatOpensslEncrypted) {
  const std::string password = "opensslmade";
  WriteFile(Path("plain"), password.data(), password.size());
  const std::string ivHex = "000102030405060708090a0b0c0d0e0f";
  std::string body = Capture("openssl enc -aes-128-cbc -K " + kDefaultKeyHex + " -iv " + ivHex + " -in '" +
                             Path("plain") + "'");
  ASSERT_EQ(body.size(), 16u);
  std::string stored;
  for (int i = 0; i < 16; ++i) stored += static_cast<char>(i);
  stored += body;
  unsigned char* out = nullptr;
  ASSERT_TRUE(cipher_.DecryptText(stored.data(), stored.size(), &out));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "opensslmade");
  KYVEncryption::FreeBuffer(out);
}

TEST_F(CipherTest, DecryptRefusesMalformedInputWithoutWriting) {
  const std::string ivHex = "0f0e0d0c0b0a09080706050403020100";
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"exactly one block", std::string(16, 'x')},
      {"shorter than a block", std::string(5, 'x')},
      {"not whole blocks", OpensslEncryptRaw(std::string(16, '\x01'), ivHex) + "abc"},
      {"last byte zero", OpensslEncryptRaw(std::string(15, 'a') + '\0', ivHex)},
      {"last byte beyond the block", OpensslEncryptRaw(std::string(15, 'a') + '\x11', ivHex)},
      {"last byte beyond the text", OpensslEncryptRaw(std::string(15, 'a') + '\xff', ivHex)},
      {"padding bytes differ", OpensslEncryptRaw(std::string(13, 'a') + "\x01\x03\x03", ivHex)},
  };
  for (const auto& c : cases) {
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    EXPECT_FALSE(cipher_.DecryptText(c.stored.data(), c.stored.size(), &out)) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
  unsigned char* out = nullptr;
  EXPECT_FALSE(cipher_.DecryptText(nullptr, 32, &out));
  EXPECT_FALSE(cipher_.DecryptText("x", 0, &out));
}

TEST_F(CipherTest, RoundTripGivesATerminatedText) {
  for (size_t length : {1u, 15u, 16u, 17u, 95u}) {
    std::string password(length, 'a');
    for (size_t i = 0; i < length; ++i) password[i] = static_cast<char>('!' + i % 90);
    unsigned char *stored = nullptr, *plain = nullptr;
    size_t n = 0;
    ASSERT_TRUE(cipher_.EncryptText(password.data(), length, &stored, &n));
    ASSERT_TRUE(cipher_.DecryptText(stored, n, &plain));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain)), password);
    KYVEncryption::FreeBuffer(stored);
    KYVEncryption::FreeBuffer(plain);
  }
}

TEST_F(CipherTest, EncryptRefusesEmptyOrMissingData) {
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  size_t n = 7;
  EXPECT_FALSE(cipher_.EncryptText("abc", 0, &out, &n));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(cipher_.EncryptText(nullptr, 3, &out, &n));
}

TEST_F(CipherTest, TheKeySettingReplacesTheDefault) {
  ASSERT_TRUE(halvo::MakeDirectories(root_ + "/etc/halvo", 0700));
  const std::string keyPath = halvo::credseal::PasswordKeyPath();
  WriteFile(keyPath, "abcdefghijklmno\n", 16);
  chmod(keyPath.c_str(), 0600);
  const std::string password = "with the set key";
  unsigned char* out = nullptr;
  size_t n = 0;
  ASSERT_TRUE(cipher_.EncryptText(password.data(), password.size(), &out, &n));
  EXPECT_EQ(OpensslDecrypt(out, n, Hex(reinterpret_cast<const unsigned char*>("abcdefghijklmno"), 16)), password);
  KYVEncryption::FreeBuffer(out);
}

TEST_F(CipherTest, AnUnusableKeySettingFailsInsteadOfFallingBack) {
  ASSERT_TRUE(halvo::MakeDirectories(root_ + "/etc/halvo", 0700));
  const std::string keyPath = halvo::credseal::PasswordKeyPath();
  const struct {
    const char* what;
    std::string content;
    mode_t mode;
  } cases[] = {{"too short", "abc\n", 0600},
               {"not lowercase letters", "ABCDEFGHIJKLMNO", 0600},
               {"readable by others", "abcdefghijklmno", 0644}};
  for (const auto& c : cases) {
    WriteFile(keyPath, c.content.data(), c.content.size());
    chmod(keyPath.c_str(), c.mode);
    unsigned char* out = nullptr;
    size_t n = 0;
    EXPECT_FALSE(cipher_.EncryptText("pw", 2, &out, &n)) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
}

TEST_F(CipherTest, HashAgreesWithOpensslDigest) {
  const std::string text = "The quick brown fox";
  WriteFile(Path("text"), text.data(), text.size());
  std::string line = Capture("openssl dgst -sha1 -r '" + Path("text") + "'");
  unsigned char* digest = nullptr;
  size_t n = 0;
  ASSERT_TRUE(cipher_.HashTextSHA(text.data(), text.size(), &digest, &n));
  ASSERT_EQ(n, 20u);
  EXPECT_EQ(line.substr(0, 40), Hex(digest, 20));
  KYVEncryption::FreeBuffer(digest);
  EXPECT_FALSE(cipher_.HashTextSHA(text.data(), 0, &digest, &n));
  EXPECT_EQ(digest, nullptr);
  EXPECT_FALSE(cipher_.HashTextSHA(nullptr, 4, &digest, &n));
}

TEST_F(CipherTest, HexHelpers) {
  unsigned char bytes[4] = {};
  EXPECT_EQ(cipher_.hexToPassword("41a", bytes, sizeof bytes), 2u);
  EXPECT_EQ(bytes[0], 0x41);
  EXPECT_EQ(bytes[1], 0x0A);
  // The output is bounded by its capacity.
  EXPECT_EQ(cipher_.hexToPassword("0102030405060708", bytes, sizeof bytes), 4u);
  EXPECT_EQ(bytes[3], 4);
  std::string hex = "stale";
  const unsigned char in[] = {0x00, 0xFF};
  authenticationDB().passwordToHex(in, 2, &hex);
  EXPECT_EQ(hex, "00ff");
}

}  // namespace
