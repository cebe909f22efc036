#include "rovido/srtp/crypto/AesCbc.h"

#include <cstring>

#include "rovido/srtp/kernel/Alloc.h"

debug_module_t mod_aes_cbc = {0, "aes cbc"};

namespace {
constexpr uint8_t kPadMarker = 0xA0;

// Published vectors (NIST SP 800-38A F.2.5 and F.2.1, FIPS-197 C.3 and C.1); each
// expected ciphertext ends with the encryption of the full padding block.
const uint8_t kIvZero[16] = {};
const uint8_t kIvCount[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                              0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const uint8_t kPlain64[64] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73,
                              0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7,
                              0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51, 0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4,
                              0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef, 0xf6, 0x9f, 0x24, 0x45,
                              0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10};
const uint8_t kPlainBlock[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const uint8_t kKeyCount256[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                  0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                  0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

const uint8_t kKeyF25[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                             0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                             0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t kCipherF25[80] = {
    0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba, 0x77, 0x9e, 0xab, 0xfb, 0x5f, 0x7b, 0xfb, 0xd6,
    0x9c, 0xfc, 0x4e, 0x96, 0x7e, 0xdb, 0x80, 0x8d, 0x67, 0x9f, 0x77, 0x7b, 0xc6, 0x70, 0x2c, 0x7d,
    0x39, 0xf2, 0x33, 0x69, 0xa9, 0xd9, 0xba, 0xcf, 0xa5, 0x30, 0xe2, 0x63, 0x04, 0x23, 0x14, 0x61,
    0xb2, 0xeb, 0x05, 0xe2, 0xc3, 0x9b, 0xe9, 0xfc, 0xda, 0x6c, 0x19, 0x07, 0x8c, 0x6a, 0x9d, 0x1b,
    0xfb, 0x98, 0x20, 0x2c, 0x45, 0xb2, 0xe4, 0xa0, 0x63, 0xc4, 0x68, 0xba, 0x84, 0x39, 0x16, 0x5a};
const uint8_t kCipherC3[32] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49,
                               0x90, 0x4b, 0x49, 0x60, 0x89, 0x72, 0x72, 0x6e, 0xe7, 0x71, 0x39,
                               0xbf, 0x11, 0xe5, 0x40, 0xe2, 0x7c, 0x54, 0x65, 0x1d, 0xee};
const uint8_t kKeyF21[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kCipherF21[80] = {
    0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46, 0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d,
    0x50, 0x86, 0xcb, 0x9b, 0x50, 0x72, 0x19, 0xee, 0x95, 0xdb, 0x11, 0x3a, 0x91, 0x76, 0x78, 0xb2,
    0x73, 0xbe, 0xd6, 0xb8, 0xe3, 0xc1, 0x74, 0x3b, 0x71, 0x16, 0xe6, 0x9e, 0x22, 0x22, 0x95, 0x16,
    0x3f, 0xf1, 0xca, 0xa1, 0x68, 0x1f, 0xac, 0x09, 0x12, 0x0e, 0xca, 0x30, 0x75, 0x86, 0xe1, 0xa7,
    0x39, 0x34, 0x07, 0x03, 0x36, 0xd0, 0x77, 0x99, 0xe0, 0xc4, 0x2f, 0xdd, 0xa8, 0xdf, 0x4c, 0xa3};
const uint8_t kCipherC1[32] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7,
                               0x80, 0x70, 0xb4, 0xc5, 0x5a, 0x03, 0x35, 0xed, 0x27, 0x67, 0xf2,
                               0x6d, 0xf1, 0x64, 0x83, 0x2e, 0x23, 0x44, 0x38, 0x70, 0x8b};

const cipher_test_case_t kTestC1 = {16, kKeyCount256, kIvZero, 16, kPlainBlock, 32, kCipherC1, nullptr};
const cipher_test_case_t kTestF21 = {16, kKeyF21, kIvCount, 64, kPlain64, 80, kCipherF21, &kTestC1};
const cipher_test_case_t kTestC3 = {32, kKeyCount256, kIvZero, 16, kPlainBlock, 32, kCipherC3, &kTestF21};
const cipher_test_case_t kTestF25 = {32, kKeyF25, kIvCount, 64, kPlain64, 80, kCipherF25, &kTestC3};

const EVP_CIPHER* CbcFor(int key_len) {
  // No 24-octet key is expanded (the block functions know 10 and 14 rounds only).
  return key_len == 16 ? EVP_aes_128_cbc() : key_len == 32 ? EVP_aes_256_cbc() : nullptr;
}
}  // namespace

cipher_type aes_cbc = {aes_cbc_alloc,
                       aes_cbc_dealloc,
                       aes_cbc_context_init,
                       aes_cbc_padded_encrypt,
                       aes_cbc_padded_decrypt,
                       aes_cbc_set_iv,
                       "aes cipher block chaining (cbc) mode",
                       0,
                       &kTestF25,
                       &mod_aes_cbc,
                       AES_CBC};

err_status_t aes_cbc_alloc(cipher** c, int key_len) {
  if (key_len != 16 && key_len != 24 && key_len != 32) return err_status_bad_param;
  auto* record = static_cast<uint8_t*>(xallocate(sizeof(cipher) + sizeof(aes_cbc_ctx_t)));
  if (!record) return err_status_alloc_fail;
  auto* instance = reinterpret_cast<cipher*>(record);
  auto* ctx = reinterpret_cast<aes_cbc_ctx_t*>(record + sizeof(cipher));
  std::memset(ctx, 0, sizeof *ctx);
  ctx->evp = EVP_CIPHER_CTX_new();
  if (!ctx->evp) {
    xfree(record);
    return err_status_alloc_fail;
  }
  instance->type = &aes_cbc;
  instance->state = ctx;
  instance->key_len = key_len;
  aes_cbc.ref_count.fetch_add(1, std::memory_order_relaxed);
  *c = instance;
  return err_status_ok;
}

err_status_t aes_cbc_dealloc(cipher* c) {
  EVP_CIPHER_CTX_free(static_cast<aes_cbc_ctx_t*>(c->state)->evp);
  aes_cbc.ref_count.fetch_sub(1, std::memory_order_relaxed);
  xfree_wiped(c, sizeof(cipher) + sizeof(aes_cbc_ctx_t));
  return err_status_ok;
}

err_status_t aes_cbc_context_init(void* state, const uint8_t* key, int key_len, cipher_direction_t dir) {
  auto* ctx = static_cast<aes_cbc_ctx_t*>(state);
  if (dir != direction_encrypt && dir != direction_decrypt) return err_status_bad_param;
  const EVP_CIPHER* aes = CbcFor(key_len);
  if (!aes || EVP_CipherInit_ex(ctx->evp, aes, nullptr, key, nullptr, dir == direction_encrypt ? 1 : 0) != 1)
    return err_status_bad_param;
  EVP_CIPHER_CTX_set_padding(ctx->evp, 0);
  ctx->direction = dir;
  return err_status_ok;
}

err_status_t aes_cbc_set_iv(void* state, const uint8_t* iv) {
  auto* ctx = static_cast<aes_cbc_ctx_t*>(state);
  std::memcpy(ctx->previous.v8, iv, 16);
  std::memcpy(ctx->state.v8, iv, 16);
  if (EVP_CipherInit_ex(ctx->evp, nullptr, nullptr, nullptr, iv, -1) != 1) return err_status_cipher_fail;
  return err_status_ok;
}

namespace {
err_status_t WholeBlocks(aes_cbc_ctx_t* ctx, uint8_t* data, unsigned* bytes) {
  if (*bytes % 16 != 0) return err_status_bad_param;
  if (*bytes == 0) return err_status_ok;
  int written = 0;
  if (EVP_CipherUpdate(ctx->evp, data, &written, data, int(*bytes)) != 1 || unsigned(written) != *bytes)
    return err_status_cipher_fail;
  std::memcpy(ctx->state.v8, data + *bytes - 16, 16);
  return err_status_ok;
}
}  // namespace

err_status_t aes_cbc_encrypt(aes_cbc_ctx_t* ctx, uint8_t* data, unsigned* bytes) {
  if (ctx->direction != direction_encrypt) return err_status_bad_param;
  return WholeBlocks(ctx, data, bytes);
}

err_status_t aes_cbc_decrypt(aes_cbc_ctx_t* ctx, uint8_t* data, unsigned* bytes) {
  if (ctx->direction != direction_decrypt) return err_status_bad_param;
  return WholeBlocks(ctx, data, bytes);
}

err_status_t aes_cbc_padded_encrypt(void* state, uint8_t* data, unsigned* bytes) {
  const unsigned pad = 16 - (*bytes % 16);
  data[*bytes] = kPadMarker;
  std::memset(data + *bytes + 1, 0, pad - 1);
  *bytes += pad;
  return aes_cbc_encrypt(static_cast<aes_cbc_ctx_t*>(state), data, bytes);
}

err_status_t aes_cbc_padded_decrypt(void* state, uint8_t* data, unsigned* bytes) {
  if (*bytes % 16 != 0) return err_status_bad_param;
  if (err_status_t status = aes_cbc_decrypt(static_cast<aes_cbc_ctx_t*>(state), data, bytes)) return status;
  // The scan stays inside the buffer; data without the marker is refused.
  for (unsigned i = *bytes; i > 0; --i) {
    if (data[i - 1] == kPadMarker) {
      *bytes = i - 1;
      return err_status_ok;
    }
  }
  return err_status_cipher_fail;
}
