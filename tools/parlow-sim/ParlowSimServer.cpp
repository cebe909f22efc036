/*
 * Plays the server end of a framed binary protocol over TCP or TLS, and misbehaves where a
 * Scenario asks for it. An accept thread gives each client a thread of its own running Serve,
 * which does timed work, reads one whole frame and passes it to Handle; that builds the answers
 * and writes, delays or withholds them. The connection list and the recorded frames are shared
 * under m_mutex, while messages pushed from other threads are kept apart by a write lock in each
 * connection. Stop ends the accept thread before it joins the serving ones.
 */
#include "tools/parlow-sim/ParlowSimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "credseal/KYVEncryption.h"
#include "platform/memory/SecureWipe.h"
#include "tools/parlow-sim/SimFrames.h"

namespace parlowsim {

using Clock = std::chrono::steady_clock;

// The connection whose request this thread is answering.
static thread_local uint32_t t_currentConnection = 0;

// How long a connection's loop waits for a request before it looks at its
// timed work (heartbeats, planned drops, late answers).
constexpr int kServeStepMs = 20;

// One client. Its serving thread alone reads and keeps the open state and the late answers; Write
// and Close are also called from other threads, which is why they go by a mutex and an atomic
// flag.
struct ParlowSimServer::Connection {
  uint32_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  // Copied at accept, so SetScenario changes later connections and not those already open.
  Scenario scenario;
  // Held for a whole message, so that one pushed by SendToAll cannot land in the middle of an
  // answer.
  std::mutex writeMutex;
  std::atomic<bool> closed{false};
  // Set by a provider open that succeeded. The two times below mean nothing before that.
  bool opened = false;
  Clock::time_point openedAt{};
  Clock::time_point nextHeartbeat{};
  uint32_t heartbeats = 0;
  struct Delayed {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
  };
  // Answers held back for latePdu. Serve sends them when due; those still waiting when the
  // connection ends are not sent.
  std::vector<Delayed> delayed;

