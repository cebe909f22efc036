#pragma once
// A request to a device of the driver host: what the caller sent, room for
// what goes back, and its completion. A device either completes a request in
// its handler (by returning a status other than STATUS_PENDING) or keeps the
// shared pointer and calls Complete later, from any thread, exactly once.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/DeviceProtocol.h"
#include "platform/kernel/NtStatus.h"

namespace halvo::kernel {

class ReplyChannel;

// One open handle of a device.
struct FileObject {
  uint32_t access = 0;       // FILE_READ_DATA | FILE_WRITE_DATA
  uint32_t shareAccess = 0;  // FILE_SHARE_READ | FILE_SHARE_WRITE
  uint64_t serial = 0;       // distinct for every handle the host opened
  bool CanRead() const { return (access & FILE_READ_DATA) != 0; }
  bool CanWrite() const { return (access & FILE_WRITE_DATA) != 0; }
};

class Irp : public std::enable_shared_from_this<Irp> {
 public:
  using CancelRoutine = std::function<void(const std::shared_ptr<Irp>&)>;

  Irp(std::shared_ptr<FileObject> file, RequestKind kind, uint32_t code, std::vector<uint8_t> input,
      uint32_t outputLength, std::shared_ptr<ReplyChannel> channel, uint32_t id);
  ~Irp();
  Irp(const Irp&) = delete;
  Irp& operator=(const Irp&) = delete;

  const std::shared_ptr<FileObject>& File() const { return file_; }
  RequestKind Kind() const { return kind_; }
  uint32_t Code() const { return code_; }
  uint32_t Id() const { return id_; }
  // The caller's bytes (a write's data, a control code's input).
  std::vector<uint8_t>& Input() { return input_; }
  // Room for what goes back (a read's data, a control code's output).
  std::vector<uint8_t>& Output() { return output_; }
  // Bytes transferred (read or written), reported with the completion.
  uint32_t information = 0;

  // Sends the completion; later calls do nothing. Returns false when it had been completed.
  bool Complete(NTSTATUS status);
  bool Completed() const;

  // Installs (or, with an empty routine, removes) the routine that a cancel
  // runs. Installing on a request already cancelled fails: the caller
  // completes it with STATUS_CANCELLED itself.
  bool SetCancelRoutine(CancelRoutine routine);
  // Marks the request cancelled and runs its routine (which completes it).
  void Cancel();
  bool Cancelled() const;

 private:
  std::shared_ptr<FileObject> file_;
  RequestKind kind_;
  uint32_t code_;
  uint32_t id_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  std::shared_ptr<ReplyChannel> channel_;
  mutable std::mutex lock_;
  bool completed_ = false;
  bool cancelled_ = false;
  CancelRoutine cancelRoutine_;
};

using IrpPtr = std::shared_ptr<Irp>;

// Where completions go: the handle's socket (the host), or a recorder in tests.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  virtual void Send(const ReplyHeader& header, const uint8_t* data, size_t length) = 0;
};

}  // namespace halvo::kernel
