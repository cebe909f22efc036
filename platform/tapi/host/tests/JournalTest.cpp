// The journal: entries in order with their threads, waits, the listener.
#include "platform/tapi/host/Journal.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace {

using namespace halvo::tapi;
using std::chrono::milliseconds;

JournalEntry Completion(DRV_REQUESTID id) {
  JournalEntry e;
  e.kind = EntryKind::Completion;
  e.requestId = id;
  return e;
}

TEST(JournalTest, WaitForSeesAnEntryFromAnotherThread) {
  Journal journal;
  std::thread other([&journal] {
    pthread_setname_np(pthread_self(), "journal-writer");
    journal.Append(Completion(7));
  });
  auto match = [](const JournalEntry& e) { return e.kind == EntryKind::Completion && e.requestId == 7; };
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
  EXPECT_FALSE(journal.WaitFor(any, journal.NextSeq(), milliseconds(1)).has_value());
}

TEST(JournalTest, ListenerGetsEveryEntryInOrderAndBreachesAreKept) {
  Journal journal;
  std::vector<uint64_t> seen;
  journal.SetListener([&seen](const JournalEntry& e) { seen.push_back(e.seq); });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&journal, t] {
      for (int i = 0; i < 50; ++i) {
        JournalEntry e;
        e.kind = i % 10 == 0 ? EntryKind::Breach : EntryKind::Note;
        e.breach = i % 10 == 0 ? BreachKind::CompletedTwice : BreachKind::None;
        e.text = std::to_string(t);
        journal.Append(e);
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_EQ(seen.size(), 200u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(journal.Breaches().size(), 20u);
  EXPECT_NE(Describe(journal.Breaches()[0]).find("completed-twice"), std::string::npos);
}

}  // namespace
