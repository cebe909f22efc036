#pragma once
// AES in integer counter mode as SRTP uses it: a 14-octet salt offsets the
// counter, whose last two octets count blocks.
#include <openssl/evp.h>

#include "rovido/srtp/kernel/CryptoTypes.h"

struct aes_icm_ctx_t {
  v128 counter;         // octets 14 and 15 are the block counter
  v128 offset;          // salt followed by two zero octets
  int bytes_in_buffer;  // keystream octets of the current block not yet used
  int key_size;         // the AES key length (16 or 32)
  EVP_CIPHER_CTX* evp;  // the expanded key (AES in ECB: the counter blocks are ours)
  uint8_t keystream[16];  // the current block's keystream; its last bytes_in_buffer octets unused
};

extern cipher_type aes_icm;
extern debug_module_t mod_aes_icm;

err_status_t aes_icm_alloc(cipher** c, int key_len);
err_status_t aes_icm_dealloc(cipher* c);
err_status_t aes_icm_context_init(void* state, const uint8_t* key, int key_len, cipher_direction_t dir);
err_status_t aes_icm_set_iv(void* state, const uint8_t* iv);
err_status_t aes_icm_encrypt(void* state, uint8_t* buffer, unsigned* octets);
err_status_t aes_icm_output(aes_icm_ctx_t* ctx, uint8_t* buffer, int num_octets);

// A counter-mode state outside any instance (the pseudo-random generator's); released with aes_icm_context_release.
err_status_t aes_icm_context_prepare(aes_icm_ctx_t* ctx);
void aes_icm_context_release(aes_icm_ctx_t* ctx);
