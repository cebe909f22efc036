#pragma once
// The driver-wide status queue: records that units raise (streaming started
// and stopped, silence, port unreachable), handed out one by one on the
// control device, announced through the named event while any wait.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/shm/NamedEvent.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/queue/BufletPool.h"

namespace halvo::wavedrv {

class StatusQueue {
 public:
  static constexpr uint32_t kPoolBuflets = 128;
  static constexpr uint32_t kRecordBytes = 12;

  StatusQueue();
  ~StatusQueue();
  StatusQueue(const StatusQueue&) = delete;
  StatusQueue& operator=(const StatusQueue&) = delete;

  NTSTATUS PoolStatus() const { return pool_.Status(); }
  // Creates the named event once (the first open of any wave unit); false
  // when creation failed, after which nothing is ever queued.
  bool CreateGlobalEvent();
  bool EventExists() const;

  // Queues one record when the event exists and someone listens; dropped otherwise.
  void QueWaveEvent(uint32_t card, uint32_t direction, uint32_t status);
  // Fills 16 bytes and returns true when the event exists; false (nothing
  // returned) without it.
  bool ReadStatus(uint8_t out[kWaveStatusRecordSize]);
  // Counted with or without the event; each discards the records waiting.
  void AddListener();
  void RemoveListener();

  uint32_t Queued() const;
  uint32_t Listeners() const;

 private:
  void DiscardLocked();

  mutable std::mutex lock_;  // WaveStatusLock
  BufletPool pool_;
  buflet* queue_ = nullptr;
  uint32_t count_ = 0;
  uint32_t listeners_ = 0;
  bool eventCreated_ = false;  // creation was attempted
  std::unique_ptr<shm::NamedEvent> event_;
};

}  // namespace halvo::wavedrv
