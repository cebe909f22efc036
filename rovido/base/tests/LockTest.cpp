#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/shm/tests/PeerProcess.h"
#include "rovido/base/locks/GLock.h"
#include "rovido/base/locks/Mutex.h"
#include "rovido/base/locks/ThreadSync.h"

using halvo::testing::PeerProcess;

namespace {

class LockTest : public halvo::testing::FreshRootTest {};

TEST_F(LockTest, MutexCountsItsDepthAndOwner) {
  clMutex mutex;
  ASSERT_TRUE(mutex.IsValid());
  EXPECT_EQ(mutex.Unlock(), 0) << "not held";
  EXPECT_EQ(mutex.Lock(), 1);
  EXPECT_EQ(mutex.TryToLock(0), 2);
  EXPECT_EQ(mutex.GetCount(), 2);
  EXPECT_NE(mutex.GetThreadId(), 0u);
  std::atomic<int> other{-1};
  std::thread([&] { other = mutex.TryToLock(20); }).join();
  EXPECT_EQ(other.load(), 0) << "time-out";
  EXPECT_EQ(mutex.Unlock(), 1);
  EXPECT_EQ(mutex.Unlock(), 0);
  EXPECT_EQ(mutex.Unlock(), 0) << "never below 0";
  {
    clBlockerMutex hold(&mutex);
    EXPECT_EQ(hold.Depth(), 1);
  }
  EXPECT_EQ(mutex.GetCount(), 0);
}

TEST_F(LockTest, NamedMutexOfAKilledProcessIsAcquired) {
  clMutex mutex("Global\\RovIdoraryPortsMtx");
  ASSERT_TRUE(mutex.IsValid());
  PeerProcess holder({HALVO_SHM_PEER, "hold", "Global\\RovIdoraryPortsMtx"});
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_EQ(mutex.TryToLock(30), 0);
  holder.Kill();
  EXPECT_EQ(mutex.TryToLock(5000), 1);
  EXPECT_TRUE(mutex.WasAbandoned());
  EXPECT_EQ(mutex.Unlock(), 0);
}

TEST_F(LockTest, GLockDepthTable) {
  EXPECT_EQ(gRelease(), 0);
  EXPECT_EQ(gLock(), 0) << "depth before the first acquisition";
  EXPECT_EQ(gLock(), 1);
  EXPECT_EQ(gLock(), 2);
  EXPECT_EQ(gRelease(), 3) << "releases nothing";
  EXPECT_EQ(gRestore(7), 7);
  EXPECT_EQ(gRelease(), 3) << "acquires nothing";
  EXPECT_EQ(gUnlock(1), 1) << "back to the depth before the second gLock";
  EXPECT_EQ(gRelease(), 1);
  EXPECT_EQ(gTryToLock(10), 2);
  EXPECT_EQ(gUnlock(0), 0) << "0 releases exactly once";
  EXPECT_EQ(gRelease(), 1);
  EXPECT_EQ(gUnlock(-4), -4) << "a negative depth releases once and ends";
  EXPECT_EQ(gRelease(), 0);
}

TEST_F(LockTest, ThreadSyncIsReentrantAndExcludes) {
  clThreadSync sync;
  int shared = 0;
  {
    clBlocker outer(&sync);
    clBlocker inner(&sync);
    std::atomic<bool> got{true};
    std::thread([&] { got = sync.TryEnter(); }).join();
    EXPECT_FALSE(got.load());
  }
  std::thread t([&] {
    for (int i = 0; i < 10000; ++i) {
      clBlocker hold(&sync);
      ++shared;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    clBlocker hold(&sync);
    ++shared;
  }
  t.join();
  EXPECT_EQ(shared, 20000);
  clBlocker none(nullptr);
}

}  // namespace
