/*
 * Listens on one Unix socket per device and turns each accepted connection into an open handle
 * served by its own thread. Devices are added first, then Start launches the accept thread, which
 * builds a Connection and hands it to Serve. That thread reads requests in order, wraps them in
 * Irps and passes them to Dispatch; replies go back through the shared SocketChannel, from
 * whichever thread completes the request. The connection list is guarded by lock_, and Stop
 * unwinds everything by shutting sockets down so that blocked reads return.
 */
#include "platform/kernel/DeviceHost.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/Paths.h"
#include "platform/kernel/PeerAccess.h"

namespace halvo::kernel {

namespace {

// A handle's socket. It is closed only when the last request holding it is
// gone, so a late completion never writes into a descriptor reused meanwhile.
class SocketChannel : public ReplyChannel {
 public:
  explicit SocketChannel(int fd) : fd_(fd) {}
  ~SocketChannel() override { close(fd_); }
  void Send(const ReplyHeader& header, const uint8_t* data, size_t length) override {
    uint8_t head[kReplyHeaderSize];
    EncodeReplyHeader(header, head);
    std::lock_guard guard(lock_);
    // A failed write may have left part of a reply on the stream, so nothing sent after it could
    // be framed correctly; later replies are dropped. The lock also keeps a header and its data
    // together when several threads complete requests at once.
    if (broken_) return;
    if (!WriteAll(fd_, head, sizeof head) || (length > 0 && !WriteAll(fd_, data, length))) broken_ = true;
  }
  // Wakes a thread blocked in recv on this socket while the descriptor number stays reserved until
  // the destructor runs.
  void Shutdown() { shutdown(fd_, SHUT_RDWR); }
  int Fd() const { return fd_; }

 private:
  int fd_;
  std::mutex lock_;
  bool broken_ = false;
};

}  // namespace

void Dispatch(Device& device, const IrpPtr& irp) {
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  switch (irp->Kind()) {
    case RequestKind::Read: status = device.Read(irp); break;
    case RequestKind::Write: status = device.Write(irp); break;
    case RequestKind::Flush: status = device.FlushBuffers(irp); break;
    case RequestKind::DeviceControl: status = device.DeviceControl(irp); break;
    // Open and Cancel are handled in Serve, so a request of either kind arriving here keeps the
    // invalid-request status.
    default: break;
  }
  if (status != STATUS_PENDING) irp->Complete(status);
}

struct DeviceHost::Listener {
  std::string name;
  std::string path;
  int fd = -1;
  std::shared_ptr<Device> device;
};

struct DeviceHost::Connection {
  std::shared_ptr<SocketChannel> channel;
  std::shared_ptr<Device> device;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::mutex lock;
  std::map<uint32_t, std::weak_ptr<Irp>> outstanding;  // for cancel by id
};

DeviceHost::DeviceHost(gid_t serviceGroup) : serviceGroup_(serviceGroup) {}

DeviceHost::~DeviceHost() { Stop(); }

bool DeviceHost::AddDevice(const std::string& name, std::shared_ptr<Device> device) {
  const std::string path = DevicePath(name);
  if (path.empty() || !device) {
    errno = EINVAL;
    return false;
  }
  if (!MakeDirectories(DeviceDirectory(), 0755)) return false;
  auto listener = std::make_unique<Listener>();
  listener->name = name;
  listener->path = path;
  listener->device = std::move(device);
  listener->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener->fd < 0) return false;
  sockaddr_un address{};
  int dirFd = -1;
  if (!MakeUnixAddress(path, &address, &dirFd)) {
    close(listener->fd);
    errno = ENAMETOOLONG;
    return false;
  }
  // bind fails on a path that already exists, so a socket file left by an earlier run has to go
  // first.
  unlink(path.c_str());
  // Created with no rights for others from the start, then opened to the group.
  const mode_t old = umask(0117);
  // With the mask 0117 the file is created as 0777 & ~0117 = 0660.
  const int bound = bind(listener->fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(old);
  if (dirFd >= 0) close(dirFd);
  if (bound != 0 || listen(listener->fd, 64) != 0) {
    // close may change errno, and the caller needs the one from bind or listen.
    const int saved = errno;
    close(listener->fd);
    errno = saved;
    return false;
  }
  // Handing the socket to the service group needs the right to; without it the
  // group stays the creator's and the credential check still holds.
  if (chown(path.c_str(), static_cast<uid_t>(-1), serviceGroup_) != 0) errno = 0;
  chmod(path.c_str(), 0660);
  listeners_.push_back(std::move(listener));
  return true;
}

bool DeviceHost::Start() {
  if (acceptThread_.joinable()) return true;
  // The accept loop polls without a timeout, so Stop needs a descriptor it can make readable to
  // wake it.
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return false;
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void DeviceHost::AcceptLoop() {
  std::vector<pollfd> fds;
  // Slot 0 is the stop event, which shifts the listeners by one: fds[i] belongs to listeners_[i -
  // 1]. The set is built once, when the loop starts.
  fds.push_back({stopFd_, POLLIN, 0});
  for (const auto& l : listeners_) fds.push_back({l->fd, POLLIN, 0});
  while (!stopping_) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      // The listener is non-blocking, so a caller that has gone since poll does not stall the
      // loop. The accepted socket is left blocking, which ReadAll relies on: it treats EAGAIN as a
      // failure.
      const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto connection = std::make_unique<Connection>();
      connection->channel = std::make_shared<SocketChannel>(fd);
      connection->device = listeners_[i - 1]->device;
      Connection* raw = connection.get();
      {
        std::lock_guard guard(lock_);
        if (stopping_) break;  // the connection closes with its channel
        ReapFinished();
        // The list may reallocate, but the Connection itself stays put on the heap, so the raw
        // pointer given to the thread remains valid.
        connections_.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] { Serve(raw); });
      }
    }
  }
}