  // Writes the bytes whole (or one byte per segment when asked to).
  bool Write(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(writeMutex);
    if (closed) return false;
    size_t step = scenario.oneBytePerSegment ? 1 : bytes.size();
    for (size_t done = 0; done < bytes.size();) {
      // A send may take less than it was offered: if 60 of 100 bytes go out, the next round offers
      // the remaining 40.
      size_t n = std::min(step, bytes.size() - done);
      ssize_t w;
      if (ssl) {
        w = SSL_write(ssl, bytes.data() + done, int(n));
      } else {
        w = ::send(fd, bytes.data() + done, n, MSG_NOSIGNAL);
      }
      if (w <= 0) {
        if (!ssl && w < 0 && errno == EINTR) continue;
        return false;
      }
      done += size_t(w);
      // Together with TCP_NODELAY, set at accept, the pause makes it likely that every byte
      // travels alone, so the client has to put frames together from pieces.
      if (scenario.oneBytePerSegment) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void Close() {
    // Only shuts the socket down, which also wakes a blocked read. The descriptor is closed at the
    // end of Serve, because its thread may still be using it here and the number could be given to
    // another socket. The exchange makes a second call do nothing.
    if (!closed.exchange(true)) ::shutdown(fd, SHUT_RDWR);
  }

  // Bytes read from the peer but not yet taken: one read usually brings a
  // whole request, or several.
  std::vector<uint8_t> readAhead = std::vector<uint8_t>(16384);
  // The unread bytes are those from readPos up to readEnd. The buffer is refilled from its start,
  // and only once these are used up.
  size_t readPos = 0;
  size_t readEnd = 0;

  // SSL_pending counts bytes OpenSSL has already decrypted; poll cannot see them, so waiting on
  // the socket while some are left could stall a complete request.
  bool HasBuffered() const { return readEnd > readPos || (ssl && SSL_pending(ssl) > 0); }

  // Reads exactly n bytes, giving up when the peer closes, on error or on stop.
  bool ReadFull(uint8_t* p, size_t n, const std::atomic<bool>& stop) {
    size_t got = 0;
    while (got < n) {
      // The waits below last 100 ms at most, so a stop or a Close is noticed even in the middle of
      // a frame whose rest never comes.
      if (stop || closed) return false;
      if (readEnd > readPos) {
        // Asked for 10 bytes with 4 left over, this takes the 4, refills the buffer and then takes
        // 6; what is beyond stays for the next call.
        size_t take = std::min(readEnd - readPos, n - got);
        std::memcpy(p + got, readAhead.data() + readPos, take);
        readPos += take;
        got += take;
        continue;
      }
      ssize_t rd;
      if (ssl) {
        if (SSL_pending(ssl) == 0) {
          int w = WaitReadable(100);
          if (w < 0) return false;
          if (w == 0) continue;
        }
        rd = SSL_read(ssl, readAhead.data(), int(readAhead.size()));
      } else {
        // Try first: the bytes are usually there already, and a poll
        // before every read would only double the system calls.
        rd = ::recv(fd, readAhead.data(), readAhead.size(), MSG_DONTWAIT);
        if (rd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (WaitReadable(100) < 0) return false;
          continue;
        }
      }
      if (rd <= 0) {
        if (!ssl && rd < 0 && errno == EINTR) continue;
        return false;
      }
      readPos = 0;
      readEnd = size_t(rd);
    }
    return true;
  }

  // Waits in a read of the plain socket for up to its receive time-out:
  // 1 with bytes read ahead, 0 on time-out or an interruption, -1 when the
  // peer closed or on error.
  int ReadWithin() {
    // The time-out is the SO_RCVTIMEO that Serve sets; without it an idle client would hold up the
    // timed work. The read overwrites the buffer, so it must be called only when nothing is
    // buffered.
    ssize_t rd = ::recv(fd, readAhead.data(), readAhead.size(), 0);
    if (rd > 0) {
      readPos = 0;
      readEnd = size_t(rd);
      return 1;
    }
    if (rd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
  }

  // 1 when the socket became readable within the time, 0 on time-out or an
  // interruption, -1 on error.
  int WaitReadable(int ms) {
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
  }
};

namespace {

// A login's password as the server reads it: the stored (encrypted) form the
// provider hands over, or, from older settings, the plain text.
bool PasswordMatches(const std::vector<uint8_t>& received, const std::string& expected) {
  // The plain form is compared first, so decryption is tried only when that differs; bytes that do
  // not decrypt are no match.
  if (std::string(received.begin(), received.end()) == expected) return true;
  unsigned char* plain = nullptr;
  if (!KYVEncryption().DecryptText(received.data(), received.size(), &plain)) return false;
  const bool matched = std::string(reinterpret_cast<char*>(plain)) == expected;
  halvo::SecureWipe(plain, received.size());
  KYVEncryption::FreeBuffer(plain);
  return matched;
}


std::vector<uint8_t> CapabilitiesRecord(const Scenario& s) {
  // Nine words of 4 bytes. Yes/no settings are written as all ones or 0, and the words at 12, 16
  // and 20 stay 0.
  std::vector<uint8_t> r(36, 0);
  Put32(&r[0], s.controlAnyDevice ? 0xFFFFFFFF : 0);
  Put32(&r[4], s.maxDevices);
  Put32(&r[8], s.monitorParkDNs ? 0xFFFFFFFF : 0);
  Put32(&r[24], s.enableIpv6 ? 0xFFFFFFFF : 0);
  Put32(&r[28], s.userPermSystemConfig);
  Put32(&r[32], s.autoPickup ? 0xFFFFFFFF : 0);
  return r;
}

}  // namespace

std::vector<uint8_t> MakeHeartbeat() { return MessageBuilder(kHeartbeat, 0).Finish(); }

std::vector<uint8_t> MakeFailureResponse(uint32_t sequence, uint32_t code, const std::string& text) {
  // Offsets in these builders count from the start of the message, so 32 is the first word behind
  // the header. The 16 fixed bytes are the words at 32 and 36 and 8 bytes for the string item at
  // 40.
  return MessageBuilder(kFailureResponse, 16).Word(32, sequence).Word(36, code).String(40, text).Finish();
}

std::vector<uint8_t> MakeProviderOpenResponse(uint32_t sequence, uint32_t result, const Scenario& s) {
  return MessageBuilder(kProviderOpenResponse, 48)
      .Word(32, sequence)
      .Word(36, result)
      .String(40, s.providerInfo)
      .Word(48, s.clientHeartbeat)
      .Word(52, s.serverHeartbeat)
      .String(60, s.pluginVersion)
      .String(68, s.pluginLocation)
      .Word(76, s.providerId)
      .Finish();
}

std::vector<uint8_t> MakeProviderOpenCompletedEvent(uint32_t sequence, uint32_t reason, const std::string& description,
                                                    const Scenario& s, std::u16string_view login) {
  MessageBuilder b(kProviderOpenCompletedEvent, 64);
  // The reason comes before the sequence number here, the other way round from the responses,
  // which have the sequence at 32.
  b.Word(32, reason).Word(36, sequence).String(40, s.providerInfo);
  b.Word(48, s.clientHeartbeat).Word(52, s.serverHeartbeat);
  // Empty when the open succeeded, and then no string item is written at 56.
  if (!description.empty()) b.String(56, description);
  b.Word(64, s.monitorParkDNs ? 0xFFFFFFFF : 0).Word(68, s.providerId).Word(72, s.dscp);
  b.Word(76, s.enableIpv6 ? 1 : 0);
  if (!login.empty()) b.WideString(80, login);
  return b.Finish();
}

std::vector<uint8_t> MakeProviderClosedEvent(uint32_t reason) {
  return MessageBuilder(kProviderClosedEvent, 4).Word(32, reason).Finish();
}

std::vector<uint8_t> MakeCapabilitiesResponse(uint32_t sequence, const Scenario& s) {
  return MessageBuilder(kGetCapabilitiesResponse, 20).Word(32, sequence).Struct(40, CapabilitiesRecord(s)).Finish();
}

std::vector<uint8_t> MakeSimpleResponse(uint32_t pdu, uint32_t sequence, uint32_t result, uint32_t fixedSize) {
  // fixedSize is the caller's to choose and must cover at least these two words, 8 bytes.
  return MessageBuilder(pdu, fixedSize).Word(32, sequence).Word(36, result).Finish();
}

std::vector<uint8_t> MakeGlobalCallHandleResponse(uint32_t sequence, uint32_t vormelId, uint32_t callId) {
  return MessageBuilder(kAllocateGlobalCallHandleResponse, 16)
      .Word(32, sequence)
      .Word(40, vormelId)
      .Word(44, callId)
      .Finish();
}

ParlowSimServer::ParlowSimServer() = default;

ParlowSimServer::~ParlowSimServer() {
  // Joins the serving threads first, since they make their SSL objects from the context freed
  // next.
  Stop();
  if (m_tls) SSL_CTX_free(m_tls);
}

void ParlowSimServer::SetLog(LogSink sink) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Lets Handle skip putting together a line for every frame when nobody listens.
  m_logging = bool(sink);
  m_log = std::move(sink);
}

void ParlowSimServer::Log(const std::string& line) {
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied so that the sink runs without the lock; a sink that calls back into the server, say
    // for Frames(), would otherwise deadlock.
    sink = m_log;
  }
  if (sink) sink(line);
}

void ParlowSimServer::Notify() { m_changed.notify_all(); }

void ParlowSimServer::SetScenario(const Scenario& scenario) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scenario = scenario;
}

Scenario ParlowSimServer::GetScenario() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_scenario;
}

