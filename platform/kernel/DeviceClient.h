#pragma once
// A handle on a device of the driver host, for its callers: open with access
// and share mode, control codes, reads and writes, synchronous or submitted
// and collected later, and cancellation. Failures leave the Win32 error as
// the thread's last error (ERROR_FILE_NOT_FOUND when no driver offers the
// device, ERROR_ACCESS_DENIED for a caller without rights, and the mapped
// status of a completed request).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/kernel/DeviceProtocol.h"

namespace halvo::kernel {

struct Completion {
  uint32_t id = 0;
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t information = 0;
  std::vector<uint8_t> data;  // what a read or control code returned
};

class DeviceFile {
 public:
  // name: "\\.\Name" or "Name". Null on failure (last error set).
  static std::unique_ptr<DeviceFile> Open(const std::string& name, uint32_t access,
                                          uint32_t shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE);
  ~DeviceFile();
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  // As the Win32 call: TRUE on success with *returned set, FALSE with the last error.
  BOOL DeviceIoControl(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                       DWORD* returned);
  BOOL ReadFile(void* buffer, DWORD length, DWORD* read);
  BOOL WriteFile(const void* buffer, DWORD length, DWORD* written);

  // Sends a request without waiting; its id, or 0 when the handle is broken.
  uint32_t Submit(RequestKind kind, DWORD code, const void* input, DWORD inputLength, DWORD outputLength);
  // Asks the driver to cancel a submitted request (its completion still comes).
  bool Cancel(uint32_t id);
  // The next completion of a submitted request, waiting at most timeoutMs
  // (-1: without end); false on time-out or a broken handle.
  bool Collect(Completion* completion, int timeoutMs = -1);
  // Waits for the completion of one request (others are kept for Collect).
  bool Await(uint32_t id, Completion* completion, int timeoutMs = -1);
  // For poll(2): readable when a completion may be collected.
  int PollFd() const { return fd_; }

 private:
  explicit DeviceFile(int fd) : fd_(fd) {}
  bool ReadOne(Completion* completion, int timeoutMs);
  BOOL Finish(const Completion& completion, DWORD* transferred);

  int fd_;
  uint32_t nextId_ = 1;
  bool broken_ = false;
  std::deque<Completion> early_;
};

}  // namespace halvo::kernel
