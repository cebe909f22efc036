#include "wavedrv/transport/TdiXfer.h"

#include <cstring>
#include <utility>

namespace halvo::wavedrv {

TdiXfer::TdiXfer(UdpPorts& ports, bool sendDirection)
    : ports_(ports), send_(sendDirection), buffers_(new TdiBuffer[kTdiBufferCount]) {
  for (size_t i = 0; i < kTdiBufferCount; ++i) free_.push_back(&buffers_[i]);
}

TdiXfer::~TdiXfer() { CloseAddress(); }

NTSTATUS TdiXfer::OpenAddress(uint16_t localPort, uint32_t localAddress, uint16_t remotePort,
                              uint32_t remoteAddress, uint32_t dscp, bool shared) {
  if (IsOpen()) CloseAddress();
  {
    std::lock_guard guard(lock_);
    remote_ = sockaddr_in{};
    remote_.sin_family = AF_INET;
    remote_.sin_port = htons(remotePort);
    remote_.sin_addr.s_addr = remoteAddress;
    closing_ = false;
  }
  const NTSTATUS status = ports_.Bind(this, localPort, localAddress, shared);
  if (!NT_SUCCESS(status)) return status;
  if (send_) ports_.SetDscp(this, dscp);
  std::lock_guard guard(lock_);
  localPort_ = localPort;
  open_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS TdiXfer::CloseAddress() {
  bool wasOpen;
  {
    std::lock_guard guard(lock_);
    closing_ = true;
    while (!packets_.empty()) {
      free_.push_back(packets_.front());
      packets_.pop_front();
    }
    wasOpen = open_;
    open_ = false;
  }
  // After this no datagram or report reaches the endpoint.
  if (wasOpen) ports_.Unbind(this);
  return STATUS_SUCCESS;
}

bool TdiXfer::IsOpen() const {
  std::lock_guard guard(lock_);
  return open_;
}

NTSTATUS TdiXfer::SendDatagram() {
  TdiBuffer* buffer;
  sockaddr_in to;
  {
    std::lock_guard guard(lock_);
    if (packets_.empty()) return STATUS_SUCCESS;
    buffer = packets_.front();
    packets_.pop_front();
    to = remote_;
    if (!open_) {
      free_.push_back(buffer);
      return STATUS_UNSUCCESSFUL;
    }
  }
  const bool sent = ports_.Send(this, buffer->data, buffer->length, to);
  PutTdiFreeBuffer(buffer);
  return sent ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

TdiBuffer* TdiXfer::GetTdiFreeBuffer(uint32_t length) {
  std::lock_guard guard(lock_);
  if (free_.empty()) return nullptr;
  TdiBuffer* b = free_.front();
  free_.pop_front();
  b->length = length < kTdiBufferSize ? length : static_cast<uint32_t>(kTdiBufferSize);
  return b;
}

TdiBuffer* TdiXfer::GetTdiPktBuffer() {
  std::lock_guard guard(lock_);
  if (packets_.empty()) return nullptr;
  TdiBuffer* b = packets_.front();
  packets_.pop_front();
  return b;
}

uint32_t TdiXfer::GetTdiPktCount() const {
  std::lock_guard guard(lock_);
  return static_cast<uint32_t>(packets_.size());
}

uint32_t TdiXfer::GetTdiFreeCount() const {
  std::lock_guard guard(lock_);
  return static_cast<uint32_t>(free_.size());
}

uint64_t TdiXfer::TakeOverflowCount() {
  std::lock_guard guard(lock_);
  return std::exchange(overflowed_, 0);
}

void TdiXfer::NoteDropped(uint64_t count) {
  std::lock_guard guard(lock_);
  overflowed_ += count;
}

void TdiXfer::PutTdiFreeBuffer(TdiBuffer* buffer) {
  std::lock_guard guard(lock_);
  free_.push_back(buffer);
}

void TdiXfer::PutTdiPktBuffer(TdiBuffer* buffer) {
  std::lock_guard guard(lock_);
  // A datagram judged while the address closed plays in no stream.
  if (!send_ && closing_) free_.push_back(buffer);
  else packets_.push_back(buffer);
}

void TdiXfer::SetReceiver(TdiReceiver receiver) {
  std::lock_guard guard(lock_);
  receiver_ = std::move(receiver);
}

uint64_t TdiXfer::TakeOversizedCount() {
  std::lock_guard guard(lock_);
  return std::exchange(oversized_, 0);
}

void TdiXfer::EnableIcmpEvent(std::function<void()> callback) {
  std::lock_guard guard(lock_);
  icmpCallback_ = std::move(callback);
  icmpArmed_ = true;
}

void TdiXfer::DisableIcmpEvent() {
  std::lock_guard guard(lock_);
  icmpArmed_ = false;
  icmpCallback_ = nullptr;
}

bool TdiXfer::OnDatagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
  std::unique_lock guard(lock_);
  if (!open_ || closing_ || send_) return false;
  // Only the configured remote's host may feed the unit, from any of its
  // ports: a far end that sends from another port than it receives on (a
  // CTI port on the wave path has a port for each direction) is still the
  // far end. Another sender on that host is kept out by the unit's hold on
  // its source's SSRC.
  if (from.sin_addr.s_addr != remote_.sin_addr.s_addr) return false;
  if (length > kTdiBufferSize) {
    ++oversized_;
    return false;
  }
  if (free_.empty()) {
    ++overflowed_;
    return false;
  }
  TdiBuffer* b = free_.front();
  free_.pop_front();
  if (length != 0) std::memcpy(b->data, data, length);  // an empty datagram may come with no bytes at all
  b->length = static_cast<uint32_t>(length);
  b->payloadOffset = 0;
  b->payloadLength = static_cast<uint32_t>(length);
  b->lostBefore = 0;
  if (!receiver_) {
    packets_.push_back(b);
    return true;
  }
  // Judged outside the endpoint's lock: the receiver takes its unit's lock,
  // which the unit's packet clock holds while it takes packets from here.
  TdiReceiver receiver = receiver_;
  guard.unlock();
  receiver(b);
  return true;
}

void TdiXfer::OnPortUnreachable(const sockaddr_in& offender) {
  std::function<void()> callback;
  {
    std::lock_guard guard(lock_);
    if (!send_ || !icmpArmed_ || !icmpCallback_) return;
    if (offender.sin_addr.s_addr != remote_.sin_addr.s_addr || offender.sin_port != remote_.sin_port) return;
    callback.swap(icmpCallback_);
    icmpArmed_ = false;  // one report per arming
  }
  callback();
}

uint16_t TdiXfer::LocalPort() const {
  std::lock_guard guard(lock_);
  return localPort_;
}

sockaddr_in TdiXfer::Remote() const {
  std::lock_guard guard(lock_);
  return remote_;
}

}  // namespace halvo::wavedrv
