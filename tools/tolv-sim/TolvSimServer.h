#pragma once
// A certificate-server simulator for tests and people: it listens on a
// loopback TLS port and, for each connection, plays the next scripted
// scenario of the enrolment protocol, acting as the certificate authority
// with a CA certificate and key it is given.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvsim {

enum class Scenario {
  Enrol,     // authenticate, key generation, signing check, store the issued certificate
  Fetch,     // authenticate, ask for the stored certificate
  Delete,    // authenticate, delete the stored certificate
  Busy,      // ask the client to retry later, then wait for it to go
  Refuse,    // authenticate, then end the session with a refusal
  Abort,     // authenticate, then abort the procedure
  Silent,    // say nothing after the handshake
  BadKeySize,  // authenticate, then ask for a key of an unacceptable size
  WrongCert,   // like Enrol, but store a certificate for another key
};

// Parses a scenario name ("enrol", "fetch", ...): false when unknown.
bool ParseScenario(const std::string& name, Scenario* out);

struct Options {
  std::string certFile, keyFile;      // the server's certificate and key (PEM)
  std::string caCertFile, caKeyFile;  // the CA that issues client certificates (PEM)
  std::vector<Scenario> scenarios{Scenario::Enrol};  // one per connection; the last repeats
  int keySize = 2048;          // 0: the key-generation request carries no size
  int retrySeconds = 5;        // the retry time of a busy answer
  bool tls10Only = false;      // speak TLS 1.0 alone
  uint32_t sessionId = 0x01020304;
};

// What one connection saw.
struct ConnectionRecord {
  Scenario scenario;
  std::vector<std::vector<uint8_t>> received;  // the client's messages, whole
  bool signatureOk = false;                    // the signed block verified with the client's public key
  std::vector<uint8_t> signedBlock;            // the block the client was asked to sign
  std::vector<uint8_t> publicKey;              // DER SubjectPublicKeyInfo the client sent
  std::vector<uint8_t> issued;                 // DER certificate stored on the client
  std::string error;                           // why the scenario stopped early, if it did
  std::string tlsVersion;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:port (0: any free port): false with LastError() set.
  bool Start(uint16_t port = 0);
  void Stop();
  uint16_t Port() const { return port_; }
  std::string LastError() const;
  // Waits (real time, at most guardMs) until count connections have ended.
  bool AwaitConnections(size_t count, int guardMs = 20000) const;
  std::vector<ConnectionRecord> Records() const;
  // Connections accepted so far, ended or not.
  size_t Accepted() const { return accepted_.load(); }

 private:
  void Run();
  void Serve(int fd, size_t index);

  Options options_;
  void* context_ = nullptr;  // SSL_CTX
  void* caKey_ = nullptr;    // EVP_PKEY
  void* caCert_ = nullptr;   // X509
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<ConnectionRecord> records_;
  std::string error_;
  std::atomic<size_t> accepted_{0};
};

}  // namespace tolvsim