bool ParlowSimServer::StartTls(const std::string& address, uint16_t port, const Scenario& scenario,
                               const TlsServerFiles& files) {
  // The context becomes m_tls only after every file has loaded. Serve goes by m_tls to decide on a
  // handshake, so a failure here must not leave it set.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    m_lastError = "cannot create a TLS context";
    return false;
  }
  // Let a TLS 1.0 client in as well; the client chooses what it offers.
  SSL_CTX_set_security_level(ctx, 0);
  // The lower security level above is needed as well: at its default level OpenSSL 3 does not
  // complete a TLS 1.0 handshake, whatever minimum version is set.
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, files.certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    m_lastError = "cannot load the server certificate or key";
    SSL_CTX_free(ctx);
    return false;
  }
  // With a CA file a client that shows no certificate fails the handshake; with an empty path none
  // is asked for.
  if (!files.clientCaFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, files.clientCaFile.c_str(), nullptr) != 1) {
      m_lastError = "cannot load the client CA file";
      SSL_CTX_free(ctx);
      return false;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  m_tls = ctx;
  return StartCommon(address, port, scenario);
}

bool ParlowSimServer::Start(const std::string& address, uint16_t port, const Scenario& scenario) {
  return StartCommon(address, port, scenario);
}

bool ParlowSimServer::StartCommon(const std::string& address, uint16_t port, const Scenario& scenario) {
  // A test tool: a peer that goes away must not end the process (TLS writes
  // use write(), which raises SIGPIPE).
  std::signal(SIGPIPE, SIG_IGN);
  m_scenario = scenario;
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  // A colon tells IPv6 from IPv4. Only numeric addresses work, as host names are not looked up.
  if (address.find(':') != std::string::npos) {
    family = AF_INET6;
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) {
      m_lastError = "bad IPv6 address";
      return false;
    }
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) {
      m_lastError = "bad IPv4 address";
      return false;
    }
    len = sizeof(sockaddr_in);
  }
  m_listen = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) {
    m_lastError = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // For neverAccept the backlog is as small as it can be, so that a few connections of our own
  // fill the queue.
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(m_listen, scenario.neverAccept ? 0 : 16) != 0) {
    m_lastError = std::string("bind/listen: ") + std::strerror(errno);
    ::close(m_listen);
    m_listen = -1;
    return false;
  }
  // Reads back the port really bound, which matters when port 0 let the system choose. ss then
  // holds the full address the fillers below connect to.
  if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  if (scenario.neverAccept) {
    // Fill the accept queue ourselves, so the kernel drops the SYNs of every
    // later client and its connect hangs as against a silent host.
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a connect that finds the queue full would hang here too. The sockets
      // stay open until Stop; closing them would end the effect.
      int f = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (f < 0) break;
      ::connect(f, reinterpret_cast<sockaddr*>(&ss), len);
      m_backlogFillers.push_back(f);
    }
    // Gives the fillers time to settle in the queue before the caller connects. No accept thread
    // is started in this mode.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }
  // Cleared before the thread starts; after an earlier Stop the loop would otherwise end at once.
  m_stop = false;
  m_acceptThread = halvo::PlatformThread([this] { AcceptLoop(); });
  return true;
}

