#pragma once
// Replay databases: the extended one of RTP, which turns 16-bit sequence
// numbers into 48-bit packet indexes and refuses indexes seen or too old, and
// the RTCP one, which is only ever reset.
#include <cstdint>

#include "rovido/srtp/SrtpStatus.h"
#include "rovido/srtp/kernel/CryptoTypes.h"

using xtd_seq_num_t = uint64_t;  // rollover counter in bits 16 to 47, sequence number below

struct bitvector_t {
  uint32_t length;  // bits, a multiple of 32
  uint32_t* word;
};

struct rdbx {
  xtd_seq_num_t index;  // the highest index accepted so far
  bitvector_t bitmask;  // bit length-1 stands for index, bit length-1-k for index-k
};

struct rdb {
  uint32_t window_start;
  v128 bitmask;
};

err_status_t rdbx_init(rdbx* db, unsigned long ws);
void rdbx_dealloc(rdbx* db);
// The estimated index of sequence number s and its difference to the database's index.
int32_t rdbx_estimate_index(const rdbx* db, xtd_seq_num_t* guess, uint16_t s);
err_status_t rdbx_check(const rdbx* db, int32_t difference);
err_status_t rdbx_add_index(rdbx* db, int32_t delta);
inline uint32_t rdbx_get_window_size(const rdbx* db) { return db->bitmask.length; }

void rdb_init(rdb* db);
