// The registry of TAPI request ids and its tokens: every id is settled
// exactly once, by a completion, a withdrawal or the failure of a dropped
// token, and never by a token of an earlier request of the same id.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "provider/core/requests/TapiRequestRegistry.h"

namespace {

// Differs from the results the tests pass explicitly, so a completion caused by a drop stands out.
constexpr LONG kDropFailure = -100;

struct Fired {
  DWORD id;
  LONG result;
  bool operator==(const Fired&) const = default;
};

class RecordingSink : public ITapiCompletionSink {
 public:
  void FireCompletion(DWORD requestId, LONG result) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Fired.push_back({requestId, result});
  }
  // Empties the record as it returns it, so a later call reports only newer completions.
  std::vector<Fired> Taken() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::exchange(m_Fired, {});
  }

 private:
  std::mutex m_Lock;
  std::vector<Fired> m_Fired;
};

// After the first Complete the token is empty and the entry is gone, so the second attempt fails
// in the token and the third in the registry. Only {7, 0} reaches the sink; results 5 and 6 do
// not.
TEST(TapiRequestToken, CompleteFiresOnceAndLaterAttemptsFindNothing) {
  RecordingSink sink;
  TapiRequestRegistry registry(&sink);
  TapiRequestToken token = registry.Register(7, kDropFailure);
  ASSERT_TRUE(token.Holds());
  EXPECT_EQ(token.Id(), 7u);
  EXPECT_TRUE(registry.Contains(7));
  EXPECT_TRUE(token.Complete(0));
  EXPECT_FALSE(token.Holds());
  EXPECT_FALSE(token.Complete(5));
  EXPECT_FALSE(registry.Complete(7, 6));
  EXPECT_EQ(registry.Size(), 0u);
  EXPECT_EQ(sink.Taken(), (std::vector<Fired>{{7, 0}}));
}

// Covers both ways of moving: construction into second, then assignment into an empty third. Only
// third can still fire, and the sink sees 2, not the 1 tried on first.
TEST(TapiRequestToken, MovedTokenSettlesOnlyFromItsNewPlace) {
  RecordingSink sink;
  TapiRequestRegistry registry(&sink);
  TapiRequestToken first = registry.Register(9, kDropFailure);
  TapiRequestToken second(std::move(first));
  EXPECT_FALSE(first.Holds());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_FALSE(first.Complete(1));
  TapiRequestToken third;
  third = std::move(second);
  EXPECT_TRUE(third.Complete(2));
  EXPECT_EQ(sink.Taken(), (std::vector<Fired>{{9, 2}}));
}

// How the export that made the token ended, and what a token dropped unfired
// then gets: withdrawn while its export runs, failed once TAPI holds the id.
struct DropCase {
  const char* name;
  bool returnedBeforeDrop;  // the export returned the id before the token was dropped
  bool exportFailed;        // the export answered an error (withdraws)
  std::vector<Fired> expected;
};

// Runs the drop and the export's end in both orders. Dropped first, the entry is only flagged, and
// then Withdraw erases it silently or MarkReturned fires -100. Returned first, the drop itself
// fires -100. In each case the registry must end up empty.
TEST(TapiRequestToken, DroppedUnfiredTokenTable) {
  const DropCase cases[] = {
      {"dropped during an export that fails: withdrawn", false, true, {}},
      {"dropped during an export that returns it pending: failed", false, false, {{4, kDropFailure}}},
      {"dropped after the export returned it: failed", true, false, {{4, kDropFailure}}},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    TapiRequestRegistry registry(&sink);
    {
      // The inner block ends the token's life unfired, which is the drop being tested.
      TapiRequestToken token = registry.Register(4, kDropFailure);
      if (c.returnedBeforeDrop) registry.MarkReturned(4);
    }
    if (!c.returnedBeforeDrop) {
      EXPECT_FALSE(registry.Contains(4));  // no completion may claim a dropped id
      EXPECT_FALSE(registry.Complete(4, 0));
      if (c.exportFailed) {
        registry.Withdraw(4);
      } else {
        registry.MarkReturned(4);
      }
    }
    EXPECT_EQ(sink.Taken(), c.expected);
    EXPECT_EQ(registry.Size(), 0u);
    EXPECT_TRUE(registry.ClaimAllReturned().empty());
  }
}

