// The line list's park number and pickup group lines: the park list brought
// in line with the server's, pickup lines created once per group, the
// server's answers to (un)registrations with their announcements, and
// answers whose line has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/tests/LineCreateJournal.h"
#include "provider/lines/tests/LineTestFakes.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;

namespace {

using halvo::test::LineCreateEvent;
using halvo::test::LineCreateJournal;

// Drives a line list against a fake provider and a shared journal of LINE_CREATE and LINE_REMOVE,
// so that what the list holds can be compared with what it told TAPI. Park lines are added
// unannounced, numbered through SetTapiID and then compared with a fetched list. Pickup lines come
// from CreatePickupLine and are announced once PickupGroupRegisterResponse brings an acceptance.
// Answers take a token from Pending, and the provider's completions show how each request ended.
// The journal outlives a test, so it is cleared before events are counted.
ParkDNInfo Park(const char* dn, DWORD id) {
  ParkDNInfo p;
  std::strncpy(p.ParkDN, dn, sizeof p.ParkDN - 1);
  p.dwPermanentLineID = id;
  std::strncpy(p.ParkDnPartition, "ParkPartition", sizeof p.ParkDnPartition - 1);
  return p;
}

class PseudoLineListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LineCreateJournal::Clear();
    provider.lineList = &list;
    list.Init(&provider, nullptr);
    // The journal's procedure ignores its handle parameters, so 0x77 is just a marker value.
    list.SetLineCreateProc(reinterpret_cast<HPROVIDER>(0x77), &LineCreateJournal::Proc);
  }
  std::vector<LineCreateEvent> Events(DWORD msg) { return LineCreateJournal::Events(msg); }
  // Park lines for the numbers, numbered from 10 as TAPI would.
  void StartWithParkLines(const std::vector<ParkDNInfo>& parks) {
    // A failed ASSERT leaves this helper only; the calling test carries on after it.
    for (const ParkDNInfo& p : parks) ASSERT_NE(list.AddLine(nullptr, CQuenfelTSPLineList::ParkDNLineAttributes(p), false), nullptr);
    list.SetTapiID(10);
  }
  // A TAPI request as its export leaves it: registered and returned as pending.
  TapiRequestToken Pending(DWORD id) {
    TapiRequestToken token = provider.Register(id);
    provider.Returned(id);
    return token;
  }

  // Declared before the list, so it is destroyed after it: the list was given a pointer to it in
  // Init.
  FakeLineProvider provider;
  CQuenfelTSPLineList list;
};

