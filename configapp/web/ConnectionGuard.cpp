#include "configapp/web/ConnectionGuard.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace halvo::configapp::web {
namespace {

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The peer's port of a connected socket, -1 when fd is none.
int PeerPort(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? PortOf(peer) : -1;
}

}  // namespace

ConnectionGuard::ConnectionGuard(int localPort, GuardLimits limits) : localPort_(localPort), limits_(limits) {
  for (size_t i = 0; i < std::max<size_t>(limits_.workers, 1); ++i) workers_.emplace_back([this] { Work(); });
  watcher_ = std::thread([this] { Watch(); });
}

ConnectionGuard::~ConnectionGuard() { shutdown(); }

int ConnectionGuard::FindAccepted(int* peerPort) {
  // The server does not say which socket it accepted. The system's table of
  // connections names, by inode, those on the listening port and their
  // peers' ports; this process's descriptor that is one of them and that no
  // known connection holds is the new one (a number a closed connection left
  // may be taken again, by another peer). Other threads' descriptors are
  // only looked up by name, never touched.
  std::map<unsigned long, int> peers;  // socket inode -> peer port
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t localColon = local.rfind(':'), remoteColon = remote.rfind(':');
      if (!fields || localColon == std::string::npos || remoteColon == std::string::npos) continue;
      if (std::strtol(local.c_str() + localColon + 1, nullptr, 16) != localPort_ || state == "0A") continue;  // 0A: listening
      peers[inode] = static_cast<int>(std::strtol(remote.c_str() + remoteColon + 1, nullptr, 16));
    }
  }
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name) continue;
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    unsigned long inode = 0;
    if (n <= 0 || std::sscanf(target, "socket:[%lu]", &inode) != 1) continue;
    const auto peer = peers.find(inode);
    if (peer == peers.end()) continue;
    const bool known = std::any_of(connections_.begin(), connections_.end(),
                                   [&](const Connection& c) { return c.fd == fd && c.peerPort == peer->second; });
    if (!known) {
      found = static_cast<int>(fd);
      *peerPort = peer->second;
      break;
    }
  }
  closedir(dir);
  return found;
}

void ConnectionGuard::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  int peerPort = -1;
  const int fd = FindAccepted(&peerPort);
  uint64_t id = 0;
  if (fd >= 0) {
    id = nextId_++;
    // Waiting for a worker does not count against it: its request may
    // arrive meanwhile.
    connections_.push_back({id, fd, peerPort, Clock::time_point::max()});
  }
  jobs_.push_back([this, fn = std::move(fn), id] {
    {
      std::lock_guard<std::mutex> started(mutex_);
      for (Connection& c : connections_) {
        if (c.id == id) c.deadline = Clock::now() + limits_.requestTime;
      }
    }
    fn();
    std::lock_guard<std::mutex> done(mutex_);
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [id](const Connection& c) { return c.id == id; }),
                       connections_.end());
  });
  jobsReady_.notify_one();
}

void ConnectionGuard::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ && workers_.empty()) return;
    stop_ = true;
    // No request still arriving holds the stop back.
    for (Connection& c : connections_) {
      if (!c.handling && !c.shut && PeerPort(c.fd) == c.peerPort) ::shutdown(c.fd, SHUT_RDWR);
      c.shut = true;
    }
  }
  jobsReady_.notify_all();
  stopping_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  if (watcher_.joinable()) watcher_.join();
}

void ConnectionGuard::Handling(int remotePort) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Connection& c : connections_) {
    if (c.peerPort == remotePort) c.handling = true;
  }
}

void ConnectionGuard::Answered(int remotePort, bool close) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Connection& c : connections_) {
    if (c.peerPort != remotePort) continue;
    c.handling = false;
    c.deadline = Clock::now() + limits_.idleTime + limits_.requestTime;
    if (close && !c.shut && PeerPort(c.fd) == c.peerPort) {
      ::shutdown(c.fd, SHUT_RDWR);
      c.shut = true;
    }
  }
}

void ConnectionGuard::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobsReady_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and every accepted connection was served
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void ConnectionGuard::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    stopping_.wait_for(lock, std::chrono::milliseconds(100));
    const Clock::time_point now = Clock::now();
    for (Connection& c : connections_) {
      if (c.handling || c.shut || now < c.deadline) continue;
      // Still the same connection (its number was not closed and taken again):
      // its reads and writes end at once, and its worker moves on.
      if (PeerPort(c.fd) == c.peerPort) ::shutdown(c.fd, SHUT_RDWR);
      c.shut = true;
    }
  }
}

}  // namespace halvo::configapp::web
