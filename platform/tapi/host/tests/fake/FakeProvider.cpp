// A provider module for the host's tests. It starts like a provider (counts,
// numbering, a worker thread of its own that makes the callbacks) and can be
// told to break the telephony service's rules, so that the tests can see the
// host catch each breach.
//
// Behaviour is set by words in $HALVO_FAKE_TSP (read when the module loads)
// or through FakeTsp_Configure:
//   lines=N phones=N      devices reported by TSPI_providerEnumDevices (2 and 1)
//   announce-lines=N      LINE_CREATE for N more lines after TSPI_providerInit
//   announce-phones=N     PHONE_CREATE likewise
//   complete-unknown      a completion for a request id never issued, after init
//   remove-line=ID        LINE_REMOVE for line device ID after init
//   foreign-create        a LINE_CREATE naming another provider handle
//   callback-after-shutdown  a line event while the module unloads
//   leave-thread          a thread that outlives TSPI_providerShutdown, with a
//                         hold on the module, until FakeTsp_ReleaseThreads
//   bad-version           negotiations answer 0x00050000
//   refuse-init           TSPI_providerInit answers LINEERR_OPERATIONFAILED
//   init-waits            TSPI_providerInit, after its announcements, waits
//                         for FakeTsp_ReleaseInit (10 s at most), as a
//                         provider with a long start-up does
// TSPI_lineDevSpecific is the asynchronous request; its dwAddressID picks what
// the provider does with it (the FakeAsync values below). Lines and calls are
// a small switch of their own (FakeSwitch.cpp), with its words there.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/module/Module.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/TspiExports.h"
#include "platform/tapi/host/tests/fake/FakeInternal.h"
#include "platform/tapi/host/tests/fake/FakeProviderControl.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Behaviour {
  DWORD lines = 2;
  DWORD phones = 1;
  DWORD announceLines = 0;
  DWORD announcePhones = 0;
  bool completeUnknown = false;
  DWORD removeLine = 0xFFFFFFFF;
  bool foreignCreate = false;
  bool callbackAfterShutdown = false;
  bool leaveThread = false;
  bool badVersion = false;
  bool refuseInit = false;
  std::set<std::string> words;
};

Behaviour Parse(const char* text) {
  Behaviour b;
  std::string words = text ? text : "";
  size_t pos = 0;
  while (pos < words.size()) {
    size_t end = words.find_first_of(" ,", pos);
    if (end == std::string::npos) end = words.size();
    const std::string w = words.substr(pos, end - pos);
    pos = end + 1;
    if (!w.empty()) b.words.insert(w);
    auto number = [&w](const char* key, DWORD* out) {
      const size_t n = std::strlen(key);
      if (w.compare(0, n, key) == 0) *out = static_cast<DWORD>(std::strtoul(w.c_str() + n, nullptr, 10));
    };
    number("lines=", &b.lines);
    number("phones=", &b.phones);
    number("announce-lines=", &b.announceLines);
    number("announce-phones=", &b.announcePhones);
    number("remove-line=", &b.removeLine);
    if (w == "complete-unknown") b.completeUnknown = true;
    if (w == "foreign-create") b.foreignCreate = true;
    if (w == "callback-after-shutdown") b.callbackAfterShutdown = true;
    if (w == "leave-thread") b.leaveThread = true;
    if (w == "bad-version") b.badVersion = true;
    if (w == "refuse-init") b.refuseInit = true;
  }
  return b;
}

// The provider's own thread: every callback leaves from here, as in a real provider.
class Worker {
 public:
  void Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "fake-tsp-worker");
      std::unique_lock lock(mutex_);
      for (;;) {
        wake_.wait(lock, [this] { return stop_ || !work_.empty(); });
        if (work_.empty()) return;  // stopping, and nothing left to do
        auto work = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        work();
        lock.lock();
      }
    });
  }
  void Post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
    }
    wake_.notify_one();
  }
  // Finishes the queued work, then joins.
  void Stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      thread = std::move(thread_);
    }
    wake_.notify_one();
    if (thread.joinable()) thread.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stop_ = false;
  std::thread thread_;
};