// Each row starts from lines for a and b, and only the difference to the fetched list may cause
// messages. With {a, b, c} one LINE_CREATE for 5002 goes out; with an empty list both lines are
// removed.
TEST_F(PseudoLineListTest, ParkListIsBroughtInLineWithTheServers) {
  const ParkDNInfo a = Park("70000", 5000), b = Park("70001", 5001), c = Park("70002", 5002);
  struct Case {
    const char* name;
    std::vector<ParkDNInfo> fetched;
    std::vector<DWORD> created;    // LINE_CREATE dwParam2 (permanent line ids)
    size_t removed;                // LINE_REMOVE count
    std::vector<DWORD> remaining;  // park lines afterwards
  };
  const Case cases[] = {
      {"identical", {a, b}, {}, 0, {5000, 5001}},
      {"one gone", {a}, {}, 1, {5000}},
      {"one new", {a, b, c}, {5002}, 0, {5000, 5001, 5002}},
      {"all gone", {}, {}, 2, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CQuenfelTSPLineList fresh;
    fresh.Init(&provider, nullptr);
    fresh.SetLineCreateProc(reinterpret_cast<HPROVIDER>(0x77), &LineCreateJournal::Proc);
    // Cleared before the lines are added, so an announcement made by AddLine or SetTapiID would
    // show up in the row's created ids and fail it.
    LineCreateJournal::Clear();
    for (const ParkDNInfo& p : {a, b}) fresh.AddLine(nullptr, CQuenfelTSPLineList::ParkDNLineAttributes(p), false);
    // The starting lines need their device numbers before the comparison, because LINE_REMOVE
    // names a line by its number.
    fresh.SetTapiID(10);
    fresh.CompareAndProcessNewParkDNs(k.fetched);
    std::vector<DWORD> created;
    for (const LineCreateEvent& e : Events(LINE_CREATE)) created.push_back(DWORD(e.p2));
    EXPECT_EQ(created, k.created);
    EXPECT_EQ(Events(LINE_REMOVE).size(), k.removed);
    std::vector<DWORD> remaining;
    for (const auto& line : fresh.GetAllLines()) {
      EXPECT_TRUE(line->IsParkDN());
      remaining.push_back(line->GetPermLineID());
    }
    // Compared as vectors, so order counts too: the new 5002 has to follow 5000 and 5001.
    EXPECT_EQ(remaining, k.remaining);
  }
}

TEST_F(PseudoLineListTest, ParkNumberOfAnOrdinaryLinesIdAddsNothingAndOrdinaryLinesStay) {
  auto device = std::make_shared<FakeLineDevice>();
  LineAttributes ordinary;
  ordinary.dn = "1000";
  ordinary.permLineId = 5000;
  ASSERT_NE(list.AddLine(device, ordinary, false), nullptr);
  list.CompareAndProcessNewParkDNs({Park("70000", 5000)});
  EXPECT_TRUE(Events(LINE_CREATE).empty());
  ASSERT_NE(list.FindLineByPermLineId(5000), nullptr);
  EXPECT_FALSE(list.FindLineByPermLineId(5000)->IsParkDN());
  list.CompareAndProcessNewParkDNs({});
  list.RemoveAllParkDNs();
  EXPECT_NE(list.FindLineByPermLineId(5000), nullptr);
}

TEST_F(PseudoLineListTest, ReOpenSkipsParkLinesTapiHasClosed) {
  StartWithParkLines({Park("70000", 5000)});
  // Not open: nothing is sent (there is no link at all here).
  EXPECT_EQ(list.ReOpenParkDNs(), 0u);
}

TEST_F(PseudoLineListTest, OnePickupLinePerGroupAndPartitionWithIdsFromTheTop) {
  // Starts at a value that is neither success nor the expected error, so the 0 checked below must
  // have been written by the call.
  LONG refusal = -1;
  auto first = list.CreatePickupLine("8000", "Part", &refusal);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(refusal, 0);
  EXPECT_EQ(first->GetPermLineID(), 0xFFFFFFFFu);
  EXPECT_TRUE(first->IsPickupGroupDN());
  EXPECT_EQ(first->GetMaxNumCalls(), 1u);
  struct Case {
    const char* dn;
    const char* partition;
    LONG refusal;
  };
  const Case cases[] = {
      {"8000", "Part", LINEERR_OPERATIONUNAVAIL},  // the same group again
      {"8000", "part", 0},                         // letter case counts
      {"8000", "Other", 0},                        // another partition
  };
  // Ids count down, and a refused duplicate uses none up: after 0xFFFFFFFF for the first line,
  // "part" gets 0xFFFFFFFE and "Other" gets 0xFFFFFFFD.
  DWORD expectedId = 0xFFFFFFFE;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.dn) + "/" + k.partition);
    auto line = list.CreatePickupLine(k.dn, k.partition, &refusal);
    EXPECT_EQ(refusal, k.refusal);
    EXPECT_EQ(line == nullptr, k.refusal != 0);
    if (line) {
      EXPECT_EQ(line->GetPermLineID(), expectedId--);
    }
  }
  EXPECT_EQ(list.FindPickupLine("8000", "Part"), first);
  EXPECT_EQ(list.FindPickupLine("8000", "PART"), nullptr);
  // The number has to match in full; a leading part of 8000 finds nothing.
  EXPECT_EQ(list.FindPickupLine("800", "Part"), nullptr);
  // Nothing is announced before the server accepted a registration.
  EXPECT_TRUE(Events(LINE_CREATE).empty());
}

// Looking for an existing group and adding the new line must be one step in CreatePickupLine. If
// two threads could both find the group missing, more than one of the eight would get a line.
TEST_F(PseudoLineListTest, ConcurrentRegistrationsOfOneGroupMakeOneLine) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Each thread writes only its own element here and in refusals, and the elements are read after
  // the joins, so neither vector needs a lock.
  std::vector<std::shared_ptr<CQuenfelTSPLine>> made(kThreads);
  std::vector<LONG> refusals(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      made[i] = list.CreatePickupLine("8400", "P", &refusals[i]);
    });
  }
  while (ready.load() != kThreads) std::this_thread::yield();
  // Set only after all eight threads have counted themselves ready, so that their calls overlap as
  // closely as possible.
  go = true;
  for (auto& t : threads) t.join();
  int lines = 0;
  for (int i = 0; i < kThreads; ++i) {
    if (made[i] != nullptr) {
      ++lines;
      EXPECT_EQ(refusals[i], 0);
      EXPECT_EQ(list.FindPickupLine("8400", "P"), made[i]);
    } else {
      EXPECT_EQ(refusals[i], LINEERR_OPERATIONUNAVAIL);
    }
  }
  EXPECT_EQ(lines, 1);
}

