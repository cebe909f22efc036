// The cipher and authentication types against published vectors and their own rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "rovido/srtp/crypto/AesCbc.h"
#include "rovido/srtp/crypto/AesIcm.h"
#include "rovido/srtp/crypto/Hmac.h"
#include "rovido/srtp/crypto/NullAuth.h"
#include "rovido/srtp/crypto/NullCipher.h"
#include "rovido/srtp/tests/SrtpTestUtil.h"

using namespace srtp_test;

namespace {
const uint8_t kZeroIv[16] = {};

struct IcmInstance {
  cipher* c = nullptr;
  explicit IcmInstance(const std::vector<uint8_t>& key) {
    EXPECT_EQ(err_status_ok, aes_icm_alloc(&c, int(key.size())));
    EXPECT_EQ(err_status_ok, cipher_init(c, key.data(), direction_encrypt));
    EXPECT_EQ(err_status_ok, cipher_set_iv(c, kZeroIv));
  }
  ~IcmInstance() { cipher_dealloc(c); }
  aes_icm_ctx_t* ctx() { return static_cast<aes_icm_ctx_t*>(c->state); }
};

std::vector<uint8_t> Keystream(cipher* c, size_t n) {
  std::vector<uint8_t> out(n);
  EXPECT_EQ(err_status_ok, cipher_output(c, out.data(), int(n)));
  return out;
}
}  // namespace

TEST(CounterMode, Rfc3711AppendixB2Keystream) {
  IcmInstance icm(Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD"));
  EXPECT_EQ(Hex("E03EAD0935C95E80E166B16DD92B4EB4 D23513162B02D0F72A43A2FE4A5F97AB"
                "41E95B3BB0A2E8DD477901E4FCA894C0"),
            Keystream(icm.c, 48));
}

TEST(CounterMode, Rfc6188Aes256Keystream) {
  IcmInstance icm(Hex("57f82fe3613fd170a85ec93c40b1f0922ec4cb0dc025b58272147cc438944a98 f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
  EXPECT_EQ(Hex("92bdd28a93c3f52511c677d08b5515a4 9da71b2378a854f67050756ded165bac"
                "63c4868b7096d88421b563b8c94c9a31"),
            Keystream(icm.c, 48));
}

TEST(CounterMode, SplitCallsGiveTheSameKeystreamAsOne) {
  const auto key = Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
  IcmInstance whole(key), split(key);
  const auto expected = Keystream(whole.c, 32);
  auto first = Keystream(split.c, 10);
  auto second = Keystream(split.c, 22);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(expected, first);
  EXPECT_EQ(2, (split.ctx()->counter.v8[14] << 8 | split.ctx()->counter.v8[15]));
  EXPECT_EQ(0, split.ctx()->bytes_in_buffer);
}

// Our counter blocks against the cipher library's own counter mode, for
// block counters that do not start at zero and calls that end mid-block,
// across more than one batch of blocks.
TEST(CounterMode, KeystreamMatchesLibraryCounterModeAcrossCallBoundaries) {
  const auto key = Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
  struct Case {
    uint16_t counter;
    std::vector<unsigned> calls;
  };
  const Case cases[] = {{0, {172}}, {0, {1, 15, 16, 17}}, {7, {300}}, {0x1234, {33, 0, 255, 5}}, {0xFD00, {600}}};
  for (const Case& c : cases) {
    IcmInstance icm(key);
    uint8_t iv[16] = {};
    iv[3] = 0x5A;  // stands for an SSRC
    iv[14] = uint8_t(c.counter >> 8);
    iv[15] = uint8_t(c.counter);
    ASSERT_EQ(err_status_ok, cipher_set_iv(icm.c, iv));
    unsigned total = 0;
    for (unsigned n : c.calls) total += n;
    std::vector<uint8_t> ours(total);
    for (size_t i = 0; i < ours.size(); ++i) ours[i] = uint8_t(i * 7);
    std::vector<uint8_t> theirs = ours;
    unsigned at = 0;
    for (unsigned n : c.calls) {
      unsigned len = n;
      ASSERT_EQ(err_status_ok, cipher_encrypt(icm.c, ours.data() + at, &len)) << c.counter;
      at += n;
    }
    // The library's counter: the salt (first 14 key octets after the AES key) XOR the IV.
    uint8_t counter[16] = {};
    for (int i = 0; i < 14; ++i) counter[i] = key[16 + i];
    for (int i = 0; i < 16; ++i) counter[i] ^= iv[i];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), counter));
    ASSERT_EQ(1, EVP_EncryptUpdate(ctx, theirs.data(), &written, theirs.data(), int(theirs.size())));
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(theirs, ours) << "counter " << c.counter;
  }
}

