#pragma once
// Status of every operation of the SRTP protection library; callers log the number.
#include <cstdint>

enum err_status_t : int32_t {
  err_status_ok = 0,
  err_status_fail = 1,
  err_status_bad_param = 2,
  err_status_alloc_fail = 3,
  err_status_dealloc_fail = 4,
  err_status_init_fail = 5,
  err_status_keystream_limit = 6,
  err_status_auth_fail = 7,
  err_status_cipher_fail = 8,
  err_status_replay_fail = 9,
  err_status_replay_old = 10,
  err_status_algo_fail = 11,
  err_status_no_such_op = 12,
  err_status_no_ctx = 13,
  err_status_cant_check = 14,
  err_status_key_expired = 15,
};