TEST_F(PseudoLineListTest, RegisterAnswersAnnounceCompleteOrRemove) {
  constexpr DWORD kReRegister = 0;  // sent again after a reconnect: no TAPI request
  struct Case {
    const char* name;
    DWORD requestId;
    DWORD result;
    bool numberedBefore;  // TAPI numbered the line already (a re-registration's)
    // Also tells whether the final CreateLineDevice succeeds. The re-registered line stays in the
    // list but already has number 40, so a second create for it is refused.
    bool created;         // LINE_CREATE went out
    bool removed;         // LINE_REMOVE went out
    bool lineStays;
    std::optional<LONG> completion;
  };
  const Case cases[] = {
      {"accepted", 0x101, 0, false, true, false, true, 0},
      {"refused", 0x102, 0x8CCC0005, false, false, false, false, LINEERR_INVALLINESTATE},
      {"re-registered", kReRegister, 0, true, false, false, true, std::nullopt},
      {"re-registration refused", kReRegister, 0x8CCC0005, true, false, true, false, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LineCreateJournal::Clear();
    LONG refusal = 0;
    // The row's name serves as the partition, which gives each row its own group even though
    // accepted lines of earlier rows are still in the list.
    auto line = list.CreatePickupLine("8100", k.name, &refusal);
    ASSERT_NE(line, nullptr);
    if (k.numberedBefore) {
      // Takes the steps that an accepted first registration and TAPI's answer to it would take, so
      // the line has a number before the answer arrives.
      list.AddToPermLineIdtoLineTypeMap(line->GetPermLineID(), kAnnouncedLineTypePickup);
      ASSERT_EQ(list.CreateLineDevice(line->GetPermLineID(), 40), 0);
    }
    // Completions pile up over the rows, so each row looks only at what was added since this
    // count.
    const size_t before = provider.Completions().size();
    // A re-registration passes an empty token: its answer may change the line but must not
    // complete any request.
    list.PickupGroupRegisterResponse(k.requestId != kReRegister ? Pending(k.requestId) : TapiRequestToken(),
                                     line->GetHandle(), k.result);
    const auto completions = provider.Completions();
    if (k.completion) {
      ASSERT_EQ(completions.size(), before + 1);
      EXPECT_EQ(completions.back(), std::make_pair(k.requestId, *k.completion));
    } else {
      EXPECT_EQ(completions.size(), before);
    }
    const auto created = Events(LINE_CREATE);
    EXPECT_EQ(created.size(), k.created ? 1u : 0u);
    if (k.created) {
      EXPECT_EQ(DWORD(created[0].p2), line->GetPermLineID());
    }
    EXPECT_EQ(Events(LINE_REMOVE).size(), k.removed ? 1u : 0u);
    EXPECT_EQ(list.FindPickupLine("8100", k.name) != nullptr, k.lineStays);
    // An accepted line is numbered through the announcement; a refused one
    // leaves nothing for a late create to find.
    EXPECT_EQ(list.CreateLineDevice(line->GetPermLineID(), 50) == 0, k.created);
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(PseudoLineListTest, UnregisterAnswerRemovesTheLineOnlyWhenAccepted) {
  LONG refusal = 0;
  auto line = list.CreatePickupLine("8200", "P", &refusal);
  ASSERT_NE(line, nullptr);
  list.AddToPermLineIdtoLineTypeMap(line->GetPermLineID(), kAnnouncedLineTypePickup);
  ASSERT_EQ(list.CreateLineDevice(line->GetPermLineID(), 41), 0);
  list.PickupGroupUnregisterResponse(Pending(0x201), line->GetHandle(), 0x8CCC0005);
  EXPECT_EQ(provider.Completions().back(), std::make_pair(DWORD(0x201), LONG(LINEERR_INVALLINESTATE)));
  EXPECT_EQ(list.FindPickupLine("8200", "P"), line);
  EXPECT_TRUE(Events(LINE_REMOVE).empty());
  list.PickupGroupUnregisterResponse(Pending(0x202), line->GetHandle(), 0);
  EXPECT_EQ(provider.Completions().back(), std::make_pair(DWORD(0x202), LONG(0)));
  EXPECT_EQ(list.FindPickupLine("8200", "P"), nullptr);
  ASSERT_EQ(Events(LINE_REMOVE).size(), 1u);
  EXPECT_EQ(DWORD(Events(LINE_REMOVE)[0].p1), 41u);
  // The test's own pointer keeps the object alive, so its handle can still be read after the list
  // has let go of it.
  EXPECT_EQ(list.FindLine(line->GetTspiHandle()), nullptr);
}

TEST_F(PseudoLineListTest, AnswersWhoseLineHasGoneStillEndTheirRequestOnce) {
  LONG refusal = 0;
  auto line = list.CreatePickupLine("8300", "P", &refusal);
  ASSERT_NE(line, nullptr);
  // Takes the line out of the list while the test still holds it. The answers below therefore fail
  // because the list has no such line, although the server's result in them is 0.
  list.PickupRegistrationClosedEvent("8300", "P");
  ASSERT_EQ(list.FindPickupLine("8300", "P"), nullptr);
  list.PickupGroupRegisterResponse(Pending(0x301), line->GetHandle(), 0);
  list.PickupGroupUnregisterResponse(Pending(0x302), line->GetHandle(), 0);
  // A made-up handle names no line either.
  list.PickupGroupRegisterResponse(Pending(0x303), halvo::LiveHandle(0x12345678), 0);
  const auto completions = provider.Completions();
  // Three requests and three completions: none was left open and none ended twice.
  ASSERT_EQ(completions.size(), 3u);
  for (const auto& c : completions) EXPECT_EQ(c.second, LINEERR_OPERATIONFAILED);
  EXPECT_TRUE(Events(LINE_CREATE).empty());
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

}  // namespace
