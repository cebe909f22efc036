#include "platform/base/PlatformThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <system_error>

namespace {

// The stack the calling thread was given.
size_t OwnStackBytes() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(PlatformThread, RunsItsBodyOnItsOwnThreadWithThePlatformStack) {
  std::atomic<bool> ran{false};
  std::atomic<bool> current{false};
  std::atomic<size_t> stack{0};
  halvo::PlatformThread* self = nullptr;
  std::atomic<bool> go{false};
  halvo::PlatformThread thread([&] {
    while (!go.load()) {
    }
    current = self->IsCurrent();
    stack = OwnStackBytes();
    ran = true;
  });
  self = &thread;
  go = true;
  EXPECT_TRUE(thread.joinable());
  EXPECT_FALSE(thread.IsCurrent());
  thread.join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(current.load());
  // The C library may hand out a kept stack of up to four times the size
  // asked, never its own 8 MB default for a 1 MB request.
  EXPECT_GE(stack.load(), halvo::kThreadStackBytes);
  EXPECT_LE(stack.load(), 4 * halvo::kThreadStackBytes);
}

TEST(PlatformThread, MovesOwnershipAndRefusesAJoinWithoutAThread) {
  std::atomic<int> runs{0};
  halvo::PlatformThread first([&] { ++runs; });
  halvo::PlatformThread second = std::move(first);
  EXPECT_FALSE(first.joinable());
  EXPECT_THROW(first.join(), std::system_error);
  ASSERT_TRUE(second.joinable());
  second.join();
  EXPECT_EQ(runs.load(), 1);
  halvo::PlatformThread detached([&] { ++runs; });
  detached.detach();
  EXPECT_FALSE(detached.joinable());
  EXPECT_THROW(detached.detach(), std::system_error);
}

}  // namespace
