#pragma once
// A unit's UDP endpoint: ten fixed datagram buffers moving between a free
// list and a packet list, one transport address (a port, shared with the
// other unit of a card when both name it), datagrams sent to the one remote
// and taken only from it, and a one-shot port-unreachable report.
#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/kernel/NtStatus.h"

namespace halvo::wavedrv {

inline constexpr size_t kTdiBufferSize = 512;
inline constexpr size_t kTdiBufferCount = 10;

struct TdiBuffer {
  uint8_t data[kTdiBufferSize];
  uint32_t length = 0;  // bytes to send, or bytes received
  // Set by the receiver that judged a received datagram: where its audio
  // lies, and how many packets the sender's sequence skipped before it.
  uint32_t payloadOffset = 0;
  uint32_t payloadLength = 0;
  uint32_t lostBefore = 0;
};

// Judges a received datagram as it arrives: puts the buffer on the packet
// list (PutTdiPktBuffer) when it is to play, else back on the free list.
using TdiReceiver = std::function<void(TdiBuffer*)>;

class TdiXfer;

// Where endpoints get their sockets: one socket per local port.
class UdpPorts {
 public:
  virtual ~UdpPorts() = default;
  // Binds the endpoint to a local port (host order) and address (network
  // order, 0 any). shared: join the socket another endpoint holds on that
  // port; otherwise the port must be free.
  virtual NTSTATUS Bind(TdiXfer* endpoint, uint16_t port, uint32_t localAddress, bool shared) = 0;
  virtual void Unbind(TdiXfer* endpoint) = 0;
  // Sends from the endpoint's socket; false when it could not be handed to the system.
  virtual bool Send(TdiXfer* endpoint, const uint8_t* data, size_t length, const sockaddr_in& to) = 0;
  // Marks the endpoint's packets with DSCP (IP_TOS = DSCP x 4).
  virtual void SetDscp(TdiXfer* endpoint, uint32_t dscp) = 0;
};

class TdiXfer {
 public:
  TdiXfer(UdpPorts& ports, bool sendDirection);
  ~TdiXfer();
  TdiXfer(const TdiXfer&) = delete;
  TdiXfer& operator=(const TdiXfer&) = delete;

  // Ports in host order, addresses in network order.
  NTSTATUS OpenAddress(uint16_t localPort, uint32_t localAddress, uint16_t remotePort, uint32_t remoteAddress,
                       uint32_t dscp, bool shared);
  NTSTATUS CloseAddress();
  bool IsOpen() const;
  // Sends the head of the packet list; its buffer returns to the free list.
  NTSTATUS SendDatagram();

  TdiBuffer* GetTdiFreeBuffer(uint32_t length);
  TdiBuffer* GetTdiPktBuffer();
  uint32_t GetTdiPktCount() const;
  uint32_t GetTdiFreeCount() const;
  // Datagrams lost because no buffer was free (refused here, or dropped by
  // the system before they could be read), since the last call.
  uint64_t TakeOverflowCount();
  void NoteDropped(uint64_t count);
  void PutTdiFreeBuffer(TdiBuffer* buffer);
  void PutTdiPktBuffer(TdiBuffer* buffer);

  // A receive endpoint with a receiver hands it each datagram as it comes,
  // so that only what is to play waits in the packet list; set before the
  // address opens.
  void SetReceiver(TdiReceiver receiver);
  // Datagrams longer than a buffer, refused, since the last call.
  uint64_t TakeOversizedCount();

  void EnableIcmpEvent(std::function<void()> callback);
  void DisableIcmpEvent();

  // From the socket: a datagram, kept only from the configured remote while
  // open and a buffer is free; false when refused.
  bool OnDatagram(const uint8_t* data, size_t length, const sockaddr_in& from);
  // From the socket: a port-unreachable report for what this endpoint sent.
  void OnPortUnreachable(const sockaddr_in& offender);

  bool SendDirection() const { return send_; }
  uint16_t LocalPort() const;
  sockaddr_in Remote() const;

 private:
  UdpPorts& ports_;
  const bool send_;
  mutable std::mutex lock_;
  bool open_ = false;
  bool closing_ = false;
  uint16_t localPort_ = 0;
  sockaddr_in remote_{};
  bool icmpArmed_ = false;
  std::function<void()> icmpCallback_;
  std::unique_ptr<TdiBuffer[]> buffers_;
  std::deque<TdiBuffer*> free_;
  std::deque<TdiBuffer*> packets_;
  uint64_t overflowed_ = 0;
  uint64_t oversized_ = 0;
  TdiReceiver receiver_;
};

}  // namespace halvo::wavedrv
