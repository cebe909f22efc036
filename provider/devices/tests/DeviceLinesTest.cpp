// A device's lines against a fetched line list, as a table of changes: kept,
// replaced under the same permanent id, added, restricted, removed, and with
// the memory optimisation for extension mobility made inactive and brought
// back under the TAPI id they had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;
using halvo::devices_test::FakeLineProvider;
using halvo::devices_test::Journal;

namespace {

struct Rec {
  DWORD permLineId;
  const char* dn;
  DWORD order = 0;  // the line info value
  bool restricted = false;
};

LineInfoFetchResult Fetch(std::initializer_list<Rec> recs) {
  LineInfoFetchResult r;
  for (const Rec& x : recs) {
    LineInfo_t l;
    std::strncpy(l.DN, x.dn, sizeof l.DN - 1);
    std::strcpy(l.Partition, "P");
    l.dwPermanentLineID = x.permLineId;
    l.dwMaxNumCalls = 4;
    l.dwUnnamed24 = x.order;
    l.bDNRestricted = x.restricted ? 1 : 0;
    r.lines.push_back(l);
  }
  r.count = DWORD(r.lines.size());
  return r;
}

class DeviceLinesTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    lineProvider.lineList = &lines;
    lines.Init(&lineProvider, nullptr);
    lines.SetLineCreateProc(halvo::devices_test::TestProviderHandle(), &halvo::devices_test::LineProc);
    list.Init(&deviceProvider, &lines, nullptr);
    DeviceAddParams p;
    p.deviceType = 7;
    std::strcpy(p.deviceName, "SEP0001");
    p.permDeviceId = 1;
    p.deviceGroup = kGroupControlList;
    list.AddDevice(p, &lines);
    device = list.FindDeviceFromMap(1);
    Journal::Get().Clear();
  }
  void TearDown() override {
    SetEMOptions(0);
    FreshRootTest::TearDown();
  }
  std::string DnOf(DWORD permLineId) {
    std::shared_ptr<CQuenfelTSPLine> line;
    return device->FindLine(permLineId, &line) ? line->GetDirn() : "";
  }
  DWORD TapiIdOf(DWORD permLineId) { return lines.FindLineByPermLineId(permLineId)->GetTAPIDeviceID(); }

  FakeDeviceProvider deviceProvider;
  FakeLineProvider lineProvider;
  CQuenfelTSPLineList lines;
  CQuenfelTSPDeviceList list;
  DevicePtr device;
};

// A line made from a record keeps the record's intercom speed dial as its
// database and current speed dial; a record without one leaves both empty.
TEST_F(DeviceLinesTest, ANewLineKeepsItsRecordsIntercomSpeedDial) {
  LineInfoFetchResult fetch = Fetch({{1, "100"}, {2, "200"}});
  LineInfo_t& intercom = fetch.lines[0];
  intercom.dwDNUsage = 1;
  std::strcpy(intercom.intercom.IntercomDN, "2001");
  std::memset(intercom.intercom.IntercomName, 'N', sizeof intercom.intercom.IntercomName - 1);  // the longest
  std::u16string_view unicode = u"Z\u00fcrich desk";
  std::copy(unicode.begin(), unicode.end(), intercom.intercom.IntercomunicodeName);
  device->CompareAndProcessNewLines(fetch);

  std::shared_ptr<CQuenfelTSPLine> line;
  ASSERT_TRUE(device->FindLine(1, &line));
  LineCapsData data;
  line->GetLineCapsData(&data);
  for (const IntercomSpeeddialInfo_t* kept : {&data.speedDialDb, &data.speedDialCurr}) {
    EXPECT_STREQ(kept->intercomSpeeddialDN, "2001");
    EXPECT_EQ(std::string(kept->intercomSpeeddialName), std::string(sizeof intercom.intercom.IntercomName - 1, 'N'));
    EXPECT_EQ(std::u16string_view(kept->unicodeName), unicode);
  }
  ASSERT_TRUE(device->FindLine(2, &line));
  line->GetLineCapsData(&data);
  EXPECT_STREQ(data.speedDialDb.intercomSpeeddialDN, "");
  EXPECT_STREQ(data.speedDialCurr.intercomSpeeddialName, "");
  EXPECT_EQ(data.speedDialCurr.unicodeName[0], u'\0');
}

TEST_F(DeviceLinesTest, LinesAreAddedInTheOrderOfTheirLineInfoValue) {
  device->CompareAndProcessNewLines(Fetch({{3, "300", 2}, {1, "100", 0xFFFFFFFF}, {2, "200", 1}, {4, "400", 1}}));
  std::vector<DWORD_PTR> order;
  for (const auto& m : Journal::Get().Take(LINE_CREATE)) order.push_back(m.p2);
  // Unsigned order, equal values in the fetch's order.
  EXPECT_EQ(order, (std::vector<DWORD_PTR>{2, 4, 3, 1}));
  EXPECT_EQ(device->GetNumLines(), 4u);
}

// Few lines are sorted in place and many by the library's stable sort:
// either way in unsigned order of their value, equal values in the fetch's.
TEST_F(DeviceLinesTest, FewAndManyLinesAreAddedInTheOrderOfTheirLineInfoValue) {
  for (const DWORD count : {2u, 16u, 17u, 40u}) {
    // Each fetch names new lines only: the previous fetch's lines go.
    Journal::Get().Clear();
    LineInfoFetchResult fetch;
    std::vector<std::pair<DWORD, DWORD>> expected;  // (value, permanent id) in the fetch's order
    for (DWORD i = 0; i < count; ++i) {
      const DWORD permLineId = 1000 * count + i;
      const DWORD value = (i * 7 + 3) % 5 == 0 ? 0xFFFFFFF0u : (i * 7 + 3) % 5;  // ties, one above 2^31
      LineInfo_t l;
      std::snprintf(l.DN, sizeof l.DN, "%u", unsigned(permLineId));
      std::strcpy(l.Partition, "P");
      l.dwPermanentLineID = permLineId;
      l.dwMaxNumCalls = 4;
      l.dwUnnamed24 = value;
      fetch.lines.push_back(l);
      expected.emplace_back(value, permLineId);
    }
    fetch.count = count;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    device->CompareAndProcessNewLines(fetch);
    std::vector<DWORD_PTR> order, want;
    for (const auto& m : Journal::Get().Take(LINE_CREATE)) order.push_back(m.p2);
    for (const auto& e : expected) want.push_back(e.second);
    EXPECT_EQ(order, want) << count << " lines";
  }
}

