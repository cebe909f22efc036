// OpenSSL's SHA-1 block functions: its MAC interface re-creates the digest
// contexts for every message (two allocations and copies a packet).
#include "rovido/srtp/crypto/Hmac.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "rovido/srtp/kernel/Alloc.h"

// OpenSSL 3 marks those block functions deprecated. The warning is silenced here, around their calls,
// rather than by a macro before the includes, which another source of the same batch may include first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

debug_module_t mod_hmac = {0, "hmac sha-1"};

namespace {
constexpr int kSha1Length = 20;
constexpr int kBlock = 64;

// RFC 2202 test case 1.
const uint8_t kKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                          0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kData[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kTag[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                          0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
const auth_test_case_t kHmacTest = {20, kKey, 8, kData, 20, kTag, nullptr};

// The hash state after one block of the key (zero-padded; keys here are at
// most one digest long, never longer than a block) XOR pad.
bool PaddedKeyState(SHA_CTX* state, const uint8_t* key, int key_len, uint8_t pad) {
  uint8_t block[kBlock];
  std::memset(block, pad, sizeof block);
  for (int i = 0; i < key_len; ++i) block[i] = uint8_t(key[i] ^ pad);
  const bool ok = SHA1_Init(state) == 1 && SHA1_Update(state, block, sizeof block) == 1;
  halvo::SecureWipe(block, sizeof block);
  return ok;
}
}  // namespace

auth_type hmac = {hmac_alloc, hmac_dealloc, hmac_init, hmac_compute, hmac_update, hmac_start,
                  "hmac sha-1 authentication function", 0, &kHmacTest, &mod_hmac, HMAC_SHA1};

err_status_t hmac_alloc(auth** a, int key_len, int out_len) {
  if (key_len < 0 || key_len > kSha1Length || out_len < 0 || out_len > kSha1Length) return err_status_bad_param;
  auth* instance = auth_instance_alloc(&hmac, key_len, out_len, 0, sizeof(hmac_ctx_t));
  if (!instance) return err_status_alloc_fail;
  *a = instance;
  return err_status_ok;
}

err_status_t hmac_dealloc(auth* a) {
  auth_instance_free(a, sizeof(hmac_ctx_t));  // wipes the keyed states
  return err_status_ok;
}

err_status_t hmac_init(void* state, const uint8_t* key, int key_len) {
  if (key_len < 0 || key_len > kSha1Length) return err_status_bad_param;
  auto* ctx = static_cast<hmac_ctx_t*>(state);
  if (!PaddedKeyState(&ctx->inner, key, key_len, 0x36) || !PaddedKeyState(&ctx->outer, key, key_len, 0x5c)) {
    halvo::SecureWipe(ctx, sizeof *ctx);
    return err_status_init_fail;
  }
  ctx->running = ctx->inner;
  return err_status_ok;
}

err_status_t hmac_start(void* state) {
  auto* ctx = static_cast<hmac_ctx_t*>(state);
  ctx->running = ctx->inner;
  return err_status_ok;
}

err_status_t hmac_update(void* state, const uint8_t* message, int msg_octets) {
  if (msg_octets < 0) return err_status_bad_param;
  auto* ctx = static_cast<hmac_ctx_t*>(state);
  return SHA1_Update(&ctx->running, message, size_t(msg_octets)) == 1 ? err_status_ok : err_status_auth_fail;
}

err_status_t hmac_compute(void* state, const uint8_t* message, int msg_octets, int tag_len, uint8_t* result) {
  if (tag_len < 0 || tag_len > kSha1Length) return err_status_bad_param;
  if (err_status_t status = hmac_update(state, message, msg_octets)) return status;
  auto* ctx = static_cast<hmac_ctx_t*>(state);
  uint8_t inner[kSha1Length];
  uint8_t mac[kSha1Length];
  SHA_CTX outer = ctx->outer;
  const bool ok = SHA1_Final(inner, &ctx->running) == 1 && SHA1_Update(&outer, inner, sizeof inner) == 1 &&
                  SHA1_Final(mac, &outer) == 1;
  if (ok) std::memcpy(result, mac, size_t(tag_len));
  halvo::SecureWipe(inner, sizeof inner);
  halvo::SecureWipe(mac, sizeof mac);
  halvo::SecureWipe(&outer, sizeof outer);
  return ok ? err_status_ok : err_status_auth_fail;
}

#pragma GCC diagnostic pop
