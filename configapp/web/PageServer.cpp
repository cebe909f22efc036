/*
 * Answers HTTP requests with one thread that waits on all idle or still sending connections and a
 * set of workers that see a connection only once its request has arrived. Serve accepts and reads,
 * HandOverIfArrived moves a connection to arrived_, a worker answers it, and a kept-alive one
 * comes back through returned_. Each connection has one owner at a time, passed on by moving its
 * pointer, so its contents need no lock; mutex_ guards the two queues and stopping_. Listen must
 * succeed before Serve, which returns only after Stop or a failed poll.
 */
#include "configapp/web/PageServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/timers/Clock.h"

namespace halvo::configapp::web {
namespace {

// Header names compare without regard to case; only ASCII letters are folded, whatever the locale.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Lines are cut at LF, so a CR is still at the end of the value and is removed with the blanks.
// The result is a view into the caller's text.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// For another address family the ip becomes empty and the port keeps its value.
void AddressText(const sockaddr_storage& address, std::string* ip, int* port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    *port = ntohs(a.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    *port = ntohs(a.sin6_port);
  }
  *ip = text;
}

// Set by the logger, which httplib calls on the answering thread once an
// answer is written: the answer said it closes its connection.
thread_local bool answerClosesConnection = false;

}  // namespace

RequestExtent MeasureRequest(std::string_view received, size_t maxHead, size_t maxBody) {
  // The head ends with an empty line (a line ending in CR LF may follow one
  // ending in LF alone, as the parser allows).
  const size_t end = received.find("\n\r\n");
  // Too large is either a head whose end lies beyond maxHead, or maxHead bytes without an end;
  // with fewer bytes the end may still come.
  if (end == std::string_view::npos || end + 3 > maxHead) {
    return {received.size() >= maxHead || end != std::string_view::npos ? RequestExtent::TooLarge
                                                                          : RequestExtent::Partial,
            0};
  }
  // "GET / HTTP/1.1" with its two line ends is 18 bytes: the match starts at 15, so the head is 15
  // + 3 = 18.
  const size_t head = end + 3;
  const size_t firstLineEnd = received.find('\n');
  const std::string_view method = received.substr(0, std::min(received.find(' '), firstLineEnd));
  bool lengthSeen = false, lengthGood = false, chunked = false;
  size_t length = 0;
  // The last header line ends at end, so the empty line, which starts at end + 1, is not visited.
  // Without header lines the loop does not run.
  for (size_t at = firstLineEnd + 1; at < end + 1;) {
    const size_t next = received.find('\n', at);
    const std::string_view line = received.substr(at, next - at);
    at = next + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon), value = Trimmed(line.substr(colon + 1));
    if (SameName(name, "Transfer-Encoding")) chunked = true;
    if (SameName(name, "Content-Length") && !lengthSeen) {
      lengthSeen = true;
      // At most 18 digits keep the sum below from overflowing a 64-bit size. Signs, blanks inside
      // and an empty value make the length unusable.
      lengthGood = !value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string::npos;
      for (char c : lengthGood ? value : std::string_view()) length = length * 10 + static_cast<size_t>(c - '0');
    }
  }
  // Such a body is not waited for: the worker gets the head alone, and Answer closes the
  // connection afterwards, so that body bytes are not read as a next request.
  if (chunked || (lengthSeen && (!lengthGood || length > maxBody))) return {RequestExtent::HeadOnly, head};
  if (lengthSeen) {
    // With a head of 120 bytes and a length of 30, 140 bytes are not enough; 170 bytes give a size
    // of 150, and the other 20 belong to the next request.
    return received.size() - head >= length ? RequestExtent{RequestExtent::Whole, head + length} : RequestExtent{};
  }
  // Without a length the end of a body is unknown, so these methods pass with their head only; for
  // others the head is the whole request.
  const bool carriesBody = method == "POST" || method == "PUT" || method == "PATCH";
  return {carriesBody ? RequestExtent::HeadOnly : RequestExtent::Whole, head};
}

// Owns its descriptor: dropping the object closes the connection. It must not be copied, or two
// objects would close the same number.
struct PageServer::Connection {
  int fd = -1;
  std::string remoteIp, localIp;
  int remotePort = 0, localPort = 0;
  std::string received;  // what arrived and was not answered yet
  RequestExtent request;  // of the first request in received, once it arrived
  // On the clock of timers::NowMs. It is checked only while Serve holds the connection, not while
  // a worker has it.
  uint64_t deadlineMs = 0;
  bool peerDone = false;  // the peer will send nothing more
  size_t answered = 0;
  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

namespace {

// One request that has arrived whole, read from memory; the answer goes to
// the connection's socket, within the request time.
class RequestStream final : public httplib::Stream {
 public:
  // Keeps a view and references, not copies, so the connection and its received bytes must stay in
  // place while requests are read from it.
  RequestStream(int fd, std::string_view request, const std::string& remoteIp, int remotePort,
                const std::string& localIp, int localPort, uint32_t writeMs)
      : fd_(fd), request_(request), remoteIp_(remoteIp), localIp_(localIp), remotePort_(remotePort),
        localPort_(localPort), writeMs_(writeMs) {}

