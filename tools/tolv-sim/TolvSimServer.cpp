#include "tools/tolv-sim/TolvSimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/sync/SigpipeBlock.h"
#include "provider/certs/protocol/TolvMessage.h"

namespace tolvsim {

namespace {

constexpr int kReadTimeoutSeconds = 30;

struct Named {
  const char* name;
  Scenario scenario;
};
const Named kScenarios[] = {{"enrol", Scenario::Enrol},   {"fetch", Scenario::Fetch},
                            {"delete", Scenario::Delete}, {"busy", Scenario::Busy},
                            {"refuse", Scenario::Refuse}, {"abort", Scenario::Abort},
                            {"silent", Scenario::Silent}, {"bad-key-size", Scenario::BadKeySize},
                            {"wrong-cert", Scenario::WrongCert}};

std::string TlsError() {
  char text[256] = "no detail";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
  return text;
}

// One connection's exchange with the client.
class Exchange {
 public:
  Exchange(SSL* ssl, uint32_t sessionId, ConnectionRecord& record)
      : ssl_(ssl), session_(sessionId), record_(record) {}

  bool Send(const TOLVmessage& m) {
    if (SSL_write(ssl_, m.buffer(), int(m.size())) != int(m.size())) return Fail("write failed");
    return true;
  }
  // Reads the client's next message, which must be of type; the message is
  // kept for the record. Its bytes stay readable through Last().
  bool Expect(int type) {
    uint8_t header[8];
    if (!ReadAll(header, 8)) return Fail("the client sent no answer");
    size_t length = (size_t(header[6]) << 8) | header[7];
    std::vector<uint8_t> bytes(header, header + 8);
    bytes.resize(8 + length);
    if (length && !ReadAll(bytes.data() + 8, length)) return Fail("the client's answer stopped part-way");
    record_.received.push_back(bytes);
    try {
      last_ = std::make_unique<TOLVmessage>(record_.received.back().data(),
                                            length ? record_.received.back().data() + 8 : nullptr);
    } catch (...) {
      return Fail("the client's answer is not a protocol message");
    }
    if (last_->type() != type) return Fail(std::string("expected ") + TOLVmessage::typeName(type));
    if (last_->sessionId() != session_) return Fail("the answer carries another session id");
    return true;
  }
  // Waits until the client closes the link.
  void AwaitClose() {
    uint8_t byte;
    while (SSL_read(ssl_, &byte, 1) > 0) {
    }
  }
  const TOLVmessage& Last() const { return *last_; }
  TOLVmessage Request(int type) { return TOLVmessage(type, session_); }
  bool Fail(const std::string& why) {
    if (record_.error.empty()) record_.error = why;
    return false;
  }

 private:
  bool ReadAll(uint8_t* into, size_t count) {
    size_t done = 0;
    while (done < count) {
      int r = SSL_read(ssl_, into + done, int(count - done));
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  }

  SSL* ssl_;
  uint32_t session_;
  ConnectionRecord& record_;
  std::unique_ptr<TOLVmessage> last_;
};

bool Authenticate(Exchange& x) {
  TOLVmessage req = x.Request(AuthReq);
  req.addIE(IE_Version, 1);
  if (!x.Send(req) || !x.Expect(AuthRes)) return false;
  if (x.Last().getReason() != 1) return x.Fail("the client refused to authenticate");
  return true;
}

bool EndSessionWith(Exchange& x, int reason) {
  TOLVmessage end = x.Request(EndSession);
  if (reason > 0) end.addIE(IE_Reason, uint8_t(reason));
  return x.Send(end);
}

// A certificate for publicKey, issued by the CA, with the device id as its name.
std::vector<uint8_t> Issue(EVP_PKEY* publicKey, X509* caCert, EVP_PKEY* caKey, const std::string& name) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!cert) return {};
  X509_set_version(cert.get(), 2);
  uint64_t serial = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial & 0x7FFFFFFFFFFFFFFFull);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert));
  X509_set_pubkey(cert.get(), publicKey);
  if (X509_sign(cert.get(), caKey, EVP_sha256()) <= 0) return {};
  int size = i2d_X509(cert.get(), nullptr);
  if (size <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(size));
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  return der;
}

