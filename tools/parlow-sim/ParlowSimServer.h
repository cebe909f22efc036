#pragma once
// A Parlow CTI server played on loopback for tests and for people: it
// answers the two-stage provider open, heartbeats, the capabilities request,
// the provider close and global call handle allocation, and can be told to
// misbehave in the ways a real server or network does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/PlatformThread.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace parlowsim {

constexpr uint32_t kNoPdu = 0xFFFFFFFF;

struct Scenario {
  // Where a refused provider open is reported.
  enum class RefuseStage { None, Response, Completed, Failure };
  RefuseStage refuseStage = RefuseStage::None;
  uint32_t refuseCode = 0;
  // When set, a login or password other than these is refused with
  // 0x8CCC0060 in the completion event.
  bool checkCredentials = false;
  std::u16string expectedUser;
  std::string expectedPassword;

  // Provider open answers.
  uint32_t clientHeartbeat = 30;  // seconds, sent in both open answers
  uint32_t serverHeartbeat = 30;
  bool sendHeartbeats = true;     // send 120 every server heartbeat interval
  uint32_t dscp = 24;
  bool monitorParkDNs = false;
  uint32_t providerId = 7;
  std::string providerInfo = "Parlow Simulator 12.0";
  std::string pluginVersion = "1.0.0";
  std::string pluginLocation = "http://127.0.0.1/plugins";

  // Capabilities record.
  bool controlAnyDevice = false;
  uint32_t maxDevices = 200;
  bool enableIpv6 = false;
  uint32_t userPermSystemConfig = 0;
  bool autoPickup = false;

  // Faults.
  bool neverAccept = false;        // listen but never accept; later connects hang
  bool acceptOnce = false;         // stop listening after the first connection; later connects are refused
  bool silent = false;             // accept, read, answer nothing
  bool silentAfterOpen = false;    // answer the open, then nothing (no heartbeats either)
  int dropAfterOpenMs = -1;        // close the connection this long after the open
  uint32_t dropOnPdu = kNoPdu;     // close the connection when this request arrives
  uint32_t ignorePdu = kNoPdu;     // never answer this request
  uint32_t latePdu = kNoPdu;       // answer this request late
  uint32_t lateMs = 0;
  uint32_t oversizePdu = kNoPdu;   // answer this request with an oversized response
  uint32_t oversizeBytes = 60000;
  bool oversizeOpenCompletion = false;  // the completion of the open is too large
  bool malformedAfterOpen = false; // send a frame with a wrong magic word after the open
  bool oneBytePerSegment = false;  // write every outgoing message one byte at a time
  bool coalesce = false;           // write the open answers and a heartbeat in one segment
  // The server closes the provider (event 155 with this reason) in place of
  // answering this request, or after the open's first answer in place of its
  // completion.
  uint32_t providerClosedOnPdu = kNoPdu;
  bool providerClosedBeforeOpenCompletion = false;
  uint32_t providerClosedReason = 8;
};

// The default scenario, refusing any login or password other than these.
inline Scenario CheckingCredentials(std::u16string user, std::string password) {
  Scenario s;
  s.checkCredentials = true;
  s.expectedUser = std::move(user);
  s.expectedPassword = std::move(password);
  return s;
}

struct ReceivedFrame {
  uint32_t connection;
  uint32_t pdu;
  uint32_t sequence;  // word at 32, 0 when the frame has none
  uint32_t length;
};

struct TlsServerFiles {
  std::string certificateFile;  // PEM
  std::string keyFile;          // PEM, unencrypted
  std::string clientCaFile;     // PEM; when set, a client certificate is required
};

class ParlowSimServer {
 public:
  using LogSink = std::function<void(const std::string&)>;

  ParlowSimServer();
  ~ParlowSimServer();
  ParlowSimServer(const ParlowSimServer&) = delete;
  ParlowSimServer& operator=(const ParlowSimServer&) = delete;

  // Starts listening on the given loopback address ("127.0.0.1", "::1");
  // port 0 picks a free one. Returns false with a reason in LastError().
  bool Start(const std::string& address, uint16_t port, const Scenario& scenario);
  // Starts with TLS: every accepted connection runs a server handshake.
  bool StartTls(const std::string& address, uint16_t port, const Scenario& scenario, const TlsServerFiles& files);
  void Stop();

  uint16_t Port() const { return m_port; }
  const std::string& LastError() const { return m_lastError; }

  // The scenario that connections accepted from now on follow.
  void SetScenario(const Scenario& scenario);
  Scenario GetScenario() const;
  void SetLog(LogSink sink);

  // Sends raw bytes to every open connection (events made by a test).
  void SendToAll(const std::vector<uint8_t>& bytes);
  // Closes every open connection.
  void DropAll();

