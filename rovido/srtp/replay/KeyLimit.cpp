#include "rovido/srtp/replay/KeyLimit.h"

err_status_t key_limit_set(key_limit_t key, uint64_t s) {
  if (s < kKeyLimitSoftThreshold) return err_status_bad_param;
  key->num_left = s;
  key->state = key_state_normal;
  return err_status_ok;
}

err_status_t key_limit_clone(key_limit_t original, key_limit_t* new_key) {
  if (!original) return err_status_bad_param;
  *new_key = original;
  return err_status_ok;
}

key_event_t key_limit_update(key_limit_t key) {
  if (key->num_left > 0) --key->num_left;
  if (key->num_left >= kKeyLimitSoftThreshold) return key_event_normal;
  if (key->state == key_state_normal) key->state = key_state_past_soft_limit;
  if (key->num_left == 0) {
    key->state = key_state_expired;
    return key_event_hard_limit;
  }
  return key_event_soft_limit;
}
