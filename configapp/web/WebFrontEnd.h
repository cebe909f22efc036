#pragma once
// halvo-config's web page: the instance list, the configuration sheet and
// the media-driver dialog, served on a loopback address only. The printed
// address carries a one-time token; whoever opens it first gets the session
// (a cookie), and every later request needs that cookie. Forms carry a
// per-session token and requests from another origin are refused.
#include <memory>
#include <string>

namespace halvo::configapp::web {

struct WebOptions {
  std::string host = "127.0.0.1";  // a loopback address
  int port = 0;                    // 0: any free port
};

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
