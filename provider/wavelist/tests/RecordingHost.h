#pragma once
// A provider for the wave list's tests: records the wave status events it is
// given and the silence reports its live calls receive.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "provider/wavelist/WaveListHost.h"

class RecordingHost final : public WaveListHost {
 public:
  struct Event {
    DWORD deviceId;
    int32_t direction, status;
    WaveCallKey call;
    DWORD tickCount;
  };
  void QueueWaveStatusEvent(DWORD deviceId, int32_t direction, int32_t status, WaveCallKey call,
                            DWORD tickCount) override {
    std::lock_guard guard(lock);
    events.push_back({deviceId, direction, status, call, tickCount});
    changed.notify_all();
  }
  bool SilenceDetectEvent(WaveCallKey call, DWORD) override {
    std::lock_guard guard(lock);
    if (live.count(call) == 0) return false;
    delivered.push_back(call);
    return true;
  }
  bool WaitForEvents(size_t count, int timeoutMs) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return events.size() >= count; });
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;
  std::set<WaveCallKey> live;
  std::vector<WaveCallKey> delivered;
};