  // Answers requests beyond the session's own (SimPopulation): returns true
  // when it produced the replies. Set before connections are served.
  using RequestHandler = std::function<bool(const std::vector<uint8_t>&, std::vector<std::vector<uint8_t>>*)>;
  void SetRequestHandler(RequestHandler handler);
  // The connection whose request the calling thread is answering (0 outside
  // a request handler).
  static uint32_t CurrentConnection();
  // Told of every connection that closed, with its number.
  using ConnectionClosedHandler = std::function<void(uint32_t)>;
  void SetConnectionClosedHandler(ConnectionClosedHandler handler);
  // Sends raw bytes to one connection; false when it is not open.
  bool SendTo(uint32_t connection, const std::vector<uint8_t>& bytes);
  // The bytes of every request received since the start (SimRequestHooks.cpp).
  std::vector<std::vector<uint8_t>> RawFrames() const;
  // How many RawFrames holds, without copying them (a bench counts requests
  // between timed steps without churning the heap it measures).
  size_t RawFrameCount() const;
  // Off: received requests are answered but not kept (Frames, RawFrames and
  // HeartbeatsReceived leave them out), so that a memory measurement of the
  // client does not count the simulator's record of it.
  void KeepFrames(bool on) { m_keepFrames.store(on); }

  // Observations.
  std::vector<ReceivedFrame> Frames() const;
  uint32_t ConnectionsAccepted() const { return m_accepted.load(); }
  uint32_t OpenConnections() const;
  uint32_t HeartbeatsReceived() const;
  uint32_t OpensCompleted() const { return m_opensCompleted.load(); }
  uint32_t InvalidFrames() const { return m_invalidFrames.load(); }
  // Messages held back by the scenario's latePdu that have since been written.
  uint32_t LateMessagesSent() const { return m_lateMessagesSent.load(); }
  std::u16string LastLogin() const;
  size_t LastPasswordLength() const;
  bool LastPasswordMatched() const;
  // Waits until pred() holds or the time-out passes; returns pred().
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;
  bool StartCommon(const std::string& address, uint16_t port, const Scenario& scenario);
  void AcceptLoop();
  void Serve(std::shared_ptr<Connection> c);
  void Handle(Connection& c, const std::vector<uint8_t>& m);
  void Log(const std::string& line);
  void Notify();

  int m_listen = -1;
  uint16_t m_port = 0;
  std::string m_lastError;
  SSL_CTX* m_tls = nullptr;
  std::atomic<bool> m_stop{false};
  halvo::PlatformThread m_acceptThread;
  std::vector<int> m_backlogFillers;

  mutable std::mutex m_mutex;
  std::atomic<bool> m_keepFrames{true};
  mutable std::condition_variable m_changed;
  Scenario m_scenario;
  LogSink m_log;
  std::atomic<bool> m_logging{false};  // a sink is set: lines worth formatting
  std::list<std::shared_ptr<Connection>> m_connections;
  std::vector<halvo::PlatformThread> m_threads;
  std::vector<ReceivedFrame> m_frames;
  std::vector<std::vector<uint8_t>> m_rawFrames;
  RequestHandler m_requestHandler;
  ConnectionClosedHandler m_closedHandler;
  std::u16string m_lastLogin;
  size_t m_lastPasswordLength = 0;
  bool m_lastPasswordMatched = false;
  std::atomic<uint32_t> m_accepted{0};
  std::atomic<uint32_t> m_opensCompleted{0};
  std::atomic<uint32_t> m_invalidFrames{0};
  std::atomic<uint32_t> m_lateMessagesSent{0};
};

// Message makers shared by the server, its tests and the session's tests.
std::vector<uint8_t> MakeHeartbeat();
std::vector<uint8_t> MakeFailureResponse(uint32_t sequence, uint32_t code, const std::string& text);
std::vector<uint8_t> MakeProviderOpenResponse(uint32_t sequence, uint32_t result, const Scenario& s);
std::vector<uint8_t> MakeProviderOpenCompletedEvent(uint32_t sequence, uint32_t reason, const std::string& description,
                                                    const Scenario& s, std::u16string_view login);
std::vector<uint8_t> MakeProviderClosedEvent(uint32_t reason);
std::vector<uint8_t> MakeCapabilitiesResponse(uint32_t sequence, const Scenario& s);
std::vector<uint8_t> MakeSimpleResponse(uint32_t pdu, uint32_t sequence, uint32_t result, uint32_t fixedSize);
std::vector<uint8_t> MakeGlobalCallHandleResponse(uint32_t sequence, uint32_t vormelId, uint32_t callId);

}  // namespace parlowsim
