/*
 * Runs an HTTPS server inside the test process and makes its keys, certificate and signatures by
 * calling the openssl command. Start replaces the served files, binds the port and hands the
 * accepting loop to a thread; Stop ends that loop and joins the thread. The files, the chunked
 * flag and the recorded paths are shared with the request handlers, so lock_ guards them.
 */
#include "platform/http/testing/LoopbackHttpsServer.h"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace halvo::testing {
namespace {

bool Run(const std::string& command, std::string* error) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
  if (error) *error = "failed: " + command;
  return false;
}

}  // namespace

bool MakeTestPki(const std::string& dir, const std::string& address, const std::vector<std::string>& signingKeys,
                 std::string* error) {
  const std::string ec = " -pkeyopt ec_paramgen_curve:prime256v1";
  // The address goes in as an IP subject alternative name, because a client that connects by IP
  // address checks the certificate against that and not against the CN.
  if (!Run("openssl req -x509 -newkey ec" + ec + " -nodes -days 1 -subj /CN=updates -addext subjectAltName=IP:" +
               address + " -keyout " + dir + "/server.key -out " + dir + "/server.pem",
           error)) {
    return false;
  }
  for (const std::string& name : signingKeys) {
    const std::string key = dir + "/" + name;
    if (!Run("openssl genpkey -algorithm EC" + ec + " -out " + key + ".key", error) ||
        !Run("openssl pkey -in " + key + ".key -pubout -out " + key + ".pub", error)) {
      return false;
    }
  }
  return true;
}

std::string SignWithOpenssl(const std::string& keyFile, const std::string& content, const std::string& scratch) {
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // openssl reads it.
  std::ofstream(scratch, std::ios::binary | std::ios::trunc) << content;
  if (!Run("openssl dgst -sha256 -sign " + keyFile + " -out " + scratch + ".sig " + scratch, nullptr)) return "";
  std::ifstream in(scratch + ".sig", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

LoopbackHttpsServer::LoopbackHttpsServer(std::string certFile, std::string keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)) {}

LoopbackHttpsServer::~LoopbackHttpsServer() { Stop(); }

bool LoopbackHttpsServer::Start(const std::string& address, int port, std::map<std::string, std::string> files,
                                bool chunked) {
  // The old thread must be joined before server_ is replaced, since its loop runs on that object.
  Stop();
  {
    std::lock_guard<std::mutex> guard(lock_);
    files_ = std::move(files);
    chunked_ = chunked;
    paths_.clear();
  }
  server_ = std::make_unique<httplib::SSLServer>(certFile_.c_str(), keyFile_.c_str());
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the lookup, so requests that end in 404 are listed too.
    paths_.push_back(req.path);
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    if (!chunked_) {
      res.set_content(it->second, "application/octet-stream");
      return;
    }
    // The provider runs after this handler has returned and released the lock, so it carries its
    // own copy of the body instead of pointing into files_.
    const std::string body = it->second;
    res.set_chunked_content_provider("application/octet-stream", [body](size_t, httplib::DataSink& sink) {
      sink.write(body.data(), body.size());
      sink.done();
      return true;
    });
  });
  if (port == 0) {
    port_ = server_->bind_to_any_port(address);
  } else {
    port_ = server_->bind_to_port(address, port) ? port : -1;
  }
  // A failed bind leaves -1 in port_. Dropping the server here, before a thread exists, leaves the
  // object ready for another Start.
  if (port_ <= 0) {
    server_.reset();
    return false;
  }
  // Bound means listening: connections wait for the accepting thread. A
  // stop that came before the accepting loop runs would be lost, so Start
  // returns only once it runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
  return true;
}

// stop makes the accepting loop return, join waits for it, and only then may the server go. Each
// step is skipped or harmless when nothing runs, so Start and the destructor can call this at any
// time. The recorded paths stay readable until the next Start.
void LoopbackHttpsServer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::vector<std::string> LoopbackHttpsServer::Paths() const {
  std::lock_guard<std::mutex> guard(lock_);
  return paths_;
}

}  // namespace halvo::testing
