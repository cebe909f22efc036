#include "platform/net/CompletionUdp.h"

#include <fcntl.h>
#include <linux/errqueue.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/net/WinsockError.h"
#include "platform/threadpool/ThreadPool.h"

namespace halvo::net {
namespace {

// Datagrams handled in one readiness report before the thread lets others run.
constexpr int kBatch = 64;

// Each datagram reads the first two lines (the lock, the queues and the
// flags); the spare datagram's room, used when two arrive together, follows.
struct alignas(64) Socket {
  int fd = -1;
  UdpCompletion routine = nullptr;
  uint64_t watch = 0;
  std::mutex lock;
  // Bound with this number of the record's uses: a report for an earlier
  // use of the same descriptor number finds another and is dropped.
  uint32_t use = 0;
  bool bound = false;  // from UdpBind until the descriptor is released
  bool inCallback = false;
  bool spareHeld = false;
  // Written under the lock; read without it only by the thread running the
  // socket's routine, which then still holds its descriptor open.
  std::atomic<bool> closed{false};
  uint32_t armed = 0;         // the events the watch waits for
  uint32_t pendingError = 0;  // an ICMP report not yet handed to an operation
  UdpOperation* recvHead = nullptr;
  UdpOperation* recvTail = nullptr;
  UdpOperation* sendHead = nullptr;
  UdpOperation* sendTail = nullptr;
  // Receives the socket's routine posted again on its own thread, in the
  // order posted: queued when the routine returns, with no lock taken for
  // each (only that thread touches them while the routine runs, and the lock
  // taken around the routine orders them for the thread that runs it next).
  UdpOperation* repostHead = nullptr;
  UdpOperation* repostTail = nullptr;
  // The owner's look-ahead for a receive, on the line of the spare's room
  // (which every read looks at).
  UdpReceiveAhead ahead = nullptr;
  // One datagram read past the posted receive, for the next one: reading
  // two at a time tells, without a second read that finds nothing, whether
  // the queue is empty (the watch is edge-triggered, so it must be).
  std::vector<uint8_t> spare;
  uint32_t spareLength = 0;  // its full length, which may exceed the spare's room
  socklen_t sparePeerLength = 0;
  uint32_t spareDrops = 0;
  UdpPeer sparePeer{};
};

// The socket whose routine this thread runs now, if any.
thread_local Socket* tRunningRoutineOf = nullptr;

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

// The sockets by descriptor number. A number's record is kept for the life
// of the process and used again when the number is bound anew, so every send
// and receive finds its socket with two loads: no table lock, no reference
// count (a record is never freed under a thread that found it; its state,
// read under its own lock, tells whether it is bound now).
constexpr int kTableChunk = 4096;
constexpr int kTableChunks = 4096;  // descriptors below 16M
struct TableChunk {
  std::atomic<Socket*> sockets[kTableChunk]{};
};

std::atomic<TableChunk*>* Table() {
  static auto* table = new std::atomic<TableChunk*>[kTableChunks]();  // used by pool threads up to the end
  return table;
}

// The record of fd, or null when the number was never bound.
Socket* Record(int fd) {
  if (fd < 0 || fd >= kTableChunk * kTableChunks) return nullptr;
  TableChunk* chunk = Table()[fd / kTableChunk].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : chunk->sockets[fd % kTableChunk].load(std::memory_order_acquire);
}

// The record of fd, made on the number's first bind; null past the table.
Socket* RecordToBind(int fd) {
  if (Socket* s = Record(fd)) return s;
  if (fd < 0 || fd >= kTableChunk * kTableChunks) return nullptr;
  static std::mutex grow;
  std::lock_guard<std::mutex> guard(grow);
  std::atomic<TableChunk*>& chunk = Table()[fd / kTableChunk];
  if (chunk.load(std::memory_order_relaxed) == nullptr) chunk.store(new TableChunk(), std::memory_order_release);
  std::atomic<Socket*>& slot = chunk.load(std::memory_order_relaxed)->sockets[fd % kTableChunk];
  if (slot.load(std::memory_order_relaxed) == nullptr) slot.store(new Socket(), std::memory_order_release);
  return slot.load(std::memory_order_relaxed);
}

// The events the socket needs now (its lock held); the pool is told of a change.
// With nothing posted it is watched for nothing, so each datagram it sends
// does not call into the pool's epoll set when its room is freed. An ICMP
// report meanwhile waits in the socket: the next send fails with it, and
// the next receive posted is reported the error as soon as it is watched.
void Rearm(Socket& s) {
  uint32_t wanted = 0;
  if (s.recvHead != nullptr) wanted |= EPOLLIN | EPOLLERR;
  if (s.sendHead != nullptr) wanted |= EPOLLOUT | EPOLLERR;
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

// Room for the ancillary data of a received datagram: the drop count, and
// what else the socket's owner may have asked for (cut off if it is more).
constexpr size_t kControlRoom = 64;

// The socket's drop count carried with a datagram; none is carried while it is 0.
uint32_t SocketDrops(const msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL || c->cmsg_len < CMSG_LEN(sizeof(uint32_t))) continue;
    uint32_t drops = 0;
    std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
    return drops;
  }
  return 0;
}

// Sends an operation's datagram without waiting: to its peer, or with no
// address to the socket's connected peer.
ssize_t SendOne(int fd, const UdpOperation& op) {
  const auto* to = op.peerLength != 0 ? reinterpret_cast<const sockaddr*>(&op.peer) : nullptr;
  return sendto(fd, op.buffer, op.length, MSG_DONTWAIT | MSG_NOSIGNAL, to, op.peerLength);
}

// Closes the descriptor and frees the record for the number's next bind
// (the socket's lock held, its watch removed).
void CloseDescriptor(Socket& s) {
  close(s.fd);
  s.fd = -1;
  s.bound = false;
  s.pendingError = 0;
  s.spareHeld = false;
  std::vector<uint8_t>().swap(s.spare);
}

// Closes the descriptor from the watch's own callback (no wait for it).
void Release(Socket& s) {
  ProcessThreadPool().Unwatch(s.watch);
  CloseDescriptor(s);
}

struct Done {
  UdpOperation* op;
  uint32_t error, bytes;
};

// Runs the socket's routine for one completion, with its lock released.
// The receives it posted again on this socket join the queue after it; once
// the socket is closed they complete with 995, as every queued operation does.
void Complete(Socket& s, std::unique_lock<std::mutex>& guard, const Done& done) {
  guard.unlock();
  Socket* const outer = std::exchange(tRunningRoutineOf, &s);
  s.routine(done.error, done.bytes, done.op);
  tRunningRoutineOf = outer;
  guard.lock();
  while (s.repostHead != nullptr) {
    UdpOperation* const op = Pop(s.repostHead, s.repostTail);
    if (!s.closed) {
      Push(s.recvHead, s.recvTail, op);
      continue;
    }
    guard.unlock();
    s.routine(kWsaOperationAborted, 0, op);
    guard.lock();
  }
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
      op->socketDrops = s.spareDrops;
      *done = {Pop(s.recvHead, s.recvTail), 0, s.spareLength};
      return true;
    }
    if (!*unread) return false;
    if (s.ahead != nullptr) s.ahead(op);
    if (s.spare.size() < op->length) s.spare.resize(op->length);
    iovec iov[2] = {{op->buffer, op->length}, {s.spare.data(), s.spare.size()}};
    alignas(cmsghdr) char control[2][kControlRoom];
    mmsghdr m[2]{};
    m[0].msg_hdr.msg_name = &op->peer;
    m[0].msg_hdr.msg_namelen = sizeof op->peer;
    m[0].msg_hdr.msg_iov = &iov[0];
    m[0].msg_hdr.msg_iovlen = 1;
    m[1].msg_hdr.msg_name = &s.sparePeer;
    m[1].msg_hdr.msg_namelen = sizeof s.sparePeer;
    m[1].msg_hdr.msg_iov = &iov[1];
    m[1].msg_hdr.msg_iovlen = 1;
    for (int i = 0; i < 2; ++i) {
      m[i].msg_hdr.msg_control = control[i];
      m[i].msg_hdr.msg_controllen = sizeof control[i];
    }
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
      s.spareDrops = SocketDrops(m[1].msg_hdr);
    }
    if (m[0].msg_len > op->length) continue;
    op->peerLength = m[0].msg_hdr.msg_namelen;
    op->socketDrops = SocketDrops(m[0].msg_hdr);
    *done = {Pop(s.recvHead, s.recvTail), 0, m[0].msg_len};
    return true;
  }
  return false;
}

