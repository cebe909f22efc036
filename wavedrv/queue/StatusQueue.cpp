#include "wavedrv/queue/StatusQueue.h"

#include <cstring>

namespace halvo::wavedrv {

StatusQueue::StatusQueue() : pool_(kPoolBuflets, kRecordBytes) {}

StatusQueue::~StatusQueue() {
  std::lock_guard guard(lock_);
  DiscardLocked();
}

bool StatusQueue::CreateGlobalEvent() {
  std::lock_guard guard(lock_);
  if (eventCreated_) return event_ != nullptr;
  eventCreated_ = true;
  auto event = std::make_unique<shm::NamedEvent>();
  if (!event->Open(kStatusEventName, /*manualReset=*/true, /*initiallySet=*/false)) return false;
  event->Reset();  // a stale one left by an earlier run starts clear
  event_ = std::move(event);
  return true;
}

bool StatusQueue::EventExists() const {
  std::lock_guard guard(lock_);
  return event_ != nullptr;
}

void StatusQueue::QueWaveEvent(uint32_t card, uint32_t direction, uint32_t status) {
  std::lock_guard guard(lock_);
  if (!event_ || listeners_ == 0) return;
  buflet* b = pool_.BflAllocBuf(1);
  if (b == nullptr) return;  // at most 128 records wait
  WriteLe32(b->data, card);
  WriteLe32(b->data + 4, direction);
  WriteLe32(b->data + 8, status);
  pool_.BflAddBuf(&queue_, b);
  ++count_;
  event_->Set();
}

bool StatusQueue::ReadStatus(uint8_t out[kWaveStatusRecordSize]) {
  std::lock_guard guard(lock_);
  if (!event_) return false;
  if (queue_ != nullptr) {
    EncodeStatusRecord(ReadLe32(queue_->data), ReadLe32(queue_->data + 4), ReadLe32(queue_->data + 8), count_,
                       out);
    --count_;
    queue_ = pool_.BflFreeFirstBuf(queue_);
    if (count_ == 0) event_->Reset();
  } else {
    std::memset(out, 0, kWaveStatusRecordSize);
    event_->Reset();
  }
  return true;
}

void StatusQueue::DiscardLocked() {
  pool_.BflFreeBuf(queue_);
  queue_ = nullptr;
  count_ = 0;
}

// Listeners are counted whether or not the event exists yet: a server that
// listened to a driver which restarted adds itself again before any unit of
// the new driver was opened, and must not be forgotten (its request
// succeeds). Records still wait for the event, made by a unit's first open.
void StatusQueue::AddListener() {
  std::lock_guard guard(lock_);
  DiscardLocked();
  ++listeners_;
}

void StatusQueue::RemoveListener() {
  std::lock_guard guard(lock_);
  DiscardLocked();
  if (listeners_ > 0) --listeners_;
}

uint32_t StatusQueue::Queued() const {
  std::lock_guard guard(lock_);
  return count_;
}

uint32_t StatusQueue::Listeners() const {
  std::lock_guard guard(lock_);
  return listeners_;
}

}  // namespace halvo::wavedrv
