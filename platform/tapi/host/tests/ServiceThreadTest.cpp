// The host's service thread: work only between Start and Stop, the item in
// progress finished by Stop and the rest dropped, and one thread across the
// provider's restarts.
#include "platform/tapi/host/ServiceThread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace {

using halvo::tapi::ServiceThread;

pid_t ThreadOf(ServiceThread& service) {
  std::promise<pid_t> tid;
  auto seen = tid.get_future();
  EXPECT_TRUE(service.Post([&tid] { tid.set_value(static_cast<pid_t>(syscall(SYS_gettid))); }));
  return seen.get();
}

TEST(ServiceThreadTest, TakesWorkOnlyBetweenStartAndStop) {
  ServiceThread service;
  EXPECT_FALSE(service.Post([] {}));
  service.Launch();
  EXPECT_FALSE(service.Post([] {})) << "a launched thread takes no work before Start";
  service.Start();
  EXPECT_NE(ThreadOf(service), static_cast<pid_t>(syscall(SYS_gettid)));
  EXPECT_EQ(service.Stop(), 0u);
  EXPECT_FALSE(service.Post([] {}));
  EXPECT_EQ(service.Stop(), 0u) << "a second stop drops nothing";
}

TEST(ServiceThreadTest, StopFinishesTheItemInProgressAndDropsTheRest) {
  ServiceThread service;
  service.Start();
  std::promise<void> running, release;
  auto started = running.get_future();
  auto go = release.get_future().share();
  bool finished = false;
  bool dropped = false;
  ASSERT_TRUE(service.Post([&] {
    running.set_value();
    go.wait();
    finished = true;
  }));
  ASSERT_TRUE(service.Post([&] { dropped = true; }));
  ASSERT_TRUE(service.Post([&] { dropped = true; }));
  started.wait();
  auto stopping = std::async(std::launch::async, [&] { return service.Stop(); });
  // Once the stop has begun no work is taken; until then each probe is queued
  // (and dropped with the rest).
  size_t queued = 2;
  while (service.Post([&] { dropped = true; })) {
    ++queued;
    std::this_thread::yield();
  }
  // Stop cannot return while the first item runs; it returns once it ends.
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(stopping.get(), queued);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(dropped);
  service.End();
}

TEST(ServiceThreadTest, OneThreadServesEveryStartUntilItEnds) {
  ServiceThread service;
  service.Launch();
  service.Start();
  const pid_t first = ThreadOf(service);
  service.Stop();
  service.Start();
  EXPECT_EQ(ThreadOf(service), first);
  service.End();
  EXPECT_FALSE(service.Post([] {}));
  // Started again after its end, it runs a new thread.
  service.Start();
  EXPECT_NE(ThreadOf(service), 0);
  service.End();
}

}  // namespace
