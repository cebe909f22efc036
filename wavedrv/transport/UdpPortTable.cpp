/*
 * Gives each bound local port one UDP socket and one reader thread, shared by the endpoints that
 * join the port. Incoming datagrams go from the thread through Route to a receiving endpoint, and
 * port-unreachable reports from the socket's error queue go to the sending ones; sending runs on
 * the caller's thread. Bind creates or joins a socket, and the Unbind of its last endpoint takes
 * it down. Locks nest as bindLock_, lock_, then the socket's own lock, and the reader calls
 * endpoints with that last lock held, so their callbacks must not bind or unbind.
 */
#include "wavedrv/transport/UdpPortTable.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

namespace halvo::wavedrv {

struct UdpPortTable::Socket {
  int fd = -1;
  int stopFd = -1;
  uint32_t systemDrops = 0;  // the socket's count of dropped datagrams, as last seen (the reader's own)
  uint16_t port = 0;
  std::mutex lock;  // held while routing, so an unbound endpoint hears nothing more
  std::set<TdiXfer*> endpoints;
  std::thread thread;

  // The order matters: the thread uses both descriptors, so it is woken through stopFd and joined
  // before they are closed. A socket that failed during Bind has no thread and just closes what it
  // opened.
  ~Socket() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      if (write(stopFd, &one, sizeof one) < 0) {
        // The thread also ends when its poll fails.
      }
      thread.join();
    }
    if (fd >= 0) close(fd);
    if (stopFd >= 0) close(stopFd);
  }

  // The first receiving endpoint to accept the datagram takes it; a refusal passes it to the next.
  // If none accepts, it is dropped.
  void Route(const uint8_t* data, size_t length, const sockaddr_in& from) {
    std::lock_guard guard(lock);
    for (TdiXfer* e : endpoints)
      if (!e->SendDirection() && e->OnDatagram(data, length, from)) return;
  }

  // Datagrams the system dropped because the socket's queue was full (its
  // count comes with each datagram): lost to the unit that receives here.
  void NoteSystemDrops(uint32_t total) {
    // Unsigned subtraction stays right when the system's count wraps: from 0xFFFFFFFE to 3 gives
    // 5.
    const uint32_t dropped = total - systemDrops;
    // Updated even when no receiving endpoint is bound, so one that joins later is not charged
    // with earlier losses.
    systemDrops = total;
    if (dropped == 0) return;
    std::lock_guard guard(lock);
    for (TdiXfer* e : endpoints)
      if (!e->SendDirection()) {
        e->NoteDropped(dropped);
        return;
      }
  }

  // One datagram (or queued error) without waiting, with its sender and
  // control messages; msg is left describing what was read.
  ssize_t ReadOne(uint8_t* data, size_t size, uint8_t* control, size_t controlSize, sockaddr_in* from, int flags,
                  msghdr* msg) {
    iovec iov{data, size};
    *msg = msghdr{};
    msg->msg_name = from;
    msg->msg_namelen = sizeof *from;
    msg->msg_iov = &iov;
    msg->msg_iovlen = 1;
    msg->msg_control = control;
    msg->msg_controllen = controlSize;
    // The descriptor itself is blocking; MSG_DONTWAIT on the call is what lets the reader's loops
    // end when nothing is left.
    const ssize_t n = recvmsg(fd, msg, flags | MSG_DONTWAIT);
    msg->msg_iov = nullptr;  // iov lives only for the call
    msg->msg_iovlen = 0;
    return n;
  }

  // Reads until the error queue is empty. While an entry remains, poll keeps reporting POLLERR and
  // the thread would spin.
  void DrainErrors() {
    for (;;) {
      uint8_t data[64];
      uint8_t control[512];
      // For an error-queue read the system fills in the address the failed datagram was sent to,
      // which is what OnPortUnreachable compares with its remote.
      sockaddr_in offender{};
      msghdr msg{};
      if (ReadOne(data, sizeof data, control, sizeof control, &offender, MSG_ERRQUEUE, &msg) < 0) return;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        const auto* err = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        if (err->ee_origin != SO_EE_ORIGIN_ICMP || err->ee_type != ICMP_DEST_UNREACH ||
            err->ee_code != ICMP_PORT_UNREACH)
          continue;
        std::lock_guard guard(lock);
        for (TdiXfer* e : endpoints)
          if (e->SendDirection()) e->OnPortUnreachable(offender);
      }
    }
  }

  void Run() {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is checked first, so datagrams still queued at shutdown are left unread.
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLERR) DrainErrors();
      if (fds[1].revents & POLLIN) {
        for (;;) {
          uint8_t data[kTdiBufferSize + 1];  // one more: an oversize datagram shows as too long
          uint8_t control[CMSG_SPACE(sizeof(uint32_t))];
          sockaddr_in from{};
          msghdr msg{};
          const ssize_t n = ReadOne(data, sizeof data, control, sizeof control, &from, 0, &msg);
          // Zero is not an end here: an empty UDP datagram reads as 0 bytes and is routed like any
          // other.
          if (n < 0) {
            if (errno == ECONNREFUSED) continue;  // an error queued meanwhile
            break;
          }
          for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
            uint32_t total = 0;
            std::memcpy(&total, CMSG_DATA(c), sizeof total);
            NoteSystemDrops(total);
          }
          Route(data, static_cast<size_t>(n), from);
        }
      }
    }
  }
};

