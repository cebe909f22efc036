#include "platform/net/CompletionUdp.h"

#include <fcntl.h>
#include <linux/errqueue.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/net/WinsockError.h"
#include "platform/threadpool/ThreadPool.h"

namespace halvo::net {
namespace {

// Datagrams handled in one readiness report before the thread lets others run.
constexpr int kBatch = 64;

struct Socket {
  int fd = -1;
  UdpCompletion routine = nullptr;
  uint64_t watch = 0;
  std::mutex lock;
  UdpOperation* recvHead = nullptr;
  UdpOperation* recvTail = nullptr;
  UdpOperation* sendHead = nullptr;
  UdpOperation* sendTail = nullptr;
  uint32_t pendingError = 0;  // an ICMP report not yet handed to an operation
  // One datagram read past the posted receive, for the next one: reading
  // two at a time tells, without a second read that finds nothing, whether
  // the queue is empty (the watch is edge-triggered, so it must be).
  std::vector<uint8_t> spare;
  uint32_t spareLength = 0;  // its full length, which may exceed the spare's room
  sockaddr_storage sparePeer{};
  socklen_t sparePeerLength = 0;
  bool spareHeld = false;
  uint32_t armed = 0;         // the events the watch waits for
  bool inCallback = false;
  bool closed = false;
};

void Push(UdpOperation*& head, UdpOperation*& tail, UdpOperation* op) {
  op->queueNext = nullptr;
  if (tail != nullptr) tail->queueNext = op;
  else head = op;
  tail = op;
}

UdpOperation* Pop(UdpOperation*& head, UdpOperation*& tail) {
  UdpOperation* op = head;
  if (op != nullptr) {
    head = op->queueNext;
    if (head == nullptr) tail = nullptr;
    op->queueNext = nullptr;
  }
  return op;
}

// The bound sockets, in shards by descriptor: every send looks its socket
// up, and one lock for all would be a line every thread writes per packet.
struct alignas(64) Registry {
  std::shared_mutex lock;  // shared for the look-up of every send and receive
  std::unordered_map<int, std::shared_ptr<Socket>> sockets;
};
constexpr int kRegistryShards = 16;

Registry& Sockets(int fd) {
  static Registry* registry = new Registry[kRegistryShards];  // used by pool threads up to the end
  return registry[static_cast<unsigned>(fd) % kRegistryShards];
}

std::shared_ptr<Socket> Find(int fd) {
  Registry& shard = Sockets(fd);
  std::shared_lock<std::shared_mutex> guard(shard.lock);
  auto it = shard.sockets.find(fd);
  return it == shard.sockets.end() ? nullptr : it->second;
}

// The events the socket needs now (its lock held); the pool is told of a change.
void Rearm(Socket& s) {
  uint32_t wanted = EPOLLERR;
  if (s.recvHead != nullptr) wanted |= EPOLLIN;
  if (s.sendHead != nullptr) wanted |= EPOLLOUT;
  if (wanted == s.armed || s.closed) return;
  s.armed = wanted;
  ProcessThreadPool().SetWatchEvents(s.watch, wanted);
}

// Reads the socket's error queue; the Winsock number of the last report, or 0.
uint32_t DrainErrors(int fd) {
  uint32_t last = 0;
  for (int i = 0; i < kBatch; ++i) {
    char control[512];
    char data[64];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
      const bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err err{};
      std::memcpy(&err, CMSG_DATA(c), sizeof err);
      last = WinsockFromErrno(static_cast<int>(err.ee_errno));
    }
  }
  return last;
}

// Closes the descriptor once nothing of it runs (the socket's lock held).
void Release(Socket& s) {
  ProcessThreadPool().Unwatch(s.watch);  // from the watch's own callback: no wait
  close(s.fd);
  s.fd = -1;
}

struct Done {
  UdpOperation* op;
  uint32_t error, bytes;
};

// The socket whose completion routine this thread is running: a receive the
// routine posts again on it (one a datagram) needs no look-up, as the
// running report holds the socket.
thread_local Socket* tCompleting = nullptr;

// Runs the socket's routine for one completion, with its lock released.
void Complete(Socket& s, std::unique_lock<std::mutex>& guard, const Done& done) {
  guard.unlock();
  Socket* const outer = std::exchange(tCompleting, &s);
  s.routine(done.error, done.bytes, done.op);
  tCompleting = outer;
  guard.lock();
}

// The next completion for the head receive (the socket's lock held): a
// waiting ICMP report, the spare datagram, or what the socket holds, two
// datagrams at a time. False when there is none; *unread is cleared once
// the socket's queue was found empty. An oversized datagram is dropped and
// the receive stays posted.
bool NextReceive(Socket& s, bool* unread, Done* done) {
  for (int dropped = 0; dropped < kBatch; ++dropped) {
    UdpOperation* op = s.recvHead;
    if (op == nullptr) return false;
    if (s.pendingError != 0) {
      *done = {Pop(s.recvHead, s.recvTail), s.pendingError, 0};
      s.pendingError = 0;
      return true;
    }
    if (s.spareHeld) {
      s.spareHeld = false;
      if (s.spareLength > op->length || s.spareLength > s.spare.size()) continue;
      std::memcpy(op->buffer, s.spare.data(), s.spareLength);
      op->peer = s.sparePeer;
      op->peerLength = s.sparePeerLength;
      *done = {Pop(s.recvHead, s.recvTail), 0, s.spareLength};
      return true;
    }
    if (!*unread) return false;
    if (s.spare.size() < op->length) s.spare.resize(op->length);
    iovec iov[2] = {{op->buffer, op->length}, {s.spare.data(), s.spare.size()}};
    mmsghdr m[2]{};
    m[0].msg_hdr.msg_name = &op->peer;
    m[0].msg_hdr.msg_namelen = sizeof op->peer;
    m[0].msg_hdr.msg_iov = &iov[0];
    m[0].msg_hdr.msg_iovlen = 1;
    m[1].msg_hdr.msg_name = &s.sparePeer;
    m[1].msg_hdr.msg_namelen = sizeof s.sparePeer;
    m[1].msg_hdr.msg_iov = &iov[1];
    m[1].msg_hdr.msg_iovlen = 1;
    const int n = recvmmsg(s.fd, m, 2, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      *unread = errno == EINTR;
      return false;
    }
    if (n < 0) {
      *done = {Pop(s.recvHead, s.recvTail), WinsockFromErrno(errno), 0};
      return true;
    }
    if (n < 2) *unread = false;  // a later datagram is reported anew
    if (n == 2) {
      s.spareHeld = true;
      s.spareLength = m[1].msg_len;
      s.sparePeerLength = m[1].msg_hdr.msg_namelen;
    }
    if (m[0].msg_len > op->length) continue;
    op->peerLength = m[0].msg_hdr.msg_namelen;
    *done = {Pop(s.recvHead, s.recvTail), 0, m[0].msg_len};
    return true;
  }
  return false;
}

void OnReady(const std::shared_ptr<Socket>& s, uint32_t events) {
  std::unique_lock<std::mutex> guard(s->lock);
  if (s->closed) return;
  s->inCallback = true;
  if ((events & EPOLLERR) != 0) {
    const uint32_t error = DrainErrors(s->fd);
    if (error != 0) s->pendingError = error;
  }
  bool unread = (events & EPOLLIN) != 0;
  for (int pass = 0; pass < kBatch && !s->closed; ++pass) {
    int round = 0;
    Done done{nullptr, 0, 0};
    for (; round < kBatch && !s->closed && NextReceive(*s, &unread, &done); ++round) Complete(*s, guard, done);
    if (round == kBatch && !s->closed && (unread || s->spareHeld)) {
      // Others get their turn; this socket is run again for the rest.
      ProcessThreadPool().NotifyWatch(s->watch, unread ? static_cast<uint32_t>(EPOLLIN) : 0u);
      unread = false;
    }
    // Queued sends that can leave now.
    std::vector<Done> sent;
    while (!s->closed && s->sendHead != nullptr) {
      UdpOperation* op = s->sendHead;
      const ssize_t n = sendto(s->fd, op->buffer, op->length, MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&op->peer), op->peerLength);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      Pop(s->sendHead, s->sendTail);
      sent.push_back(n < 0 ? Done{op, WinsockFromErrno(errno), 0} : Done{op, 0, static_cast<uint32_t>(n)});
    }
    for (const Done& d : sent) Complete(*s, guard, d);
    // A receive posted from another thread meanwhile, for what this call
    // holds or was told of: given now, since no new report will come.
    const bool holding = s->spareHeld || s->pendingError != 0 || unread;
    if (round == kBatch || s->closed || s->recvHead == nullptr || !holding) break;
  }
  s->inCallback = false;
  if (s->closed) {
    if (s->fd >= 0) Release(*s);
    return;
  }
  Rearm(*s);
}

}  // namespace

