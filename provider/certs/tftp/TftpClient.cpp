#include "provider/certs/tftp/TftpClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/timers/Clock.h"
#include "provider/certs/tftp/TftpPacket.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {
constexpr char kInstance[] = "TftpClient";
}

TftpClient::SocketError::SocketError(int c)
    : std::runtime_error("TFTP socket: " + std::string(strerror(c))), code(c) {}

TftpClient::TftpClient(uint32_t localAddress, uint16_t localPort) {
  OVQScope scope("TftpClient::TftpClient()", kCategoryGeneral);
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    const int err = errno;
    scope.Error("Can not create socket, err = %d", err);
    throw SocketError(err);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = localAddress;
  local.sin_port = htons(localPort);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int err = errno;
    ::close(socket_);
    scope.Error("Can not create socket, err = %d", err);
    throw SocketError(err);
  }
  file_.assign(kInitialFileSize, 0);
  packet_.assign(kPacketSize, 0);
  scope.Trace(kLevelDetailed, "[%s] TftpClient instantiated successfully", kInstance);
}

TftpClient::~TftpClient() {
  OVQScope scope("TftpClient::~TftpClient()", kCategoryGeneral);
  if (socket_ >= 0) ::close(socket_);
}

void TftpClient::setRemote(uint32_t address, uint16_t port) {
  remote_ = sockaddr_in{};
  remote_.sin_family = AF_INET;
  remote_.sin_addr.s_addr = address;
  remote_.sin_port = htons(port);
}

// Everything a transfer learns is forgotten before each attempt: a read request
// that is sent again must go to the server's listening port and start at block 1.
void TftpClient::ResetTransfer(uint32_t serverAddress, uint16_t port) {
  lastBlock_ = false;
  std::fill(file_.begin(), file_.end(), 0);
  nextBlock_ = 1;
  byteCount_ = 0;
  duplicates_ = 0;
  peerBound_ = false;
  serverAddress_ = serverAddress;
  setRemote(serverAddress, port);
}

int TftpClient::sendFileRequest(const char* fileName, uint32_t serverAddress, uint16_t port) {
  OVQScope scope("TftpClient::sendFileRequest()", kCategoryGeneral);
  if (fileName == nullptr || fileName[0] == '\0') {
    scope.ErrorText("Empty file name");
    return -1;
  }
  latestFile_.assign(fileName, strnlen(fileName, kMaxFileName));
  std::vector<uint8_t> request;
  try {
    request = tftp::BuildReadRequest(latestFile_);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  scope.Trace(kLevelDetailed, "[%s] latestFile = %s", kInstance, latestFile_.c_str());

  int result = -3;
  retries_ = kAttempts;
  do {
    --retries_;
    ResetTransfer(serverAddress, port);
    state_ = kRequestSent;
    if (sendTFTP(request.data(), request.size()) != 0) {
      result = -1;
      continue;
    }
    result = -3;
    while (state_ != kDone) {
      const int got = ReceiveData(socket_);
      if (got > 0) continue;
      if (got == -1) {
        result = -1;
        scope.Error("Exiting from TFTP download - error = 0x%X", static_cast<unsigned>(got));
      } else if (got == 0) {
        result = state_ == kOutOfMemory ? -2 : -3;
      } else {
        result = -3;
        scope.Error("Exiting from TFTP download - default case = 0x%X", static_cast<unsigned>(got));
      }
      break;
    }
    if (state_ == kDone) result = 0;
  } while (retries_ > 0 && !lastBlock_);
  return result;
}

int TftpClient::sendTFTP(const uint8_t* packet, size_t length) {
  const ssize_t sent = ::sendto(socket_, packet, length, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&remote_), sizeof remote_);
  if (sent == static_cast<ssize_t>(length)) return 0;
  const int err = sent < 0 ? errno : EMSGSIZE;
  OVQScope scope("TftpClient::sendTFTP()", kCategoryGeneral);
  scope.Error("[%s] sendTFTP:: sendto returned = %d, WSAErr = %d", kInstance, static_cast<int>(sent), err);
  scope.Error("sendTFTP data failed retrying .. %d", retries_);
  return -1;
}

bool TftpClient::FromPeer(const sockaddr_in& source) const {
  if (source.sin_family != AF_INET || source.sin_addr.s_addr != serverAddress_) return false;
  return !peerBound_ || source.sin_port == remote_.sin_port;
}

