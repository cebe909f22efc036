#pragma once
// The framing between a device's callers and the driver host, one stream
// socket per open handle. Every integer is little-endian.
//
// Request: magic, id, kind, code, input length, output length (24 bytes),
// then the input bytes. Reply: magic, id, status, information (bytes read
// or written), data length (20 bytes), then the data returned. A handle's first request is Open
// (code: access mask, input: 4-byte share mode); replies come as requests
// complete, not necessarily in order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/NtStatus.h"

struct sockaddr_un;

namespace halvo::kernel {

inline constexpr uint32_t kRequestMagic = 0x5144564Bu;  // "KVDQ"
inline constexpr uint32_t kReplyMagic = 0x5244564Bu;    // "KVDR"
inline constexpr size_t kRequestHeaderSize = 24;
inline constexpr size_t kReplyHeaderSize = 20;
// The largest input or output one request may carry.
inline constexpr uint32_t kMaxTransfer = 1u << 20;

enum class RequestKind : uint32_t {
  Open = 1,
  Read = 2,
  Write = 3,
  DeviceControl = 4,
  Cancel = 5,  // code: the id of the request to cancel
  Flush = 6,
};

// Access rights of an open handle.
inline constexpr uint32_t FILE_READ_DATA = 0x0001;
inline constexpr uint32_t FILE_WRITE_DATA = 0x0002;
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;

struct RequestHeader {
  uint32_t id = 0;
  RequestKind kind = RequestKind::Open;
  uint32_t code = 0;
  uint32_t inputLength = 0;
  uint32_t outputLength = 0;
};

struct ReplyHeader {
  uint32_t id = 0;
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t information = 0;
  uint32_t dataLength = 0;
};

void EncodeRequestHeader(const RequestHeader& header, uint8_t out[kRequestHeaderSize]);
// Empty when the magic, the kind or a length is not acceptable.
std::optional<RequestHeader> DecodeRequestHeader(const uint8_t in[kRequestHeaderSize]);
void EncodeReplyHeader(const ReplyHeader& header, uint8_t out[kReplyHeaderSize]);
std::optional<ReplyHeader> DecodeReplyHeader(const uint8_t in[kReplyHeaderSize]);

// Full reads and writes on a stream socket (EINTR retried, no SIGPIPE).
bool ReadAll(int fd, void* data, size_t length);
bool WriteAll(int fd, const void* data, size_t length);

// The socket path of a device name ("\\.\Name" or "Name") under
// $HALVO_ROOT/run/halvo/dev; empty for a name that is not a plain word.
std::string DevicePath(const std::string& name);
std::string DeviceDirectory();

// Fills a sockaddr_un for path, through /proc/self/fd of the directory when
// the path is too long for the address; dirFd receives that descriptor
// (close it after bind or connect), or -1.
bool MakeUnixAddress(const std::string& path, sockaddr_un* address, int* dirFd);

}  // namespace halvo::kernel
