#pragma once
// A library opened on loopback with the test clock, one session and one
// connection, and a plain UDP socket standing for the far end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/threadpool/ThreadPool.h"
#include "platform/timers/TestClock.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/engine/RtpGlobals.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/stream/Stream.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "platform/net/tests/FreeUdpPorts.h"

namespace streamtest {

inline constexpr WAVEFORMATEX kPcm{1, 1, 8000, 16000, 2, 16, 0};
inline constexpr WAVEFORMATEX kAlaw{6, 1, 8000, 8000, 1, 8, 0};
inline constexpr WAVEFORMATEX kUlaw{7, 1, 8000, 8000, 1, 8, 0};

inline int LastError() {
  int e = 0;
  RtpErrorGetInto(&e);
  return e;
}

// A UDP socket on a loopback address: the far end of a stream.
class Peer {
 public:
  explicit Peer(const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof addr_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
  }
  ~Peer() { close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The peer's address as a stream's remote record.
  sRTPAddrInfo Record() const {
    sRTPAddrInfo r{};
    SysToWinSockAddr(reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_, r.addr);
    r.ai.ai_family = 2;
    r.ai.ai_socktype = 2;
    r.ai.ai_protocol = 17;
    r.ai.ai_addrlen = 16;
    r.ai.ai_addr = r.addr;
    r.sock = kRtpInvalidSocket;
    return r;
  }
  uint16_t Port() const { return ntohs(addr_.sin_port); }
  // The next datagram within a real-time guard; empty when none came.
  std::vector<uint8_t> Receive(int guardMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, guardMs) != 1) return {};
    std::vector<uint8_t> data(4096);
    const ssize_t n = recv(fd_, data.data(), data.size(), 0);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return data;
  }
  void SendTo(const sRTPAddrInfo* to, const std::vector<uint8_t>& data) {
    sockaddr_storage sys{};
    socklen_t len = 0;
    WinToSysSockAddr(to->addr, &sys, &len);
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sys), len);
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
  sockaddr_in addr_{};
};

inline std::vector<uint8_t> RtpPacket(uint16_t seq, uint32_t ts, uint32_t ssrc, const std::vector<uint8_t>& payload,
                                      uint8_t pt = 8) {
  std::vector<uint8_t> p(12);
  p.reserve(12 + payload.size());
  p[0] = 0x80;
  p[1] = pt;
  p[2] = seq >> 8;
  p[3] = seq & 0xFF;
  const uint32_t t = htonl(ts), s = htonl(ssrc);
  std::memcpy(&p[4], &t, 4);
  std::memcpy(&p[8], &s, 4);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Completions a test waits for.
struct Deliveries {
  struct One {
    uint32_t status;
    std::vector<uint8_t> data;
    void* param;
    bool silence;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<One> seen;
  static inline Deliveries* current = nullptr;
  static void Callback(void*, uint32_t status, void* buffer, uint32_t length, void* param, bool silence) {
    Deliveries* d = current;
    std::lock_guard<std::mutex> guard(d->lock);
    One one{status, {}, param, silence};
    // Aborted buffers may belong to a test that has ended: only finished data is kept.
    if (buffer != nullptr && status == 0) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      one.data.assign(bytes, bytes + length);
    }
    d->seen.push_back(std::move(one));
    d->changed.notify_all();
  }
  bool AwaitCount(size_t n, int guardMs = 10000) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(guardMs), [&] { return seen.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return seen.size();
  }
};

class StreamTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
    Deliveries::current = &deliveries;
    clock = std::make_unique<halvo::timers::TestClock>();
    ASSERT_NE(StringToRtpAddr("127.0.0.1", &loopback), nullptr);
    OpenLibraryOn(loopback);
  }
  // Opens the library on the local address, with a session and a connection.
  void OpenLibraryOn(const sRTPAddrInfo& local) {
    ASSERT_EQ(_RovIdoOpen2(FirstPort(), 16, 0, &local), 1) << LastError();
    session = _RtpSessionOpen(nullptr);
    ASSERT_NE(session, nullptr);
    conn = _RtpConnectionOpen(session, nullptr);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    if (session != nullptr) _RtpSessionClose(session);
    Tick(1100);  // the deferred deletions run
    _RovIdoClose();
    halvo::ProcessThreadPool().Drain();
    clock.reset();
    _RtpGlobalsEnableMissedRtpInPacketsCheck(false);
    unsetenv("HALVO_CODEC_DIR");
    FreshRootTest::TearDown();
  }
  // The library's 16 port pairs, in a block no other program holds; the
  // block goes on past them, for the tests' ports of their own.
  static unsigned short FirstPort() { return halvo::testing::FreePortBlock(64); }
  // Moves the clock in timer steps, letting each step's records run.
  void Tick(int ms) {
    for (int t = 0; t < ms; t += 4) {
      clock->Advance(4);
      halvo::ProcessThreadPool().Drain();
    }
  }
  static RTP::clRtpStream* Object(void* handle) {
    std::lock_guard<clThreadSync> guard(RtpGlobalLock());
    return static_cast<RTP::clRtpStream*>(RtpHandleGet(handle));
  }
  // Waits in real time until pred holds (socket arrivals are not on the test clock).
  template <class Pred>
  static bool AwaitTrue(Pred pred, int guardMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void* OpenSender(const Peer& peer, const WAVEFORMATEX& network = kAlaw, uint32_t ms = 20) {
    sRTPAddrInfo remote = peer.Record();
    return _RtpStreamOpen(conn, 2, &network, ms, &kPcm, ms, &Deliveries::Callback, &remote);
  }
  void* OpenReceiver(const WAVEFORMATEX& network = kAlaw, uint32_t ms = 20) {
    return _RtpStreamOpen(conn, 1, &network, ms, &kPcm, ms, &Deliveries::Callback, nullptr);
  }

  Deliveries deliveries;
  std::unique_ptr<halvo::timers::TestClock> clock;
  sRTPAddrInfo loopback{};
  void* session = nullptr;
  void* conn = nullptr;
};

}  // namespace streamtest