void ParlowSimServer::Stop() {
  m_stop = true;
  // Joined before DropAll, so no connection can be added behind its back, and before the listening
  // socket this thread polls is closed.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  DropAll();
  std::vector<halvo::PlatformThread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapped out and joined without the lock: each serving thread takes m_mutex at its end to
    // leave the list, so joining under it would deadlock.
    threads.swap(m_threads);
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.clear();
  }
  for (int f : m_backlogFillers) ::close(f);
  m_backlogFillers.clear();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

void ParlowSimServer::AcceptLoop() {
  uint32_t next = 0;
  while (!m_stop) {
    pollfd pfd{m_listen, POLLIN, 0};
    // Wakes every 50 ms, which bounds how long Stop waits for this thread when no client comes.
    int r = ::poll(&pfd, 1, 50);
    if (r <= 0) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Connection>();
    c->id = ++next;
    c->fd = fd;
    c->scenario = GetScenario();
    // Counted before it is served: whoever sees an answer on the connection
    // must find it counted (a late accept thread had left it uncounted).
    ++m_accepted;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Listed before its thread starts, so a connection that ends at once still finds itself
      // there to remove. Finished threads stay in m_threads until Stop joins them.
      m_connections.push_back(c);
      m_threads.emplace_back([this, c] { Serve(c); });
    }
    // Closing the listener makes the system refuse later clients; -1 tells Stop that it is closed
    // already.
    if (c->scenario.acceptOnce) {
      ::close(m_listen);
      m_listen = -1;
      break;
    }
    Notify();
  }
}

