#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/memory/tests/LockLimit.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"

// Calls on many threads take, fill, read back and release blocks at once;
// each must only ever see its own keys, and no page may be left behind.
TEST(SecureMemMgrThreaded, ConcurrentCallsKeepTheirOwnKeys) {
  const long lockedBefore = halvo::test::LockedKilobytes();
  CQuenfelTSPSecureMemMgr store;
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<SecureMemReference> held;
      for (int round = 0; round < kRounds; ++round) {
        SRTPKeyInfo info;
        info.rtpType = 3;
        std::memset(info.key, t * 16 + round % 16, sizeof info.key);
        SecureMemReference ref = store.SetCtiSRTPInfo(SecureMemReference{}, info);
        store.SetTapiSRTPInfo(ref);
        if (store.GetTapiSRTPInfo(ref).reception.key[0] != info.key[0]) ++mismatches[t];
        held.push_back(ref);
        // Hold a few at a time so that pages fill and empty.
        if (held.size() > static_cast<size_t>(5 + t)) {
          store.ReleaseSRTPInfo(held.front());
          held.erase(held.begin());
        }
      }
      for (const auto& ref : held) store.ReleaseSRTPInfo(ref);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(store.GetPageCount(), 0);
  EXPECT_EQ(halvo::test::LockedKilobytes(), lockedBefore);
}
