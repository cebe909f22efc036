#pragma once
// A flag that one thread raises and another awaits with a real-time guard
// (the guard only bounds a failing test; nothing is ordered by sleeping).
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace halvo::timers::testing {

class Flag {
 public:
  // Notifies under the lock: the awaiting test may destroy the flag as soon as it sees it raised.
  void Raise() {
    std::lock_guard<std::mutex> guard(lock_);
    raised_ = true;
    changed_.notify_all();
  }
  bool Raised() {
    std::lock_guard<std::mutex> guard(lock_);
    return raised_;
  }
  bool Await(std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, guard, [&] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// A count that a test awaits with a real-time guard.
class Counter {
 public:
  int Add() {
    std::lock_guard<std::mutex> guard(lock_);
    changed_.notify_all();
    return ++count_;
  }
  int Get() {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
  }
  bool AwaitAtLeast(int value, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, guard, [&] { return count_ >= value; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The name of the calling thread.
inline std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace halvo::timers::testing
