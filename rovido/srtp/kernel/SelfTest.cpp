// Self-tests of the cipher and authentication types against their published
// test cases, and random encrypt-and-decrypt trials of every cipher type.
#include <cstring>
#include <random>

#include "platform/memory/SecureWipe.h"
#include "rovido/srtp/kernel/CryptoKernel.h"
#include "rovido/srtp/rng/RandSource.h"

namespace {
constexpr unsigned kSelfTestBuffer = 128;
constexpr int kMaxRandomKey = 64;
constexpr int kRandomTrials = 128;
constexpr int kMaxSelfTestTag = 32;

// Copies and comparisons that accept the null pointers of empty test data.
void Copy(uint8_t* to, const uint8_t* from, size_t n) {
  if (n) std::memcpy(to, from, n);
}
bool Differs(const uint8_t* a, const uint8_t* b, size_t n) { return n && std::memcmp(a, b, n) != 0; }

// Releases the instance and passes the status on.
err_status_t Release(cipher* c, err_status_t status) {
  cipher_dealloc(c);
  return status;
}

err_status_t RunTestCase(const cipher_type* ct, const cipher_test_case_t* tc) {
  cipher* c = nullptr;
  if (err_status_t status = ct->alloc(&c, tc->key_length_octets)) return status;
  if (err_status_t status = cipher_init(c, tc->key, direction_encrypt)) return Release(c, status);
  if (tc->ciphertext_length_octets > kSelfTestBuffer || tc->plaintext_length_octets > kSelfTestBuffer)
    return Release(c, err_status_bad_param);
  uint8_t buffer[kSelfTestBuffer + 16];
  Copy(buffer, tc->plaintext, tc->plaintext_length_octets);
  if (err_status_t status = cipher_set_iv(c, tc->idx)) return Release(c, status);
  unsigned len = tc->plaintext_length_octets;
  if (err_status_t status = cipher_encrypt(c, buffer, &len)) return Release(c, status);
  if (len != tc->ciphertext_length_octets || Differs(buffer, tc->ciphertext, len))
    return Release(c, err_status_algo_fail);

  if (err_status_t status = cipher_init(c, tc->key, direction_decrypt)) return Release(c, status);
  Copy(buffer, tc->ciphertext, tc->ciphertext_length_octets);
  if (err_status_t status = cipher_set_iv(c, tc->idx)) return Release(c, status);
  len = tc->ciphertext_length_octets;
  if (err_status_t status = cipher_decrypt(c, buffer, &len)) return Release(c, status);
  if (len != tc->plaintext_length_octets || Differs(buffer, tc->plaintext, len))
    return Release(c, err_status_algo_fail);
  return Release(c, err_status_ok);
}

err_status_t RandomTrials(const cipher_type* ct, const cipher_test_case_t* first) {
  if (first->key_length_octets > kMaxRandomKey) return err_status_cant_check;
  cipher* c = nullptr;
  if (err_status_t status = ct->alloc(&c, first->key_length_octets)) return status;
  uint32_t seed = 0;
  if (err_status_t status = rand_source_get_octet_string(&seed, sizeof seed)) return Release(c, status);
  std::minstd_rand lengths(seed ? seed : 1);
  uint8_t key[kMaxRandomKey];
  uint8_t plain[kSelfTestBuffer];
  uint8_t buffer[kSelfTestBuffer];
  err_status_t result = err_status_ok;
  for (int trial = 0; trial < kRandomTrials && result == err_status_ok; ++trial) {
    const unsigned length = unsigned(lengths() % 64);
    if ((result = rand_source_get_octet_string(plain, length))) break;
    if ((result = rand_source_get_octet_string(key, uint32_t(first->key_length_octets)))) break;
    Copy(buffer, plain, length);
    unsigned len = length;
    if ((result = cipher_init(c, key, direction_encrypt))) break;
    if ((result = cipher_set_iv(c, first->idx))) break;
    if ((result = cipher_encrypt(c, buffer, &len))) break;
    if ((result = cipher_init(c, key, direction_decrypt))) break;
    if ((result = cipher_set_iv(c, first->idx))) break;
    if ((result = cipher_decrypt(c, buffer, &len))) break;
    if (len != length || Differs(buffer, plain, length)) result = err_status_algo_fail;
  }
  halvo::SecureWipe(key, sizeof key);
  return Release(c, result);
}
}  // namespace

err_status_t cipher_output(cipher* c, uint8_t* buffer, int num_octets_to_output) {
  if (num_octets_to_output < 0) return err_status_bad_param;
  if (num_octets_to_output) std::memset(buffer, 0, size_t(num_octets_to_output));
  unsigned len = unsigned(num_octets_to_output);
  return cipher_encrypt(c, buffer, &len);
}

err_status_t cipher_type_self_test(const cipher_type* ct) {
  const cipher_test_case_t* first = ct->test_data;
  if (!first) return err_status_cant_check;
  debug_print(mod_cipher, "running self-test for cipher %s\n", ct->description);
  for (const cipher_test_case_t* tc = first; tc; tc = tc->next)
    if (err_status_t status = RunTestCase(ct, tc)) return status;
  return RandomTrials(ct, first);
}

err_status_t auth_type_self_test(const auth_type* at) {
  if (!at->test_data) return err_status_cant_check;
  debug_print(mod_auth, "running self-test for auth function %s\n", at->description);
  for (const auth_test_case_t* tc = at->test_data; tc; tc = tc->next) {
    if (tc->tag_length_octets > kMaxSelfTestTag) return err_status_bad_param;
    auth* a = nullptr;
    if (err_status_t status = at->alloc(&a, tc->key_length_octets, tc->tag_length_octets)) return status;
    err_status_t status = auth_init(a, tc->key);
    uint8_t tag[kMaxSelfTestTag] = {};
    if (status == err_status_ok) status = auth_compute(a, tc->data, tc->data_length_octets, tag);
    if (status == err_status_ok && Differs(tag, tc->tag, size_t(tc->tag_length_octets)))
      status = err_status_algo_fail;
    auth_dealloc(a);
    if (status) return status;
  }
  return err_status_ok;
}
