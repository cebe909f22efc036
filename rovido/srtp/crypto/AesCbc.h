#pragma once
// AES in cipher block chaining mode with its own padding (0xA0 then zeros);
// it serves the kernel's self-tests.
#include <openssl/evp.h>

#include "rovido/srtp/kernel/CryptoTypes.h"

struct aes_cbc_ctx_t {
  v128 state;     // chaining block
  v128 previous;  // IV
  cipher_direction_t direction;
  EVP_CIPHER_CTX* evp;  // the expanded key and the running chain
};

extern cipher_type aes_cbc;
extern debug_module_t mod_aes_cbc;

err_status_t aes_cbc_alloc(cipher** c, int key_len);
err_status_t aes_cbc_dealloc(cipher* c);
err_status_t aes_cbc_context_init(void* state, const uint8_t* key, int key_len, cipher_direction_t dir);
err_status_t aes_cbc_set_iv(void* state, const uint8_t* iv);
// Whole blocks only.
err_status_t aes_cbc_encrypt(aes_cbc_ctx_t* ctx, uint8_t* data, unsigned* bytes);
err_status_t aes_cbc_decrypt(aes_cbc_ctx_t* ctx, uint8_t* data, unsigned* bytes);
// The buffer has room for up to 16 padding octets after the data.
err_status_t aes_cbc_padded_encrypt(void* state, uint8_t* data, unsigned* bytes);
err_status_t aes_cbc_padded_decrypt(void* state, uint8_t* data, unsigned* bytes);
