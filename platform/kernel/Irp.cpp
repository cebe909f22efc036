/*
 * Carries one request from its arrival to its single reply. Completion and cancellation can race
 * from different threads, so lock_ decides which comes first, and both release it before calling
 * out to the channel or the cancel routine.
 */
#include "platform/kernel/Irp.h"

#include <algorithm>

namespace halvo::kernel {

Irp::Irp(std::shared_ptr<FileObject> file, RequestKind kind, uint32_t code, std::vector<uint8_t> input,
         uint32_t outputLength, std::shared_ptr<ReplyChannel> channel, uint32_t id)
    : file_(std::move(file)),
      kind_(kind),
      code_(code),
      id_(id),
      input_(std::move(input)),
      output_(outputLength),
      channel_(std::move(channel)) {}

Irp::~Irp() = default;

bool Irp::Complete(NTSTATUS status) {
  {
    std::lock_guard guard(lock_);
    if (completed_) return false;
    completed_ = true;
    cancelRoutine_ = nullptr;
  }
  if (channel_) {
    // Only reads and control codes carry data back.
    uint32_t length = 0;
    if (kind_ == RequestKind::Read || kind_ == RequestKind::DeviceControl)
      length = std::min<uint32_t>(information, static_cast<uint32_t>(output_.size()));
    channel_->Send(ReplyHeader{id_, status, information, length}, output_.data(), length);
  }
  return true;
}

bool Irp::Completed() const {
  std::lock_guard guard(lock_);
  return completed_;
}

bool Irp::SetCancelRoutine(CancelRoutine routine) {
  std::lock_guard guard(lock_);
  // The cancel came before there was a routine to run, so the caller has to finish the request.
  if (routine && cancelled_) return false;
  cancelRoutine_ = std::move(routine);
  return true;
}

void Irp::Cancel() {
  CancelRoutine routine;
  {
    std::lock_guard guard(lock_);
    if (completed_) return;
    cancelled_ = true;
    routine.swap(cancelRoutine_);
  }
  // Called without the lock because the routine normally calls Complete, which takes it again.
  if (routine) routine(shared_from_this());
}

bool Irp::Cancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

}  // namespace halvo::kernel
