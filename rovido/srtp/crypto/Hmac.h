#pragma once
// HMAC-SHA1 truncated to a tag length. The hash states after the inner and
// the outer padded key are made once by init; each message then costs a copy
// of those states, its own blocks and the outer hash, with no allocation.
#include <openssl/sha.h>

#include "rovido/srtp/kernel/CryptoTypes.h"

struct hmac_ctx_t {
  SHA_CTX inner;    // after the key XOR ipad block
  SHA_CTX outer;    // after the key XOR opad block
  SHA_CTX running;  // the message so far, from start
};

extern auth_type hmac;
extern debug_module_t mod_hmac;

err_status_t hmac_alloc(auth** a, int key_len, int out_len);
err_status_t hmac_dealloc(auth* a);
err_status_t hmac_init(void* state, const uint8_t* key, int key_len);
err_status_t hmac_start(void* state);
err_status_t hmac_update(void* state, const uint8_t* message, int msg_octets);
err_status_t hmac_compute(void* state, const uint8_t* message, int msg_octets, int tag_len, uint8_t* result);
