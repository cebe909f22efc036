#include <cstdint>
#include <cstdlib>

#include "rovido/srtp/rng/RandSource.h"

debug_module_t mod_stat = {0, "stat test"};

namespace {
constexpr int kOctets = 2500;
constexpr int kRequest = 50;
constexpr int kLongRun = 25;

struct Bounds {
  uint16_t low, high;
};
constexpr Bounds kRunBounds[6] = {{2315, 2685}, {1114, 1386}, {527, 723}, {240, 384}, {103, 209}, {103, 209}};

int Weight(uint8_t octet) { return __builtin_popcount(octet); }
}  // namespace

err_status_t stat_test_rand_source(rand_source_func_t source) {
  uint16_t nibbles[16] = {};
  uint16_t runs[6] = {};
  uint16_t gaps[6] = {};
  int ones = 0;
  int state = 0;  // current run: positive ones, negative zeros
  uint8_t buffer[kRequest];
  for (int request = 0; request < kOctets / kRequest; ++request) {
    if (err_status_t status = source(buffer, kRequest)) return status;
    for (uint8_t octet : buffer) {
      ones += Weight(octet);
      ++nibbles[octet & 0x0F];
      ++nibbles[octet >> 4];
      for (int bit = 0; bit < 8; ++bit) {
        if ((octet >> bit) & 1) {
          if (state < 0) {  // a gap ends
            ++gaps[(-state < 6 ? -state : 6) - 1];
            state = 0;
          }
          if (++state > kLongRun) {
            debug_print(mod_stat, "long run test failed\n");
            return err_status_algo_fail;
          }
        } else {
          if (state > 0) {  // a run ends
            ++runs[(state < 6 ? state : 6) - 1];
            state = 0;
          }
          if (--state < -kLongRun) {
            debug_print(mod_stat, "long run test failed\n");
            return err_status_algo_fail;
          }
        }
      }
    }
  }
  debug_print(mod_stat, "bit count: %d\n", ones);
  if (ones < 9725 || ones > 10275) {
    debug_print(mod_stat, "monobit test failed\n");
    return err_status_algo_fail;
  }
  double squares = 0;
  for (uint16_t count : nibbles) squares += double(count) * double(count);
  const double poker = 0.0032 * squares - 5000.0;
  debug_print(mod_stat, "poker test: %f\n", poker);
  if (poker < 2.16 || poker > 46.17) {
    debug_print(mod_stat, "poker test failed\n");
    return err_status_algo_fail;
  }
  for (int i = 0; i < 6; ++i) {
    if (runs[i] < kRunBounds[i].low || runs[i] > kRunBounds[i].high || gaps[i] < kRunBounds[i].low ||
        gaps[i] > kRunBounds[i].high) {
      debug_print(mod_stat, "runs test failed\n");
      return err_status_algo_fail;
    }
  }
  return err_status_ok;
}

err_status_t stat_test_with_retries(rand_source_func_t source, uint32_t num_trials) {
  err_status_t status = err_status_fail;
  for (uint32_t trial = 0; trial < num_trials; ++trial) {
    status = stat_test_rand_source(source);
    if (status == err_status_ok) return status;
  }
  return status;
}