struct Provider {
  std::mutex mutex;
  Behaviour behaviour = Parse(std::getenv("HALVO_FAKE_TSP"));
  HPROVIDER provider = nullptr;
  LINEEVENT lineCreate = nullptr;
  PHONEEVENT phoneCreate = nullptr;
  ASYNC_COMPLETION completion = nullptr;
  DWORD lineBase = 0;
  DWORD phoneBase = 0;
  std::map<DWORD_PTR, DWORD> createdLines, createdPhones;  // temp id -> device id
  std::vector<uint8_t> settings = std::vector<uint8_t>(2336, 0);
  Worker worker;
};

Provider& P() {
  static Provider provider;
  return provider;
}

std::atomic<bool> releaseThreads{false};

// init-waits: TSPI_providerInit holds until released.
struct InitGate {
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
};
InitGate& Gate() {
  static InitGate gate;
  return gate;
}
// The procedure for the late event of callback-after-shutdown; kept apart
// from the provider state, which is gone by the time the module unloads.
std::atomic<LINEEVENT> lateEvent{nullptr};

struct UnloadCallback {
  ~UnloadCallback() {
    if (LINEEVENT late = lateEvent.load()) late(nullptr, nullptr, LINE_LINEDEVSTATE, 0, 0, 0);
  }
} unloadCallback;

// The thread of leave-thread and its hold on the module: both are given up
// by FakeTsp_ReleaseThreads, on the caller's thread, so that the module is
// unloaded where the caller can see it happen.
pthread_t leftThread;
std::atomic<HMODULE> leftPin{nullptr};

void* LeftThread(void*) {
  pthread_setname_np(pthread_self(), "fake-tsp-left");
  while (!releaseThreads.load()) {
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return nullptr;
}

DWORD Negotiated(DWORD low, DWORD high) {
  if (P().behaviour.badVersion) return 0x00050000;
  (void)low;
  return high < 0x00020001 ? high : 0x00020001;
}

}  // namespace

FAKE_EXPORT void FakeTsp_Configure(const char* words) {
  std::lock_guard lock(P().mutex);
  P().behaviour = Parse(words);
}

// Lets a TSPI_providerInit of init-waits return (and any later one at once).
FAKE_EXPORT void FakeTsp_ReleaseInit() {
  std::lock_guard lock(Gate().mutex);
  Gate().open = true;
  Gate().released.notify_all();
}

// Ends the thread of leave-thread and drops its hold on the module; the
// caller must hold a load of its own, since the module may go with the last.
FAKE_EXPORT void FakeTsp_ReleaseThreads() {
  releaseThreads.store(true);
  if (HMODULE pin = leftPin.exchange(nullptr)) {
    pthread_join(leftThread, nullptr);
    FreeLibrary(pin);
  }
}

FAKE_EXPORT LONG TSPI_lineNegotiateTSPIVersion(DWORD, DWORD low, DWORD high, LPDWORD version) {
  if (low > 0x00020001 || high < 0x00020000) return LINEERR_INCOMPATIBLEAPIVERSION;
  *version = Negotiated(low, high);
  return 0;
}

FAKE_EXPORT LONG TSPI_phoneNegotiateTSPIVersion(DWORD, DWORD low, DWORD high, LPDWORD version) {
  if (low > 0x00020001 || high < 0x00020000) return PHONEERR_INCOMPATIBLEAPIVERSION;
  *version = Negotiated(low, high);
  return 0;
}

FAKE_EXPORT LONG TSPI_providerEnumDevices(DWORD, LPDWORD lines, LPDWORD phones, HPROVIDER provider,
                                          LINEEVENT lineCreate, PHONEEVENT phoneCreate) {
  Provider& p = P();
  std::lock_guard lock(p.mutex);
  *lines = p.behaviour.lines;
  *phones = p.behaviour.phones;
  p.provider = provider;
  p.lineCreate = lineCreate;
  p.phoneCreate = phoneCreate;
  if (p.behaviour.callbackAfterShutdown) lateEvent.store(lineCreate);
  return 0;
}

