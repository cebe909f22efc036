#pragma once
// A system for the wave server's tests: a list of wave devices, a driver that
// records every control request and answers as told, and a status queue with
// its event.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "wavedrv/contract/ControlCodes.h"
#include "wavesrv/control/SystemAccess.h"

namespace halvo::wavesrv::testing {

struct FakeWaveDevice {
  bool answers = true;  // false: the capability query fails
  WORD manufacturer = 234;
  WORD product = 0;
};

struct RecordedRequest {
  std::string device;
  DWORD code;
  std::vector<uint8_t> input;
  DWORD outputLength;
};

class FakeSystem final : public SystemAccess {
 public:
  struct Answer {
    bool opened = true;
    DWORD error = ERROR_SUCCESS;
    std::vector<uint8_t> output;  // copied into the caller's output
  };

  std::vector<FakeWaveDevice> devices[2];
  // By control code; a code without an entry succeeds with nothing returned.
  std::map<DWORD, Answer> answers;
  bool eventOpens = true;
  // Called with each control code before the driver answers it (no lock held).
  std::function<void(DWORD code)> beforeControl;

  ControlResult Control(const std::string& device, DWORD code, const void* input, DWORD inputLength, void* output,
                        DWORD outputLength) override {
    if (beforeControl) beforeControl(code);
    std::lock_guard guard(lock_);
    if (!driverUp_) return {};  // no driver offers the device
    const auto* bytes = static_cast<const uint8_t*>(input);
    requests_.push_back({device, code, std::vector<uint8_t>(bytes, bytes + (bytes ? inputLength : 0)), outputLength});
    ControlResult result;
    if (code == wavedrv::IOCTL_KV_CTRL_GET_WAVE_STATUS && answers.count(code) == 0) {
      result.opened = true;
      uint8_t record[16] = {};
      if (!records_.empty()) {
        std::memcpy(record, records_.front().data(), 16);
        records_.pop_front();
      }
      if (outputLength >= 16) {
        std::memcpy(output, record, 16);
        result.returned = 16;
      }
      if (records_.empty()) signalled_ = false;
      return result;
    }
    Answer answer;
    if (auto it = answers.find(code); it != answers.end()) answer = it->second;
    result.opened = answer.opened;
    result.error = answer.error;
    if (answer.opened && answer.error == ERROR_SUCCESS && output != nullptr) {
      result.returned = static_cast<DWORD>(std::min<size_t>(outputLength, answer.output.size()));
      if (result.returned > 0) std::memcpy(output, answer.output.data(), result.returned);
    }
    return result;
  }
  UINT WaveDeviceCount(int direction) override { return static_cast<UINT>(devices[direction].size()); }
  bool WaveDeviceIds(int direction, UINT id, WORD* manufacturer, WORD* product) override {
    const auto& device = devices[direction].at(id);
    if (!device.answers) return false;
    *manufacturer = device.manufacturer;
    *product = device.product;
    return true;
  }
  // The driver's host: down (nothing answers and no link can be made) or up,
  // and how often it started; a link made to one start is lost with it.
  void StopDriver() {
    std::lock_guard guard(lock_);
    driverUp_ = false;
    ++driverStarts_;
  }
  void StartDriver() {
    std::lock_guard guard(lock_);
    driverUp_ = true;
  }
  std::unique_ptr<DriverLink> LinkDriver(const std::string&) override {
    std::lock_guard guard(lock_);
    if (!driverUp_) return nullptr;
    return std::make_unique<Link>(*this, driverStarts_);
  }
  std::unique_ptr<StatusEvent> OpenStatusEvent() override {
    if (!eventOpens) return nullptr;
    return std::make_unique<Event>(*this);
  }

  // Queues a status record {card, direction, status} and signals the event.
  void PostStatus(uint32_t card, uint32_t direction, uint32_t status) {
    std::lock_guard guard(lock_);
    std::vector<uint8_t> record(16);
    wavedrv::EncodeStatusRecord(card, direction, status, static_cast<uint32_t>(records_.size() + 1), record.data());
    records_.push_back(record);
    signalled_ = true;
    changed_.notify_all();
  }
  // Holds the status thread at its next wait on the event until Resume, so
  // that it cannot act meanwhile; true once it waits there.
  bool HoldStatusThread(int timeoutMs = 30000) {
    std::unique_lock guard(lock_);
    held_ = true;
    return holdChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return parked_; });
  }
  void ResumeStatusThread() {
    std::lock_guard guard(lock_);
    held_ = false;
    holdChanged_.notify_all();
  }
  // Waits until every posted record was taken.
  bool Drained(int timeoutMs = 10000) {
    std::unique_lock guard(lock_);
    return taken_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return records_.empty(); });
  }
  std::vector<RecordedRequest> Requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }
  // The requests other than status reads, in order.
  std::vector<RecordedRequest> Commands() {
    std::vector<RecordedRequest> commands;
    for (auto& request : Requests())
      if (request.code != wavedrv::IOCTL_KV_CTRL_GET_WAVE_STATUS) commands.push_back(request);
    return commands;
  }
  void ClearRequests() {
    std::lock_guard guard(lock_);
    requests_.clear();
  }

 private:
  class Link final : public DriverLink {
   public:
    Link(FakeSystem& system, int start) : system_(system), start_(start) {}
    bool Lost() override {
      std::lock_guard guard(system_.lock_);
      return system_.driverStarts_ != start_;
    }

   private:
    FakeSystem& system_;
    const int start_;
  };
  class Event final : public StatusEvent {
   public:
    explicit Event(FakeSystem& system) : system_(system) {}
    bool Wait(DWORD ms) override {
      std::unique_lock guard(system_.lock_);
      system_.taken_.notify_all();
      if (system_.held_) {
        system_.parked_ = true;
        system_.holdChanged_.notify_all();
        system_.holdChanged_.wait(guard, [this] { return !system_.held_; });
        system_.parked_ = false;
      }
      return system_.changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return system_.signalled_; });
    }

   private:
    FakeSystem& system_;
  };

  std::mutex lock_;
  bool driverUp_ = true;
  int driverStarts_ = 0;
  std::condition_variable changed_;
  std::condition_variable taken_;
  std::condition_variable holdChanged_;
  bool held_ = false, parked_ = false;
  bool signalled_ = false;
  std::deque<std::vector<uint8_t>> records_;
  std::vector<RecordedRequest> requests_;
};

// Four cards whose units the system lists in card order: the input unit of
// card c has product id c*10, the output unit c*10 + 1.
inline std::shared_ptr<FakeSystem> FourCardSystem() {
  auto system = std::make_shared<FakeSystem>();
  for (WORD card = 0; card < 4; ++card) {
    system->devices[kDirectionIn].push_back({true, 234, static_cast<WORD>(card * 10)});
    system->devices[kDirectionOut].push_back({true, 234, static_cast<WORD>(card * 10 + 1)});
  }
  return system;
}

}  // namespace halvo::wavesrv::testing
