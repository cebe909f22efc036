// The line list: creation, numbering for TAPI (checked against the C
// locale's sort), announcement and removal, handle checks with stale and
// made-up handles, the device close count and the wait of a CTI-handle
// lookup for an open on its way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/timers/TestClock.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/tests/LineCreateJournal.h"
#include "provider/lines/tests/LineTestFakes.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;

namespace {

using halvo::test::LineCreateEvent;
using halvo::test::LineCreateJournal;

class LineListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LineCreateJournal::Clear();
    provider.lineList = &list;
    list.Init(&provider, nullptr);
    list.SetLineCreateProc(reinterpret_cast<HPROVIDER>(0x77), &LineCreateJournal::Proc);
  }
  std::shared_ptr<CQuenfelTSPLine> Add(const char* dn, DWORD permLineId, bool announce = false,
                                       std::shared_ptr<FakeLineDevice> dev = nullptr, bool park = false) {
    LineAttributes a;
    a.dn = dn;
    a.permLineId = permLineId;
    a.isParkDN = park;
    return list.AddLine(park ? nullptr : (dev ? dev : device), a, announce);
  }
  std::vector<LineCreateEvent> Created() { return LineCreateJournal::Events(); }

  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
};

TEST_F(LineListTest, AddLineRefusesAPermanentIdTwice) {
  auto first = Add("1000", 0x10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Add("2000", 0x10), nullptr);
  EXPECT_EQ(list.FindLineByPermLineId(0x10), first);
  EXPECT_STREQ(first->GetDirn(), "1000");
  EXPECT_EQ(list.GetNumLines(), 1u);
}

TEST_F(LineListTest, AnnouncedLineCarriesTheProviderAndThePermanentId) {
  auto quiet = Add("1000", 0x10, false);
  EXPECT_TRUE(quiet->IsLineCreateReported());
  EXPECT_TRUE(Created().empty());
  Add("1001", 0x11, true);
  ASSERT_EQ(Created().size(), 1u);
  EXPECT_EQ(Created()[0].msg, LINE_CREATE);
  EXPECT_EQ(Created()[0].p1, 0x77u);
  EXPECT_EQ(Created()[0].p2, 0x11u);
}

TEST_F(LineListTest, NumberingFollowsTheTextOrderOfTheKeys) {
  auto dev2 = std::make_shared<FakeLineDevice>();
  dev2->name = "SEP000000002";
  auto a = Add("10000", 0x1);
  auto b = Add("1000", 0x2);
  auto c = Add("2000", 0x1F, false, dev2);
  auto d = Add("2000", 0x100, false, dev2);
  auto park = Add("1500", 0x5, false, nullptr, true);
  EXPECT_EQ(list.SetTapiID(5), 0u);
  // "1000/" < "10000/" since "/" sorts below every digit; "100" < "1f".
  EXPECT_EQ(b->GetTAPIDeviceID(), 5u);
  EXPECT_EQ(a->GetTAPIDeviceID(), 6u);
  EXPECT_EQ(park->GetTAPIDeviceID(), 7u);
  EXPECT_EQ(d->GetTAPIDeviceID(), 8u);
  EXPECT_EQ(c->GetTAPIDeviceID(), 9u);
  for (DWORD id = 5; id <= 9; ++id) EXPECT_NE(list.LineFromTapiDeviceID(id), nullptr) << id;
  EXPECT_EQ(list.LineFromTapiDeviceID(10), nullptr);
  EXPECT_EQ(CQuenfelTSPLineList::MakeSortKey("1500", kCtiParkDeviceName, 0x1A2B), "1500/CtiParkDevice/1a2b");
}

// Keys sorted by coreutils' sort in the C locale.
std::vector<std::string> SortedInTheCLocale(const std::vector<std::string>& keys) {
  const char* tmp = std::getenv("HALVO_TEST_TMP");
  std::string dir = std::string(tmp ? tmp : "/tmp");
  std::string path = dir + "/lines-sort-XXXXXX";
  (void)!system(("mkdir -p '" + dir + "'").c_str());
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream out(path);
    for (const auto& k : keys) out << k << "\n";
  }
  std::vector<std::string> sorted;
  if (FILE* pipe = popen(("LC_ALL=C sort '" + path + "'").c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      sorted.push_back(s);
    }
    pclose(pipe);
  }
  unlink(path.c_str());
  return sorted;
}

