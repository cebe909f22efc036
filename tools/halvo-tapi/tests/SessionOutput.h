#pragma once
// What a session in this process printed, for tests that wait on it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo_tapi_test {

struct Output {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<nlohmann::ordered_json> lines;

  void Add(const nlohmann::ordered_json& j) {
    std::lock_guard lock(mutex);
    lines.push_back(j);
    changed.notify_all();
  }
  // Waits (10 s at most) until pred holds over the lines.
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(lines); });
  }
};

}  // namespace halvo_tapi_test
