/*
 * Converts request and reply headers to and from fixed little-endian layouts, moves whole buffers
 * over a stream socket, and maps device names to socket addresses. The decoders check what arrives
 * before anyone acts on it: the magic first, then the lengths that later size buffers. A failed
 * decode or transfer leaves no way to find the next message on the stream, so the connection has
 * to end there.
 */
#include "platform/kernel/DeviceProtocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/Paths.h"

namespace halvo::kernel {

namespace {

// Low byte first, whatever the host's order: the request magic 0x5144564B goes out as 4B 56 44 51,
// the letters KVDQ.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would not
  // fit after shifting by 24.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void EncodeRequestHeader(const RequestHeader& h, uint8_t out[kRequestHeaderSize]) {
  Put32(out, kRequestMagic);
  Put32(out + 4, h.id);
  Put32(out + 8, static_cast<uint32_t>(h.kind));
  Put32(out + 12, h.code);
  Put32(out + 16, h.inputLength);
  Put32(out + 20, h.outputLength);
}

std::optional<RequestHeader> DecodeRequestHeader(const uint8_t in[kRequestHeaderSize]) {
  if (Get32(in) != kRequestMagic) return std::nullopt;
  RequestHeader h;
  h.id = Get32(in + 4);
  const uint32_t kind = Get32(in + 8);
  // Checked before the cast, so a RequestKind made here names one of the enumerators.
  if (kind < static_cast<uint32_t>(RequestKind::Open) || kind > static_cast<uint32_t>(RequestKind::Flush))
    return std::nullopt;
  h.kind = static_cast<RequestKind>(kind);
  h.code = Get32(in + 12);
  h.inputLength = Get32(in + 16);
  h.outputLength = Get32(in + 20);
  if (h.inputLength > kMaxTransfer || h.outputLength > kMaxTransfer) return std::nullopt;
  return h;
}

void EncodeReplyHeader(const ReplyHeader& h, uint8_t out[kReplyHeaderSize]) {
  Put32(out, kReplyMagic);
  Put32(out + 4, h.id);
  Put32(out + 8, static_cast<uint32_t>(h.status));
  Put32(out + 12, h.information);
  Put32(out + 16, h.dataLength);
}

std::optional<ReplyHeader> DecodeReplyHeader(const uint8_t in[kReplyHeaderSize]) {
  if (Get32(in) != kReplyMagic) return std::nullopt;
  ReplyHeader h;
  h.id = Get32(in + 4);
  h.status = static_cast<NTSTATUS>(Get32(in + 8));
  h.information = Get32(in + 12);
  h.dataLength = Get32(in + 16);
  if (h.dataLength > kMaxTransfer) return std::nullopt;
  return h;
}

bool ReadAll(int fd, void* data, size_t length) {
  auto* p = static_cast<uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = recv(fd, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the stream, which counts as a failure even when part of the data
    // has arrived.
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

std::string DeviceDirectory() { return RootPath("run/halvo/dev"); }

std::string DevicePath(const std::string& name) {
  std::string word = name;
  if (word.rfind("\\\\.\\", 0) == 0) word = word.substr(4);
  if (word.empty() || word.size() > 64) return {};
  // Without dots and slashes a name cannot lead out of the device directory.
  for (char c : word)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
  return DeviceDirectory() + "/" + word;
}

bool MakeUnixAddress(const std::string& path, sockaddr_un* address, int* dirFd) {
  *dirFd = -1;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::string target = path;
  if (target.size() >= sizeof address->sun_path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    *dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dirFd < 0) return false;
    // The descriptor stands for the long directory part, giving for example
    // /proc/self/fd/7/TestDev0. It must stay open until bind or connect has resolved the path.
    target = "/proc/self/fd/" + std::to_string(*dirFd) + path.substr(slash);
    if (target.size() >= sizeof address->sun_path) {
      close(*dirFd);
      *dirFd = -1;
      return false;
    }
  }
  std::memcpy(address->sun_path, target.c_str(), target.size() + 1);
  return true;
}

}  // namespace halvo::kernel