namespace fake {

void Post(std::function<void()> work) { P().worker.Post(std::move(work)); }

void Complete(DRV_REQUESTID id, LONG result) {
  ASYNC_COMPLETION completion;
  {
    std::lock_guard lock(P().mutex);
    completion = P().completion;
  }
  if (completion) completion(id, result);
}

DWORD LineBase() {
  std::lock_guard lock(P().mutex);
  return P().lineBase;
}

DWORD LineCount() {
  std::lock_guard lock(P().mutex);
  return P().behaviour.lines;
}

DWORD PhoneBase() {
  std::lock_guard lock(P().mutex);
  return P().phoneBase;
}

DWORD PhoneCount() {
  std::lock_guard lock(P().mutex);
  return P().behaviour.phones;
}

bool Misbehaves(const char* word) {
  std::lock_guard lock(P().mutex);
  return P().behaviour.words.count(word) != 0;
}

}  // namespace fake

FAKE_EXPORT LONG TSPI_providerInit(DWORD, DWORD, DWORD lineBase, DWORD phoneBase, DWORD_PTR, DWORD_PTR,
                                   ASYNC_COMPLETION completion, LPDWORD options) {
  Provider& p = P();
  Behaviour b;
  {
    std::lock_guard lock(p.mutex);
    p.completion = completion;
    p.lineBase = lineBase;
    p.phoneBase = phoneBase;
    b = p.behaviour;
  }
  fake::ResetSwitch();
  fake::ResetPhones();
  if (b.refuseInit) return LINEERR_OPERATIONFAILED;
  *options = 0;
  p.worker.Start();
  const auto provider = reinterpret_cast<DWORD_PTR>(p.provider);
  for (DWORD i = 0; i < b.announceLines; ++i) {
    p.worker.Post([&p, provider, i] { p.lineCreate(nullptr, nullptr, LINE_CREATE, provider, 0x500 + i, 0); });
  }
  for (DWORD i = 0; i < b.announcePhones; ++i) {
    p.worker.Post([&p, provider, i] { p.phoneCreate(nullptr, PHONE_CREATE, provider, 0x600 + i, 0); });
  }
  if (b.completeUnknown) p.worker.Post([&p] { p.completion(0x7777, 0); });
  if (b.removeLine != 0xFFFFFFFF) {
    p.worker.Post([&p, b] { p.lineCreate(nullptr, nullptr, LINE_REMOVE, b.removeLine, 0, 0); });
  }
  if (b.foreignCreate) {
    p.worker.Post([&p, provider] { p.lineCreate(nullptr, nullptr, LINE_CREATE, provider + 1, 0x500, 0); });
  }
  if (b.words.count("init-waits")) {
    std::unique_lock lock(Gate().mutex);
    Gate().released.wait_for(lock, std::chrono::seconds(10), [] { return Gate().open; });
  }
  return 0;
}

FAKE_EXPORT LONG TSPI_providerShutdown(DWORD, DWORD) {
  Provider& p = P();
  p.worker.Stop();
  if (p.behaviour.leaveThread) {
    HMODULE pin = halvo::PinModuleOf(reinterpret_cast<const void*>(&TSPI_providerShutdown));
    if (pin && pthread_create(&leftThread, nullptr, &LeftThread, nullptr) == 0) {
      leftPin.store(pin);
    } else if (pin) {
      FreeLibrary(pin);
    }
  }
  return 0;
}

namespace {

// A device announced with firstTempId + i (i below count) takes the id the service gives it.
bool Create(DWORD_PTR tempId, DWORD deviceId, DWORD_PTR firstTempId, DWORD count,
            std::map<DWORD_PTR, DWORD>* created) {
  if (tempId < firstTempId || tempId >= firstTempId + count) return false;
  (*created)[tempId] = deviceId;
  return true;
}

}  // namespace

