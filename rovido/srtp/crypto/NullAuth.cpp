#include "rovido/srtp/crypto/NullAuth.h"

#include "rovido/srtp/kernel/Alloc.h"

namespace {
const auth_test_case_t kNullAuthTest = {0, nullptr, 0, nullptr, 0, nullptr, nullptr};
}

auth_type null_auth = {null_auth_alloc, null_auth_dealloc, null_auth_init, null_auth_compute,
                       null_auth_update, null_auth_start, "null authentication function", 0,
                       &kNullAuthTest, nullptr, NULL_AUTH};

err_status_t null_auth_alloc(auth** a, int key_len, int out_len) {
  // The tag is written behind every packet and compared through a fixed buffer: bound it.
  if (key_len < 0 || out_len < 0 || out_len > kMaxTagLength) return err_status_bad_param;
  auth* instance = auth_instance_alloc(&null_auth, key_len, out_len, out_len, 0);
  if (!instance) return err_status_alloc_fail;
  *a = instance;
  return err_status_ok;
}

err_status_t null_auth_dealloc(auth* a) {
  auth_instance_free(a, 0);
  return err_status_ok;
}

err_status_t null_auth_init(void*, const uint8_t*, int) { return err_status_ok; }
err_status_t null_auth_start(void*) { return err_status_ok; }
err_status_t null_auth_update(void*, const uint8_t*, int) { return err_status_ok; }
err_status_t null_auth_compute(void*, const uint8_t*, int, int, uint8_t*) { return err_status_ok; }
