// lineGetCallInfo's lock-free way: a call found by its handle inside a read
// section answers from the image its last locked read published, with the
// bytes that read gives, and only while nothing the image was read from has
// moved on; a call that goes while a reader copies stays readable until the
// reader has left.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/sync/ReadSections.h"
#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/LineInputsEpoch.h"
#include "provider/calls/tests/FakeCallLine.h"

namespace halvo::calls {
namespace {

using test::FakeCallLine;
using Bytes = std::vector<uint8_t>;
using Section = halvo::sync::ReadSections::Section;

using test::kHt;

Bytes Buffer(DWORD total) {
  Bytes b(total, 0xEE);
  std::memcpy(b.data(), &total, 4);
  return b;
}
LINECALLINFO* Lci(Bytes& b) { return reinterpret_cast<LINECALLINFO*>(b.data()); }

void Populate(CQuenfelTSPCall& call) {
  call.SetHtCall(kHt);
  call.SetCtiCallHandle({1, 0x42});
  call.SetCtiCallState(kCtiConnected);
  CTspCallInfo& info = call.GetTspCallInfo();
  info.SetCtiCallingParty("5550100");
  info.SetCtiCallingPartyName("Alice");
  info.SetCtiCalledParty("1000");
  info.SetCtiCalledPartyName("Front desk");
}

// The lock-free way as the export takes it: the call by its handle, then its image.
std::optional<Bytes> ReadPublished(HDRVCALL handle, DWORD total = 4096) {
  Bytes b = Buffer(total);
  LONG result = -1;
  const Section section(halvo::sync::ProviderReadSections());
  const CQuenfelTSPCall* found = FindLiveCallInSection(handle);
  if (found == nullptr || !found->CopyPublishedCallInfo(Lci(b), &result)) return std::nullopt;
  EXPECT_EQ(result, 0);
  return b;
}

class CallInfoPublishTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    call = line.list.GetNewCall();
    Populate(*call);
  }
  Bytes ReadLocked(DWORD total = 4096, LONG expected = 0) {
    Bytes b = Buffer(total);
    EXPECT_EQ(call->GetCallInfo(Lci(b)), expected);
    return b;
  }
  std::optional<Bytes> Published(DWORD total = 4096) { return ReadPublished(call->GetHdCall(), total); }

  FakeCallLine line;
  std::shared_ptr<CQuenfelTSPCall> call;
};

// Every input of a read moved on in turn: the published image is refused
// until a locked read has run, then gives exactly what that read gave.
TEST_F(CallInfoPublishTest, PublishedImageIsTheLockedReadAcrossChanges) {
  struct Step {
    const char* name;
    std::function<void()> change;
    bool refusedBefore;
  };
  CTspCallInfo& info = call->GetTspCallInfo();
  const Step steps[] = {
      {"nothing", [] {}, false},
      {"a party name (event path)", [&] { info.SetCtiCallingPartyName("Bob"); call->UpdateTspCallInfo(); }, true},
      {"a party number, not yet derived", [&] { info.SetCtiCalledParty("1001"); }, true},
      {"the call state", [&] { call->SetCtiCallState(kCtiOnhold); }, true},
      {"the call state back", [&] { call->SetCtiCallState(kCtiConnected); }, true},
      {"the extension version", [&] { line.extVersion = 0x60000; LineInputsChanged(); }, true},
      {"the device's open mode", [&] { line.openMode = 1; LineInputsChanged(); }, true},
      {"the line's device id", [&] { line.tapiDeviceId = 9; LineInputsChanged(); }, true},
      {"another line's input", [] { LineInputsChanged(); }, true},
      {"nothing again", [] {}, false},
  };
  EXPECT_FALSE(Published()) << "nothing published before the first read";
  Bytes before = ReadLocked();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const std::optional<Bytes> early = Published();
    if (step.refusedBefore) {
      EXPECT_FALSE(early);
    } else {
      ASSERT_TRUE(early);
      EXPECT_EQ(*early, before);
    }
    const Bytes locked = ReadLocked();
    const std::optional<Bytes> copied = Published();
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, locked);
    before = locked;
  }
  const auto* lci = reinterpret_cast<const LINECALLINFO*>(before.data());
  EXPECT_EQ(lci->dwLineDeviceID, 9u);
}