UdpPortTable::UdpPortTable() = default;

UdpPortTable::~UdpPortTable() {
  std::lock_guard guard(lock_);
  // Dropping the endpoints' references first leaves the table's own, so clearing sockets_ stops
  // and joins the threads. This happens under lock_, so no endpoint callback may be waiting for
  // the table then.
  bound_.clear();
  sockets_.clear();
}

NTSTATUS UdpPortTable::Bind(TdiXfer* endpoint, uint16_t port, uint32_t localAddress, bool shared) {
  // Held for the whole call, so two binds cannot both find a port unused and open it. lock_ is
  // released while the socket is set up, which lets Send on other ports go on.
  std::lock_guard binding(bindLock_);
  std::shared_ptr<Socket> socket;
  {
    std::lock_guard guard(lock_);
    if (bound_.count(endpoint) != 0) return STATUS_INVALID_PARAMETER;
    auto it = sockets_.find(port);
    if (it != sockets_.end()) {
      if (!shared) return STATUS_ADDRESS_ALREADY_EXISTS;
      socket = it->second;
    }
  }
  if (!socket) {
    socket = std::make_shared<Socket>();
    socket->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socket->stopFd = eventfd(0, EFD_CLOEXEC);
    if (socket->fd < 0 || socket->stopFd < 0) return STATUS_INSUFFICIENT_RESOURCES;
    // IP_RECVERR queues ICMP errors for DrainErrors, and SO_RXQ_OVFL attaches the drop count that
    // Run passes to NoteSystemDrops.
    const int on = 1;
    setsockopt(socket->fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    setsockopt(socket->fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = localAddress;
    if (bind(socket->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return errno == EADDRINUSE ? STATUS_ADDRESS_ALREADY_EXISTS : STATUS_INVALID_PARAMETER;
    socket->port = port;
    std::lock_guard guard(lock_);
    sockets_.emplace(port, socket);
    Socket* raw = socket.get();
    // The endpoint joins the set a few lines below; a datagram read before that finds no taker and
    // is dropped.
    socket->thread = std::thread([raw] { raw->Run(); });
  }
  std::lock_guard guard(lock_);
  {
    std::lock_guard socketGuard(socket->lock);
    socket->endpoints.insert(endpoint);
  }
  bound_[endpoint] = socket;
  return STATUS_SUCCESS;
}

void UdpPortTable::Unbind(TdiXfer* endpoint) {
  std::lock_guard binding(bindLock_);  // a port given up is free again when this returns
  std::shared_ptr<Socket> last;
  {
    std::lock_guard guard(lock_);
    auto it = bound_.find(endpoint);
    if (it == bound_.end()) return;
    auto socket = it->second;
    bound_.erase(it);
    {
      // Waits for a Route in progress, and after it the endpoint gets no more calls. The caller
      // must therefore not hold a lock that the endpoint's receiver needs.
      std::lock_guard socketGuard(socket->lock);
      socket->endpoints.erase(endpoint);
      if (!socket->endpoints.empty()) return;
    }
    sockets_.erase(socket->port);
    last = std::move(socket);
  }
  last.reset();  // stops and joins the socket's thread, then closes it, outside the table lock
}

// Returns a shared reference, so the descriptor stays open while the caller uses it without the
// table lock, even if the endpoint is unbound meanwhile.
std::shared_ptr<UdpPortTable::Socket> UdpPortTable::SocketOf(TdiXfer* endpoint) const {
  std::lock_guard guard(lock_);
  auto it = bound_.find(endpoint);
  return it == bound_.end() ? nullptr : it->second;
}

bool UdpPortTable::Send(TdiXfer* endpoint, const uint8_t* data, size_t length, const sockaddr_in& to) {
  auto socket = SocketOf(endpoint);
  if (!socket) return false;
  ssize_t n;
  do {
    n = sendto(socket->fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
  } while (n < 0 && errno == ECONNREFUSED);  // a pending error report, not this datagram's fate
  // With MSG_DONTWAIT a full send buffer gives false at once instead of stalling the caller.
  return n == static_cast<ssize_t>(length);
}

void UdpPortTable::SetDscp(TdiXfer* endpoint, uint32_t dscp) {
  auto socket = SocketOf(endpoint);
  if (!socket) return;
  // DSCP is the upper six bits of the TOS byte, so 46 becomes 184. The option is set on the socket
  // and thus covers every endpoint sharing the port.
  const int tos = static_cast<int>((dscp & 0x3F) << 2);
  setsockopt(socket->fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

size_t UdpPortTable::SocketCount() const {
  std::lock_guard guard(lock_);
  return sockets_.size();
}

}  // namespace halvo::wavedrv
