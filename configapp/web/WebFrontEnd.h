#pragma once
// halvo-config's web page: the instance list, the configuration sheet and
// the media-driver dialog, served on a loopback address only. The printed
// address carries a one-time token; whoever opens it first gets the session
// (a cookie), and every later request needs that cookie. Forms carry a
// per-session token and requests from another origin are refused.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace halvo::configapp::web {

struct WebOptions {
  std::string host = "127.0.0.1";  // a loopback address
  int port = 0;                    // 0: any free port
  // Requests handled at once (a request is handed to a worker only once it
  // has arrived whole); each request must arrive whole within requestTime
  // (after idleTime more on a kept-alive connection) or its connection is
  // closed.
  size_t workers = 8;
  std::chrono::milliseconds requestTime{20000};
  std::chrono::milliseconds idleTime{5000};
};

// The largest form the page takes, in bytes: its largest form is a few
// kilobytes. A post that announces more, or no length, is refused from its
// headers, before its body is read.
inline constexpr size_t kMaxFormBytes = 64 * 1024;

class WebFrontEnd {
 public:
  explicit WebFrontEnd(WebOptions options);
  ~WebFrontEnd();
  WebFrontEnd(const WebFrontEnd&) = delete;
  WebFrontEnd& operator=(const WebFrontEnd&) = delete;

  // Binds the address; on success *url is the address to open (with its token).
  bool Bind(std::string* url, std::string* error);
  // Serves until Stop (from another thread or a signal handler's thread).
  void Serve();
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True for 127.0.0.0/8 and ::1 texts.
bool IsLoopbackAddress(const std::string& host);

}  // namespace halvo::configapp::web