  bool is_readable() const override { return at_ < request_.size(); }
  bool is_writable() const override { return true; }
  // Never waits: past the end it returns 0, which the parser takes as the end of the stream, as
  // when a request was passed on with its head only.
  ssize_t read(char* ptr, size_t size) override {
    size = std::min(size, request_.size() - at_);
    std::memcpy(ptr, request_.data() + at_, size);
    at_ += size;
    return static_cast<ssize_t>(size);
  }
  ssize_t write(const char* ptr, size_t size) override {
    const timers::Deadline deadline(writeMs_);
    for (;;) {
      // May send less than asked and then returns that count. MSG_NOSIGNAL turns a peer that has
      // gone into an error instead of a SIGPIPE, which would by default end the process.
      const ssize_t n = send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      pollfd p{fd_, POLLOUT, 0};
      // The socket's buffer is full: wait for room, but only for what is left of the one deadline,
      // so that repeated wake-ups do not extend it.
      if (deadline.Passed() || timers::Poll(&p, 1, static_cast<int>(deadline.RemainingMs())) <= 0) return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remoteIp_;
    port = remotePort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localIp_;
    port = localPort_;
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  std::string_view request_;
  size_t at_ = 0;
  const std::string& remoteIp_;
  const std::string& localIp_;
  int remotePort_, localPort_;
  uint32_t writeMs_;
};

// A plain answer written at once, for a request no worker is given.
void AnswerAtOnce(int fd, const std::string& status, const std::string& text) {
  const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                             "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

PageServer::PageServer(ServerLimits limits) : limits_(limits) {
  // The logger is given no connection, so the thread-local flag carries its finding to Answer,
  // which runs on the same thread. Setting another logger would lose it.
  set_logger([](const httplib::Request&, const httplib::Response& res) {
    answerClosesConnection = res.get_header_value("Connection") == "close";
  });
}

PageServer::~PageServer() {
  // Stop only signals and does not wait, so Serve must have returned before the object is
  // destroyed.
  Stop();
  if (listener_ >= 0) close(listener_);
  if (wake_ >= 0) close(wake_);
}

// Returns the port actually bound, which matters for port 0, where the system picks one; on
// failure -1, with the reason in error. Only numeric addresses are taken, no names are looked up.
int PageServer::Listen(const std::string& host, int port, std::string* error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof v6;
  } else {
    *error = host + " is not a numeric address";
    return -1;
  }
  // Non-blocking, because Serve accepts in a loop until nothing is left to accept.
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (address.ss_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + " (" + std::strerror(errno) + ")";
    if (fd >= 0) close(fd);
    return -1;
  }
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    *error = std::string("no event descriptor (") + std::strerror(errno) + ")";
    close(fd);
    return -1;
  }
  // Set only when everything has succeeded: after a failed first Listen it stays negative and
  // Serve returns at once.
  listener_ = fd;
  std::string ip;
  int bound = 0;
  AddressText(address, &ip, &bound);
  return bound;
}

// The event descriptor is a counter, so several wake-ups before Serve reads it merge into one.
void PageServer::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

void PageServer::Stop() {
  // The flag comes before the wake-up: the other way round, Serve could wake, find it unset and go
  // back to waiting without limit.
  stop_ = true;
  Wake();
}

// True means that c is now null, either handed to a worker or closed; false means that it must go
// on being held. Serve relies on the null to clear its list.
bool PageServer::HandOverIfArrived(Owned& c) {
  c->request = MeasureRequest(c->received, limits_.maxHead, limits_.maxBody);
  switch (c->request.kind) {
    case RequestExtent::Partial:
      if (!c->peerDone) return false;
      c.reset();  // it ended before its request was whole
      return true;
    case RequestExtent::TooLarge:
      AnswerAtOnce(c->fd, "431 Request Header Fields Too Large",
                   "The request's head is longer than this page takes (" + std::to_string(limits_.maxHead) +
                       " bytes).\n");
      c.reset();
      return true;
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_.push_back(std::move(c));
  }
  ready_.notify_one();
  return true;
}

void PageServer::Serve() {
  if (listener_ < 0) return;
  for (size_t i = 0; i < std::max<size_t>(limits_.workers, 1); ++i) workers_.emplace_back([this] { Work(); });
  // Room for the longest head and body accepted, so a full buffer is never a request still
  // arriving: it is whole, too large, or passed on by its head.
  const size_t cap = limits_.maxHead + limits_.maxBody;
  const uint64_t requestMs = static_cast<uint64_t>(limits_.requestTime.count());
  std::vector<Owned> held;
  std::vector<pollfd> fds;
  while (!stop_) {
    std::vector<Owned> back;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken out in one swap, so that workers are not kept waiting while the requests are
      // measured.
      back.swap(returned_);
    }
    // A connection back from a worker may hold its next request already.
    for (Owned& c : back) {
      if (!HandOverIfArrived(c)) held.push_back(std::move(c));
    }
    // At the limit the listener is not polled, and new connections wait in the system's queue.
    // Connections with a worker do not count.
    const bool accepting = held.size() < limits_.maxConnections;
    // Entry 0 is the wake-up, 1 the listener, and i + 2 belongs to held[i]. Until the entries have
    // been gone through, connections may only be reset in held, not removed or added.
    fds.assign({pollfd{wake_, POLLIN, 0}, pollfd{listener_, static_cast<short>(accepting ? POLLIN : 0), 0}});
    uint64_t earliest = UINT64_MAX;
    for (const Owned& c : held) {
      fds.push_back({c->fd, static_cast<short>(c->received.size() < cap ? POLLIN : 0), 0});
      earliest = std::min(earliest, c->deadlineMs);
    }
    const uint64_t now = timers::NowMs();
    // With nothing held the wait has no limit; a deadline already past gives 0. With the earliest
    // at 10500 and now 10000 it waits 500 ms.
    const int timeout = earliest == UINT64_MAX ? -1 : static_cast<int>(std::min<uint64_t>(earliest > now ? earliest - now : 0, INT32_MAX));
    if (timers::Poll(fds.data(), fds.size(), timeout) < 0) break;
    if (fds[0].revents) {
      // Reading resets the counter; left unread, it would make every later poll return at once.
      uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
    }
    for (size_t i = 0; i < held.size(); ++i) {
      Owned& c = held[i];
      if (!fds[i + 2].revents) continue;
      char chunk[16384];
      bool failed = false;
      while (c->received.size() < cap) {
        const ssize_t n = recv(c->fd, chunk, std::min(sizeof chunk, cap - c->received.size()), MSG_DONTWAIT);
        if (n > 0) {
          c->received.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
          // Not dropped yet: a client may close its sending side after a whole request and still
          // wait for the answer.
          c->peerDone = true;
          break;
        } else {
          failed = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
          if (errno != EINTR) break;
        }
      }
      if (failed) {
        c.reset();
      } else {
        // The result is not needed: a connection handed over or closed is null now, and the steps
        // below skip and remove it.
        HandOverIfArrived(c);
      }
    }
    // A connection whose request has not arrived in time is closed.
    const uint64_t later = timers::NowMs();
    for (Owned& c : held) {
      if (c && later >= c->deadlineMs) c.reset();
    }
    held.erase(std::remove(held.begin(), held.end(), nullptr), held.end());
    if (accepting && (fds[1].revents & POLLIN)) {
      while (held.size() < limits_.maxConnections) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        AddressText(peer, &c->remoteIp, &c->remotePort);
        sockaddr_storage local{};
        length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
          AddressText(local, &c->localIp, &c->localPort);
        }
        // Counted from the accept and not renewed by arriving bytes, so sending slowly gains no
        // time.
        c->deadlineMs = timers::NowMs() + requestMs;
        held.push_back(std::move(c));
      }
    }
  }
  // Stopping: no more accepting, requests still arriving are dropped, the
  // requests that arrived are answered (each closing its connection).
  close(listener_);
  listener_ = -1;
  held.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that a worker between its test and its wait cannot miss the
    // notification.
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // Only after the joins, since a worker may have returned a connection just before stopping_ was
  // set.
  returned_.clear();
}

