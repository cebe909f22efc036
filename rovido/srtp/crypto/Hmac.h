#pragma once
// HMAC-SHA1 truncated to a tag length; the keyed inner state is kept so that
// each message costs only its own blocks plus the outer hash.
#include <openssl/evp.h>

#include "rovido/srtp/kernel/CryptoTypes.h"

struct hmac_ctx_t {
  EVP_MAC_CTX* mac;  // keyed once by init, restarted for every message
};

extern auth_type hmac;
extern debug_module_t mod_hmac;

err_status_t hmac_alloc(auth** a, int key_len, int out_len);
err_status_t hmac_dealloc(auth* a);
err_status_t hmac_init(void* state, const uint8_t* key, int key_len);
err_status_t hmac_start(void* state);
err_status_t hmac_update(void* state, const uint8_t* message, int msg_octets);
err_status_t hmac_compute(void* state, const uint8_t* message, int msg_octets, int tag_len, uint8_t* result);
// Frees the fetched HMAC algorithm: the crypto kernel's shutdown (a later allocation fetches it again).
void hmac_release();