void ParlowSimServer::Serve(std::shared_ptr<Connection> c) {
  Log("connection " + std::to_string(c->id) + " accepted");
  if (m_tls) {
    c->ssl = SSL_new(m_tls);
    SSL_set_fd(c->ssl, c->fd);
    if (SSL_accept(c->ssl) != 1) {
      char err[256];
      ERR_error_string_n(ERR_get_error(), err, sizeof err);
      Log("connection " + std::to_string(c->id) + " TLS handshake failed: " + err);
      // Marks it closed, so the loop below is skipped and the common clean-up at the end still
      // runs.
      c->Close();
    } else {
      // Who the client said it was, for people and tests that check it.
      std::string client = "no client certificate";
      // Returns a reference of our own, hence the X509_free.
      if (X509* peer = SSL_get1_peer_certificate(c->ssl)) {
        char name[256] = {};
        X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
        client = std::string("client ") + name;
        X509_free(peer);
      }
      Log("connection " + std::to_string(c->id) + " TLS " + SSL_get_version(c->ssl) + " " +
          SSL_get_cipher_name(c->ssl) + " " + client);
    }
  }
  if (!c->ssl) {
    // A plain connection waits in its read, a step at a time (one system
    // call per request instead of a poll and a read).
    timeval step{0, kServeStepMs * 1000};
    ::setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
  }
  std::vector<uint8_t> header(kHeaderSize);
  // Each round does the timed work, waits about 20 ms for input and then reads at most one frame.
  // All ways out lead to the clean-up behind the loop.
  while (!m_stop && !c->closed) {
    auto now = Clock::now();
    // Timed work: heartbeats, a planned drop, late answers.
    if (c->opened && c->scenario.sendHeartbeats && !c->scenario.silentAfterOpen && now >= c->nextHeartbeat) {
      c->Write(MakeHeartbeat());
      // The minimum of 1 second keeps an interval of 0 from sending a heartbeat every round.
      // Counting from now means that beats missed while busy are not made up.
      c->nextHeartbeat = now + std::chrono::seconds(std::max<uint32_t>(1, c->scenario.serverHeartbeat));
    }
    // A negative value means no planned drop; 0 drops in the first round after the open.
    if (c->opened && c->scenario.dropAfterOpenMs >= 0 &&
        now >= c->openedAt + std::chrono::milliseconds(c->scenario.dropAfterOpenMs)) {
      Log("connection " + std::to_string(c->id) + " dropped as planned");
      c->Close();
      break;
    }
    // Late answers go out in the order they were queued. Since this runs once a round, one may
    // leave some 20 ms after it is due, or later while a frame is still coming in.
    for (auto it = c->delayed.begin(); it != c->delayed.end();) {
      if (now >= it->due) {
        c->Write(it->bytes);
        ++m_lateMessagesSent;
        it = c->delayed.erase(it);
      } else {
        ++it;
      }
    }
    // Frames that arrived together with the last one are served without a wait; their bytes have
    // left the socket and would not end it.
    if (!c->HasBuffered()) {
      int r = c->ssl ? c->WaitReadable(kServeStepMs) : c->ReadWithin();
      if (r < 0) break;
      if (r == 0) continue;
    }
    if (!c->ReadFull(header.data(), kHeaderSize, m_stop)) break;
    uint32_t fixedSize = Get32(&header[24]);
    uint32_t variableSize = Get32(&header[28]);
    // Added in 64 bits, so two huge 32-bit sizes cannot wrap round to a small sum and pass the
    // limit below.
    uint64_t body = uint64_t(fixedSize) + variableSize;
    // The word at 0 counts the message without its first 8 bytes: with 32 in the word at 20 and a
    // body of 16 it must be 40. A body may be 1 MiB at most. After a bad header the start of the
    // next frame is unknown, so the connection ends.
    if (Get32(&header[8]) != kMagicCookie || uint64_t(Get32(&header[0])) != body + Get32(&header[20]) - 8 ||
        body > (1u << 20)) {
      ++m_invalidFrames;
      Log("connection " + std::to_string(c->id) + " invalid header " + FormatHeader(header.data()));
      break;
    }
    std::vector<uint8_t> m(header);
    m.resize(kHeaderSize + body);
    if (!c->ReadFull(m.data() + kHeaderSize, body, m_stop)) break;
    Handle(*c, m);
  }
  c->Close();
  if (c->ssl) {
    SSL_free(c->ssl);
    c->ssl = nullptr;
  }
  ::close(c->fd);
  Log("connection " + std::to_string(c->id) + " closed");
  ConnectionClosedHandler closed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.remove(c);
    closed = m_closedHandler;
  }
  // Called without the lock, so the handler may use the server; the connection has left the list
  // by now and SendTo no longer finds it.
  if (closed) closed(c->id);
  Notify();
}

