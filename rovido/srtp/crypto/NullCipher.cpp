#include "rovido/srtp/crypto/NullCipher.h"

#include "rovido/srtp/kernel/Alloc.h"
#include "rovido/srtp/kernel/CryptoKernel.h"

namespace {
const cipher_test_case_t kNullCipherTest = {0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr};
}

cipher_type null_cipher = {null_cipher_alloc,   null_cipher_dealloc, null_cipher_init, null_cipher_encrypt,
                           null_cipher_encrypt, null_cipher_set_iv,  "null cipher",    0,
                           &kNullCipherTest,              nullptr,             NULL_CIPHER};

err_status_t null_cipher_alloc(cipher** c, int key_len) {
  if (key_len < 0) return err_status_bad_param;
  cipher* instance = cipher_instance_alloc(&null_cipher, key_len, 0);
  if (!instance) return err_status_alloc_fail;
  *c = instance;
  return err_status_ok;
}

err_status_t null_cipher_dealloc(cipher* c) {
  cipher_instance_free(c, 0);
  return err_status_ok;
}

err_status_t null_cipher_init(void*, const uint8_t*, int, cipher_direction_t) {
  debug_print(mod_cipher, "initializing null cipher\n");
  return err_status_ok;
}

err_status_t null_cipher_set_iv(void*, const uint8_t*) { return err_status_ok; }
err_status_t null_cipher_encrypt(void*, uint8_t*, unsigned*) { return err_status_ok; }
