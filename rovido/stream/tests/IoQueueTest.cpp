#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rovido/stream/io/IoData.h"

using namespace RTP::Internal;

namespace {

_clIoData* Request(std::vector<char>& storage, uint32_t length) {
  storage.assign(length, 'x');
  auto* r = new _clIoData();
  r->data = {length, storage.data()};
  r->capacity = length;
  return r;
}

struct Seen {
  int a = 0, b = 0, c = 0, d = 0;
  void* buffer = reinterpret_cast<void*>(1);
  void* param = reinterpret_cast<void*>(1);
  uint32_t status = 0;
};
Seen gSeen;

void CallA(void*, void*, uint32_t, void*, uint32_t, void*, bool, int32_t) { ++gSeen.a; }
void CallB(void*, uint32_t status, void* buffer, uint32_t, void* param, bool) {
  ++gSeen.b;
  gSeen.buffer = buffer;
  gSeen.param = param;
  gSeen.status = status;
}
void CallD(void*, void*, void*, uint32_t, void*, uint32_t, void*, bool) { ++gSeen.d; }

}  // namespace

TEST(IoQueue, SkipBytesLargerThanEverythingCompletesAllAndReturnsZero) {
  std::vector<char> a, b;
  _clIoQueue q;
  q.Append(Request(a, 100));
  q.Append(Request(b, 60));
  EXPECT_EQ(q.pendingBytes, 160u);
  EXPECT_EQ(q.SkipBytes(500), 0u);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.completedBytes, 160u);
  ASSERT_NE(q.FirstCompleted(), nullptr);
  EXPECT_EQ(q.FirstCompleted()->data.len, 100u);  // min(done, capacity)
  q.CleanAll();
}

TEST(IoQueue, SkipBytesSmallerThanTheFirstEntryOnlyAdvancesItsDoneCount) {
  std::vector<char> a, b;
  _clIoQueue q;
  q.Append(Request(a, 100));
  q.Append(Request(b, 60));
  EXPECT_EQ(q.SkipBytes(30), 130u);
  EXPECT_EQ(q.GetFirst(false)->done, 30u);
  EXPECT_EQ(q.FirstCompleted(), nullptr);
  // The rest of the first and part of the second.
  EXPECT_EQ(q.SkipBytes(80), 50u);
  EXPECT_EQ(q.GetFirst(false)->done, 10u);
  q.CleanAll();
}

TEST(IoQueue, CompletedEntryReportsWhatWasProcessed) {
  std::vector<char> a;
  _clIoQueue q;
  _clIoData* r = Request(a, 160);
  q.Append(r);
  r->done = 100;
  q.CompleteFirst(r);
  EXPECT_EQ(r->data.len, 100u);
  EXPECT_EQ(r->done, 0u);
  EXPECT_EQ(q.pendingBytes, 0u);
  q.CleanAll();
}

