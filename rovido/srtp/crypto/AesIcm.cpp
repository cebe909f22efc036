#include "rovido/srtp/crypto/AesIcm.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "rovido/srtp/kernel/Alloc.h"

debug_module_t mod_aes_icm = {0, "aes icm"};

namespace {
constexpr int kIcmSaltLength = 14;
constexpr unsigned kBlockCounterLimit = 0xFFFF;

// Published keystream vectors, IV zero: RFC 6188 (AES-256) then RFC 3711 B.2 (AES-128).
const uint8_t kIcmIvZero[16] = {};
const uint8_t kZeros[32] = {};

const uint8_t kKey256[46] = {0x57, 0xf8, 0x2f, 0xe3, 0x61, 0x3f, 0xd1, 0x70, 0xa8, 0x5e, 0xc9, 0x3c, 0x40, 0xb1, 0xf0, 0x92,
                             0x2e, 0xc4, 0xcb, 0x0d, 0xc0, 0x25, 0xb5, 0x82, 0x72, 0x14, 0x7c, 0xc4, 0x38, 0x94, 0x4a, 0x98,
                             0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t kStream256[32] = {0x92, 0xbd, 0xd2, 0x8a, 0x93, 0xc3, 0xf5, 0x25, 0x11, 0xc6, 0x77,
                                0xd0, 0x8b, 0x55, 0x15, 0xa4, 0x9d, 0xa7, 0x1b, 0x23, 0x78, 0xa8,
                                0x54, 0xf6, 0x70, 0x50, 0x75, 0x6d, 0xed, 0x16, 0x5b, 0xac};
const uint8_t kKey128[30] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f,
                             0x3c, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t kStream128[32] = {0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1,
                                0x6d, 0xd9, 0x2b, 0x4e, 0xb4, 0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02,
                                0xd0, 0xf7, 0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab};

const cipher_test_case_t kTest128 = {30, kKey128, kIcmIvZero, 32, kZeros, 32, kStream128, nullptr};
const cipher_test_case_t kTest256 = {46, kKey256, kIcmIvZero, 32, kZeros, 32, kStream256, &kTest128};

unsigned BlockCounter(const aes_icm_ctx_t* ctx) { return (unsigned(ctx->counter.v8[14]) << 8) | ctx->counter.v8[15]; }

// Moves the block counter on by n blocks; it never carries beyond octet 14.
void AdvanceBlockCounter(aes_icm_ctx_t* ctx, unsigned blocks) {
  const unsigned next = (BlockCounter(ctx) + blocks) & 0xFFFF;
  ctx->counter.v8[14] = uint8_t(next >> 8);
  ctx->counter.v8[15] = uint8_t(next);
}
}  // namespace

cipher_type aes_icm = {aes_icm_alloc,  aes_icm_dealloc,  aes_icm_context_init,       aes_icm_encrypt,
                       aes_icm_encrypt, aes_icm_set_iv,  "aes integer counter mode", 0,
                       &kTest256,       &mod_aes_icm,     AES_ICM};

err_status_t aes_icm_context_prepare(aes_icm_ctx_t* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->evp = EVP_CIPHER_CTX_new();
  return ctx->evp ? err_status_ok : err_status_alloc_fail;
}

void aes_icm_context_release(aes_icm_ctx_t* ctx) {
  EVP_CIPHER_CTX_free(ctx->evp);  // cleanses the expanded key
  halvo::SecureWipe(ctx, sizeof *ctx);
}

err_status_t aes_icm_alloc(cipher** c, int key_len) {
  if (key_len != 30 && key_len != 38 && key_len != 46) return err_status_bad_param;
  cipher* instance = cipher_instance_alloc(&aes_icm, key_len, sizeof(aes_icm_ctx_t));
  if (!instance) return err_status_alloc_fail;
  if (aes_icm_context_prepare(static_cast<aes_icm_ctx_t*>(instance->state)) != err_status_ok) {
    cipher_instance_free(instance, sizeof(aes_icm_ctx_t));
    return err_status_alloc_fail;
  }
  *c = instance;
  return err_status_ok;
}

err_status_t aes_icm_dealloc(cipher* c) {
  aes_icm_context_release(static_cast<aes_icm_ctx_t*>(c->state));
  cipher_instance_free(c, sizeof(aes_icm_ctx_t));
  return err_status_ok;
}

err_status_t aes_icm_context_init(void* state, const uint8_t* key, int key_len, cipher_direction_t) {
  auto* ctx = static_cast<aes_icm_ctx_t*>(state);
  int base;
  if (key_len > 16 && key_len < 30)
    base = 16;
  else if (key_len == 30 || key_len == 38 || key_len == 46)
    base = key_len - kIcmSaltLength;
  else
    return err_status_bad_param;
  std::memset(&ctx->counter, 0, sizeof ctx->counter);
  std::memset(&ctx->offset, 0, sizeof ctx->offset);
  ctx->bytes_in_buffer = 0;
  // No 24-octet key is expanded; such a key is refused before any of it is read.
  // The key schedule is set once; each IV then costs nothing in the cipher
  // library: the counter blocks are made here and encrypted in one pass.
  const EVP_CIPHER* aes = base == 16 ? EVP_aes_128_ecb() : base == 32 ? EVP_aes_256_ecb() : nullptr;
  if (!aes) return err_status_bad_param;
  // A key shorter than base key plus salt has only the octets it holds read as salt.
  const int saltOctets = key_len - base < kIcmSaltLength ? key_len - base : kIcmSaltLength;
  std::memcpy(ctx->offset.v8, key + base, size_t(saltOctets));
  ctx->counter = ctx->offset;
  if (EVP_EncryptInit_ex(ctx->evp, aes, nullptr, key, nullptr) != 1 || EVP_CIPHER_CTX_set_padding(ctx->evp, 0) != 1) {
    std::memset(&ctx->counter, 0, sizeof ctx->counter);
    std::memset(&ctx->offset, 0, sizeof ctx->offset);
    return err_status_bad_param;
  }
  halvo::SecureWipe(ctx->keystream, sizeof ctx->keystream);
  ctx->key_size = base;
  return err_status_ok;
}

err_status_t aes_icm_set_iv(void* state, const uint8_t* iv) {
  auto* ctx = static_cast<aes_icm_ctx_t*>(state);
  for (int i = 0; i < 16; ++i) ctx->counter.v8[i] = ctx->offset.v8[i] ^ iv[i];
  ctx->bytes_in_buffer = 0;
  return err_status_ok;
}

err_status_t aes_icm_encrypt(void* state, uint8_t* buffer, unsigned* octets) {
  auto* ctx = static_cast<aes_icm_ctx_t*>(state);
  const unsigned n = *octets;
  // The request counts octets against a limit counted in blocks, so no block past
  // 0xFFFE is ever made and the counter never has to carry beyond its last two octets.
  if (n + BlockCounter(ctx) > kBlockCounterLimit) return err_status_keystream_limit;
  if (n == 0) return err_status_ok;
  // First what is left of the current block's keystream.
  unsigned done = 0;
  while (done < n && ctx->bytes_in_buffer > 0) {
    buffer[done++] ^= ctx->keystream[16 - ctx->bytes_in_buffer];
    --ctx->bytes_in_buffer;
  }
  // Then the counter blocks, a batch at a time; the limit above keeps the
  // block counter from wrapping, so each block is the one before plus one.
  constexpr unsigned kBatchBlocks = 16;
  uint8_t blocks[kBatchBlocks * 16];
  unsigned used = 0;  // octets of blocks to wipe at the end
  while (done < n) {
    const unsigned want = (n - done + 15) / 16;
    const unsigned count = want < kBatchBlocks ? want : kBatchBlocks;
    if (16 * count > used) used = 16 * count;
    const unsigned first = BlockCounter(ctx);
    for (unsigned b = 0; b < count; ++b) {
      uint8_t* block = blocks + 16 * b;
      std::memcpy(block, ctx->counter.v8, 14);
      block[14] = uint8_t((first + b) >> 8);
      block[15] = uint8_t(first + b);
    }
    AdvanceBlockCounter(ctx, count);
    int written = 0;
    const int bytes = int(16 * count);
    if (EVP_EncryptUpdate(ctx->evp, blocks, &written, blocks, bytes) != 1 || written != bytes) {
      halvo::SecureWipe(blocks, used);
      return err_status_cipher_fail;
    }
    const unsigned take = n - done < 16 * count ? n - done : 16 * count;
    uint8_t* out = buffer + done;
    unsigned i = 0;
    for (; i + 8 <= take; i += 8) {  // eight octets a step; the buffer need not be aligned
      uint64_t data, key;
      std::memcpy(&data, out + i, 8);
      std::memcpy(&key, blocks + i, 8);
      data ^= key;
      std::memcpy(out + i, &data, 8);
    }
    for (; i < take; ++i) out[i] ^= blocks[i];
    done += take;
    if (take < 16 * count) {
      // A partial last block: its unused keystream serves the next call.
      std::memcpy(ctx->keystream, blocks + 16 * (count - 1), 16);
      ctx->bytes_in_buffer = int(16 * count - take);
    }
  }
  halvo::SecureWipe(blocks, used);
  return err_status_ok;
}

err_status_t aes_icm_output(aes_icm_ctx_t* ctx, uint8_t* buffer, int num_octets) {
  if (num_octets < 0) return err_status_bad_param;
  std::memset(buffer, 0, size_t(num_octets));
  unsigned len = unsigned(num_octets);
  return aes_icm_encrypt(ctx, buffer, &len);
}