TEST(CounterMode, BlockCounterLimitRefusesAndChangesNothing) {
  IcmInstance icm(Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD"));
  uint8_t iv[16] = {};
  iv[15] = 1;  // block counter 1
  ASSERT_EQ(err_status_ok, cipher_set_iv(icm.c, iv));
  std::vector<uint8_t> data(0xFFFF, 0x11);
  unsigned len = 0xFFFF;
  EXPECT_EQ(err_status_keystream_limit, cipher_encrypt(icm.c, data.data(), &len));
  EXPECT_EQ(std::vector<uint8_t>(0xFFFF, 0x11), data);
  len = 0xFFFE;  // exactly up to the limit
  EXPECT_EQ(err_status_ok, cipher_encrypt(icm.c, data.data(), &len));

  // With the block counter at its last value no octet is produced, so the
  // counter never wraps into octet 13.
  iv[14] = 0xFF;
  iv[15] = 0xFF;
  ASSERT_EQ(err_status_ok, cipher_set_iv(icm.c, iv));
  const uint8_t octet13 = icm.ctx()->counter.v8[13];
  len = 1;
  EXPECT_EQ(err_status_keystream_limit, cipher_encrypt(icm.c, data.data(), &len));
  EXPECT_EQ(octet13, icm.ctx()->counter.v8[13]);
}

TEST(CounterMode, KeyLengths) {
  cipher* c = nullptr;
  for (int bad : {-1, 0, 16, 29, 31, 32, 47})
    EXPECT_EQ(err_status_bad_param, aes_icm_alloc(&c, bad)) << bad;
  ASSERT_EQ(err_status_ok, aes_icm_alloc(&c, 38));
  const std::vector<uint8_t> key(38, 0x42);
  EXPECT_EQ(err_status_bad_param, cipher_init(c, key.data(), direction_encrypt));  // no AES-192
  cipher_dealloc(c);
}

TEST(CounterMode, EncryptIsItsOwnInverseAcrossUnalignedBuffers) {
  const auto key = Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
  IcmInstance icm(key);
  uint8_t storage[200];
  for (int i = 0; i < 200; ++i) storage[i] = uint8_t(i * 7);
  uint8_t* data = storage + 3;  // not 32-bit aligned
  unsigned len = 161;
  ASSERT_EQ(err_status_ok, cipher_encrypt(icm.c, data, &len));
  ASSERT_EQ(err_status_ok, cipher_set_iv(icm.c, kZeroIv));
  ASSERT_EQ(err_status_ok, cipher_decrypt(icm.c, data, &len));
  for (int i = 0; i < 161; ++i) EXPECT_EQ(uint8_t((i + 3) * 7), data[i]);
}

TEST(Cbc, PaddingAddsOneToSixteenOctets) {
  cipher* c = nullptr;
  ASSERT_EQ(err_status_ok, aes_cbc_alloc(&c, 16));
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  struct Case {
    unsigned in, out;
  } cases[] = {{16, 32}, {15, 16}, {0, 16}, {17, 32}};
  for (auto [in, out] : cases) {
    uint8_t buffer[64] = {};
    for (unsigned i = 0; i < in; ++i) buffer[i] = uint8_t(i + 1);
    ASSERT_EQ(err_status_ok, cipher_init(c, key.data(), direction_encrypt));
    ASSERT_EQ(err_status_ok, cipher_set_iv(c, kZeroIv));
    unsigned len = in;
    ASSERT_EQ(err_status_ok, cipher_encrypt(c, buffer, &len));
    EXPECT_EQ(out, len);
    ASSERT_EQ(err_status_ok, cipher_init(c, key.data(), direction_decrypt));
    ASSERT_EQ(err_status_ok, cipher_set_iv(c, kZeroIv));
    ASSERT_EQ(err_status_ok, cipher_decrypt(c, buffer, &len));
    EXPECT_EQ(in, len);
    for (unsigned i = 0; i < in; ++i) EXPECT_EQ(uint8_t(i + 1), buffer[i]);
  }
  cipher_dealloc(c);
}

TEST(Cbc, RulesOfKeysDirectionsAndLengths) {
  cipher* c = nullptr;
  EXPECT_EQ(err_status_bad_param, aes_cbc_alloc(&c, 20));
  ASSERT_EQ(err_status_ok, aes_cbc_alloc(&c, 32));
  const std::vector<uint8_t> key(32, 7);
  EXPECT_EQ(err_status_bad_param, cipher_init(c, key.data(), direction_any));
  ASSERT_EQ(err_status_ok, cipher_init(c, key.data(), direction_decrypt));
  ASSERT_EQ(err_status_ok, cipher_set_iv(c, kZeroIv));
  uint8_t buffer[32] = {};
  unsigned len = 17;
  EXPECT_EQ(err_status_bad_param, cipher_decrypt(c, buffer, &len));
  cipher_dealloc(c);
}

TEST(Cbc, DecryptionWithoutPaddingMarkerStaysInsideTheBuffer) {
  cipher* c = nullptr;
  ASSERT_EQ(err_status_ok, aes_cbc_alloc(&c, 16));
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  // Encrypt two blocks that hold no 0xA0 with the raw block function, then ask for padded decryption.
  auto* ctx = static_cast<aes_cbc_ctx_t*>(c->state);
  ASSERT_EQ(err_status_ok, cipher_init(c, key.data(), direction_encrypt));
  ASSERT_EQ(err_status_ok, cipher_set_iv(c, kZeroIv));
  uint8_t buffer[32];
  std::memset(buffer, 0x01, sizeof buffer);
  unsigned len = 32;
  ASSERT_EQ(err_status_ok, aes_cbc_encrypt(ctx, buffer, &len));
  ASSERT_EQ(err_status_ok, cipher_init(c, key.data(), direction_decrypt));
  ASSERT_EQ(err_status_ok, cipher_set_iv(c, kZeroIv));
  EXPECT_EQ(err_status_cipher_fail, cipher_decrypt(c, buffer, &len));
  EXPECT_EQ(32u, len);
  cipher_dealloc(c);
}

TEST(HmacSha1, Rfc2202Cases) {
  struct Case {
    std::vector<uint8_t> key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
  };
  for (const auto& tc : cases) {
    auth* a = nullptr;
    ASSERT_EQ(err_status_ok, hmac_alloc(&a, int(tc.key.size()), 20));
    ASSERT_EQ(err_status_ok, auth_init(a, tc.key.data()));
    // Twice through start, to show the keyed state survives a message.
    for (int round = 0; round < 2; ++round) {
      uint8_t tag[20] = {};
      ASSERT_EQ(err_status_ok, auth_start(a));
      ASSERT_EQ(err_status_ok, auth_update(a, reinterpret_cast<const uint8_t*>(tc.data.data()), 3));
      ASSERT_EQ(err_status_ok,
                auth_compute(a, reinterpret_cast<const uint8_t*>(tc.data.data()) + 3, int(tc.data.size()) - 3, tag));
      EXPECT_EQ(tc.mac, ToHex(tag, 20));
    }
    auth_dealloc(a);
  }
}

TEST(HmacSha1, LengthsAndTruncation) {
  auth* a = nullptr;
  EXPECT_EQ(err_status_bad_param, hmac_alloc(&a, 21, 10));
  EXPECT_EQ(err_status_bad_param, hmac_alloc(&a, 20, 21));
  EXPECT_EQ(err_status_bad_param, hmac_alloc(&a, -1, 10));
  ASSERT_EQ(err_status_ok, hmac_alloc(&a, 20, 10));
  EXPECT_EQ(0, auth_get_prefix_length(a));
  const std::vector<uint8_t> key(20, 0x0b);
  ASSERT_EQ(err_status_ok, auth_init(a, key.data()));
  uint8_t tag[20];
  std::memset(tag, 0xEE, sizeof tag);
  ASSERT_EQ(err_status_ok, auth_compute(a, reinterpret_cast<const uint8_t*>("Hi There"), 8, tag));
  EXPECT_EQ("b617318655057264e28b", ToHex(tag, 10));
  EXPECT_EQ(0xEE, tag[10]);  // nothing past the tag length
  auth_dealloc(a);
}

// Against OpenSSL's one-shot HMAC: key lengths from empty to a full digest,
// messages around the 64-octet block edges and of SRTP packet sizes, each
// twice from the same keyed state.
TEST(HmacSha1, MatchesOneShotHmacForKeyAndMessageLengths) {
  std::vector<uint8_t> message(300);
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 1);
  for (int keyLength : {0, 1, 16, 20}) {
    std::vector<uint8_t> key(static_cast<size_t>(keyLength));
    for (int i = 0; i < keyLength; ++i) key[size_t(i)] = uint8_t(0xA0 + i);
    auth* a = nullptr;
    ASSERT_EQ(err_status_ok, hmac_alloc(&a, keyLength, 20));
    ASSERT_EQ(err_status_ok, auth_init(a, key.data()));
    for (int length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 176, 186, 300}) {
      uint8_t expected[EVP_MAX_MD_SIZE];
      unsigned expectedLength = 0;
      static const uint8_t kNoKey = 0;
      ASSERT_NE(nullptr, HMAC(EVP_sha1(), keyLength ? key.data() : &kNoKey, keyLength, message.data(),
                              size_t(length), expected, &expectedLength));
      for (int round = 0; round < 2; ++round) {
        uint8_t tag[20] = {};
        const int split = length / 3;
        ASSERT_EQ(err_status_ok, auth_start(a));
        ASSERT_EQ(err_status_ok, auth_update(a, message.data(), split));
        ASSERT_EQ(err_status_ok, auth_compute(a, message.data() + split, length - split, tag));
        EXPECT_EQ(ToHex(expected, 20), ToHex(tag, 20)) << "key " << keyLength << " message " << length;
      }
    }
    auth_dealloc(a);
  }
}