// What the lock-free way leaves to the locked one: a conference member (its
// parent decides part of its information), a call cut off from its line, and
// a structure too short for the whole image.
TEST_F(CallInfoPublishTest, RefusedWhereTheLockedReadDecides) {
  ReadLocked();
  ASSERT_TRUE(Published());
  EXPECT_FALSE(Published(sizeof(LINECALLINFO) + 8)) << "short structure";
  EXPECT_FALSE(Published(sizeof(LINECALLINFO) - 4)) << "shorter than the fixed part";
  {
    LONG result = 0;
    const Section section(halvo::sync::ProviderReadSections());
    EXPECT_FALSE(call->CopyPublishedCallInfo(nullptr, &result));
  }
  call->SetCtiCallState(kCtiConferenced);
  ReadLocked();
  EXPECT_FALSE(Published()) << "conferenced";
  call->SetCtiCallState(kCtiConnected);
  ReadLocked();
  ASSERT_TRUE(Published());
  call->DetachLine();
  EXPECT_FALSE(Published()) << "detached";
  ReadLocked(4096, LINEERR_INVALCALLHANDLE);
}

TEST_F(CallInfoPublishTest, ARemovedCallIsNotFound) {
  ReadLocked();
  ASSERT_TRUE(Published());
  const HDRVCALL handle = call->GetHdCall();
  ASSERT_TRUE(line.list.RemoveCall(*call));
  EXPECT_FALSE(ReadPublished(handle));
  const Section section(halvo::sync::ProviderReadSections());
  EXPECT_EQ(FindLiveCallInSection(handle), nullptr);
  EXPECT_EQ(FindLiveCallInSection(reinterpret_cast<HDRVCALL>(uintptr_t(0x1234))), nullptr);
  EXPECT_EQ(FindLiveCallInSection(nullptr), nullptr);
}

// A reader holds the call inside its section while the call is removed and
// its last owner lets go: the removal waits for the reader, so the call and
// its image are still whole when the reader copies again after the call left
// the index (the sanitizer builds see any read of freed memory).
TEST_F(CallInfoPublishTest, ACallGoingWaitsForItsReader) {
  const Bytes expected = ReadLocked();
  const HDRVCALL handle = call->GetHdCall();
  std::weak_ptr<CQuenfelTSPCall> gone = call;
  std::atomic<bool> found{false}, removed{false};
  std::atomic<int> readerFailures{0};
  std::thread reader([&] {
    const Section section(halvo::sync::ProviderReadSections());
    const CQuenfelTSPCall* held = FindLiveCallInSection(handle);
    if (held == nullptr) {
      ++readerFailures;
      found = true;
      return;
    }
    found = true;
    // Until the remover has taken the call out of the index; it then waits for this section.
    while (FindLiveCallInSection(handle) != nullptr) std::this_thread::yield();
    if (removed.load()) ++readerFailures;
    Bytes b = Buffer(4096);
    LONG result = -1;
    if (!held->CopyPublishedCallInfo(Lci(b), &result) || b != expected || result != 0) ++readerFailures;
    if (!CQuenfelTSPCall::checkHeldSignature(*held)) ++readerFailures;
  });
  while (!found.load()) std::this_thread::yield();
  std::thread remover([&] {
    line.list.RemoveCall(*call);
    call.reset();
    removed = true;
  });
  remover.join();
  reader.join();
  EXPECT_EQ(readerFailures.load(), 0);
  EXPECT_TRUE(gone.expired());
}

// Readers copy while calls are made, read, changed and removed one after
// another: every answer is the bytes of a locked read, and nothing freed is
// read.
TEST_F(CallInfoPublishTest, LockFreeReadersWhileCallsComeAndGo) {
  const Bytes alice = ReadLocked();
  call->GetTspCallInfo().SetCtiCallingPartyName("Carol");
  const Bytes carol = ReadLocked();
  ASSERT_NE(alice, carol);
  ASSERT_TRUE(line.list.RemoveCall(*call));
  call.reset();
  std::atomic<uintptr_t> current{0};
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto handle = reinterpret_cast<HDRVCALL>(current.load());
        const std::optional<Bytes> b = ReadPublished(handle);
        if (b && *b != alice && *b != carol) ++mixed;
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    std::shared_ptr<CQuenfelTSPCall> c = line.list.GetNewCall();
    ASSERT_TRUE(c);
    Populate(*c);
    Bytes b = Buffer(4096);
    ASSERT_EQ(c->GetCallInfo(Lci(b)), 0);
    ASSERT_EQ(b, alice);
    current = reinterpret_cast<uintptr_t>(c->GetHdCall());
    // Changes under the readers: each new image replaces one they may be copying.
    c->GetTspCallInfo().SetCtiCallingPartyName("Carol");
    ASSERT_EQ(c->GetCallInfo(Lci(b)), 0);
    ASSERT_EQ(b, carol);
    c->GetTspCallInfo().SetCtiCallingPartyName("Alice");
    ASSERT_EQ(c->GetCallInfo(Lci(b)), 0);
    ASSERT_TRUE(line.list.RemoveCall(*c));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace halvo::calls
