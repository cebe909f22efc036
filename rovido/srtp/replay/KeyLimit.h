#pragma once
// The usage limit of one master key, shared by a stream and all its clones.
#include <cstdint>

#include "rovido/srtp/SrtpStatus.h"

enum key_state_t : int32_t { key_state_normal = 0, key_state_past_soft_limit = 1, key_state_expired = 2 };
enum key_event_t : int32_t { key_event_normal = 0, key_event_soft_limit = 1, key_event_hard_limit = 2 };

struct key_limit {
  uint64_t num_left;
  key_state_t state;
};
using key_limit_t = key_limit*;

constexpr uint64_t kKeyLimitSoftThreshold = 0x10000;
constexpr uint64_t kKeyLimitMax = 0xFFFFFFFFFFFFull;  // 2^48 - 1 packets

err_status_t key_limit_set(key_limit_t key, uint64_t s);
err_status_t key_limit_clone(key_limit_t original, key_limit_t* new_key);
key_event_t key_limit_update(key_limit_t key);