void ParlowSimServer::Handle(Connection& c, const std::vector<uint8_t>& m) {
  const Scenario& s = c.scenario;
  uint32_t pdu = Get32At(m, 16);
  // The sequence number is the first word behind the header; a message too short for it counts as
  // 0.
  uint32_t seq = m.size() >= 36 ? Get32At(m, 32) : 0;
  // Recorded before the scenario can drop or ignore the request, so tests also see those that got
  // no answer. Heartbeats go into m_frames, where HeartbeatsReceived counts them, but not into the
  // raw frames.
  if (m_keepFrames.load()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back({c.id, pdu, seq, uint32_t(m.size())});
    if (pdu != kHeartbeat) m_rawFrames.push_back(m);
  }
  Notify();
  if (pdu == kHeartbeat) {
    ++c.heartbeats;
    if (m_logging) Log("connection " + std::to_string(c.id) + " heartbeat received");
    return;
  }
  if (m_logging) {
    Log("connection " + std::to_string(c.id) + " request " + std::to_string(pdu) + " seq " + std::to_string(seq));
  }
  // The order of these checks decides when several name the same request: a drop wins over
  // silence, and silence over the provider-closed event.
  if (pdu == s.dropOnPdu) {
    Log("connection " + std::to_string(c.id) + " dropped on request " + std::to_string(pdu));
    c.Close();
    return;
  }
  if (s.silent || pdu == s.ignorePdu || (c.opened && s.silentAfterOpen)) return;
  if (pdu == s.providerClosedOnPdu) {
    Log("connection " + std::to_string(c.id) + " provider closed on request " + std::to_string(pdu));
    c.Write(MakeProviderClosedEvent(s.providerClosedReason));
    Notify();
    return;
  }

  std::vector<std::vector<uint8_t>> out;
  // 48 is the 32-byte header plus the fixed 16, so oversizeBytes is the size of the whole message:
  // 100000 gives 99952 bytes of filler.
  if (pdu == s.oversizePdu) {
    // A response far larger than a client's receive buffer, with the
    // request's sequence number where a response keeps it.
    out.push_back(MessageBuilder(kAllocateGlobalCallHandleResponse, 16)
                      .Word(32, seq)
                      .Filler(s.oversizeBytes > 48 ? s.oversizeBytes - 48 : 0)
                      .Finish());
  } else if (pdu == kProviderOpenRequest) {
    std::u16string login = ReadWide(m, 52);
    std::vector<uint8_t> password = ReadBytes(m, 68);
    bool matched = PasswordMatches(password, s.expectedPassword);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Kept for the tests: the login, and of the password just its length and whether it matched.
      m_lastLogin = login;
      m_lastPasswordLength = password.size();
      m_lastPasswordMatched = matched;
    }
    halvo::SecureWipe(password.data(), password.size());
    uint32_t refuse = s.refuseStage == Scenario::RefuseStage::None ? 0 : s.refuseCode;
    Scenario::RefuseStage stage = s.refuseStage;
    // Wrong credentials override the refusal the scenario planned, its code as well as its stage.
    if (s.checkCredentials && (login != s.expectedUser || !matched)) {
      refuse = 0x8CCC0060;
      stage = Scenario::RefuseStage::Completed;
      // Why, for the person watching: never the password itself.
      std::string user;
      // Anything but printable ASCII shows as '?', so a login cannot break the log line.
      for (char16_t ch : login) user += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
      Log("connection " + std::to_string(c.id) + " login refused: " +
          (login != s.expectedUser ? "user \"" + user + "\" is not the user accepted" : "wrong password for \"" + user + "\"") +
          " (answered 0x8CCC0060, directory login failed)");
    } else if (refuse != 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(refuse));
      Log("connection " + std::to_string(c.id) + " provider open refused with " + code + " as the scenario asks");
    }
    // A refusal shows at one of three stages: as a failure response, as the result of the open
    // response, or after an open response with result 0 as the reason in the completed event.
    if (refuse != 0 && stage == Scenario::RefuseStage::Failure) {
      out.push_back(MakeFailureResponse(seq, refuse, "Provider open refused"));
    } else if (refuse != 0 && stage == Scenario::RefuseStage::Response) {
      out.push_back(MakeProviderOpenResponse(seq, refuse, s));
    } else if (s.providerClosedBeforeOpenCompletion) {
      out.push_back(MakeProviderOpenResponse(seq, 0, s));
      out.push_back(MakeProviderClosedEvent(s.providerClosedReason));
    } else {
      out.push_back(MakeProviderOpenResponse(seq, 0, s));
      if (s.oversizeOpenCompletion) {
        out.push_back(MessageBuilder(kProviderOpenCompletedEvent, 64)
                          .Word(36, seq)
                          .Filler(s.oversizeBytes > 96 ? s.oversizeBytes - 96 : 0)
                          .Finish());
        // Not sent to the client, as the event is built already; it only keeps the block below
        // from marking the connection open.
        refuse = 1;  // not opened
      } else {
        out.push_back(MakeProviderOpenCompletedEvent(seq, refuse, refuse ? "Provider open refused" : "", s, login));
      }
      if (refuse == 0) {
        // Heartbeats and the planned drop count from here. The answers to this open still go out
        // under silentAfterOpen, as that was tested further up while opened was false.
        c.opened = true;
        c.openedAt = Clock::now();
        c.nextHeartbeat = c.openedAt + std::chrono::seconds(std::max<uint32_t>(1, s.serverHeartbeat));
        ++m_opensCompleted;
        // Joins the open answers in one write, so a client may find three messages in a single
        // read.
        if (s.coalesce && s.sendHeartbeats) out.push_back(MakeHeartbeat());
        if (s.malformedAfterOpen) {
          std::vector<uint8_t> bad = MakeHeartbeat();
          // Overwrites the word where a valid header carries kMagicCookie.
          Put32(&bad[8], 0xDDDDFFFF);
          out.push_back(bad);
        }
      }
    }
  } else if (pdu == kProviderCloseRequest) {
    out.push_back(MakeSimpleResponse(kProviderCloseResponse, seq, 0, 8));
  } else if (pdu == kAllocateGlobalCallHandleRequest) {
    // The request's own sequence number serves as the call id, so requests with different numbers
    // get different handles.
    out.push_back(MakeGlobalCallHandleResponse(seq, 1, seq));
  } else if (pdu == kGetCapabilitiesRequest) {
    out.push_back(MakeCapabilitiesResponse(seq, s));
  } else if (RequestHandler handler = [&] { std::lock_guard<std::mutex> l(m_mutex); return m_requestHandler; }();
             handler && [&] {
               // Lets the handler learn through CurrentConnection() whom it is answering. The
               // handler was copied under the lock and runs without it, so it may call SendTo.
               t_currentConnection = c.id;
               bool answered = handler(m, &out);
               t_currentConnection = 0;
               return answered;
             }()) {
    // answered by the switch, the population or a script
  } else {
    // Reached when no handler is set or the handler returned false.
    out.push_back(MakeFailureResponse(seq, 0x8CCC0002, "Request not supported by the simulator"));
  }

  if (pdu == s.latePdu) {
    // Serve writes these one by one when due, so coalesce has no effect on them.
    for (auto& bytes : out) c.delayed.push_back({Clock::now() + std::chrono::milliseconds(s.lateMs), bytes});
    return;
  }
  if (s.coalesce) {
    std::vector<uint8_t> all;
    for (auto& bytes : out) all.insert(all.end(), bytes.begin(), bytes.end());
    c.Write(all);
  } else {
    for (auto& bytes : out) c.Write(bytes);
  }
  Notify();
}

