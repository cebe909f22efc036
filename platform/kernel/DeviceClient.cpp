/*
 * Talks to a device over a Unix stream socket, with each request and reply sent as a fixed-size
 * header and optional data. Submit numbers and sends a request, ReadOne takes the next reply off
 * the socket, and Await matches replies to ids, parking the others in early_ for later. The
 * synchronous calls are a Submit followed by an Await. A transfer that fails partway sets broken_
 * for good, because the place where the next header starts is then lost. Nothing here locks, so
 * one handle must not be used from several threads at once.
 */
#include "platform/kernel/DeviceClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

namespace halvo::kernel {

std::unique_ptr<DeviceFile> DeviceFile::Open(const std::string& name, uint32_t access, uint32_t shareMode) {
  const std::string path = DevicePath(name);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  sockaddr_un address{};
  int dirFd = -1;
  if (!MakeUnixAddress(path, &address, &dirFd)) {
    close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The close calls below may change errno, so the result of connect is kept first.
  const int saved = errno;
  if (dirFd >= 0) close(dirFd);
  if (connected != 0) {
    close(fd);
    SetLastError(saved == EACCES || saved == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // From here the DeviceFile owns the socket, and the returns below close it through the
  // destructor. A connection alone is not an open handle: the host must first accept an Open
  // request carrying the access and the share mode.
  std::unique_ptr<DeviceFile> file(new DeviceFile(fd));
  uint8_t share[4] = {static_cast<uint8_t>(shareMode), 0, 0, 0};
  const uint32_t id = file->Submit(RequestKind::Open, access, share, sizeof share, 0);
  Completion done;
  if (id == 0 || !file->Await(id, &done)) {
    SetLastError(ERROR_ACCESS_DENIED);  // the host dropped us before answering
    return nullptr;
  }
  if (!NT_SUCCESS(done.status)) {
    SetLastError(Win32FromNtStatus(done.status));
    return nullptr;
  }
  return file;
}

DeviceFile::~DeviceFile() { close(fd_); }

uint32_t DeviceFile::Submit(RequestKind kind, DWORD code, const void* input, DWORD inputLength,
                            DWORD outputLength) {
  // Refused before an id is used or a byte is sent, so an oversized request leaves the handle
  // usable.
  if (broken_ || inputLength > kMaxTransfer || outputLength > kMaxTransfer) return 0;
  RequestHeader header;
  header.id = nextId_++;
  // 0 stands for failure, so the count goes from 4294967295 to 1.
  if (nextId_ == 0) nextId_ = 1;
  header.kind = kind;
  header.code = code;
  // The header must announce exactly the bytes that follow, so a null input counts as length 0
  // whatever the caller passed.
  header.inputLength = input != nullptr ? inputLength : 0;
  header.outputLength = outputLength;
  uint8_t head[kRequestHeaderSize];
  EncodeRequestHeader(header, head);
  if (!WriteAll(fd_, head, sizeof head) ||
      (header.inputLength > 0 && !WriteAll(fd_, input, header.inputLength))) {
    broken_ = true;
    return 0;
  }
  return header.id;
}

// The id to cancel travels in the code field; the cancel request itself gets an id of its own.
bool DeviceFile::Cancel(uint32_t id) { return Submit(RequestKind::Cancel, id, nullptr, 0, 0) != 0; }

bool DeviceFile::ReadOne(Completion* completion, int timeoutMs) {
  if (broken_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // A time-out has consumed nothing from the stream, so the handle is not marked broken and the
  // caller may try again.
  if (ready <= 0) return false;
  uint8_t head[kReplyHeaderSize];
  if (!ReadAll(fd_, head, sizeof head)) {
    broken_ = true;
    return false;
  }
  const auto header = DecodeReplyHeader(head);
  if (!header) {
    broken_ = true;
    return false;
  }
  completion->id = header->id;
  completion->status = header->status;
  completion->information = header->information;
  completion->data.resize(header->dataLength);
  if (header->dataLength > 0 && !ReadAll(fd_, completion->data.data(), header->dataLength)) {
    broken_ = true;
    return false;
  }
  return true;
}

bool DeviceFile::Collect(Completion* completion, int timeoutMs) {
  // Parked completions come first, oldest first, and need no wait.
  if (!early_.empty()) {
    *completion = std::move(early_.front());
    early_.pop_front();
    return true;
  }
  return ReadOne(completion, timeoutMs);
}

// While waiting for 3, a reply to 2 is parked and the loop reads on; a later Await for 2 finds it
// in early_ without touching the socket. timeoutMs applies anew to each reply read.
bool DeviceFile::Await(uint32_t id, Completion* completion, int timeoutMs) {
  for (auto it = early_.begin(); it != early_.end(); ++it) {
    if (it->id == id) {
      *completion = std::move(*it);
      early_.erase(it);
      return true;
    }
  }
  for (;;) {
    Completion next;
    if (!ReadOne(&next, timeoutMs)) return false;
    // Submit never hands out id 0, so a reply carrying it belongs to no single request and ends
    // the wait for any id.
    if (next.id == id || next.id == 0) {
      *completion = std::move(next);
      return true;
    }
    early_.push_back(std::move(next));
  }
}

BOOL DeviceFile::Finish(const Completion& completion, DWORD* transferred) {
  // Set before the status is checked, so a failed request reports its count too.
  if (transferred != nullptr) *transferred = completion.information;
  if (!NT_SUCCESS(completion.status)) {
    SetLastError(Win32FromNtStatus(completion.status));
    return FALSE;
  }
  return TRUE;
}

BOOL DeviceFile::DeviceIoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                                 DWORD outputLength, DWORD* returned) {
  const uint32_t id = Submit(RequestKind::DeviceControl, code, input, inputLength, output ? outputLength : 0);
  Completion done;
  if (id == 0 || !Await(id, &done)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Copies no more than the caller's buffer holds: 100 bytes returned for a 64-byte output give 64
  // copied and 64 in *returned. This happens before the status check, so data that comes with a
  // failing status still reaches the caller.
  const size_t length = std::min<size_t>(done.data.size(), output != nullptr ? outputLength : 0);
  if (length > 0) std::memcpy(output, done.data.data(), length);
  if (returned != nullptr) *returned = static_cast<DWORD>(length);
  if (!NT_SUCCESS(done.status)) {
    SetLastError(Win32FromNtStatus(done.status));
    return FALSE;
  }
  return TRUE;
}

BOOL DeviceFile::ReadFile(void* buffer, DWORD length, DWORD* read) {
  const uint32_t id = Submit(RequestKind::Read, 0, nullptr, 0, length);
  Completion done;
  // An id of 0 or a failed wait means that no status came from the device, so a fixed error is set
  // in place of a mapped one.
  if (id == 0 || !Await(id, &done)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const size_t copied = std::min<size_t>(done.data.size(), length);
  if (copied > 0) std::memcpy(buffer, done.data.data(), copied);
  return Finish(done, read);
}

BOOL DeviceFile::WriteFile(const void* buffer, DWORD length, DWORD* written) {
  const uint32_t id = Submit(RequestKind::Write, 0, buffer, length, 0);
  Completion done;
  if (id == 0 || !Await(id, &done)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Finish(done, written);
}

}  // namespace halvo::kernel