int TftpClient::ReceiveData(int socket) {
  OVQScope scope("TftpClient::ReceiveData()", kCategoryGeneral);
  std::fill(packet_.begin(), packet_.end(), 0);
  // One bound for the whole wait: strangers' datagrams neither end it nor extend it.
  const uint64_t deadline = halvo::timers::NowMs() + kReceiveTimeoutMs;
  for (;;) {
    const uint64_t now = halvo::timers::NowMs();
    if (now >= deadline) return 0;
    pollfd fd{socket, POLLIN | POLLPRI, 0};
    const int ready = halvo::timers::Poll(&fd, 1, static_cast<int>(deadline - now));
    if (ready < 0) {
      scope.Error("select failed, err = %d", errno);
      return -1;
    }
    if (ready == 0) return 0;
    if ((fd.revents & (POLLERR | POLLNVAL)) != 0 && (fd.revents & POLLIN) == 0) {
      scope.ErrorText("Got an exception");
      return -1;
    }
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t got = ::recvfrom(socket, packet_.data(), packet_.size(), MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) continue;
      scope.Error("recvfrom failed, WSAErr = %d", errno);
      return -1;
    }
    if (!FromPeer(source)) {
      char text[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
      scope.Trace(kLevelDetailed, "[%s] Dropped a datagram from %s:%u, not the transfer's peer",
                  kInstance, text, static_cast<unsigned>(ntohs(source.sin_port)));
      continue;
    }
    lastSource_ = source;
    if (static_cast<size_t>(got) > packet_.size()) {
      scope.Error("datalen = %d > TFTPLEN", static_cast<int>(got) - static_cast<int>(kHeaderSize));
      state_ = kError;
      return 0;
    }
    const int handled = processRecvEvent(packet_.data(), static_cast<size_t>(got));
    if (handled < 1) {
      scope.Error("Received error, Can not continue m_State = %d", state_);
      return handled;
    }
    return static_cast<int>(got);
  }
}

int TftpClient::SendAck(uint16_t block) {
  const auto ack = tftp::BuildAck(block);
  state_ = kAckSent;
  return sendTFTP(ack.data(), ack.size());
}

void TftpClient::SendError(uint16_t code, const char* text) {
  const auto packet = tftp::BuildError(code, text);
  sendTFTP(packet.data(), packet.size());
}

bool TftpClient::Store(uint16_t block, const uint8_t* data, size_t length) {
  const size_t offset = static_cast<size_t>(block - 1) * kBlockSize;
  if (offset + length > kMaxFileSize) {
    // Counting bytes that cannot be kept would hand the parser a length past the
    // buffer; a list this large is refused instead of being cut short.
    OVQScope scope("TftpClient::processRecvEvent()", kCategoryGeneral);
    scope.Error("File is larger than %zu bytes, refused", kMaxFileSize);
    SendError(tftp::kErrorDiskFull, "File too large");
    state_ = kError;
    return false;
  }
  // Room for the data and, where it fits, the zero byte kept after it.
  const size_t wanted = std::min(offset + length + 1, kMaxFileSize);
  if (wanted > file_.size()) {
    try {
      file_.resize(kMaxFileSize, 0);
    } catch (const std::bad_alloc&) {
      state_ = kOutOfMemory;
      return false;
    }
  }
  if (length > 0) memcpy(file_.data() + offset, data, length);
  if (offset + length < file_.size()) file_[offset + length] = 0;
  byteCount_ = offset + length;
  return true;
}

int TftpClient::processRecvEvent(const uint8_t* packet, size_t size) {
  OVQScope scope("TftpClient::processRecvEvent()", kCategoryGeneral);
  if (packet == nullptr || size < kHeaderSize) {
    scope.Error("numRead = %d < tftpDataHeaderSize", static_cast<int>(size));
    state_ = kError;
    return 0;
  }
  const uint16_t opCode = tftp::ReadU16(packet);
  const uint16_t block = tftp::ReadU16(packet + 2);
  scope.Trace(kLevelDetailed, "[%s] opCode = %d, blk = %d", kInstance, opCode, block);

  // The opcode decides what the second word is: an error code is no block number.
  if (opCode == tftp::kOpError) {
    const std::string text = tftp::ErrorText(packet, size);
    scope.Error("TFTP operation returned Error (code  %d): %s ", block, text.c_str());
    state_ = kError;
    return 0;
  }
  if (opCode != tftp::kOpData) {
    scope.Error("TFTP opCode(%d) no recognized, Error occured", opCode);
    state_ = kError;
    return 0;
  }
  if (block < nextBlock_) {
    // A retransmission: the server did not see our acknowledgement. Answer the
    // block we last acknowledged again and keep the data we already have.
    scope.Trace(kLevelDetailed, "[%s] Recvd duplicate block %d", kInstance, block);
    if (++duplicates_ > kMaxDuplicates) {
      scope.ErrorText("Too many repeated blocks, giving up");
      state_ = kError;
      return 0;
    }
    if (block + 1 == nextBlock_ && block != 0 && SendAck(block) != 0) return -1;
    return 1;
  }
  if (block != nextBlock_) {
    scope.Error("blkNum(%d) != m_NextRxBlkNumber(%d)", block, nextBlock_);
    state_ = kError;
    return 0;
  }
  const size_t dataLength = size - kHeaderSize;
  if (dataLength > kBlockSize) {
    scope.Error("datalen = %d > TFTPLEN", static_cast<int>(dataLength));
    state_ = kError;
    return 0;
  }
  if (block == 1) {
    // The server's transfer port: from now on only it may speak for the server.
    remote_.sin_port = lastSource_.sin_port;
    peerBound_ = true;
  }
  if (!Store(block, packet + kHeaderSize, dataLength)) return 0;
  if (dataLength == kBlockSize) {
    if (SendAck(block) != 0) return -1;
    ++nextBlock_;
    return 1;
  }
  scope.Trace(kLevelDetailed, "[%s] Recvd: LAST block, blk = %d", kInstance, block);
  lastBlock_ = true;
  if (SendAck(block) != 0) return -1;
  state_ = kDone;
  return 1;
}