// The caller holds lock_. Joining here is short, because finished is set as the last statement of
// Serve.
void DeviceHost::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void DeviceHost::Serve(Connection* connection) {
  const auto& channel = connection->channel;
  const int fd = channel->Fd();
  Device& device = *connection->device;
  std::shared_ptr<FileObject> file;

  PeerCredentials peer;
  // Checked once per connection, but a refusal waits until a request has been read, so that the
  // reply can carry its id.
  const bool allowed = ReadPeerCredentials(fd, &peer) && PeerAllowed(peer, serviceGroup_);
  while (!stopping_) {
    uint8_t head[kRequestHeaderSize];
    if (!ReadAll(fd, head, sizeof head)) break;
    const auto header = DecodeRequestHeader(head);
    if (!header) break;  // not a caller of ours: drop the handle
    // The decoder has already limited inputLength to kMaxTransfer, so a header can ask for at most
    // 1 MiB here.
    std::vector<uint8_t> input(header->inputLength);
    if (!input.empty() && !ReadAll(fd, input.data(), input.size())) break;

    if (!allowed) {
      channel->Send({header->id, STATUS_ACCESS_DENIED, 0, 0}, nullptr, 0);
      break;
    }
    if (!file) {
      if (header->kind != RequestKind::Open) {
        channel->Send({header->id, STATUS_INVALID_DEVICE_REQUEST, 0, 0}, nullptr, 0);
        break;
      }
      auto candidate = std::make_shared<FileObject>();
      uint32_t access = header->code;
      // Generic rights are turned into the specific ones that FileObject tests: 0xC0000000 becomes
      // 0xC0000003, and the mask below leaves 3.
      if (access & GENERIC_READ) access |= FILE_READ_DATA;
      if (access & GENERIC_WRITE) access |= FILE_WRITE_DATA;
      candidate->access = access & (FILE_READ_DATA | FILE_WRITE_DATA);
      // The share mode is little-endian, so both flags sit in its first byte.
      if (input.size() >= 4) candidate->shareAccess = input[0] & (FILE_SHARE_READ | FILE_SHARE_WRITE);
      candidate->serial = nextSerial_++;
      const NTSTATUS status = device.Create(*candidate);
      channel->Send({header->id, status, 0, 0}, nullptr, 0);
      // file is still null here, so a refused Create is not followed by CleanUp or Close.
      if (!NT_SUCCESS(status)) break;
      file = std::move(candidate);
      continue;
    }
    if (header->kind == RequestKind::Open) {
      channel->Send({header->id, STATUS_INVALID_DEVICE_REQUEST, 0, 0}, nullptr, 0);
      continue;
    }
    if (header->kind == RequestKind::Cancel) {
      std::shared_ptr<Irp> target;
      {
        std::lock_guard guard(connection->lock);
        auto it = connection->outstanding.find(header->code);
        if (it != connection->outstanding.end()) target = it->second.lock();
      }
      // Run after the connection lock is released, since the device's cancel routine may complete
      // the request and write to the socket. An unknown or already freed id is ignored.
      if (target) target->Cancel();
      continue;  // a cancel has no reply of its own
    }
    auto irp = std::make_shared<Irp>(file, header->kind, header->code, std::move(input), header->outputLength,
                                     channel, header->id);
    {
      std::lock_guard guard(connection->lock);
      // The map holds weak pointers and does not keep requests alive; sweeping the expired ones
      // keeps it from growing with every request.
      for (auto it = connection->outstanding.begin(); it != connection->outstanding.end();)
        it = it->second.expired() ? connection->outstanding.erase(it) : std::next(it);
      connection->outstanding[header->id] = irp;
    }
    // Runs on the connection's thread, so a handler that blocks also delays the later requests of
    // this handle, cancels included.
    Dispatch(device, irp);
  }
  if (file) {
    device.CleanUp(*file);
    device.Close(*file);
  }
  // Pending requests may still share the channel, so the socket is shut down rather than closed;
  // the caller sees the end of the stream at once.
  channel->Shutdown();
  connection->finished = true;
}

void DeviceHost::Stop() {
  if (acceptThread_.joinable()) {
    stopping_ = true;
    const uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
      // The accept loop also ends when its poll fails.
    }
    // After this join no new connection can appear, so the list taken below is complete.
    acceptThread_.join();
  }
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard guard(lock_);
    // Taking the list out lets the joins run without lock_ held.
    connections.swap(connections_);
  }
  // All sockets are shut down before the first join, so the handles wind down side by side.
  for (auto& c : connections) c->channel->Shutdown();
  for (auto& c : connections)
    if (c->thread.joinable()) c->thread.join();
  connections.clear();
  for (auto& l : listeners_) {
    close(l->fd);
    unlink(l->path.c_str());
  }
  listeners_.clear();
  if (stopFd_ >= 0) close(stopFd_);
  stopFd_ = -1;
}

// Counts connections whose thread is still serving, including those that have not sent their Open
// yet.
size_t DeviceHost::OpenHandles() const {
  std::lock_guard guard(lock_);
  size_t count = 0;
  for (const auto& c : connections_)
    if (!c->finished) ++count;
  return count;
}

}  // namespace halvo::kernel