// Once withdrawn, the id has no entry, so a completion by id fails and MarkReturned finds nothing
// to flag or fire. The token is empty too, so its destructor adds no completion.
TEST(TapiRequestToken, WithdrawnTokenNeverFires) {
  RecordingSink sink;
  TapiRequestRegistry registry(&sink);
  TapiRequestToken token = registry.Register(3, kDropFailure);
  token.Withdraw();
  EXPECT_FALSE(token.Holds());
  EXPECT_FALSE(registry.Complete(3, 0));
  registry.MarkReturned(3);
  EXPECT_TRUE(sink.Taken().empty());
}

TEST(TapiRequestToken, TokenOfAnEarlierRequestOfTheSameIdSettlesNothing) {
  RecordingSink sink;
  TapiRequestRegistry registry(&sink);
  TapiRequestToken stale = registry.Register(12, kDropFailure);
  registry.MarkReturned(12);
  ASSERT_TRUE(registry.Complete(12, 0));  // settled by id elsewhere
  TapiRequestToken fresh = registry.Register(12, kDropFailure);  // TAPI reuses the id
  registry.MarkReturned(12);
  // The stale token still holds the state, because its request was settled by id and not through
  // it. It looks for id 12 with serial 1, while the live entry has serial 2, so it finds nothing
  // and becomes empty.
  EXPECT_FALSE(stale.Complete(LONG(-1)));
  { TapiRequestToken dropped = std::move(stale); }  // already empty: nothing
  EXPECT_TRUE(registry.Contains(12));
  EXPECT_TRUE(fresh.Complete(0));
  EXPECT_EQ(sink.Taken(), (std::vector<Fired>{{12, 0}, {12, 0}}));
}

// Letting go this way must not count as a drop: the entry stays live and unflagged, so completing
// by id still succeeds and fires 8 once.
TEST(TapiRequestToken, LeftRegisteredIdIsCompletedById) {
  RecordingSink sink;
  TapiRequestRegistry registry(&sink);
  TapiRequestToken token = registry.Register(21, kDropFailure);
  EXPECT_EQ(token.LeaveRegistered(), 21u);
  EXPECT_FALSE(token.Holds());
  EXPECT_TRUE(registry.Contains(21));
  EXPECT_TRUE(registry.Complete(21, 8));
  EXPECT_EQ(sink.Taken(), (std::vector<Fired>{{21, 8}}));
}

// Both ids are refused on registration, so no entry exists for Withdraw or Complete to find, and
// the empty token's destructor does nothing.
TEST(TapiRequestToken, InternalIdsGetAnEmptyToken) {
  RecordingSink sink;
  TapiRequestRegistry registry(&sink);
  for (DWORD id : {DWORD(0), DWORD(0xFFFFFFFF)}) {
    TapiRequestToken token = registry.Register(id, kDropFailure);
    EXPECT_FALSE(token.Holds());
    EXPECT_FALSE(token.Complete(0));
    EXPECT_FALSE(registry.Add(id));
    EXPECT_FALSE(registry.Withdraw(id));
    EXPECT_FALSE(registry.Complete(id, 0));
  }
  EXPECT_EQ(registry.Size(), 0u);
  EXPECT_TRUE(sink.Taken().empty());
}

TEST(TapiRequestToken, TokenOutlivingItsRegistryFiresNothing) {
  auto sink = std::make_unique<RecordingSink>();
  TapiRequestToken token;
  {
    TapiRequestRegistry registry(sink.get());
    token = registry.Register(30, kDropFailure);
    registry.MarkReturned(30);
  }
  // The token still keeps the shared state alive, but the registry's destructor has cleared the
  // entries and detached the sink. The claim therefore fails, although the id had been returned as
  // pending.
  EXPECT_FALSE(token.Complete(0));
  EXPECT_TRUE(sink->Taken().empty());
}

