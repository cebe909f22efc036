#pragma once
// The crypto kernel: registry and gatekeeper of the cipher and authentication
// types. It hands out instances only once every type has passed its self-test
// and the random sources their statistical tests.
#include <cstdint>

#include "rovido/srtp/kernel/CryptoTypes.h"

enum crypto_kernel_state_t : int32_t { crypto_kernel_state_insecure = 0, crypto_kernel_state_secure = 1 };

struct kernel_cipher_type_t {
  uint32_t id;
  cipher_type* type;
  kernel_cipher_type_t* next;
};

struct kernel_auth_type_t {
  uint32_t id;
  auth_type* type;
  kernel_auth_type_t* next;
};

struct kernel_debug_module_t {
  debug_module_t* mod;
  kernel_debug_module_t* next;
};

struct crypto_kernel {
  crypto_kernel_state_t state;
  kernel_cipher_type_t* cipher_type_list;  // newest first
  kernel_auth_type_t* auth_type_list;
  kernel_debug_module_t* debug_module_list;
};

extern debug_module_t mod_crypto_kernel;
extern debug_module_t mod_auth;
extern debug_module_t mod_cipher;

err_status_t crypto_kernel_init();
err_status_t crypto_kernel_status();
// Forgets every registered type and module and the generator's key, and
// leaves the kernel insecure: the library's unload (a later init starts over).
void crypto_kernel_shutdown();
err_status_t crypto_kernel_load_cipher_type(cipher_type* ct, uint32_t id);
err_status_t crypto_kernel_load_auth_type(auth_type* at, uint32_t id);
err_status_t crypto_kernel_load_debug_module(debug_module_t* mod);
err_status_t crypto_kernel_alloc_cipher(uint32_t id, cipher** cp, int key_len);
err_status_t crypto_kernel_alloc_auth(uint32_t id, auth** ap, int key_len, int tag_len);
// The kernel's state and lists, for the status report and tests.
const crypto_kernel& crypto_kernel_get();
