#pragma once
// Completion-style UDP on the process thread pool, in place of overlapped
// sockets bound to the system's completion port.
//
// A socket is bound once with a completion routine. A posted receive waits
// in the socket's queue until a datagram arrives; the routine is then called
// with (error, bytes, operation) on a pool thread. A send leaves at once when
// the socket can take it (the caller is told and no completion follows, as
// with skip-completion-on-success); a send that would block is queued and
// completes through the routine when it has left. Closing the socket
// completes every operation still queued with 995 (aborted), once each.
//
// An ICMP error reported for the socket (port unreachable) completes the
// first queued receive with 10054, or fails the next send with it. A
// datagram larger than the receive buffer is discarded and the receive stays
// posted: no peer can end a stream by sending an oversized packet.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace halvo::net {

// A datagram's peer: an IPv4 or IPv6 socket address, the families these
// sockets carry (a whole sockaddr_storage would add 100 bytes to every
// operation block, most of them never touched).
union UdpPeer {
  sockaddr_in6 v6;
  sockaddr_in v4;
  sockaddr any;
};

// The block that stands for one outstanding operation (the overlapped block).
struct UdpOperation {
  void* buffer = nullptr;
  uint32_t length = 0;  // room for a receive, bytes to send for a send
  UdpPeer peer{};  // source of a received datagram; destination of a send
  // For a send, 0 sends to the socket's connected peer: no address is
  // passed and the system keeps the route it found for the peer; more than
  // the peer's room fails the send with 10014.
  socklen_t peerLength = 0;
  // For a completed receive: the datagrams the system dropped on this socket
  // (a full receive buffer) since it was opened, as of this datagram's
  // arrival. Drops after the last datagram show with the next one.
  uint32_t socketDrops = 0;
  UdpOperation* queueNext = nullptr;  // the socket's own link while queued
};

using UdpCompletion = void (*)(uint32_t error, uint32_t bytes, UdpOperation* operation);
// Called on the pool thread just before the socket is read for a posted
// receive, with the socket's lock held: the owner asks the cache for what
// its routine will touch (its own state, the buffer the datagram is copied
// into), which then arrives while the system call runs instead of one miss
// after another once it returns. It may only compute addresses and ask for
// them: no lock, no call into this layer, nothing freed.
using UdpReceiveAhead = void (*)(const UdpOperation* operation);

// Makes fd non-blocking, asks for ICMP error reports and the socket's drop
// count and binds it to the pool with routine (and ahead, when given). False
// when fd is already bound or cannot be watched.
bool UdpBind(int fd, UdpCompletion routine, UdpReceiveAhead ahead = nullptr);
bool UdpIsBound(int fd);

// Queues a receive. 0 when it is pending; otherwise the Winsock error
// (10038 for a socket not bound or closed) and it never completes.
uint32_t UdpPostReceive(int fd, UdpOperation* operation);
// Sends operation's bytes to operation->peer. 0 with *sentNow true: the
// datagram left and no completion follows. 0 with *sentNow false: queued,
// completes later. Otherwise the Winsock error and no completion.
uint32_t UdpPostSend(int fd, UdpOperation* operation, bool* sentNow);
// Asks the cache for what a send on fd reads first (the socket's record and
// its lock), ahead of UdpPostSend: a thousand sockets' records are each cold
// when their send comes. Reads nothing of the record; any fd is harmless.
void UdpPrefetch(int fd);

// Closes the socket (bound or not). The operations still queued complete
// with 995 on a pool thread; the descriptor is released once no completion
// of it runs. False for a descriptor that was not open, and for a bound one
// already closed whose release is still to come (it is not closed twice).
bool UdpClose(int fd);

}  // namespace halvo::net
