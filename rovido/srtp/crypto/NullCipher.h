#pragma once
// The null cipher: keeps no state and leaves data as it is.
#include "rovido/srtp/kernel/CryptoTypes.h"

extern cipher_type null_cipher;

err_status_t null_cipher_alloc(cipher** c, int key_len);
err_status_t null_cipher_dealloc(cipher* c);
err_status_t null_cipher_init(void* state, const uint8_t* key, int key_len, cipher_direction_t dir);
err_status_t null_cipher_set_iv(void* state, const uint8_t* iv);
err_status_t null_cipher_encrypt(void* state, uint8_t* buffer, unsigned* octets);
