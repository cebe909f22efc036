// The crypto kernel from a fresh process: refusals before initialisation, the
// registration rules, the status report and repeated initialisation.
#include <gtest/gtest.h>

#include "rovido/srtp/Srtp.h"
#include "rovido/srtp/crypto/AesIcm.h"
#include "rovido/srtp/crypto/NullCipher.h"
#include "rovido/srtp/kernel/Alloc.h"
#include "rovido/srtp/kernel/CryptoKernel.h"
#include "rovido/srtp/tests/SrtpTestUtil.h"

using namespace srtp_test;

namespace {
int g_allocs = 0;
err_status_t CountingNullAlloc(cipher** c, int key_len) {
  ++g_allocs;
  return null_cipher_alloc(c, key_len);
}

const uint8_t kZero30[30] = {};
const uint8_t kWrong[16] = {1};
const cipher_test_case_t kFailingCase = {30, kZero30, kZero30, 16, kZero30, 16, kWrong, nullptr};

bool CipherListed(uint32_t id) {
  for (auto* e = crypto_kernel_get().cipher_type_list; e; e = e->next)
    if (e->id == id) return true;
  return false;
}
}  // namespace

// The tests run in this order in one process: the first sees the kernel before initialisation.
TEST(CryptoKernel, BeforeInitialisationNothingIsHandedOut) {
  ASSERT_EQ(crypto_kernel_state_insecure, crypto_kernel_get().state);
  cipher* c = nullptr;
  auth* a = nullptr;
  EXPECT_EQ(err_status_init_fail, crypto_kernel_alloc_cipher(AES_ICM, &c, 30));
  EXPECT_EQ(err_status_init_fail, crypto_kernel_alloc_auth(HMAC_SHA1, &a, 20, 10));

  // A type whose test case fails is not registered.
  static cipher_type failing = {aes_icm_alloc, aes_icm_dealloc, aes_icm_context_init, aes_icm_encrypt,
                                aes_icm_encrypt, aes_icm_set_iv, "failing", 0, &kFailingCase, nullptr, 7};
  EXPECT_EQ(err_status_algo_fail, crypto_kernel_load_cipher_type(&failing, 7));
  EXPECT_FALSE(CipherListed(7));
  EXPECT_EQ(crypto_kernel_state_insecure, crypto_kernel_get().state);
}

TEST(CryptoKernel, InitialisationIsRetriedOverWhatIsAlreadyRegistered) {
  // What a first initialisation that stopped half-way leaves behind: a module and a type.
  ASSERT_EQ(err_status_ok, crypto_kernel_load_debug_module(&mod_alloc));
  ASSERT_EQ(err_status_ok, crypto_kernel_load_cipher_type(&null_cipher, NULL_CIPHER));
  ASSERT_EQ(err_status_ok, srtp_init());
  EXPECT_EQ(crypto_kernel_state_secure, crypto_kernel_get().state);
}

TEST(CryptoKernel, AllocationAfterInitialisation) {
  cipher* c = nullptr;
  EXPECT_EQ(err_status_fail, crypto_kernel_alloc_cipher(2, &c, 30));
  ASSERT_EQ(err_status_ok, crypto_kernel_alloc_cipher(AES_ICM, &c, 30));
  EXPECT_EQ(&aes_icm, c->type);
  cipher_dealloc(c);
  auth* a = nullptr;
  EXPECT_EQ(err_status_fail, crypto_kernel_alloc_auth(1, &a, 20, 10));
  EXPECT_EQ(err_status_bad_param, crypto_kernel_alloc_auth(HMAC_SHA1, &a, 21, 10));
}