void ParlowSimServer::SendToAll(const std::vector<uint8_t>& bytes) {
  std::list<std::shared_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy lets the writes run without m_mutex, so a slow client does not hold up the other
    // threads, and its shared pointers keep a connection alive that leaves the list meanwhile.
    all = m_connections;
  }
  for (auto& c : all) c->Write(bytes);
}

// Gives 0 outside a request handler; ids start at 1, so 0 names no connection.
uint32_t ParlowSimServer::CurrentConnection() { return t_currentConnection; }

bool ParlowSimServer::SendTo(uint32_t connection, const std::vector<uint8_t>& bytes) {
  std::shared_ptr<Connection> target;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& c : m_connections) {
      if (c->id == connection) target = c;
    }
  }
  // False when the id is no longer listed or the write fails; the write again runs without the
  // lock.
  return target && target->Write(bytes);
}

void ParlowSimServer::DropAll() {
  std::list<std::shared_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    all = m_connections;
  }
  // Each serving thread removes its own connection afterwards, so OpenConnections may still count
  // some right after this.
  for (auto& c : all) c->Close();
}

std::vector<ReceivedFrame> ParlowSimServer::Frames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frames;
}

uint32_t ParlowSimServer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return uint32_t(m_connections.size());
}

uint32_t ParlowSimServer::HeartbeatsReceived() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint32_t n = 0;
  // Counts recorded frames, so heartbeats that arrive while m_keepFrames is off are missing here.
  for (auto& f : m_frames) n += f.pdu == kHeartbeat;
  return n;
}

std::u16string ParlowSimServer::LastLogin() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastLogin;
}

size_t ParlowSimServer::LastPasswordLength() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastPasswordLength;
}

bool ParlowSimServer::LastPasswordMatched() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastPasswordMatched;
}

bool ParlowSimServer::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    // Released for the predicate, which may call getters that lock m_mutex themselves. It is tried
    // before the deadline is looked at, so even a time-out of 0 checks once.
    lock.unlock();
    bool ok = pred();
    lock.lock();
    if (ok) return true;
    if (Clock::now() >= deadline) return false;
    // Notify does not take the lock, so a change between the predicate and this wait can go
    // unheard; the 20 ms limit makes sure it is looked at again soon.
    m_changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace parlowsim
