#pragma once
// The null authentication function: computes nothing; its whole tag is the
// keystream prefix written at the tag position.
#include "rovido/srtp/kernel/CryptoTypes.h"

extern auth_type null_auth;

// The largest tag the library writes or compares, whatever the function.
constexpr int kMaxTagLength = 32;

err_status_t null_auth_alloc(auth** a, int key_len, int out_len);
err_status_t null_auth_dealloc(auth* a);
err_status_t null_auth_init(void* state, const uint8_t* key, int key_len);
err_status_t null_auth_start(void* state);
err_status_t null_auth_update(void* state, const uint8_t* message, int msg_octets);
err_status_t null_auth_compute(void* state, const uint8_t* message, int msg_octets, int tag_len, uint8_t* result);