// The store request's list in the layout the client receives: length, a byte, type, data.
TOLVmessage StoreRequest(Exchange& x, const std::vector<uint8_t>& der) {
  TOLVmessage req = x.Request(StoreCertReq);
  std::vector<uint8_t> list{1, uint8_t(der.size() >> 8), uint8_t(der.size()), 0, 1};
  list.insert(list.end(), der.begin(), der.end());
  req.addIE(IE_CertList, list.data(), list.size());
  return req;
}

void Enrol(Exchange& x, ConnectionRecord& record, const Options& options, X509* caCert, EVP_PKEY* caKey,
           bool wrongCert) {
  if (!Authenticate(x)) return;
  std::string device;
  if (const uint8_t* e = x.Last().findIE(IE_DeviceId)) device.assign(reinterpret_cast<const char*>(e + 3), (e[1] << 8) | e[2]);
  TOLVmessage keyReq = x.Request(KeyGenReq);
  if (options.keySize > 0) {
    const uint8_t size[2] = {uint8_t(options.keySize >> 8), uint8_t(options.keySize)};
    keyReq.addIE(IE_KeySize, size, 2);
  }
  if (!x.Send(keyReq) || !x.Expect(KeyGenRes)) return;
  const uint8_t* pk = x.Last().findIE(IE_PublicKey);
  if (!pk) {
    x.Fail("no public key in the key-generation answer");
    EndSessionWith(x, 5);
    return;
  }
  size_t pkLength = (size_t(pk[1]) << 8) | pk[2];
  record.publicKey.assign(pk + 3, pk + 3 + pkLength);
  const unsigned char* p = record.publicKey.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(d2i_PUBKEY(nullptr, &p, long(pkLength)),
                                                                EVP_PKEY_free);
  if (!publicKey) {
    x.Fail("the public key does not decode");
    return;
  }
  // The client proves it holds the key: it signs a block of our choosing.
  uint8_t block[36];
  RAND_bytes(block, sizeof block);
  record.signedBlock.assign(block, block + sizeof block);
  TOLVmessage signReq = x.Request(EncrptReq);
  signReq.addIE(IE_DataBlock, block, sizeof block);
  if (!x.Send(signReq) || !x.Expect(EncrptRes)) return;
  const uint8_t* data = nullptr;
  uint16_t length = 0;
  if (x.Last().getDataBlock(&data, &length)) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(publicKey.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    uint8_t recovered[1024];
    size_t recoveredLength = sizeof recovered;
    record.signatureOk = ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
                         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                         EVP_PKEY_verify_recover(ctx.get(), recovered, &recoveredLength, data, length) == 1 &&
                         recoveredLength == sizeof block && std::memcmp(recovered, block, sizeof block) == 0;
  }
  if (!record.signatureOk) {
    x.Fail("the signed block does not verify");
    EndSessionWith(x, 2);
    return;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> other(nullptr, EVP_PKEY_free);
  EVP_PKEY* subjectKey = publicKey.get();
  if (wrongCert) {
    other.reset(EVP_RSA_gen(2048));
    subjectKey = other.get();
  }
  record.issued = Issue(subjectKey, caCert, caKey, device.empty() ? "CTI-unknown" : device);
  if (record.issued.empty()) {
    x.Fail("cannot issue the certificate: " + TlsError());
    return;
  }
  if (!x.Send(StoreRequest(x, record.issued)) || !x.Expect(StoreCertRes)) return;
  if (x.Last().getReason() != 1) x.Fail("the client did not store the certificate");
  EndSessionWith(x, 0);
}

}  // namespace

bool ParseScenario(const std::string& name, Scenario* out) {
  for (const Named& n : kScenarios) {
    if (name == n.name) {
      *out = n.scenario;
      return true;
    }
  }
  return false;
}

Server::Server(Options options) : options_(std::move(options)) {}

Server::~Server() {
  Stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(caKey_));
  X509_free(static_cast<X509*>(caCert_));
}

