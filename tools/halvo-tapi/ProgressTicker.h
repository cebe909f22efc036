#pragma once
// Calls a function every interval, from a thread of its own, until it is
// destroyed: what halvo-tapi prints while a long start-up runs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace halvo::tapitool {

class ProgressTicker {
 public:
  using Tick = std::function<void(std::chrono::milliseconds elapsed)>;
  // An interval of 0 ticks never (no thread is started).
  ProgressTicker(std::chrono::milliseconds interval, Tick tick);
  // Stops and joins the thread; no tick runs after it returns.
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace halvo::tapitool