void PageServer::Work() {
  const uint64_t keptAliveMs = static_cast<uint64_t>((limits_.idleTime + limits_.requestTime).count());
  for (;;) {
    Owned c;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !arrived_.empty(); });
      // Woken with an empty queue means stopping; while requests are queued, workers go on
      // answering them.
      if (arrived_.empty()) return;
      c = std::move(arrived_.front());
      arrived_.pop_front();
    }
    Answer(*c);
    if (c->fd < 0) continue;
    // Kept alive: its next request may come after the idle time.
    c->deadlineMs = timers::NowMs() + keptAliveMs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Serve no longer takes connections back, so this one is closed as c goes out of scope.
      if (stopping_) continue;
      returned_.push_back(std::move(c));
    }
    // Serve may be waiting with a timeout that does not know of this connection's deadline.
    Wake();
  }
}

void PageServer::Answer(Connection& c) {
  const RequestExtent request = c.request;
  // The count is last in the chain, so it rises only when nothing else closes the connection; with
  // a maximum of 3, the third answer closes it.
  const bool closeAfter = stop_ || request.kind == RequestExtent::HeadOnly || c.peerDone ||
                          ++c.answered >= keep_alive_max_count_;
  RequestStream stream(c.fd, std::string_view(c.received).substr(0, request.size), c.remoteIp, c.remotePort, c.localIp,
                       c.localPort, static_cast<uint32_t>(limits_.requestTime.count()));
  bool clientCloses = false;
  answerClosesConnection = false;
  const bool written = process_request(stream, closeAfter, clientCloses, nullptr);
  // Only now, since the stream read from these bytes. What follows them is the start of the next
  // request and is measured when Serve takes the connection back.
  c.received.erase(0, request.size);
  if (!written || closeAfter || clientCloses || answerClosesConnection) {
    close(c.fd);
    // Tells Work that the connection has ended, and keeps the destructor from closing the number
    // again, which may by then belong to another connection.
    c.fd = -1;
  }
}

}  // namespace halvo::configapp::web
