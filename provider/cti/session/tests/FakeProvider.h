#pragma once
// A provider for the session's tests: implements the hooks from a small
// configuration, and drains its event queue on its own thread the way the
// provider's event thread does (a lost connection asks for a reconnect).
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/PlatformThread.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "platform/timers/TestClock.h"
#include "provider/cti/session/queue/ApiQueue.h"
#include "provider/cti/session/queue/EventRunNow.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/JyrHelperBase.h"

namespace halvo::test {

// A link owner that never stops: a link on its own reads for as long as the
// test wants.
class RunningLinkOwner : public ICtiLinkOwner {
 public:
  bool IsShuttingDown() const override { return false; }
  bool IsStopping() const override { return false; }
};

// Moves the test clock one wait at a time while what runs on another thread
// has not ended; returns the time moved until it ended. Each step waits
// until the thread is in a new timed wait of `step` milliseconds from now,
// and moves the clock to its end. Gives up at `limit` moved, or after 30 s
// of real time without an end.
inline uint64_t AdvanceUntil(halvo::timers::TestClock& clock, const std::atomic<bool>& ended, uint64_t step,
                             uint64_t limit) {
  uint64_t moved = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && moved < limit && std::chrono::steady_clock::now() < giveUp) {
    if (!clock.AwaitWaitUntil(clock.NowMs() + step, std::chrono::milliseconds(20))) continue;
    clock.Advance(step);
    moved += step;
  }
  return moved;
}

struct FakeServer {
  std::string ipv4;  // empty: not configured
  uint16_t ipv4Port = 0;
  std::string ipv6;
  uint16_t ipv6Port = 0;
};

class FakeProvider : public CJYRHelperBase, public IEventRunNow {
 public:
  std::vector<FakeServer> servers;
  int32_t preference = 0;
  std::u16string user = u"alice";
  std::string password = "secret";
  bool userReadable = true;

  FakeProvider() {
    CtiSessionSettings s;
    s.connectTimeoutMs = 1000;
    s.reconnectRandomRange = 0;
    SetSessionSettings(s);
    m_Consumer = halvo::PlatformThread([this] { Consume(); });
  }

  ~FakeProvider() override { Shutdown(); }

  // Stops the session's threads and the consumer; a class derived from this
  // one calls it from its own destructor, before its overrides go away.
  void Shutdown() {
    StopConsumer();
    DeleteCtiInterface();
    while (!m_Queue.IsEmpty()) delete m_Queue.RemoveHead();
  }

  // Stops draining the event queue (the provider's event thread goes first
  // when the provider shuts down).
  void StopConsumer() {
    if (m_Consumer.joinable()) {
      m_Stop = true;
      SetEvent(m_Queue.GetWakeUpEvent());
      m_Consumer.join();
    }
  }

  // Creates the interface with short intervals for tests.
  DWORD Create(DWORD syncTimeoutMs = 3000, DWORD retryMs = 100, DWORD heartbeat = 30) {
    return CreateCtiInterface(0, "HalvoTest", syncTimeoutMs, syncTimeoutMs, retryMs, heartbeat, 24, 0, false, nullptr,
                              nullptr, nullptr);
  }

  void ProcessEvent(CTapiApiObject* item) override { m_Queue.AddTail(item); }
  void ProcessEventAhead(CTapiApiObject* item) override { m_Queue.AddAhead(item); }
  // As the provider's event thread allows, when runNowWhenIdle is on.
  bool ProcessEventNowIfIdle(CTapiApiObject* item) override {
    return runNowWhenIdle && m_Queue.RunNowIfIdle([&] { Handle(item); });
  }