TEST_F(DeviceLinesTest, KeptReplacedAddedRestrictedAndRemoved) {
  device->CompareAndProcessNewLines(Fetch({{1, "100"}, {2, "200"}, {3, "300"}, {4, "400"}}));
  lines.SetTapiID(50);
  const DWORD id2 = TapiIdOf(2), id3 = TapiIdOf(3), id4 = TapiIdOf(4);
  std::shared_ptr<CQuenfelTSPLine> kept;
  ASSERT_TRUE(device->FindLine(1, &kept));
  Journal::Get().Clear();

  // 1 kept; 2 gets a new DN; 3 becomes restricted; 4 is gone; 5 is new;
  // 6 is new but restricted.
  device->CompareAndProcessNewLines(
      Fetch({{1, "100"}, {2, "222"}, {3, "300", 0, true}, {5, "500"}, {6, "600", 0, true}}));
  EXPECT_EQ(Journal::Get().Params(LINE_REMOVE, 1), (std::vector<DWORD_PTR>{id2, id3, id4}));
  EXPECT_EQ(Journal::Get().Params(LINE_CREATE, 2), (std::vector<DWORD_PTR>{2, 5}));
  EXPECT_TRUE(Journal::Get().Take().empty());
  std::shared_ptr<CQuenfelTSPLine> after;
  ASSERT_TRUE(device->FindLine(1, &after));
  EXPECT_EQ(after, kept);
  EXPECT_EQ(DnOf(2), "222");
  EXPECT_EQ(DnOf(3), "");
  EXPECT_EQ(DnOf(4), "");
  EXPECT_EQ(DnOf(5), "500");
  EXPECT_EQ(DnOf(6), "");
  EXPECT_EQ(device->GetNumLines(), 3u);
  EXPECT_EQ(lines.GetNumLines(), 3u);
}

TEST_F(DeviceLinesTest, WithTheMemoryOptimisationALineComesBackUnderItsTapiId) {
  SetEMOptions(1);
  device->CompareAndProcessNewLines(Fetch({{1, "100"}, {2, "200"}}));
  lines.SetTapiID(70);
  const DWORD id2 = TapiIdOf(2);
  Journal::Get().Clear();

  device->CompareAndProcessNewLines(Fetch({{1, "100"}}));
  EXPECT_TRUE(Journal::Get().Take(LINE_REMOVE).empty());
  EXPECT_EQ(deviceProvider.InactiveCount(), 1u);
  EXPECT_FALSE(lines.FindLineByPermLineId(2));

  device->CompareAndProcessNewLines(Fetch({{1, "100"}, {2, "200"}}));
  EXPECT_TRUE(Journal::Get().Take(LINE_CREATE).empty());
  EXPECT_EQ(deviceProvider.InactiveCount(), 0u);
  ASSERT_TRUE(lines.FindLineByPermLineId(2));
  EXPECT_EQ(TapiIdOf(2), id2);
  EXPECT_EQ(lines.LineFromTapiDeviceID(id2), lines.FindLineByPermLineId(2));

  // A new DN under the same id keeps the TAPI id too, without LINE_REMOVE
  // or LINE_CREATE.
  device->CompareAndProcessNewLines(Fetch({{1, "100"}, {2, "299"}}));
  EXPECT_TRUE(Journal::Get().Take(LINE_REMOVE).empty());
  EXPECT_TRUE(Journal::Get().Take(LINE_CREATE).empty());
  EXPECT_EQ(DnOf(2), "299");
  EXPECT_EQ(TapiIdOf(2), id2);
}

TEST_F(DeviceLinesTest, RemovingTheDeviceRemovesEveryLineWithLineRemove) {
  device->CompareAndProcessNewLines(Fetch({{1, "100"}, {2, "200"}}));
  lines.SetTapiID(10);
  list.CreatePhoneDevice(1, 3);
  Journal::Get().Clear();
  list.RemoveDevice(device, true);
  const auto messages = Journal::Get().Take();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].msg, LINE_REMOVE);
  EXPECT_EQ(messages[1].msg, LINE_REMOVE);
  EXPECT_EQ(messages[2].msg, PHONE_REMOVE);
  EXPECT_EQ(lines.GetNumLines(), 0u);
  EXPECT_EQ(device->GetNumLines(), 0u);
}

TEST_F(DeviceLinesTest, LinesNotYetReportedAreAnnouncedOnce) {
  // A line TAPI was not told of (as after a start-up that TAPI did not
  // count) is announced once, however often the device is asked.
  device->CompareAndProcessNewLines(Fetch({{1, "100"}}));
  Journal::Get().Clear();
  std::shared_ptr<CQuenfelTSPLine> line;
  ASSERT_TRUE(device->FindLine(1, &line));
  line->SetLineCreateReported(false);
  device->FireLineCreateEvents();
  device->FireLineCreateEvents();
  EXPECT_EQ(Journal::Get().Params(LINE_CREATE, 2), std::vector<DWORD_PTR>{1});
}

}  // namespace