TEST(NullTypes, LeaveDataAndWriteNoTag) {
  cipher* c = nullptr;
  ASSERT_EQ(err_status_ok, null_cipher_alloc(&c, 100));
  uint8_t data[4] = {1, 2, 3, 4};
  unsigned len = 4;
  EXPECT_EQ(err_status_ok, cipher_encrypt(c, data, &len));
  EXPECT_EQ(0, std::memcmp(data, "\x01\x02\x03\x04", 4));
  cipher_dealloc(c);

  auth* a = nullptr;
  ASSERT_EQ(err_status_ok, null_auth_alloc(&a, 0, 4));
  EXPECT_EQ(4, auth_get_prefix_length(a));
  uint8_t tag[4] = {9, 9, 9, 9};
  EXPECT_EQ(err_status_ok, auth_compute(a, data, 4, tag));
  EXPECT_EQ(0, std::memcmp(tag, "\x09\x09\x09\x09", 4));
  auth_dealloc(a);
  EXPECT_EQ(err_status_bad_param, null_auth_alloc(&a, 0, kMaxTagLength + 1));
  EXPECT_EQ(err_status_bad_param, null_cipher_alloc(&c, -1));
}

TEST(SelfTests, EveryTypePassesItsPublishedCases) {
  for (const cipher_type* ct : {&null_cipher, &aes_icm, &aes_cbc})
    EXPECT_EQ(err_status_ok, cipher_type_self_test(ct)) << ct->description;
  for (const auth_type* at : {&null_auth, &hmac}) EXPECT_EQ(err_status_ok, auth_type_self_test(at)) << at->description;
}

