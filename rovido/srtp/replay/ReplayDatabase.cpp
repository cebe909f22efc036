#include "rovido/srtp/replay/ReplayDatabase.h"

#include <cstring>

#include "rovido/srtp/kernel/Alloc.h"

namespace {
constexpr uint32_t kHalf = 0x8000;
constexpr int32_t kPeriod = 0x10000;

bool TestBit(const bitvector_t& v, uint32_t bit) { return (v.word[bit >> 5] >> (bit & 31)) & 1; }
void SetBit(bitvector_t& v, uint32_t bit) { v.word[bit >> 5] |= 1u << (bit & 31); }

// Moves every bit d places towards bit 0 (the old end); bits shifted past it are lost.
void ShiftTowardsOld(bitvector_t& v, uint32_t d) {
  const uint32_t words = v.length >> 5;
  if (d >= v.length) {
    std::memset(v.word, 0, words * sizeof(uint32_t));
    return;
  }
  const uint32_t wordShift = d >> 5, bitShift = d & 31;
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t from = i + wordShift;
    uint32_t value = 0;
    if (from < words) {
      value = v.word[from] >> bitShift;
      if (bitShift && from + 1 < words) value |= v.word[from + 1] << (32 - bitShift);
    }
    v.word[i] = value;
  }
}
}  // namespace

err_status_t rdbx_init(rdbx* db, unsigned long ws) {
  db->index = 0;
  db->bitmask.length = 0;
  db->bitmask.word = nullptr;
  if (ws == 0 || ws > 0x7FFFFFE0ul) return err_status_bad_param;
  const uint32_t words = uint32_t((ws + 31) / 32);
  auto* storage = static_cast<uint32_t*>(xallocate(words * sizeof(uint32_t)));
  if (!storage) return err_status_alloc_fail;
  std::memset(storage, 0, words * sizeof(uint32_t));
  db->bitmask.word = storage;
  db->bitmask.length = words * 32;
  return err_status_ok;
}

void rdbx_dealloc(rdbx* db) {
  xfree(db->bitmask.word);
  db->bitmask.word = nullptr;
  db->bitmask.length = 0;
}

int32_t rdbx_estimate_index(const rdbx* db, xtd_seq_num_t* guess, uint16_t s) {
  const uint32_t l = uint32_t(db->index & 0xFFFF);
  if (db->index <= kHalf) {
    *guess = s;
    return int32_t(s) - int32_t(l);
  }
  uint64_t roc = db->index >> 16;
  int32_t difference;
  if (l < kHalf && int32_t(s) - int32_t(l) > int32_t(kHalf)) {
    --roc;
    difference = int32_t(s) - int32_t(l) - kPeriod;
  } else if (l >= kHalf && s < l - kHalf) {
    ++roc;
    difference = int32_t(s) - int32_t(l) + kPeriod;
  } else {
    difference = int32_t(s) - int32_t(l);
  }
  *guess = (roc << 16) | s;
  return difference;
}

err_status_t rdbx_check(const rdbx* db, int32_t difference) {
  if (difference > 0) return err_status_ok;
  const int64_t bit = int64_t(db->bitmask.length) - 1 + difference;
  if (bit < 0) return err_status_replay_old;
  if (TestBit(db->bitmask, uint32_t(bit))) return err_status_replay_fail;
  return err_status_ok;
}

err_status_t rdbx_add_index(rdbx* db, int32_t delta) {
  if (delta > 0) {
    db->index += uint64_t(delta);
    ShiftTowardsOld(db->bitmask, uint32_t(delta));
    SetBit(db->bitmask, db->bitmask.length - 1);
  } else {
    const int64_t bit = int64_t(db->bitmask.length) - 1 + delta;
    if (bit >= 0) SetBit(db->bitmask, uint32_t(bit));  // checked before; stays in the window
  }
  return err_status_ok;
}

void rdb_init(rdb* db) {
  db->window_start = 0;
  std::memset(&db->bitmask, 0, sizeof db->bitmask);
}