TEST(IoDeliver, CallbackRulesTable) {
  struct Case {
    const char* name;
    bool marker;
    uint32_t status;
    bool owns;
    bool setA;
    bool bufferNull;
  } cases[] = {
      {"marker gives null buffer and parameter", true, 10054, false, false, true},
      {"aborted owned buffer is not handed back", false, 995, true, false, true},
      {"aborted application buffer comes back", false, 995, false, false, false},
      {"A before B", false, 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSeen = Seen{};
    auto* head = new _clIoData();
    auto* r = new _clIoData();
    r->status = c.status;
    if (c.owns) {
      r->data = {4, static_cast<char*>(std::malloc(4))};
      r->ownsBuffer = true;
    } else {
      static char app[4];
      r->data = {4, app};
    }
    r->userParam = c.marker ? RtpReservedParam() : reinterpret_cast<void*>(0x1234);
    r->callbackB = &CallB;
    r->callbackD = &CallD;
    if (c.setA) r->callbackA = &CallA;
    head->SetLast(r);
    EXPECT_EQ(RtpIoDeliver(head), 1u);
    EXPECT_EQ(gSeen.a, c.setA ? 1 : 0);
    EXPECT_EQ(gSeen.b, c.setA ? 0 : 1);
    EXPECT_EQ(gSeen.d, 0);
    if (!c.setA) {
      EXPECT_EQ(gSeen.buffer == nullptr, c.bufferNull);
      EXPECT_EQ(gSeen.param == nullptr, c.marker);
      EXPECT_EQ(gSeen.status, c.status);
    }
  }
}

// The kept count agrees with a walk of the list after every way an entry
// joins or leaves it: append, prepend, taken first, completed, removed from
// the middle, moved to another queue, deleted while linked, and a clean.
TEST(IoQueue, PendingCountFollowsEveryLinkAndUnlink) {
  std::vector<std::vector<char>> storage(8);
  _clIoQueue q, other;
  auto agrees = [&](const char* step) {
    EXPECT_EQ(q.PendingCount(), q.GetCount()) << step;
    EXPECT_EQ(other.PendingCount(), other.GetCount()) << step;
  };
  std::vector<_clIoData*> r;
  for (size_t i = 0; i < storage.size(); ++i) r.push_back(Request(storage[i], 10));
  for (int i = 0; i < 5; ++i) q.Append(r[static_cast<size_t>(i)]);
  q.Prepend(r[5]);
  agrees("append and prepend");
  EXPECT_EQ(q.PendingCount(), 6u);
  q.Append(r[2]);  // already linked: moved to the end, counted once
  agrees("append again");
  EXPECT_EQ(q.PendingCount(), 6u);
  delete q.GetFirst(true);
  agrees("taken first");
  q.CompleteFirst(q.GetFirst(false));
  agrees("completed");
  r[3]->Remove();
  delete r[3];
  agrees("removed from the middle");
  other.Append(r[4]);
  agrees("moved to another queue");
  delete r[2];  // deleted while linked
  agrees("deleted while linked");
  q.Append(r[6]);
  q.Append(r[7]);
  EXPECT_EQ(q.PendingCount(), 3u);  // r1, r6, r7
  q.CleanAll();
  other.CleanAll();
  agrees("cleaned");
  EXPECT_EQ(q.PendingCount(), 0u);
}

namespace {
// The callback of a delivery with a recycler: queues the next request of the
// chain's owner the way a stream does, from a record the recycler kept.
struct Reuse {
  RequestRecycler* recycler = nullptr;
  std::vector<void*> params;
  std::vector<_clIoData*> taken;
};
Reuse gReuse;
void TakeAgain(void*, uint32_t, void*, uint32_t, void* param, bool) {
  gReuse.params.push_back(param);
  if (_clIoData* r = gReuse.recycler->Take()) gReuse.taken.push_back(r);
}
}  // namespace

// A delivery keeps each finished read or write record before its callback
// runs, so the request the callback queues reuses it; the callback still
// gets the finished request's own values, each request is delivered once
// and in order, and a reused record carries nothing of the old request.
TEST(IoDeliver, RecycledRecordsAreDeliveredOnceInOrderAndComeBackBlank) {
  gReuse = Reuse{};
  RequestRecycler recycler;
  gReuse.recycler = &recycler;
  _clIoData head;
  static char app[3][4];
  for (int i = 0; i < 3; ++i) {
    auto* r = new _clIoData();
    r->kind = i == 1 ? kIoWrite : kIoRead;
    r->data = {4, app[i]};
    r->status = 7;
    r->silence = true;
    r->userParam = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
    r->callbackB = &TakeAgain;
    r->callbackD = &CallD;
    head.SetLast(r);
  }
  EXPECT_EQ(RtpIoDeliverEntries(&head, &recycler), 3u);
  EXPECT_EQ(head.GetAfter(), nullptr);
  ASSERT_EQ(gReuse.params.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gReuse.params[i], reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)));
  ASSERT_EQ(gReuse.taken.size(), 3u);  // each callback found its own finished record
  for (_clIoData* r : gReuse.taken) {
    EXPECT_EQ(r->kind, kIoPacket);
    EXPECT_EQ(r->status, 0u);
    EXPECT_FALSE(r->silence);
    EXPECT_EQ(r->data.buf, nullptr);
    EXPECT_EQ(r->userParam, nullptr);
    EXPECT_EQ(r->callbackB, nullptr);
    EXPECT_EQ(r->callbackD, nullptr);
    EXPECT_EQ(r->GetAfter(), nullptr);
    delete r;
  }
  EXPECT_EQ(recycler.Take(), nullptr);
}

// Only plain read and write records are kept, and only as many as it holds;
// what is kept and not taken again is freed with the recycler (the address
// sanitizer build checks nothing leaks).
TEST(IoDeliver, RecyclerKeepsOnlyPlainRequestsUpToItsRoom) {
  RequestRecycler recycler;
  _clIoData packet;  // kind kIoPacket
  EXPECT_FALSE(recycler.Keep(&packet));
  _clIoData owning;
  owning.kind = kIoRead;
  owning.ownsBuffer = true;
  owning.data = {4, static_cast<char*>(std::malloc(4))};
  EXPECT_FALSE(recycler.Keep(&owning));
  _clIoRtpData buffer;
  buffer.kind = kIoRead;
  EXPECT_FALSE(recycler.Keep(&buffer));
  int kept = 0;
  std::vector<_clIoData*> refused;
  for (int i = 0; i < 12; ++i) {
    auto* r = new _clIoData();
    r->kind = kIoWrite;
    if (recycler.Keep(r)) ++kept;
    else refused.push_back(r);
  }
  EXPECT_EQ(kept, 8);
  for (_clIoData* r : refused) delete r;
}
