#pragma once
// The page's HTTP server: httplib parses each request, routes it to its
// handler and writes the answer, over sockets this server accepts and owns.
// One thread reads every connection in a single poll loop, each connection
// with its own deadline; a request is handed to a worker only once it has
// arrived whole (its head, and the body its length announces), so clients
// that send slowly or sit idle hold no worker and cannot keep a normal
// request waiting. While a worker has a connection, the connection has no
// deadline: a handler that runs long still answers in full.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halvo::configapp::web {

struct ServerLimits {
  size_t workers = 8;
  // A request must arrive whole within requestTime of its connection being
  // accepted, or of its previous answer plus idleTime on a kept-alive
  // connection; else the connection is closed.
  std::chrono::milliseconds requestTime{20000};
  std::chrono::milliseconds idleTime{5000};
  size_t maxHead = 16 * 1024;  // a longer head is answered 431
  size_t maxBody = 64 * 1024;  // a longer announced body is handed over on its head alone
  size_t maxConnections = 256;  // beyond them, accepting waits
};

// How much of what a connection has sent makes up its first request.
struct RequestExtent {
  enum Kind {
    Partial,   // more is to come
    Whole,     // size bytes: the head and the whole body its length announces
    HeadOnly,  // size bytes of head; a body of no, bad or too large length may follow unread
    TooLarge,  // no end of head within the limit
  } kind = Partial;
  size_t size = 0;
};
RequestExtent MeasureRequest(std::string_view received, size_t maxHead, size_t maxBody);

// Routes and handlers are httplib's (Get, Post, the pre-routing and
// exception handlers, default headers); the logger is the server's own.
class PageServer : public httplib::Server {
 public:
  explicit PageServer(ServerLimits limits);
  ~PageServer() override;
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Listens on a numeric address; port 0 takes any free one. The port, or
  // -1 with *error.
  int Listen(const std::string& host, int port, std::string* error);
  // Serves until Stop; returns once every worker has finished its answer
  // and every connection is closed.
  void Serve();
  // From any thread.
  void Stop();

 private:
  struct Connection;
  using Owned = std::unique_ptr<Connection>;
  void Work();
  // Hands a connection whose request has arrived to the workers; true when it did.
  bool HandOverIfArrived(Owned& c);
  void Answer(Connection& c);
  void Wake();

  const ServerLimits limits_;
  int listener_ = -1;
  int wake_ = -1;  // an event descriptor: a connection came back, or stop
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Owned> arrived_;   // requests waiting for a worker
  std::vector<Owned> returned_;  // kept-alive connections back from a worker
  bool stopping_ = false;       // guarded by mutex_: workers finish and leave
  std::vector<std::thread> workers_;
};

}  // namespace halvo::configapp::web