std::string Server::LastError() const {
  std::lock_guard<std::mutex> guard(lock_);
  return error_;
}

bool Server::Start(uint16_t port) {
  auto fail = [this](const std::string& why) {
    std::lock_guard<std::mutex> guard(lock_);
    error_ = why;
    return false;
  };
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return fail("no TLS context");
  context_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, options_.tls10Only ? TLS1_VERSION : 0);
  SSL_CTX_set_security_level(ctx, 0);
  if (SSL_CTX_use_certificate_chain_file(ctx, options_.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return fail("cannot load the server certificate or key: " + TlsError());
  }
  if (FILE* f = std::fopen(options_.caCertFile.c_str(), "r")) {
    caCert_ = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(options_.caKeyFile.c_str(), "r")) {
    caKey_ = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  if (!caCert_ || !caKey_) return fail("cannot load the CA certificate or key");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0) {
    return fail(std::string("cannot listen: ") + std::strerror(errno));
  }
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return fail("no stop pipe");
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Server::Stop() {
  if (thread_.joinable()) {
    char byte = 1;
    (void)!::write(stopPipe_[1], &byte, 1);
    thread_.join();
  }
  for (int& fd : {std::ref(listenFd_), std::ref(stopPipe_[0]), std::ref(stopPipe_[1])}) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool Server::AwaitConnections(size_t count, int guardMs) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (records_.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<ConnectionRecord> Server::Records() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

// Connections are served one at a time, as the client makes them.
void Server::Run() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd, accepted_++);
    ::close(fd);
  }
}

void Server::Serve(int fd, size_t index) {
  halvo::sync::ScopedSigpipeBlock noSigpipe;  // a client may go while we write
  ConnectionRecord record;
  record.scenario = options_.scenarios.empty()
                        ? Scenario::Enrol
                        : options_.scenarios[std::min(index, options_.scenarios.size() - 1)];
  timeval tv{kReadTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    record.error = "handshake failed: " + TlsError();
  } else {
    record.tlsVersion = SSL_get_version(ssl);
    Exchange x(ssl, options_.sessionId, record);
    auto* caCert = static_cast<X509*>(caCert_);
    auto* caKey = static_cast<EVP_PKEY*>(caKey_);
    switch (record.scenario) {
      case Scenario::Enrol:
      case Scenario::WrongCert:
        Enrol(x, record, options_, caCert, caKey, record.scenario == Scenario::WrongCert);
        break;
      case Scenario::Fetch:
        if (Authenticate(x)) {
          if (x.Send(x.Request(FetchCertReq)) && x.Expect(FetchCertRes)) EndSessionWith(x, 0);
        }
        break;
      case Scenario::Delete:
        if (Authenticate(x)) {
          if (x.Send(x.Request(DelCertReq)) && x.Expect(DelCertRes)) EndSessionWith(x, 0);
        }
        break;
      case Scenario::Busy: {
        TOLVmessage busy = x.Request(RetryLater);
        const uint8_t seconds[2] = {uint8_t(options_.retrySeconds >> 8), uint8_t(options_.retrySeconds)};
        busy.addIE(IE_RetryTime, seconds, 2);
        if (x.Send(busy)) x.AwaitClose();
        break;
      }
      case Scenario::Refuse:
        if (Authenticate(x)) EndSessionWith(x, 2);
        break;
      case Scenario::Abort:
        if (Authenticate(x)) {
          if (x.Send(x.Request(AbortProcReq)) && x.Expect(AbortProcReq)) EndSessionWith(x, 0);
        }
        break;
      case Scenario::Silent:
        x.AwaitClose();
        break;
      case Scenario::BadKeySize:
        if (Authenticate(x)) {
          TOLVmessage keyReq = x.Request(KeyGenReq);
          const uint8_t size[2] = {0x02, 0x00};  // 512 bits
          keyReq.addIE(IE_KeySize, size, 2);
          if (x.Send(keyReq) && x.Expect(KeyGenRes)) x.AwaitClose();
        }
        break;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back(std::move(record));
}

}  // namespace tolvsim