bool UdpBind(int fd, UdpCompletion routine) {
  if (fd < 0 || routine == nullptr) return false;
  auto s = std::make_shared<Socket>();
  s->fd = fd;
  s->routine = routine;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const int on = 1;
  // ICMP reports of the far end reach us through the error queue.
  setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
  setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
  Registry& shard = Sockets(fd);
  std::lock_guard<std::shared_mutex> guard(shard.lock);
  if (shard.sockets.count(fd) != 0) return false;
  std::lock_guard<std::mutex> own(s->lock);
  s->armed = EPOLLERR;
  // The watch holds the socket: the pool drops its callback once the watch
  // is removed and no call of it runs, so a report never finds it freed.
  s->watch = ProcessThreadPool().Watch(
      fd, EPOLLERR, [s](uint32_t events) { OnReady(s, events); }, ThreadPool::WatchMode::kEdge);
  if (s->watch == 0) return false;
  shard.sockets.emplace(fd, s);
  return true;
}

bool UdpIsBound(int fd) { return Find(fd) != nullptr; }

namespace {
// The bound socket an operation is posted on, locked; null with the error
// when there is none. The registry or the running report keeps it while
// the lock is held: a close takes the lock before it lets the socket go.
Socket* ForOperation(int fd, const UdpOperation* op, std::unique_lock<std::mutex>* guard, uint32_t* error) {
  *error = kWsaEFault;
  if (op == nullptr || op->buffer == nullptr) return nullptr;
  *error = kWsaENotSocket;
  if (Socket* own = tCompleting; own != nullptr) {
    // Its descriptor number is its own until it is closed (then the number
    // may already name another socket: looked up as usual).
    std::unique_lock<std::mutex> ownGuard(own->lock);
    if (!own->closed && own->fd == fd) {
      *guard = std::move(ownGuard);
      *error = 0;
      return own;
    }
  }
  std::shared_ptr<Socket> s = Find(fd);
  if (!s) return nullptr;
  std::unique_lock<std::mutex> found(s->lock);
  // Closed meanwhile: its close may have let it go, so this look-up's
  // reference may be the last; the lock is left before that goes.
  if (s->closed) return nullptr;
  // Open, it stays until a close, which waits for this lock.
  *guard = std::move(found);
  *error = 0;
  return s.get();
}
}  // namespace

