#pragma once
// The records of cipher and authentication types, their instances and their
// test cases, as the crypto kernel registers and hands them out.
#include <atomic>
#include <cstdint>

#include "rovido/srtp/SrtpStatus.h"
#include "rovido/srtp/kernel/ErrReport.h"

// 128-bit value in octets, as counters, IVs and masks are kept.
union v128 {
  uint8_t v8[16];
  uint32_t v32[4];
  uint64_t v64[2];
};

// Ids of the registered types, as policies name them.
enum : uint32_t { NULL_CIPHER = 0, AES_ICM = 1, AES_CBC = 3 };
enum : uint32_t { NULL_AUTH = 0, HMAC_SHA1 = 3 };

enum cipher_direction_t : int32_t { direction_encrypt = 0, direction_decrypt = 1, direction_any = 2 };

struct cipher;
struct auth;

struct cipher_test_case_t {
  int key_length_octets;
  const uint8_t* key;
  const uint8_t* idx;  // 16 octets
  unsigned plaintext_length_octets;
  const uint8_t* plaintext;
  unsigned ciphertext_length_octets;
  const uint8_t* ciphertext;
  const cipher_test_case_t* next;
};

struct auth_test_case_t {
  int key_length_octets;
  const uint8_t* key;
  int data_length_octets;
  const uint8_t* data;
  int tag_length_octets;
  const uint8_t* tag;
  const auth_test_case_t* next;
};

using cipher_alloc_func_t = err_status_t (*)(cipher** c, int key_len);
using cipher_dealloc_func_t = err_status_t (*)(cipher* c);
using cipher_init_func_t = err_status_t (*)(void* state, const uint8_t* key, int key_len, cipher_direction_t dir);
using cipher_encrypt_func_t = err_status_t (*)(void* state, uint8_t* buffer, unsigned* octets);
using cipher_set_iv_func_t = err_status_t (*)(void* state, const uint8_t* iv);

struct cipher_type {
  cipher_alloc_func_t alloc;
  cipher_dealloc_func_t dealloc;
  cipher_init_func_t init;
  cipher_encrypt_func_t encrypt;
  cipher_encrypt_func_t decrypt;
  cipher_set_iv_func_t set_iv;
  const char* description;
  std::atomic<int32_t> ref_count;  // informational count of live instances
  const cipher_test_case_t* test_data;
  debug_module_t* debug;
  uint32_t id;
};

// An instance: its state lies in the same allocation right after the record.
struct cipher {
  cipher_type* type;
  void* state;
  int key_len;
};

using auth_alloc_func_t = err_status_t (*)(auth** a, int key_len, int out_len);
using auth_dealloc_func_t = err_status_t (*)(auth* a);
using auth_init_func_t = err_status_t (*)(void* state, const uint8_t* key, int key_len);
using auth_compute_func_t = err_status_t (*)(void* state, const uint8_t* message, int msg_octets, int tag_len,
                                             uint8_t* result);
using auth_update_func_t = err_status_t (*)(void* state, const uint8_t* message, int msg_octets);
using auth_start_func_t = err_status_t (*)(void* state);

struct auth_type {
  auth_alloc_func_t alloc;
  auth_dealloc_func_t dealloc;
  auth_init_func_t init;
  auth_compute_func_t compute;
  auth_update_func_t update;
  auth_start_func_t start;
  const char* description;
  std::atomic<int32_t> ref_count;
  const auth_test_case_t* test_data;
  debug_module_t* debug;
  uint32_t id;
};

struct auth {
  auth_type* type;
  void* state;
  int out_len;     // tag length
  int key_len;
  int prefix_len;  // keystream octets written at the tag position before the tag
};

// The operations through an instance.
inline err_status_t cipher_init(cipher* c, const uint8_t* key, cipher_direction_t dir) {
  return c->type->init(c->state, key, c->key_len, dir);
}
inline err_status_t cipher_set_iv(cipher* c, const void* iv) {
  return c->type->set_iv(c->state, static_cast<const uint8_t*>(iv));
}
inline err_status_t cipher_encrypt(cipher* c, uint8_t* buffer, unsigned* octets) {
  return c->type->encrypt(c->state, buffer, octets);
}
inline err_status_t cipher_decrypt(cipher* c, uint8_t* buffer, unsigned* octets) {
  return c->type->decrypt(c->state, buffer, octets);
}
inline err_status_t cipher_dealloc(cipher* c) { return c->type->dealloc(c); }
// Zeroes the buffer and encrypts it in place, so it receives that many octets of keystream.
err_status_t cipher_output(cipher* c, uint8_t* buffer, int num_octets_to_output);

inline err_status_t auth_init(auth* a, const uint8_t* key) { return a->type->init(a->state, key, a->key_len); }
inline err_status_t auth_start(auth* a) { return a->type->start(a->state); }
inline err_status_t auth_update(auth* a, const uint8_t* message, int octets) {
  return a->type->update(a->state, message, octets);
}
inline err_status_t auth_compute(auth* a, const uint8_t* message, int octets, uint8_t* result) {
  return a->type->compute(a->state, message, octets, a->out_len, result);
}
inline err_status_t auth_dealloc(auth* a) { return a->type->dealloc(a); }
inline int auth_get_tag_length(const auth* a) { return a->out_len; }
inline int auth_get_prefix_length(const auth* a) { return a->prefix_len; }

// Self-tests of a type against its own test cases.
err_status_t cipher_type_self_test(const cipher_type* ct);
err_status_t auth_type_self_test(const auth_type* at);