  int ReadParlowLocation(ParlowAddressInfo out[kMaxParlowServers], int32_t* pref) override {
    for (size_t i = 0; i < servers.size() && i < size_t(kMaxParlowServers); ++i) {
      const FakeServer& s = servers[i];
      if (!s.ipv4.empty()) {
        out[i].ipv4State = 1;
        inet_pton(AF_INET, s.ipv4.c_str(), &out[i].ipv4Address);
        out[i].ipv4Port = s.ipv4Port;
      }
      if (!s.ipv6.empty()) {
        out[i].ipv6State = 1;
        inet_pton(AF_INET6, s.ipv6.c_str(), out[i].ipv6Address);
        out[i].ipv6Port = s.ipv6Port;
      }
    }
    *pref = preference;
    return 0;
  }

  int ReadUserNamePassword(char16_t* name, BYTE* pw, DWORD* length) override {
    if (!userReadable || user.empty()) return -1;
    size_t n = std::min(user.size(), kUserNameChars - 1);
    std::memcpy(name, user.data(), n * 2);
    name[n] = 0;
    size_t p = std::min<size_t>(password.size(), *length);
    std::memcpy(pw, password.data(), p);
    *length = DWORD(p);
    return 0;
  }

  void SetTSPInitErrorCode(DWORD code) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_InitCodes.push_back(code);
  }

  void ThreadEntryHook(void** handle) override {
    ++m_ThreadEntries;
    *handle = this;
  }
  void ThreadExitHook(void*) override { ++m_ThreadExits; }

  // Observations.
  std::vector<int32_t> ApiIds() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ApiIds;
  }
  int Count(int32_t apiId) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    int n = 0;
    for (int32_t id : m_ApiIds) n += id == apiId;
    return n;
  }
  std::vector<DWORD> InitCodes() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_InitCodes;
  }
  // Waits until pred() holds or the time-out passes.
  static bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

  std::atomic<int> m_ThreadEntries{0};
  std::atomic<int> m_ThreadExits{0};
  // Lost connections handled the way the provider does (out of service, a
  // reconnect asked for).
  std::atomic<int> m_LostHandled{0};
  std::function<void(CTapiApiObject*)> onItem;  // called on the consumer thread
  // Off: the consumer only frees what it takes, as a provider that drops
  // every event would (benchmarks); ApiIds and Count then stay empty.
  std::atomic<bool> recordApiIds{true};
  // Items the consumer has taken and freed.
  std::atomic<uint64_t> m_Consumed{0};
  // On: the receive thread may run an item itself while the consumer is
  // idle with nothing queued (see ProcessEventNowIfIdle).
  std::atomic<bool> runNowWhenIdle{false};

 private:
  void Consume() {
    {
      const auto role = m_Queue.TakeConsumerRole();
      m_Queue.AllowRunNow(true);
    }
    while (!m_Stop) {
      // Woken by every item and by the stop: no time-out, which a test's clock would have to pass.
      WaitForSingleObject(m_Queue.GetWakeUpEvent(), INFINITE);
      const auto role = m_Queue.TakeConsumerRole();
      while (!m_Queue.IsEmpty()) {
        CTapiApiObject* item = m_Queue.RemoveHead();
        Handle(item);
        delete item;
        m_Consumed.fetch_add(1, std::memory_order_release);
      }
    }
    const auto role = m_Queue.TakeConsumerRole();
    m_Queue.AllowRunNow(false);
  }

  // In the consumer role.
  void Handle(CTapiApiObject* item) {
    if (recordApiIds.load(std::memory_order_relaxed)) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_ApiIds.push_back(item->GetApiID());
    }
    if (onItem) onItem(item);
    if (item->GetApiID() == kApiInternalLostConnectionEvent && GetCtiInterface() && !m_Stop) {
      SetTspState(TSP_STATE_OUT_OF_SERVICE);
      GetCtiInterface()->StartReconnectProcess(1, 0);
      ++m_LostHandled;
    }
  }

  CTapiApiQueue m_Queue;
  std::atomic<bool> m_Stop{false};
  halvo::PlatformThread m_Consumer;
  std::mutex m_Mutex;
  std::vector<int32_t> m_ApiIds;
  std::vector<DWORD> m_InitCodes;
};

}  // namespace halvo::test