// Two requests share an owner, one has another and one has none. Closing the first owner must fire
// for ids 1 and 2 alone, and a second close must find nothing left.
TEST(TapiRequestToken, AClosingOwnerEndsItsRequestsAndOnlyThose) {
  RecordingSink sink;
  TapiRequestRegistry registry(&sink);
  constexpr uintptr_t kLineA = 0x100, kLineB = 0x200;
  TapiRequestToken a1 = registry.Register(1, kDropFailure);
  TapiRequestToken a2 = registry.Register(2, kDropFailure);
  TapiRequestToken b = registry.Register(3, kDropFailure);
  TapiRequestToken unbound = registry.Register(4, kDropFailure);
  a1.BindTo(kLineA);
  a2.BindTo(kLineA);
  b.BindTo(kLineB);
  EXPECT_EQ(registry.CompleteAllOf(kLineA, -7), 2u);
  EXPECT_EQ(registry.CompleteAllOf(kLineA, -7), 0u);
  EXPECT_EQ(registry.CompleteAllOf(0, -7), 0u);  // no owner named: nothing
  // The requests' own completions come late and find nothing.
  EXPECT_FALSE(a1.Complete(0));
  EXPECT_FALSE(a2.Complete(0));
  EXPECT_TRUE(b.Complete(0));
  EXPECT_TRUE(unbound.Complete(0));
  // The closed requests come first, in the order they were registered, followed by the two
  // completed through their own tokens.
  EXPECT_EQ(sink.Taken(), (std::vector<Fired>{{1, -7}, {2, -7}, {3, 0}, {4, 0}}));
}

TEST(TapiRequestRegistry, ClaimOnceThenNothing) {
  // Made without a sink, since adding and withdrawing never fire.
  TapiRequestRegistry p;
  EXPECT_TRUE(p.Add(5));
  EXPECT_TRUE(p.Add(5));  // one request of an id at a time: still one entry
  EXPECT_EQ(p.Size(), 1u);
  EXPECT_TRUE(p.Withdraw(5));
  EXPECT_FALSE(p.Withdraw(5));
  EXPECT_FALSE(p.Withdraw(6));
}

// Id 2 stands for an export still running: the sweep must leave it registered while taking 1 and 3
// around it. The second sweep is empty because the first removed what it claimed.
TEST(TapiRequestRegistry, SweepTakesOnlyReturnedIds) {
  TapiRequestRegistry p;
  p.Add(1);
  p.Add(2);
  p.Add(3);
  p.MarkReturned(1);
  p.MarkReturned(3);
  p.MarkReturned(9);  // not pending: nothing
  EXPECT_EQ(p.ClaimAllReturned(), (std::vector<DWORD>{1, 3}));
  EXPECT_TRUE(p.Contains(2));
  EXPECT_FALSE(p.Contains(1));
  EXPECT_TRUE(p.ClaimAllReturned().empty());
}

// Three threads compete for the same ids: one completes by token, one by id, and one sweeps. A win
// is counted only where a claim succeeded, so a total of 1 for each id means none was lost or
// settled twice.
TEST(TapiRequestRegistry, RacingSettlementsFindOneWinnerEach) {
  constexpr DWORD kIds = 2000;
  RecordingSink sink;
  TapiRequestRegistry p(&sink);
  std::vector<TapiRequestToken> tokens;
  for (DWORD id = 1; id <= kIds; ++id) {
    tokens.push_back(p.Register(id, kDropFailure));
    // Only odd ids are marked returned, so the sweeper competes for those, while even ids are
    // contested by the other two threads alone.
    if (id % 2) p.MarkReturned(id);
  }
  // One slot more than there are ids lets the id serve as the index; slot 0 stays unused.
  std::vector<std::atomic<int>> wins(kIds + 1);
  std::thread byToken([&] {
    for (TapiRequestToken& t : tokens) {
      const DWORD id = t.Id();
      if (t.Complete(0)) wins[id].fetch_add(1);
    }
  });
  std::thread byId([&] {
    // Runs downwards, against the token thread, so the two meet partway instead of following each
    // other. The unsigned id ends the loop on reaching 0.
    for (DWORD id = kIds; id >= 1; --id) {
      if (p.Complete(id, 1)) wins[id].fetch_add(1);
    }
  });
  std::thread sweeper([&] {
    // Sweeping claims without firing, so these wins leave no record in the sink. That is why the
    // test counts wins and not completions.
    for (DWORD id : p.ClaimAllReturned()) wins[id].fetch_add(1);
  });
  byToken.join();
  byId.join();
  sweeper.join();
  for (DWORD id = 1; id <= kIds; ++id) EXPECT_EQ(wins[id].load(), 1) << id;
  EXPECT_EQ(p.Size(), 0u);
}

}  // namespace