TEST(CryptoKernel, RegistrationRules) {
  static cipher_type counted = {CountingNullAlloc, null_cipher_dealloc, null_cipher_init, null_cipher_encrypt,
                                null_cipher_encrypt, null_cipher_set_iv, "counted", 0, nullptr, nullptr, 1};
  counted.test_data = null_cipher.test_data;
  EXPECT_EQ(err_status_bad_param, crypto_kernel_load_cipher_type(&counted, 5));  // id differs from the record's
  EXPECT_EQ(0, g_allocs);
  EXPECT_EQ(err_status_bad_param, crypto_kernel_load_cipher_type(&counted, 1));  // id 1 is taken
  EXPECT_GT(g_allocs, 0);                                                        // after the self-test ran
  EXPECT_EQ(err_status_bad_param, crypto_kernel_load_cipher_type(nullptr, 0));

  static debug_module_t another_alloc = {0, "alloc"};
  EXPECT_EQ(err_status_bad_param, crypto_kernel_load_debug_module(&another_alloc));
  EXPECT_EQ(err_status_bad_param, crypto_kernel_load_debug_module(nullptr));
}

TEST(CryptoKernel, StatusReportListsNewestFirst) {
  CapturedReports reports;
  ASSERT_EQ(err_status_ok, crypto_kernel_status());
  const std::string& text = CapturedReports::Text();
  const auto at = [&](const char* s) { return text.find(s); };
  EXPECT_EQ(0u, at("testing rand_source...passed\n"));
  EXPECT_LT(at("cipher: aes cipher block chaining (cbc) mode\n"), at("cipher: aes integer counter mode\n"));
  EXPECT_LT(at("cipher: aes integer counter mode\n"), at("cipher: null cipher\n"));
  EXPECT_LT(at("auth func: hmac sha-1 authentication function\n"), at("auth func: null authentication function\n"));
  EXPECT_NE(std::string::npos, at("  instance count: 0\n  self-test: passed\n"));
  EXPECT_LT(at("debug modules loaded:\n  srtp (off)\n"), at("  hmac sha-1 (off)\n"));
  EXPECT_LT(at("  aes icm (off)\n"), at("  alloc (off)\n"));
}

TEST(CryptoKernel, SecondSrtpInitRerunsTheReportAndRefusesTheModule) {
  CapturedReports reports;
  EXPECT_EQ(err_status_bad_param, srtp_init());
  EXPECT_NE(std::string::npos, CapturedReports::Text().find("self-test: passed"));
  EXPECT_EQ(crypto_kernel_state_secure, crypto_kernel_get().state);
}

TEST(CryptoKernel, AFailingSelfTestInTheStatusReportIsReturnedNotFatal) {
  static uint8_t expected[16] = {};
  static const uint8_t key[30] = {};
  static const cipher_test_case_t flakyCase = {30, key, key, 16, key, 16, expected, nullptr};
  // The right keystream first, so that the type registers.
  cipher* c = nullptr;
  ASSERT_EQ(err_status_ok, aes_icm_alloc(&c, 30));
  ASSERT_EQ(err_status_ok, cipher_init(c, key, direction_encrypt));
  ASSERT_EQ(err_status_ok, cipher_set_iv(c, key));
  ASSERT_EQ(err_status_ok, cipher_output(c, expected, 16));
  cipher_dealloc(c);
  static cipher_type flaky = {aes_icm_alloc, aes_icm_dealloc, aes_icm_context_init, aes_icm_encrypt,
                              aes_icm_encrypt, aes_icm_set_iv, "flaky", 0, &flakyCase, nullptr, 9};
  ASSERT_EQ(err_status_ok, crypto_kernel_load_cipher_type(&flaky, 9));

  expected[0] ^= 1;
  {
    CapturedReports reports;
    EXPECT_EQ(err_status_algo_fail, crypto_kernel_status());
    EXPECT_NE(std::string::npos, CapturedReports::Text().find("cipher: flaky\n  instance count: 0\n  self-test: "
                                                              "failed with error code 11\n"));
  }
  EXPECT_EQ(crypto_kernel_state_insecure, crypto_kernel_get().state);
  EXPECT_EQ(err_status_init_fail, crypto_kernel_alloc_cipher(AES_ICM, &c, 30));

  expected[0] ^= 1;
  EXPECT_EQ(err_status_ok, crypto_kernel_init());
  EXPECT_EQ(crypto_kernel_state_secure, crypto_kernel_get().state);
}
