// The journal: entries in order with their threads, waits, the listener.
#include "platform/tapi/host/Journal.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using namespace halvo::tapi;
using std::chrono::milliseconds;

// Builds an entry with only its kind and request id set; the tests rely on Append to supply the
// seq and the thread details.
JournalEntry Completion(DRV_REQUESTID id) {
  JournalEntry e;
  e.kind = EntryKind::Completion;
  e.requestId = id;
  return e;
}

TEST(JournalTest, WaitForSeesAnEntryFromAnotherThread) {
  Journal journal;
  std::thread other([&journal] {
    // Named before the append, because the journal has to record the name at that moment: the
    // thread has been joined by the time the entry is checked.
    pthread_setname_np(pthread_self(), "journal-writer");
    journal.Append(Completion(7));
  });
  auto match = [](const JournalEntry& e) { return e.kind == EntryKind::Completion && e.requestId == 7; };
  // The writer may append before or after this wait begins, and both must succeed. The long
  // timeout is only an upper limit.
  auto found = journal.WaitFor(match, 0, milliseconds(10000));
  other.join();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->threadName, "journal-writer");
  EXPECT_NE(found->thread, 0);
}

TEST(JournalTest, WaitForStartsAtTheGivenSeqAndTimesOut) {
  Journal journal;
  journal.Append(Completion(1));
  auto any = [](const JournalEntry& e) { return e.kind == EntryKind::Completion; };
  EXPECT_TRUE(journal.WaitFor(any, 0, milliseconds(0)).has_value());
  // The only entry has seq 0 and NextSeq is 1, so the wait starts past it and has to time out.
  EXPECT_FALSE(journal.WaitFor(any, journal.NextSeq(), milliseconds(1)).has_value());
}

TEST(JournalTest, ListenerGetsEveryEntryInOrderAndBreachesAreKept) {
  Journal journal;
  std::vector<uint64_t> seen;
  // The vector has no lock of its own, so the journal must call the listener for one entry at a
  // time, even with four threads appending.
  journal.SetListener([&seen](const JournalEntry& e) { seen.push_back(e.seq); });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&journal, t] {
      for (int i = 0; i < 50; ++i) {
        JournalEntry e;
        // Of each writer's 50 entries, those at i = 0, 10, 20, 30 and 40 are breaches, so four
        // writers make 200 entries with 20 breaches among them.
        e.kind = i % 10 == 0 ? EntryKind::Breach : EntryKind::Note;
        e.breach = i % 10 == 0 ? BreachKind::CompletedTwice : BreachKind::None;
        e.text = std::to_string(t);
        journal.Append(e);
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_EQ(seen.size(), 200u);
  // Seqs start at 0 without gaps, so the listener's n-th call must carry seq n whichever thread
  // appended the entry.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(journal.Breaches().size(), 20u);
  EXPECT_NE(Describe(journal.Breaches()[0]).find("completed-twice"), std::string::npos);
}

TEST(JournalTest, ABoundedJournalKeepsTheNewestEntriesItsSeqsAndEveryBreach) {
  Journal journal;
  journal.SetCapacity(100);
  for (DRV_REQUESTID id = 1; id <= 1000; ++id) {
    journal.Append(Completion(id));
    // Ids 1 to 10 take seqs 0 to 9 and this breach takes seq 10, so from id 11 on the seq equals
    // the id. The last entry is seq 1000, and the 100 kept are 901 to 1000.
    if (id == 10) {
      JournalEntry breach;
      breach.kind = EntryKind::Breach;
      breach.breach = BreachKind::CompletedTwice;
      journal.Append(breach);
    }
  }
  const auto entries = journal.Entries();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().seq, 901u);
  EXPECT_EQ(entries.back().seq, 1000u);
  EXPECT_EQ(entries.back().requestId, 1000u);
  EXPECT_EQ(journal.NextSeq(), 1001u);
  // The breach left the window long ago and is still reported.
  ASSERT_EQ(journal.Breaches().size(), 1u);
  EXPECT_EQ(journal.Breaches()[0].seq, 10u);
  EXPECT_EQ(journal.BreachCount(), 1u);
  // A wait from a seq that was dropped starts at the oldest entry kept.
  auto any = [](const JournalEntry&) { return true; };
  auto first = journal.WaitFor(any, 0, milliseconds(0));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->seq, 901u);
}


// A bounded journal keeps its newest entries in order however far its slots
// have gone round, finds each one by seq, and keeps them in order when the
// bound shrinks or grows in the middle of a round.
TEST(JournalTest, ABoundedJournalKeepsItsEntriesInOrderAsItsSlotsGoRound) {
  struct Case {
    size_t capacity, appended, shrunkTo, grownTo, appendedAfter;
  };
  const Case cases[] = {{4, 3, 2, 8, 9}, {4, 4, 4, 4, 1}, {4, 7, 3, 5, 2}, {5, 23, 2, 6, 11}, {1, 10, 1, 3, 4}};
  // Expects the window to be the last kept seqs before next, in order: with next 23 and kept 5
  // these are 18 to 22. Each entry's request id is its seq plus one, so a slot holding the wrong
  // entry is noticed.
  const auto expectNewest = [](const Journal& journal, uint64_t next, size_t kept) {
    const std::vector<JournalEntry> entries = journal.Entries();
    ASSERT_EQ(entries.size(), kept);
    for (size_t i = 0; i < kept; ++i) {
      const uint64_t seq = next - kept + i;
      EXPECT_EQ(entries[i].seq, seq);
      EXPECT_EQ(entries[i].requestId, DRV_REQUESTID(seq + 1));
      const auto found =
          journal.WaitFor([seq](const JournalEntry& e) { return e.seq == seq; }, seq, milliseconds(0));
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->requestId, DRV_REQUESTID(seq + 1));
    }
    EXPECT_EQ(journal.NextSeq(), next);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", " << c.appended << " appended");
    Journal journal;
    journal.SetCapacity(c.capacity);
    uint64_t next = 0;
    const auto append = [&](size_t n) {
      // Incrementing first gives the entry with seq 0 the id 1, the relation expectNewest checks.
      for (size_t i = 0; i < n; ++i) journal.Append(Completion(DRV_REQUESTID(++next)));
    };
    append(c.appended);
    expectNewest(journal, next, std::min(c.appended, c.capacity));
    journal.SetCapacity(c.shrunkTo);
    expectNewest(journal, next, std::min({c.appended, c.capacity, c.shrunkTo}));
    journal.SetCapacity(c.grownTo);
    // Growing the bound does not bring dropped entries back. In the case {5, 23, 2, 6, 11}, five
    // entries are kept, then two (seqs 21 and 22); after 11 more, next is 34 and min(2 + 11, 6)
    // leaves six, seqs 28 to 33.
    const size_t before = std::min({c.appended, c.capacity, c.shrunkTo});
    append(c.appendedAfter);
    expectNewest(journal, next, std::min(before + c.appendedAfter, c.grownTo));
  }
}
}  // namespace