// Random numbers, some with a '#', on random devices.
std::string RandomDn(std::mt19937& random) {
  std::string dn = std::to_string(random() % 100000);
  if (random() % 4 == 0) dn += "#";
  return dn;
}

// The order of keys against coreutils' sort in the C locale.
TEST_F(LineListTest, SortKeysOrderAsTheCLocaleSorts) {
  std::mt19937 random(12345);
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    const std::string dn = RandomDn(random);
    std::string dev = "SEP" + std::to_string(random() % 1000);
    keys.push_back(CQuenfelTSPLineList::MakeSortKey(dn.c_str(), dev.c_str(), DWORD(random())));
  }
  std::vector<std::string> ours = keys;
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, SortedInTheCLocale(keys));
}

// Many lines on several devices are numbered in the C locale's order of their keys.
TEST_F(LineListTest, ManyLinesAreNumberedInTheCLocaleOrderOfTheirKeys) {
  std::mt19937 random(2468);
  std::vector<std::shared_ptr<FakeLineDevice>> devices;
  for (const char* name : {"SEP1", "SEP10", "SEP2", "ATA#1"}) {
    devices.push_back(std::make_shared<FakeLineDevice>());
    devices.back()->name = name;
  }
  std::vector<std::string> keys;
  std::map<std::string, std::shared_ptr<CQuenfelTSPLine>> byKey;
  for (DWORD permLineId = 1; permLineId <= 500; ++permLineId) {
    const std::string dn = RandomDn(random);
    const auto& dev = devices[random() % devices.size()];
    auto line = Add(dn.c_str(), permLineId, false, dev);
    ASSERT_NE(line, nullptr);
    keys.push_back(CQuenfelTSPLineList::MakeSortKey(dn.c_str(), dev->name.c_str(), permLineId));
    byKey[keys.back()] = line;
  }
  ASSERT_EQ(list.SetTapiID(100), 0u);
  const std::vector<std::string> sorted = SortedInTheCLocale(keys);
  ASSERT_EQ(sorted.size(), keys.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    ASSERT_EQ(byKey[sorted[i]]->GetTAPIDeviceID(), 100 + i) << sorted[i];
    ASSERT_EQ(list.LineFromTapiDeviceID(DWORD(100 + i)), byKey[sorted[i]]) << sorted[i];
  }
}

// The numbering settles most comparisons on a key's first eight bytes: keys
// shorter than that, keys equal in them and apart only later, a key that
// begins another, and bytes above 0x7F before and after the eighth are all
// numbered in the order of the keys as strings.
TEST_F(LineListTest, KeysEqualInTheirFirstEightBytesOrShorterAreNumberedInOrder) {
  struct Line {
    const char* dn;
    const char* device;
    DWORD permLineId;
  };
  const Line lines[] = {
      {"1", "", 0x1},          {"1", "", 0x10},          {"12", "", 0x2},
      {"1234567", "", 0x3},    {"1234567", "", 0x3A},    {"1234567", "A", 0x4},
      {"1234567", "A", 0x44},  {"12345678", "", 0x5},    {"12345678", "\xC3\xA9", 0x6},
      {"12345678", "z", 0x7},  {"\xC3\xA9", "", 0x8},   {"1234567890123", "B", 0x9},
      {"1234567890123", "B", 0x99}, {"123456789012", "B", 0xA}, {"", "", 0xB},
  };
  std::map<std::string, std::shared_ptr<CQuenfelTSPLine>> byKey;
  std::vector<std::shared_ptr<FakeLineDevice>> devices;
  for (const Line& l : lines) {
    devices.push_back(std::make_shared<FakeLineDevice>());
    devices.back()->name = l.device;
    auto line = Add(l.dn, l.permLineId, false, devices.back());
    ASSERT_NE(line, nullptr) << l.dn;
    byKey[CQuenfelTSPLineList::MakeSortKey(l.dn, l.device, l.permLineId)] = line;
  }
  ASSERT_EQ(byKey.size(), std::size(lines));
  ASSERT_EQ(list.SetTapiID(20), 0u);
  DWORD id = 20;
  for (const auto& [key, line] : byKey) EXPECT_EQ(line->GetTAPIDeviceID(), id++) << key;
  // The id ends the key in lower-case hexadecimal, as "%x" writes it.
  EXPECT_EQ(CQuenfelTSPLineList::MakeSortKey("1", "D", 0), "1/D/0");
  EXPECT_EQ(CQuenfelTSPLineList::MakeSortKey("1", "D", 0xFFFFFFFF), "1/D/ffffffff");
}