uint32_t UdpPostReceive(int fd, UdpOperation* op) {
  std::unique_lock<std::mutex> guard;
  uint32_t failure = 0;
  Socket* s = ForOperation(fd, op, &guard, &failure);
  if (s == nullptr) return failure;
  if (s->pendingError != 0) {
    // An ICMP report is waiting: this receive completes with it on a pool thread.
    const uint32_t error = s->pendingError;
    const UdpCompletion routine = s->routine;
    s->pendingError = 0;
    if (ProcessThreadPool().Submit([routine, error, op] { routine(error, 0, op); })) return 0;
    return error;
  }
  Push(s->recvHead, s->recvTail, op);
  // A datagram already read for it is handed over by the watch: no report
  // will come for it. Posted from the watch's own callback, that call does.
  if (s->spareHeld && !s->inCallback) ProcessThreadPool().NotifyWatch(s->watch, 0);
  Rearm(*s);
  return 0;
}

uint32_t UdpPostSend(int fd, UdpOperation* op, bool* sentNow) {
  if (sentNow != nullptr) *sentNow = false;
  std::unique_lock<std::mutex> guard;
  uint32_t failure = 0;
  Socket* s = ForOperation(fd, op, &guard, &failure);
  if (s == nullptr) return failure;
  if (s->pendingError != 0) {
    const uint32_t error = s->pendingError;
    s->pendingError = 0;
    return error;
  }
  if (s->sendHead == nullptr) {
    const ssize_t n = sendto(fd, op->buffer, op->length, MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&op->peer), op->peerLength);
    if (n >= 0) {
      if (sentNow != nullptr) *sentNow = true;
      return 0;
    }
    const int error = errno;
    if (error != EAGAIN && error != EINTR) {
      // An ICMP report already queued: read it so that it is told once.
      if (error == ECONNREFUSED) DrainErrors(fd);
      return WinsockFromErrno(error);
    }
  }
  Push(s->sendHead, s->sendTail, op);
  Rearm(*s);
  return 0;
}

bool UdpClose(int fd) {
  if (fd < 0) return false;
  std::shared_ptr<Socket> s;
  {
    Registry& shard = Sockets(fd);
    std::lock_guard<std::shared_mutex> guard(shard.lock);
    auto it = shard.sockets.find(fd);
    if (it != shard.sockets.end()) {
      s = it->second;
      shard.sockets.erase(it);
    }
  }
  if (!s) return close(fd) == 0;
  std::vector<UdpOperation*> aborted;
  bool releaseHere = false;
  {
    std::lock_guard<std::mutex> guard(s->lock);
    s->closed = true;
    while (UdpOperation* op = Pop(s->recvHead, s->recvTail)) aborted.push_back(op);
    while (UdpOperation* op = Pop(s->sendHead, s->sendTail)) aborted.push_back(op);
    // A callback running on a pool thread releases the descriptor when it ends.
    releaseHere = !s->inCallback;
  }
  if (releaseHere) {
    // A report seen by the pool just now finds the socket closed and returns
    // at once, so this wait is short and never needs the caller's locks.
    ProcessThreadPool().Unwatch(s->watch);
    std::lock_guard<std::mutex> guard(s->lock);
    if (s->fd >= 0) {
      close(s->fd);
      s->fd = -1;
    }
  }
  if (!aborted.empty()) {
    const UdpCompletion routine = s->routine;
    auto abort = [routine, aborted] {
      for (UdpOperation* op : aborted) routine(kWsaOperationAborted, 0, op);
    };
    if (!ProcessThreadPool().Submit(abort)) abort();
  }
  return true;
}

}  // namespace halvo::net
