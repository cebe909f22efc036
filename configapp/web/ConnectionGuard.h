#pragma once
// The page server's workers, with a deadline on every connection: a request
// (its headers and its body) must arrive whole within the request time from
// the moment a worker took its connection, or from its previous answer plus
// the idle time of a kept-alive connection. A connection past its deadline
// is shut, so that clients that send slowly or sit idle free their worker
// after the request time instead of holding it and every other client
// back. A handler, once its request has arrived, runs without a deadline.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvo::configapp::web {

struct GuardLimits {
  size_t workers = 8;
  std::chrono::milliseconds requestTime{20000};
  std::chrono::milliseconds idleTime{5000};
};

class ConnectionGuard : public httplib::TaskQueue {
 public:
  // localPort: the port the server listens on (its accepted sockets have it).
  ConnectionGuard(int localPort, GuardLimits limits);
  ~ConnectionGuard() override;
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Called by the server on its accepting thread right after each accept.
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // The request of the connection from remotePort has arrived: its handler runs.
  void Handling(int remotePort);
  // Its answer was sent: the next request must arrive in idle plus request
  // time; or, with close, the connection ends now (a body left unread).
  void Answered(int remotePort, bool close);

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    uint64_t id;
    int fd;
    int peerPort;
    Clock::time_point deadline;
    bool handling = false;
    bool shut = false;
  };
  // The socket accepted last: the one on the listening port that no known
  // connection holds. -1 when none is found (it closed already).
  int FindAccepted(int* peerPort);
  void Work();
  void Watch();

  const int localPort_;
  const GuardLimits limits_;
  std::mutex mutex_;
  std::condition_variable jobsReady_, stopping_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Connection> connections_;
  uint64_t nextId_ = 1;
  bool stop_ = false;
  std::vector<std::thread> workers_;
  std::thread watcher_;
};

}  // namespace halvo::configapp::web