TEST_F(LineListTest, CreateLineDeviceNumbersAnnouncedLines) {
  auto line = Add("1000", 0x42, true);
  EXPECT_EQ(list.CreateLineDevice(0x42, 17), 0);
  EXPECT_EQ(line->GetTAPIDeviceID(), 17u);
  EXPECT_EQ(list.LineFromTapiDeviceID(17), line);
  EXPECT_EQ(list.CreateLineDevice(0x43, 18), LINEERR_OPERATIONFAILED);
  // A pickup id is looked for only among pickup lines.
  list.AddToPermLineIdtoLineTypeMap(0x42, kAnnouncedLineTypePickup);
  EXPECT_EQ(list.CreateLineDevice(0x42, 19), LINEERR_OPERATIONFAILED);
}

TEST_F(LineListTest, RemovedLineIsFoundByNoKeyAndItsHandleIsDead) {
  auto line = Add("1000", 0x10);
  list.SetTapiID(0);
  const HDRVLINE handle = line->GetTspiHandle();
  EXPECT_EQ(list.FindLine(handle), line);
  list.RemoveLine(line, true);
  EXPECT_EQ(list.FindLine(handle), nullptr);
  EXPECT_EQ(list.FindLineByPermLineId(0x10), nullptr);
  EXPECT_EQ(list.LineFromTapiDeviceID(0), nullptr);
  ASSERT_EQ(Created().size(), 1u);
  EXPECT_EQ(Created()[0].msg, LINE_REMOVE);
  EXPECT_EQ(Created()[0].p1, 0u);
  // The guard the caller holds keeps the object alive.
  EXPECT_TRUE(CQuenfelTSPLine::checkSignature(line.get()));
  // A line added with the same permanent id later has another handle.
  auto again = Add("1000", 0x10);
  EXPECT_NE(again->GetTspiHandle(), handle);
  EXPECT_EQ(list.FindLine(handle), nullptr);
}

TEST_F(LineListTest, RemovalWithoutNumberOrFlagSendsNoLineRemove) {
  auto numbered = Add("1000", 0x10);
  auto unnumbered = Add("1001", 0x11);
  list.CreateLineDevice(0x10, 3);
  list.RemoveLine(numbered, false);
  list.RemoveLine(unnumbered, true);
  EXPECT_TRUE(Created().empty());
}

TEST_F(LineListTest, MadeUpAndNullHandlesFindNothing) {
  Add("1000", 0x10);
  EXPECT_EQ(list.FindLine(nullptr), nullptr);
  EXPECT_EQ(list.FindLine(reinterpret_cast<HDRVLINE>(uintptr_t(0xDEADBEEF))), nullptr);
  EXPECT_FALSE(list.IsValidTapiLineHandle(reinterpret_cast<HDRVLINE>(uintptr_t(1))));
  EXPECT_EQ(list.FindCall(nullptr), nullptr);
  EXPECT_EQ(list.FindCall(reinterpret_cast<HDRVCALL>(uintptr_t(0x1234))), nullptr);
}