FAKE_EXPORT LONG TSPI_providerCreateLineDevice(DWORD_PTR tempId, DWORD deviceId) {
  Provider& p = P();
  std::lock_guard lock(p.mutex);
  return Create(tempId, deviceId, 0x500, p.behaviour.announceLines, &p.createdLines) ? 0 : LINEERR_OPERATIONFAILED;
}

FAKE_EXPORT LONG TSPI_providerCreatePhoneDevice(DWORD_PTR tempId, DWORD deviceId) {
  Provider& p = P();
  std::lock_guard lock(p.mutex);
  return Create(tempId, deviceId, 0x600, p.behaviour.announcePhones, &p.createdPhones) ? 0 : PHONEERR_OPERATIONFAILED;
}

FAKE_EXPORT LONG TSPI_lineDevSpecific(DRV_REQUESTID id, HDRVLINE, DWORD how, HDRVCALL, LPVOID, DWORD) {
  Provider& p = P();
  switch (static_cast<FakeAsync>(how)) {
    case FakeAsync::CompleteOnce:
      p.worker.Post([&p, id] { p.completion(id, 0); });
      return static_cast<LONG>(id);
    case FakeAsync::CompleteTwice:
      p.worker.Post([&p, id] {
        p.completion(id, 0);
        p.completion(id, 0);
      });
      return static_cast<LONG>(id);
    case FakeAsync::ErrorButComplete:
      p.worker.Post([&p, id] { p.completion(id, LINEERR_OPERATIONFAILED); });
      return LINEERR_OPERATIONFAILED;
    case FakeAsync::NeverComplete:
      return static_cast<LONG>(id);
    case FakeAsync::CompleteBeforeReturn:
      p.completion(id, 0);
      return static_cast<LONG>(id);
    case FakeAsync::ReturnZero:
      return 0;
    case FakeAsync::Refuse:
      return LINEERR_RESOURCEUNAVAIL;
  }
  return LINEERR_INVALPARAM;
}

// The settings message: a type-1 request gets the stored record, a type-2
// message replaces the fields below (offsets of the type-2 record, then of the
// type-1 record, then the size), so a write reads back.
FAKE_EXPORT LONG TSPI_providerGenericDialogData(DWORD_PTR, DWORD objectType, LPVOID params, DWORD size) {
  if (objectType != TUISPIDLL_OBJECT_PROVIDERID || params == nullptr || size < 12) return LINEERR_INVALPARAM;
  auto* bytes = static_cast<uint8_t*>(params);
  int32_t type;
  std::memcpy(&type, bytes + 8, 4);
  Provider& p = P();
  std::lock_guard lock(p.mutex);
  if (type == 1) {
    if (size < p.settings.size()) return LINEERR_STRUCTURETOOSMALL;
    p.settings[8] = 1;
    std::memcpy(bytes + 8, p.settings.data() + 8, p.settings.size() - 8);
    return 0;
  }
  if (type == 2) {
    if (size < 2052) return LINEERR_STRUCTURETOOSMALL;
    struct Field {
      size_t from, to, size;
    };
    static constexpr Field kFields[] = {
        {36, 56, 258},     // user name
        {496, 516, 128},   // primary server address
        {756, 648, 128},   // backup server address
        {1032, 776, 4},    // trace on
        {1332, 1352, 128}, // authorisation string
        {1716, 1736, 4},   // TOLV port
    };
    for (const Field& f : kFields) std::memcpy(p.settings.data() + f.to, bytes + f.from, f.size);
    // The password is kept only as a length: the fake has no use for it.
    uint32_t length;
    std::memcpy(&length, bytes + 488, 4);
    p.settings[314] = length != 0 ? '*' : 0;
    return 0;
  }
  return LINEERR_INVALPARAM;
}

FAKE_EXPORT LONG TSPI_providerUIIdentify(LPWSTR name) {
  const char16_t text[] = u"/usr/lib/halvo/FakeTUISP001.so";
  std::memcpy(name, text, sizeof text);
  return 0;
}