TEST(SelfTests, AWrongExpectedResultIsAnAlgorithmFailure) {
  const auto key = Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
  uint8_t zeros[16] = {};
  uint8_t wrong[16] = {};
  const cipher_test_case_t bad = {30, key.data(), kZeroIv, 16, zeros, 16, wrong, nullptr};
  static cipher_type broken = {aes_icm_alloc, aes_icm_dealloc, aes_icm_context_init, aes_icm_encrypt,
                               aes_icm_encrypt, aes_icm_set_iv, "broken", 0, nullptr, nullptr, AES_ICM};
  broken.test_data = &bad;
  EXPECT_EQ(err_status_algo_fail, cipher_type_self_test(&broken));
  broken.test_data = nullptr;
  EXPECT_EQ(err_status_cant_check, cipher_type_self_test(&broken));

  const uint8_t tag[20] = {};
  const auth_test_case_t badAuth = {20, key.data(), 4, zeros, 20, tag, nullptr};
  static auth_type brokenAuth = {hmac_alloc, hmac_dealloc, hmac_init, hmac_compute, hmac_update, hmac_start,
                                 "broken", 0, nullptr, nullptr, HMAC_SHA1};
  EXPECT_EQ(err_status_cant_check, auth_type_self_test(&brokenAuth));
  brokenAuth.test_data = &badAuth;
  EXPECT_EQ(err_status_algo_fail, auth_type_self_test(&brokenAuth));
}