TEST_F(LineListTest, AResponseWithoutItsLineStillEndsItsRequest) {
  provider.AddRequestID(5);
  list.CompleteResponseOfMissingLine(5, true, 0x8CCC0034);
  list.CompleteResponseOfMissingLine(5, true, 0x8CCC0034);
  list.CompleteResponseOfMissingLine(0xFFFFFFFF, false, 0);
  list.CompleteResponseOfMissingLine(0, false, 0);
  ASSERT_EQ(provider.Completions().size(), 1u);
  EXPECT_EQ(provider.Completions()[0], std::make_pair(DWORD(5), LINEERR_INVALADDRESS));
  EXPECT_EQ(provider.strayCompletions.load(), 1);
}

TEST_F(LineListTest, CloseDeviceForLineClosesTheDeviceOnce) {
  auto line = Add("1000", 0x10);
  list.AddToTSPILineHandle2PermLineIDMap(line, 0x10);
  list.CloseDeviceForLine(*line);
  list.CloseDeviceForLine(*line);
  EXPECT_EQ(device->closes.load(), 1);
  auto park = Add("1500", 0x5, false, nullptr, true);
  list.AddToTSPILineHandle2PermLineIDMap(park, 0x5);
  list.CloseDeviceForLine(*park);
  EXPECT_EQ(device->closes.load(), 1);
}

TEST_F(LineListTest, ALookupByCtiHandleWaitsForAnOpenOnItsWay) {
  auto line = Add("1000", 0x10);
  const CtiLineHandle handle{1, 9};
  EXPECT_EQ(list.FindLineByCtiLineHandle(handle), nullptr);
  auto inFlight = list.BeginCtiLineOpen();
  std::atomic<bool> found{false};
  std::thread lookup([&] { found = list.FindLineByCtiLineHandle(handle) == line; });
  // The lookup waits for the open before the open enters the handle.
  while (list.CtiLineLookupsWaiting() == 0) std::this_thread::yield();
  list.AddToCtiLineHandleMap(handle, line);
  inFlight.End();
  lookup.join();
  EXPECT_TRUE(found.load());
  list.RemoveFromCtiLineHandleMap(handle);
  EXPECT_EQ(list.FindLineByCtiLineHandle(handle), nullptr);
}

// An open that never ends (a server that never answers) holds a lookup
// only as long as the longest synchronous time-out.
TEST_F(LineListTest, ALookupByCtiHandleGivesUpAtTheLongestSynchronousTimeOut) {
  halvo::timers::TestClock clock;
  const CtiLineHandle handle{1, 11};
  auto inFlight = list.BeginCtiLineOpen();
  const uint64_t bound = clock.NowMs() + kSynchronousMsgRange.highest;
  auto lookup = std::async(std::launch::async, [&] { return list.FindLineByCtiLineHandle(handle); });
  ASSERT_TRUE(clock.AwaitWaitUntil(bound));
  clock.AdvanceTo(bound - 1);
  EXPECT_EQ(lookup.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.AdvanceTo(bound);
  EXPECT_EQ(lookup.get(), nullptr);
}

// Requests look lines up while the event thread removes them: a found line
// stays usable to the end of the request.
TEST_F(LineListTest, LookupsRaceRemovalsSafely) {
  for (DWORD i = 0; i < 50; ++i) Add(std::to_string(1000 + i).c_str(), 0x100 + i);
  std::vector<HDRVLINE> handles;
  for (auto& l : list.GetAllLines()) handles.push_back(l->GetTspiHandle());
  std::atomic<bool> stop{false};
  std::thread requests([&] {
    while (!stop) {
      for (HDRVLINE h : handles) {
        if (auto l = list.FindLine(h)) {
          EXPECT_TRUE(CQuenfelTSPLine::checkSignature(l.get()));
        }
      }
    }
  });
  for (auto& l : list.GetAllLines()) list.RemoveLine(l, false);
  stop = true;
  requests.join();
  for (HDRVLINE h : handles) EXPECT_EQ(list.FindLine(h), nullptr);
}

}  // namespace
