#include "rovido/srtp/crypto/Hmac.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>
#include <mutex>

#include "platform/memory/SecureWipe.h"
#include "rovido/srtp/kernel/Alloc.h"

debug_module_t mod_hmac = {0, "hmac sha-1"};

namespace {
constexpr int kSha1Length = 20;

// RFC 2202 test case 1.
const uint8_t kKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                          0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kData[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kTag[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                          0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
const auth_test_case_t kTest = {20, kKey, 8, kData, 20, kTag, nullptr};

// Fetched once, kept until the crypto kernel shuts down.
std::mutex gAlgorithmLock;
EVP_MAC* gAlgorithm = nullptr;

EVP_MAC* HmacAlgorithm() {
  std::lock_guard<std::mutex> guard(gAlgorithmLock);
  if (gAlgorithm == nullptr) gAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return gAlgorithm;
}
}  // namespace

void hmac_release() {
  std::lock_guard<std::mutex> guard(gAlgorithmLock);
  EVP_MAC_free(gAlgorithm);
  gAlgorithm = nullptr;
}

auth_type hmac = {hmac_alloc, hmac_dealloc, hmac_init, hmac_compute, hmac_update, hmac_start,
                  "hmac sha-1 authentication function", 0, &kTest, &mod_hmac, HMAC_SHA1};

err_status_t hmac_alloc(auth** a, int key_len, int out_len) {
  if (key_len < 0 || key_len > kSha1Length || out_len < 0 || out_len > kSha1Length) return err_status_bad_param;
  if (!HmacAlgorithm()) return err_status_alloc_fail;
  auth* instance = auth_instance_alloc(&hmac, key_len, out_len, 0, sizeof(hmac_ctx_t));
  if (!instance) return err_status_alloc_fail;
  auto* ctx = static_cast<hmac_ctx_t*>(instance->state);
  ctx->mac = EVP_MAC_CTX_new(HmacAlgorithm());
  if (!ctx->mac) {
    auth_instance_free(instance, sizeof(hmac_ctx_t));
    return err_status_alloc_fail;
  }
  *a = instance;
  return err_status_ok;
}

err_status_t hmac_dealloc(auth* a) {
  EVP_MAC_CTX_free(static_cast<hmac_ctx_t*>(a->state)->mac);  // cleanses the pads
  auth_instance_free(a, sizeof(hmac_ctx_t));
  return err_status_ok;
}

err_status_t hmac_init(void* state, const uint8_t* key, int key_len) {
  if (key_len < 0 || key_len > kSha1Length) return err_status_bad_param;
  auto* ctx = static_cast<hmac_ctx_t*>(state);
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // An empty key is a key: hand over a non-null pointer so it is not taken as "keep the old one".
  static const uint8_t kEmpty = 0;
  if (EVP_MAC_init(ctx->mac, key_len ? key : &kEmpty, size_t(key_len), params) != 1) return err_status_init_fail;
  return err_status_ok;
}

err_status_t hmac_start(void* state) {
  auto* ctx = static_cast<hmac_ctx_t*>(state);
  return EVP_MAC_init(ctx->mac, nullptr, 0, nullptr) == 1 ? err_status_ok : err_status_auth_fail;
}

err_status_t hmac_update(void* state, const uint8_t* message, int msg_octets) {
  if (msg_octets < 0) return err_status_bad_param;
  auto* ctx = static_cast<hmac_ctx_t*>(state);
  return EVP_MAC_update(ctx->mac, message, size_t(msg_octets)) == 1 ? err_status_ok : err_status_auth_fail;
}

err_status_t hmac_compute(void* state, const uint8_t* message, int msg_octets, int tag_len, uint8_t* result) {
  if (tag_len < 0 || tag_len > kSha1Length) return err_status_bad_param;
  if (err_status_t status = hmac_update(state, message, msg_octets)) return status;
  auto* ctx = static_cast<hmac_ctx_t*>(state);
  uint8_t mac[EVP_MAX_MD_SIZE];
  size_t macLength = 0;
  if (EVP_MAC_final(ctx->mac, mac, &macLength, sizeof mac) != 1 || macLength != kSha1Length)
    return err_status_auth_fail;
  std::memcpy(result, mac, size_t(tag_len));
  halvo::SecureWipe(mac, sizeof mac);
  return err_status_ok;
}
