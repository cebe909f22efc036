#pragma once
// Test support: a loopback HTTPS server that serves a set of files, with a
// certificate made by openssl for one test run, and detached signatures
// made by openssl the way a publisher makes them.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace halvo::testing {

// Makes in dir: server.key and server.pem (self-signed, valid for the IP
// address given), and for each name in signingKeys an EC key pair name.key
// and name.pub. False (with the failed command in *error) when openssl fails.
bool MakeTestPki(const std::string& dir, const std::string& address, const std::vector<std::string>& signingKeys,
                 std::string* error);

// The SHA-256 signature of content by the private key file, made by
// openssl; scratch is a file path the content is written to first. Empty
// when openssl fails.
std::string SignWithOpenssl(const std::string& keyFile, const std::string& content, const std::string& scratch);

class LoopbackHttpsServer {
 public:
  // The certificate and key it presents.
  LoopbackHttpsServer(std::string certFile, std::string keyFile);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  // Serves files by request path (any other path gets 404) on address:port
  // (port 0: a free one), chunked: without a length. Returns once it
  // accepts connections; false when the port cannot be had. A running
  // server is stopped first.
  bool Start(const std::string& address, int port, std::map<std::string, std::string> files, bool chunked = false);
  void Stop();
  int Port() const { return port_; }
  // Every request path, in order, since the last Start.
  std::vector<std::string> Paths() const;

 private:
  std::string certFile_, keyFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> files_;
  bool chunked_ = false;
  std::vector<std::string> paths_;
  int port_ = 0;
};

}  // namespace halvo::testing