void OnReady(Socket* s, uint32_t use, uint32_t events) {
  std::unique_lock<std::mutex> guard(s->lock);
  if (s->closed || s->use != use) return;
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
      const ssize_t n = SendOne(s->fd, *op);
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

bool UdpBind(int fd, UdpCompletion routine, UdpReceiveAhead ahead) {
  if (fd < 0 || routine == nullptr) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const int on = 1;
  // ICMP reports of the far end reach us through the error queue.
  setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
  setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
  // Datagrams the system drops for a full receive buffer are counted for the owner.
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  Socket* const s = RecordToBind(fd);
  if (s == nullptr) return false;
  std::lock_guard<std::mutex> own(s->lock);
  if (s->bound) return false;
  s->fd = fd;
  s->routine = routine;
  s->ahead = ahead;
  s->recvHead = s->recvTail = s->sendHead = s->sendTail = nullptr;
  s->pendingError = 0;
  s->spareHeld = false;
  s->armed = 0;  // nothing posted yet
  s->inCallback = s->closed = false;
  const uint32_t use = ++s->use;
  // The record's first two lines, which each report reads, are the watch's hint.
  s->watch = ProcessThreadPool().Watch(
      fd, 0, [s, use](uint32_t events) { OnReady(s, use, events); }, ThreadPool::WatchMode::kEdge, s);
  if (s->watch == 0) return false;
  s->bound = true;
  return true;
}

bool UdpIsBound(int fd) {
  Socket* const s = Record(fd);
  if (s == nullptr) return false;
  std::lock_guard<std::mutex> guard(s->lock);
  return s->bound && !s->closed && s->fd == fd;
}

namespace {
// The bound socket an operation is posted on, locked; null with the error
// when there is none.
Socket* ForOperation(int fd, const UdpOperation* op, std::unique_lock<std::mutex>* guard, uint32_t* error) {
  *error = kWsaEFault;
  if (op == nullptr || op->buffer == nullptr) return nullptr;
  *error = kWsaENotSocket;
  Socket* const s = Record(fd);
  if (s == nullptr) return nullptr;
  std::unique_lock<std::mutex> found(s->lock);
  if (!s->bound || s->closed || s->fd != fd) return nullptr;
  *guard = std::move(found);
  *error = 0;
  return s;
}
}  // namespace

uint32_t UdpPostReceive(int fd, UdpOperation* op) {
  // Posted again by the socket's own routine, as a stream does after each
  // datagram: kept for the routine's caller, which holds the lock next.
  if (Socket* const running = tRunningRoutineOf; running != nullptr && op != nullptr && op->buffer != nullptr &&
                                                 Record(fd) == running) {
    if (running->closed.load(std::memory_order_relaxed)) return kWsaENotSocket;
    Push(running->repostHead, running->repostTail, op);
    return 0;
  }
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

void UdpPrefetch(int fd) {
  // The table's entry for fd is read (it is never freed); of the record only
  // the two lines a send reads are asked for.
  if (const Socket* s = Record(fd)) {
    __builtin_prefetch(s, 1);
    __builtin_prefetch(reinterpret_cast<const char*>(s) + 64, 1);
  }
}

uint32_t UdpPostSend(int fd, UdpOperation* op, bool* sentNow) {
  if (sentNow != nullptr) *sentNow = false;
  if (op != nullptr && op->peerLength > sizeof op->peer) return kWsaEFault;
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
    const ssize_t n = SendOne(fd, *op);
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
  Socket* const s = Record(fd);
  bool bound = false;
  bool releaseHere = false;
  uint64_t watch = 0;
  UdpCompletion routine = nullptr;
  std::vector<UdpOperation*> aborted;
  if (s != nullptr) {
    std::lock_guard<std::mutex> guard(s->lock);
    bound = s->bound && s->fd == fd;
    // Closed already, its descriptor not yet released by a running callback:
    // closing the number now would close it twice.
    if (bound && s->closed) return false;
    if (bound) {
      s->closed = true;
      while (UdpOperation* op = Pop(s->recvHead, s->recvTail)) aborted.push_back(op);
      while (UdpOperation* op = Pop(s->sendHead, s->sendTail)) aborted.push_back(op);
      // A callback running on a pool thread releases the descriptor when it
      // ends; the record may then serve the number's next bind at once.
      releaseHere = !s->inCallback;
      watch = s->watch;
      routine = s->routine;
    }
  }
  if (!bound) return close(fd) == 0;
  if (releaseHere) {
    // A report seen by the pool just now finds the socket closed and returns
    // at once, so this wait is short and never needs the caller's locks.
    ProcessThreadPool().Unwatch(watch);
    std::lock_guard<std::mutex> guard(s->lock);
    if (s->fd >= 0) CloseDescriptor(*s);
  }
  if (!aborted.empty()) {
    auto abort = [routine, aborted] {
      for (UdpOperation* op : aborted) routine(kWsaOperationAborted, 0, op);
    };
    if (!ProcessThreadPool().Submit(abort)) abort();
  }
  return true;
}

}  // namespace halvo::net
