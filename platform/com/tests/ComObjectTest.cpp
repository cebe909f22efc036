// Reference counts, connection points and the interface table, on a small
// object defined here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/com/InterfaceTable.h"
#include "platform/com/ObjectSupport.h"
#include "platform/com/tests/TestInterfaces.h"

namespace halvo::com {
namespace {

// A sink that counts its notifications and its own lifetime.
class Sink final : public SingleInterfaceObject<ITestEvents, IID_ITestEvents> {
 public:
  // The counter is only pointed to, so it must outlive the sink. The tests declare it before the
  // point or table that may hold the last reference.
  explicit Sink(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  HRESULT Notify(long value) override {
    sum_ += value;
    return S_OK;
  }
  long Sum() const { return sum_; }

 private:
  // Private, so a test can neither put a sink on the stack nor delete it. Destruction comes
  // through Release, which makes a fall in the counter proof that the last reference went.
  ~Sink() override { --*alive_; }
  std::atomic<int>* alive_;
  // Atomic because one sink can be notified from several threads at once, as the four users of the
  // interface table do.
  std::atomic<long> sum_{0};
};

// An object without the event interface.
class Plain final : public SingleInterfaceObject<IUnknown, IID_IUnknown> {};

// Counts references but never deletes itself, so it can live on the stack and a test can read refs
// directly. The count starts at 1 for the test's own hold.
class Owner final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

TEST(HresultTest, Win32ErrorsBecomeFailures) {
  struct Case {
    DWORD error;
    HRESULT expected;
  } cases[] = {{ERROR_SUCCESS, S_OK},
               {ERROR_FILE_NOT_FOUND, static_cast<HRESULT>(0x80070002u)},
               {ERROR_ACCESS_DENIED, static_cast<HRESULT>(0x80070005u)},
               {ERROR_INVALID_PARAMETER, E_INVALIDARG}};
  // A nonzero code goes into the low 16 bits below 0x8007: 2 gives 0x80070002, and 87 (0x57) gives
  // 0x80070057, which is E_INVALIDARG. Zero has to stay S_OK, or success would read as a failure.
  for (const auto& c : cases) {
    EXPECT_EQ(HRESULT_FROM_WIN32(c.error), c.expected) << c.error;
    EXPECT_EQ(FAILED(HRESULT_FROM_WIN32(c.error)), c.error != 0) << c.error;
  }
}

TEST(GuidTest, TextFormRoundTripsAndRejectsMalformedText) {
  const GUID id = CLSID_TestCounter;
  EXPECT_EQ(GuidToString(id), "{931BE68E-32F3-4BB7-9CEF-23BC931A7E26}");
  // Parsing takes lower-case digits although the text written is upper-case.
  EXPECT_EQ(GuidFromString("{931be68e-32f3-4bb7-9cef-23bc931a7e26}"), id);
  // The last form has a different value in each byte, so swapped bytes or fields would show. Its
  // eight trailing bytes are split two and six: 0F1E, then 2D3C4B5A6978.
  const struct {
    GUID id;
    const char* text;
  } forms[] = {{GUID{}, "{00000000-0000-0000-0000-000000000000}"},
               {GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
               {GUID{0x01234567, 0x89AB, 0xCDEF, {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78}},
                "{01234567-89AB-CDEF-0F1E-2D3C4B5A6978}"}};
  for (const auto& f : forms) {
    EXPECT_EQ(GuidToString(f.id), f.text);
    EXPECT_EQ(GuidFromString(f.text), f.id) << f.text;
  }
  // In turn: empty text, no braces, a G among the digits, an underscore for the last hyphen, and a
  // character after the closing brace.
  for (const char* bad : {"", "931BE68E-32F3-4BB7-9CEF-23BC931A7E26", "{931BE68E-32F3-4BB7-9CEF-23BC931A7E2G}",
                          "{931BE68E-32F3-4BB7-9CEF_23BC931A7E26}", "{931BE68E-32F3-4BB7-9CEF-23BC931A7E26}x"})
    EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
}

TEST(ConnectionPointTest, AdviseAndUnadviseRules) {
  std::atomic<int> alive{0};
  Owner owner;
  {
    ConnectionPoint point(owner, IID_ITestEvents);
    auto* sink = new Sink(&alive);
    auto* plain = new Plain;
    DWORD cookie = 77;
    struct Case {
      const char* what;
      IUnknown* sink;
      DWORD* cookie;
      HRESULT expected;
    } cases[] = {
        {"null cookie", sink, nullptr, E_POINTER},
        {"null sink", nullptr, &cookie, E_POINTER},
        {"sink without the event interface", plain, &cookie, CONNECT_E_CANNOTCONNECT},
        {"event sink", sink, &cookie, S_OK},
    };
    // The order matters: the three refusals come first and must leave no connection, so the count
    // of 1 below belongs to the last case alone.
    for (const auto& c : cases) EXPECT_EQ(point.Advise(c.sink, c.cookie), c.expected) << c.what;
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(point.Count(), 1u);
    // The test gives up its creating references. The refused object has no other holder, while the
    // sink lives on through the point.
    plain->Release();
    sink->Release();
    EXPECT_EQ(alive, 1) << "the point holds its own reference";
    // The cast relies on the point having accepted only objects that answer for ITestEvents. The
    // list and its references are gone when the loop ends, so Unadvise below drops the last one.
    for (const auto& held : point.Sinks()) static_cast<ITestEvents*>(held.Get())->Notify(5);
    EXPECT_EQ(point.Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point.Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point.Unadvise(cookie), S_OK);
    EXPECT_EQ(alive, 0) << "unadvise releases the sink";
    EXPECT_EQ(point.Unadvise(cookie), CONNECT_E_NOCONNECTION) << "a cookie is taken back once";
    IID iid{};
    EXPECT_EQ(point.GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITestEvents);
    EXPECT_EQ(point.GetConnectionInterface(nullptr), E_POINTER);
    // The point's references are its owner's.
    void* asPoint = nullptr;
    ASSERT_EQ(point.QueryInterface(IID_IConnectionPoint, &asPoint), S_OK);
    // The query raises the owner's count from 1 to 2, and the Release through the point's
    // interface brings it back to 1.
    EXPECT_EQ(owner.refs, 2u);
    static_cast<IConnectionPoint*>(asPoint)->Release();
    EXPECT_EQ(owner.refs, 1u);
  }
}

TEST(ConnectionPointTest, SinksStillAdvisedAtTheEndAreReleased) {
  std::atomic<int> alive{0};
  Owner owner;
  {
    ConnectionPoint point(owner, IID_ITestEvents);
    for (int i = 0; i < 3; ++i) {
      auto* sink = new Sink(&alive);
      DWORD cookie = 0;
      ASSERT_EQ(point.Advise(sink, &cookie), S_OK);
      sink->Release();
    }
    // Each sink has lost its creating reference, so these three live only by the point. Its
    // destructor at the end of the block must release them.
    EXPECT_EQ(alive, 3);
  }
  EXPECT_EQ(alive, 0);
}

// A sink taken from the point stays alive while it is used, whatever another
// thread unadvises meanwhile.
TEST(ConnectionPointTest, FiringRacesUnadviseWithoutLosingTheSink) {
  std::atomic<int> alive{0};
  Owner owner;
  ConnectionPoint point(owner, IID_ITestEvents);
  std::atomic<bool> stop{false};
  std::thread firing([&] {
    while (!stop)
      for (const auto& held : point.Sinks()) static_cast<ITestEvents*>(held.Get())->Notify(1);
  });
  // The firing thread may still hold a sink when Unadvise returns, so the counter cannot be
  // expected to be 0 inside this loop.
  for (int i = 0; i < 2000; ++i) {
    auto* sink = new Sink(&alive);
    DWORD cookie = 0;
    ASSERT_EQ(point.Advise(sink, &cookie), S_OK);
    sink->Release();
    ASSERT_EQ(point.Unadvise(cookie), S_OK);
  }
  stop = true;
  // Only after the join is it certain that the other thread's last list of sinks is gone and the
  // counter can be checked.
  firing.join();
  EXPECT_EQ(alive, 0);
}

TEST(InterfaceTableTest, RegisterFetchAndRevoke) {
  std::atomic<int> alive{0};
  InterfaceTable table;
  auto* sink = new Sink(&alive);
  DWORD cookie = 0;
  EXPECT_EQ(table.RegisterInterface(sink, IID_ITestCounter, &cookie), E_NOINTERFACE);
  EXPECT_EQ(table.RegisterInterface(nullptr, IID_ITestEvents, &cookie), E_INVALIDARG);
  ASSERT_EQ(table.RegisterInterface(sink, IID_ITestEvents, &cookie), S_OK);
  sink->Release();
  EXPECT_EQ(alive, 1) << "the table keeps the interface alive";
  ComPtr<ITestEvents> fetched;
  ASSERT_EQ(table.GetInterface(cookie, IID_ITestEvents, fetched.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(fetched->Notify(3), S_OK);
  // Starts as a non-null value, so the null check below proves that a failed fetch clears the
  // caller's pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(table.GetInterface(cookie + 1, IID_ITestEvents, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(table.RevokeInterface(cookie), S_OK);
  EXPECT_EQ(table.RevokeInterface(cookie), E_INVALIDARG);
  // The revoke dropped the table's reference, which leaves the fetched one as the last. Reset then
  // destroys the sink.
  EXPECT_EQ(alive, 1) << "a fetched reference outlives the revoke";
  fetched.Reset();
  EXPECT_EQ(alive, 0);
}

TEST(InterfaceTableTest, FetchesFromManyThreadsWhileRevoked) {
  std::atomic<int> alive{0};
  InterfaceTable table;
  auto* sink = new Sink(&alive);
  DWORD cookie = 0;
  ASSERT_EQ(table.RegisterInterface(sink, IID_ITestEvents, &cookie), S_OK);
  sink->Release();
  std::vector<std::thread> users;
  std::atomic<long> calls{0};
  // The threads share the cookie by reference, which works without a lock because nothing writes
  // it after registration.
  for (int t = 0; t < 4; ++t)
    users.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        ComPtr<ITestEvents> events;
        // A fetch may fail once the cookie is revoked, and that is no error here. What counts is
        // that a fetch that succeeds yields an object usable until its ComPtr goes.
        if (SUCCEEDED(table.GetInterface(cookie, IID_ITestEvents, events.ReleaseAndGetAddressOf()))) {
          events->Notify(1);
          ++calls;
        }
      }
    });
  // Runs while the threads may be fetching, so it can fall before, between or after their calls.
  table.RevokeInterface(cookie);
  for (auto& user : users) user.join();
  // Checked while the table still exists, so the revoke must have released the sink, not the
  // table's destructor.
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace halvo::com
