#include "rovido/timers/PeriodicSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace RTP::Internal {
namespace {

// Periodic ticks on a thread of their own per timer, at absolute deadlines of
// the monotonic clock so that late ticks do not push later ones back.
class SystemSource final : public PeriodicSource {
 public:
  bool Caps(unsigned& minimum, unsigned& maximum) override {
    minimum = 1;
    maximum = 1000000;
    return true;
  }

  uint32_t Start(unsigned period, std::function<void()> tick) override {
    if (period == 0 || !tick) return 0;
    auto timer = std::make_shared<Timer>();
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t id = next_++;
    timer->thread = std::thread([timer, period, tick = std::move(tick)] {
      auto due = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> wait(timer->lock);
      for (;;) {
        due += std::chrono::milliseconds(period);
        if (timer->stop.wait_until(wait, due, [&] { return timer->stopping; })) return;
        wait.unlock();
        tick();
        wait.lock();
      }
    });
    timers_[id] = std::move(timer);
    return id;
  }

  void Stop(uint32_t id) override {
    std::shared_ptr<Timer> timer;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      timer = std::move(it->second);
      timers_.erase(it);
    }
    {
      std::lock_guard<std::mutex> guard(timer->lock);
      timer->stopping = true;
    }
    timer->stop.notify_all();
    if (timer->thread.get_id() == std::this_thread::get_id()) timer->thread.detach();
    else timer->thread.join();  // no tick runs after this
  }

 private:
  struct Timer {
    std::mutex lock;
    std::condition_variable stop;
    bool stopping = false;
    std::thread thread;
  };
  std::mutex lock_;
  uint32_t next_ = 1;
  std::map<uint32_t, std::shared_ptr<Timer>> timers_;
};

SystemSource& System() {
  static SystemSource* source = new SystemSource();
  return *source;
}

std::atomic<PeriodicSource*> gSource{nullptr};

}  // namespace

PeriodicSource& TimerSource() {
  PeriodicSource* source = gSource.load();
  return source != nullptr ? *source : System();
}

PeriodicSource* SetTimerSource(PeriodicSource* source) { return gSource.exchange(source); }

}  // namespace RTP::Internal
