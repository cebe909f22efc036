// Replay databases and key-usage limits, against hand-worked RFC 3711 section 3.3.1 cases.
#include <gtest/gtest.h>

#include "rovido/srtp/replay/KeyLimit.h"
#include "rovido/srtp/replay/ReplayDatabase.h"

namespace {
class Database {
 public:
  explicit Database(unsigned long window = 128) { EXPECT_EQ(err_status_ok, rdbx_init(&db_, window)); }
  ~Database() { rdbx_dealloc(&db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Estimate, check and, when accepted, record: what a stream does per packet.
  err_status_t Receive(uint16_t seq, xtd_seq_num_t* index = nullptr) {
    xtd_seq_num_t estimate = 0;
    const int32_t delta = rdbx_estimate_index(&db_, &estimate, seq);
    if (index) *index = estimate;
    if (err_status_t status = rdbx_check(&db_, delta)) return status;
    return rdbx_add_index(&db_, delta);
  }
  rdbx& db() { return db_; }

 private:
  rdbx db_;
};
}  // namespace

TEST(ReplayDatabase, RepeatedSequenceNumberIsAReplay) {
  Database d;
  EXPECT_EQ(err_status_ok, d.Receive(100));
  EXPECT_EQ(err_status_ok, d.Receive(101));
  EXPECT_EQ(err_status_replay_fail, d.Receive(101));
}

TEST(ReplayDatabase, DefaultWindowEdges) {
  Database d;
  for (uint16_t s = 0; s <= 1000; s += 100) ASSERT_EQ(err_status_ok, d.Receive(s));
  ASSERT_EQ(err_status_ok, d.Receive(1000 - 100 + 1));  // inside, out of order
  EXPECT_EQ(err_status_ok, d.Receive(873));              // d = -127
  EXPECT_EQ(err_status_replay_fail, d.Receive(873));
  EXPECT_EQ(err_status_replay_old, d.Receive(872));  // d = -128
  EXPECT_EQ(1000u, d.db().index);
}

TEST(ReplayDatabase, OutOfOrderArrivalIsAcceptedOnce) {
  Database d;
  for (uint16_t s : {10, 12, 11}) EXPECT_EQ(err_status_ok, d.Receive(s)) << s;
  EXPECT_EQ(err_status_replay_fail, d.Receive(11));
  EXPECT_EQ(err_status_replay_fail, d.Receive(10));
}

TEST(ReplayDatabase, RolloverGivesContinuingIndexes) {
  Database d;
  ASSERT_EQ(err_status_ok, d.Receive(40000));  // index now past 32768
  for (uint16_t s = 40001; s != 65534; ++s) ASSERT_EQ(err_status_ok, d.Receive(s));
  const struct {
    uint16_t seq;
    xtd_seq_num_t index;
  } steps[] = {{65534, 65534}, {65535, 65535}, {0, 65536}, {1, 65537}};
  for (auto [seq, expected] : steps) {
    xtd_seq_num_t index = 0;
    EXPECT_EQ(err_status_ok, d.Receive(seq, &index));
    EXPECT_EQ(expected, index) << seq;
  }
}

TEST(ReplayDatabase, LatePacketOfThePreviousPeriod) {
  Database d;
  d.db().index = 65541;  // rollover counter 1, sequence 5
  xtd_seq_num_t index = 0;
  EXPECT_EQ(-11, rdbx_estimate_index(&d.db(), &index, 65530));
  EXPECT_EQ(65530u, index);
  EXPECT_EQ(err_status_ok, d.Receive(65530));
  EXPECT_EQ(err_status_replay_fail, d.Receive(65530));
  EXPECT_EQ(65541u, d.db().index);
}

TEST(ReplayDatabase, EstimatesEarlyAndLate) {
  Database d;
  xtd_seq_num_t index = 0;
  // Early in a stream a high sequence number is rollover counter 0, never -1.
  EXPECT_EQ(40000, rdbx_estimate_index(&d.db(), &index, 40000));
  EXPECT_EQ(40000u, index);
  // Next period: index with l >= 0x8000, s far below.
  d.db().index = (3ull << 16) | 0xF000;
  EXPECT_EQ(0x10 - 0xF000 + 0x10000, rdbx_estimate_index(&d.db(), &index, 0x10));
  EXPECT_EQ((4ull << 16) | 0x10, index);
  // Same period.
  EXPECT_EQ(0x100, rdbx_estimate_index(&d.db(), &index, 0xF100));
  EXPECT_EQ((3ull << 16) | 0xF100, index);
}

TEST(ReplayDatabase, JumpsBeyondTheWindowClearIt) {
  Database d;
  ASSERT_EQ(err_status_ok, d.Receive(5));
  ASSERT_EQ(err_status_ok, d.Receive(5 + 300));
  EXPECT_EQ(err_status_replay_old, d.Receive(5));
  EXPECT_EQ(err_status_ok, d.Receive(5 + 300 - 100));
}

TEST(ReplayDatabase, WindowSizesRoundUpToWords) {
  const struct {
    unsigned long size;
    uint32_t bits;
  } cases[] = {{100, 128}, {64, 64}, {65, 96}, {32767, 32768}, {128, 128}};
  for (auto [size, bits] : cases) {
    Database d(size);
    EXPECT_EQ(bits, rdbx_get_window_size(&d.db())) << size;
  }
  rdbx db;
  EXPECT_EQ(err_status_bad_param, rdbx_init(&db, 0));
  EXPECT_EQ(nullptr, db.bitmask.word);
}

TEST(ReplayDatabase, LargeWindowShiftsAcrossWords) {
  Database d(1024);
  for (uint16_t s = 1; s <= 1000; s += 3) ASSERT_EQ(err_status_ok, d.Receive(s));
  for (uint16_t s = 1; s <= 1000; ++s)
    EXPECT_EQ((s - 1) % 3 == 0 ? err_status_replay_fail : err_status_ok, d.Receive(s)) << s;
}

TEST(KeyLimit, SoftAndHardEvents) {
  key_limit limit;
  EXPECT_EQ(err_status_bad_param, key_limit_set(&limit, 65535));

  ASSERT_EQ(err_status_ok, key_limit_set(&limit, 65536));
  EXPECT_EQ(key_event_soft_limit, key_limit_update(&limit));  // 65535 left
  EXPECT_EQ(key_state_past_soft_limit, limit.state);

  ASSERT_EQ(err_status_ok, key_limit_set(&limit, 65537));
  EXPECT_EQ(key_event_normal, key_limit_update(&limit));
  EXPECT_EQ(key_event_soft_limit, key_limit_update(&limit));
  limit.num_left = 1;
  EXPECT_EQ(key_event_hard_limit, key_limit_update(&limit));
  EXPECT_EQ(key_state_expired, limit.state);
  EXPECT_EQ(key_event_hard_limit, key_limit_update(&limit));
  EXPECT_EQ(key_state_expired, limit.state);
}

TEST(KeyLimit, CloneSharesTheLimit) {
  key_limit limit;
  ASSERT_EQ(err_status_ok, key_limit_set(&limit, kKeyLimitMax));
  key_limit_t shared = nullptr;
  EXPECT_EQ(err_status_bad_param, key_limit_clone(nullptr, &shared));
  ASSERT_EQ(err_status_ok, key_limit_clone(&limit, &shared));
  EXPECT_EQ(&limit, shared);
}
