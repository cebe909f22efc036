// The entropy source, the counter-mode generator and the statistical tests on crafted sources.
#include <gtest/gtest.h>

#include <cstring>

#include "rovido/srtp/rng/RandSource.h"

namespace {
err_status_t Zeros(void* dest, uint32_t n) {
  std::memset(dest, 0, n);
  return err_status_ok;
}
err_status_t Fives(void* dest, uint32_t n) {
  std::memset(dest, 0x55, n);
  return err_status_ok;
}
int g_calls = 0;
err_status_t FailingSource(void*, uint32_t) {
  ++g_calls;
  return err_status_fail;
}
// Zero octets on the first two requests (each ends its run at once on the long
// run), then the kernel's generator.
int g_requests = 0;
err_status_t BadTwiceThenGood(void* dest, uint32_t n) {
  if (++g_requests <= 2) return Zeros(dest, n);
  return rand_source_get_octet_string(dest, n);
}
}  // namespace

TEST(StatTest, AllZeroSourceFailsOnTheLongRun) {
  debug_module_t saved = mod_stat;
  mod_stat.on = 0;
  EXPECT_EQ(err_status_algo_fail, stat_test_rand_source(Zeros));
  mod_stat = saved;
}

TEST(StatTest, AlternatingBitsPassMonobitButFailPoker) {
  std::string lines;
  static std::string* capture = nullptr;
  capture = &lines;
  err_reporting_set_sink([](int, const char* line) { *capture += line; });
  err_reporting_init("test");
  mod_stat.on = 1;
  EXPECT_EQ(err_status_algo_fail, stat_test_rand_source(Fives));
  mod_stat.on = 0;
  err_reporting_set_sink(nullptr);
  EXPECT_NE(std::string::npos, lines.find("stat test: bit count: 10000")) << lines;
  EXPECT_NE(std::string::npos, lines.find("poker test failed")) << lines;
}

TEST(StatTest, KernelSourceAndGeneratorPass) {
  ASSERT_EQ(err_status_ok, rand_source_init());
  EXPECT_EQ(17, rand_source_marker());
  EXPECT_EQ(err_status_ok, stat_test_with_retries(rand_source_get_octet_string, 25));
  ASSERT_EQ(err_status_ok, ctr_prng_init(rand_source_get_octet_string));
  EXPECT_EQ(err_status_ok, stat_test_with_retries(ctr_prng_get_octet_string, 25));
}

TEST(StatTest, RetriesUntilASourcePasses) {
  g_requests = 0;
  EXPECT_EQ(err_status_ok, stat_test_with_retries(BadTwiceThenGood, 25));
  EXPECT_EQ(2 + 50, g_requests);  // two failed runs of one request, one full run of 50
}

TEST(StatTest, AFailingSourceUsesEveryTrialAndReturnsItsStatus) {
  g_calls = 0;
  EXPECT_EQ(err_status_fail, stat_test_with_retries(FailingSource, 25));
  EXPECT_EQ(25, g_calls);
}

TEST(Prng, KeystreamDiffersAfterRekeying) {
  uint8_t a[32], b[32];
  ASSERT_EQ(err_status_ok, ctr_prng_init(rand_source_get_octet_string));
  ASSERT_EQ(err_status_ok, ctr_prng_get_octet_string(a, sizeof a));
  ASSERT_EQ(err_status_ok, ctr_prng_init(rand_source_get_octet_string));
  ASSERT_EQ(err_status_ok, ctr_prng_get_octet_string(b, sizeof b));
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}
