#include <cstdint>

#include "platform/memory/SecureWipe.h"
#include "rovido/srtp/crypto/AesIcm.h"
#include "rovido/srtp/rng/RandSource.h"

namespace {
struct ctr_prng_t {
  uint32_t octet_count;  // delivered since the last keying
  rand_source_func_t rand;
  aes_icm_ctx_t state;
  bool prepared;
};
ctr_prng_t g_prng = {};

constexpr int kSeedDraw = 32;
constexpr int kSeedKey = 30;  // 16-octet AES key and 14-octet salt

err_status_t Key() {
  if (!g_prng.prepared) {
    if (err_status_t status = aes_icm_context_prepare(&g_prng.state)) return status;
    g_prng.prepared = true;
  }
  uint8_t seed[kSeedDraw];
  err_status_t status = g_prng.rand(seed, sizeof seed);
  if (status == err_status_ok) status = aes_icm_context_init(&g_prng.state, seed, kSeedKey, direction_encrypt);
  halvo::SecureWipe(seed, sizeof seed);
  return status;
}
}  // namespace

err_status_t ctr_prng_init(rand_source_func_t source) {
  g_prng.rand = source;
  g_prng.octet_count = 0;
  return Key();
}

void ctr_prng_release() {
  if (g_prng.prepared) aes_icm_context_release(&g_prng.state);
  g_prng = {};
}

err_status_t ctr_prng_get_octet_string(void* dest, uint32_t length) {
  if (!g_prng.rand) return err_status_init_fail;
  if (length > INT32_MAX) return err_status_bad_param;
  if (uint64_t(g_prng.octet_count) + length > UINT32_MAX) {
    g_prng.octet_count = 0;
    if (err_status_t status = Key()) return status;
  }
  g_prng.octet_count += length;
  return aes_icm_output(&g_prng.state, static_cast<uint8_t*>(dest), int(length));
}
