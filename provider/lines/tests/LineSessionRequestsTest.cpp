// The requests a line makes that wait for the server's answer (open, close,
// digits, tones, its information, the park numbers), against recorded
// session requests and no socket: what is asked, in what order, and what a
// failure of each returns.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/Messages.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/pseudo/ParkDNFetch.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "provider/lines/tests/RecordingRequests.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::RecordingRequests;
using halvo::test::TapiRecorder;

namespace {

using Names = std::vector<std::string>;

// The one answer that makes an open close the line and try again; the cases below show
// kServerRefused ending the open at the first request.
constexpr DWORD kLineAlreadyOpen = 0x8CCC0114;
constexpr DWORD kServerRefused = 0x8CCC0002;
constexpr CtiCallHandle kLeg{1, 0x30};

// Destruction runs in reverse order of declaration, so the list goes before the device, provider
// and recorder it was given pointers to. Keep it declared after them.
class LineSessionRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Provider and list point at each other, and the list gets the recorder as its session, so
    // what its lines ask lands in requests.
    provider.lineList = &list;
    list.Init(&provider, &requests);
  }
  // Call this once per test: the list refuses a second line with the permanent id 0x10 and would
  // return null.
  std::shared_ptr<CQuenfelTSPLine> Add() {
    LineAttributes a;
    a.dn = "1000";
    a.permLineId = 0x10;
    return list.AddLine(device, a, false);
  }
  LONG Open(CQuenfelTSPLine& line) {
    HDRVLINE hdLine = nullptr;
    return line.Open(tapi.Handle(), &hdLine, 0x20000, &TapiRecorder::Proc);
  }
  // An open line, with what its open asked of the server forgotten.
  std::shared_ptr<CQuenfelTSPLine> OpenLine() {
    auto line = Add();
    // EXPECT, because ASSERT returns void and cannot stand in a function that returns a value.
    // After a failed open the test therefore still goes on with the line.
    EXPECT_EQ(Open(*line), 0);
    // After a plain open the recorder holds one request, OpenLine, so fresh is 1 and Since starts
    // at the second.
    fresh = requests.Requests().size();
    return line;
  }
  // The requests made since OpenLine.
  std::vector<RecordingRequests::Made> Since() {
    std::vector<RecordingRequests::Made> made = requests.Requests();
    // Nothing is consumed: a second call returns the same requests again plus any newer ones,
    // unless the test moves fresh forward itself.
    made.erase(made.begin(), made.begin() + long(fresh));
    return made;
  }
  static Names NamesOf(const std::vector<RecordingRequests::Made>& made) {
    Names names;
    for (const auto& m : made) names.push_back(m.name);
    return names;
  }

  RecordingRequests requests;
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  TapiRecorder tapi;
  size_t fresh = 0;
};

TEST_F(LineSessionRequestsTest, AnOpenNamesTheDeviceAndNumberAndTheCloseTheHandleItGave) {
  auto line = Add();
  ASSERT_EQ(Open(*line), 0);
  ASSERT_EQ(requests.Names(), Names{"OpenLine"});
  EXPECT_EQ(requests.Requests()[0].text, "SEP000000001/1000");
  EXPECT_EQ(line->GetCtiLineHandle(), requests.openedLine);
  list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
  EXPECT_EQ(line->Close(true), 0);
  ASSERT_EQ(requests.Names(), (Names{"OpenLine", "CloseLine"}));
  EXPECT_EQ(requests.Requests()[1].handle, requests.openedLine.lineId);
}

// A line the server still holds open from before is closed there and opened
// once more; any other failure ends the open, and the device open it
// counted is given back.
TEST_F(LineSessionRequestsTest, AnOpenRefusedAsAlreadyOpenClosesThatLineAndTriesOnce) {
  // opens and closes are the answers handed out in turn, 0 meaning success. {kLineAlreadyOpen, 0}
  // with {0} refuses the first OpenLine, accepts the CloseLine and accepts the second OpenLine, so
  // the result is 0 after three requests.
  struct Case {
    const char* name;
    std::vector<DWORD> opens;
    std::vector<DWORD> closes;
    LONG result;
    Names asked;
  } const cases[] = {
      {"already open, then opened", {kLineAlreadyOpen, 0}, {0}, 0, {"OpenLine", "CloseLine", "OpenLine"}},
      {"already open, the close refused",
       {kLineAlreadyOpen},
       {kServerRefused},
       LINEERR_RESOURCEUNAVAIL,
       {"OpenLine", "CloseLine"}},
      {"already open twice",
       {kLineAlreadyOpen, kLineAlreadyOpen},
       {0},
       LINEERR_RESOURCEUNAVAIL,
       {"OpenLine", "CloseLine", "OpenLine"}},
      {"refused", {kServerRefused}, {}, LINEERR_RESOURCEUNAVAIL, {"OpenLine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recorder, list and device are new for each case, so leftover answers, recorded names and the
    // device's open count cannot reach the next one.
    RecordingRequests session;
    CQuenfelTSPLineList lines;
    // The provider is shared by the cases while each list dies with its round, so it must be
    // pointed at the new list before any line is used.
    provider.lineList = &lines;
    lines.Init(&provider, &session);
    session.Answer("OpenLine", c.opens);
    session.Answer("CloseLine", c.closes);
    auto d = std::make_shared<FakeLineDevice>();
    LineAttributes a;
    a.dn = "1000";
    a.permLineId = 0x10;
    auto line = lines.AddLine(d, a, false);
    EXPECT_EQ(Open(*line), c.result);
    EXPECT_EQ(session.Names(), c.asked);
    const auto made = session.Requests();
    // Wherever there is a second request it is the CloseLine; the plainly refused open makes only
    // one.
    if (made.size() > 1) {
      EXPECT_EQ(made[1].handle, session.openedLine.lineId);
    }
    EXPECT_EQ(line->IsOpen(), c.result == 0);
    // opens is a net count: a failed open must leave 0, even where the server was asked twice.
    EXPECT_EQ(d->opens.load(), c.result == 0 ? 1 : 0);
    if (c.result == 0) line->Close(false);
  }
  // The last case's list is gone by now, so the provider gets the fixture's list back.
  provider.lineList = &list;
}

TEST_F(LineSessionRequestsTest, DigitsLeaveInListsOfAtMost1024OnTheLinesHandle) {
  auto line = OpenLine();
  // The codes expected below are 1 for "1", 15 for "#", 14 for "*" and 13 for "D", in the order of
  // the text.
  EXPECT_EQ(line->GenerateDigits(kLeg, LINEDIGITMODE_DTMF, u"1#*D", 50), 0);
  std::vector<RecordingRequests::Made> made = Since();
  ASSERT_EQ(NamesOf(made), Names{"PlayDTMF"});
  EXPECT_EQ(made[0].handle, requests.openedLine.lineId);
  EXPECT_EQ(made[0].call, kLeg.callLegId);
  // The count, the codes, and the duration raised to its least.
  EXPECT_EQ(made[0].words, (std::vector<DWORD>{4, 1, 15, 14, 13, 100}));

  // One digit over the limit, so it must split into lists of 1024 and 1.
  const std::u16string many(1025, u'7');
  // Moves the mark past the first PlayDTMF, which Since would otherwise return again.
  fresh = requests.Requests().size();
  EXPECT_EQ(line->GenerateDigits(kLeg, LINEDIGITMODE_DTMF, many.c_str(), 0), 0);
  made = Since();
  ASSERT_EQ(NamesOf(made), (Names{"PlayDTMF", "PlayDTMF"}));
  EXPECT_EQ(made[0].words.front(), 1024u);
  // The two extra words are the count in front and the duration at the end.
  EXPECT_EQ(made[0].words.size(), 1024u + 2);
  // A duration of 0 goes out as 0, while the 50 above became 100: the least applies to the 50 but
  // not to 0.
  EXPECT_EQ(made[1].words, (std::vector<DWORD>{1, 7, 0}));
}

TEST_F(LineSessionRequestsTest, DigitsThatCannotAllLeaveFailWithoutSendingTheRest) {
  auto line = OpenLine();
  // A character with no code: refused whole, nothing sent.
  EXPECT_EQ(line->GenerateDigits(kLeg, LINEDIGITMODE_DTMF, u"12x", 0), LINEERR_INVALDIGITS);
  EXPECT_EQ(line->GenerateDigits(kLeg, LINEDIGITMODE_PULSE, u"12", 0), LINEERR_INVALDIGITMODE);
  // Both checks come before any sending, so the valid "1" and "2" ahead of the "x" do not leave
  // either.
  EXPECT_TRUE(Since().empty());
  // The first list refused: the second is not sent.
  requests.Answer("PlayDTMF", {kServerRefused});
  // Long enough to need two lists; a second PlayDTMF in the names would show that sending went on
  // after the refusal.
  const std::u16string many(1025, u'7');
  EXPECT_EQ(line->GenerateDigits(kLeg, LINEDIGITMODE_DTMF, many.c_str(), 0), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(NamesOf(Since()), Names{"PlayDTMF"});
}

TEST_F(LineSessionRequestsTest, AToneGoesTowardsTheFarEndAndARefusalFailsTheRequest) {
  auto line = OpenLine();
  EXPECT_EQ(line->GenerateTone(kLeg, 3), 0);
  // Set only after the first tone, so just the second is refused. The recorder keeps refused
  // requests too, which is why two are expected.
  requests.Answer("PlayTone", {kServerRefused});
  EXPECT_EQ(line->GenerateTone(kLeg, 4), LINEERR_OPERATIONFAILED);
  const std::vector<RecordingRequests::Made> made = Since();
  ASSERT_EQ(NamesOf(made), (Names{"PlayTone", "PlayTone"}));
  EXPECT_EQ(made[0].handle, requests.openedLine.lineId);
  EXPECT_EQ(made[0].call, kLeg.callLegId);
  // The first word follows the tone asked for; the second is 1 for both tones.
  EXPECT_EQ(made[0].words, (std::vector<DWORD>{3, 1}));
  EXPECT_EQ(made[1].words, (std::vector<DWORD>{4, 1}));
}

TEST_F(LineSessionRequestsTest, TheLinesInformationIsAskedForWithoutWaiting) {
  auto line = OpenLine();
  line->GetInfoRequest();
  requests.Answer("LineInfo", {kServerRefused});
  line->GetInfoRequest();  // a refusal is only traced
  const std::vector<RecordingRequests::Made> made = Since();
  ASSERT_EQ(NamesOf(made), (Names{"LineInfo", "LineInfo"}));
  EXPECT_EQ(made[0].handle, requests.openedLine.lineId);
  EXPECT_EQ(made[0].words, std::vector<DWORD>{1});
}

// strncpy pads with zeros up to the last byte but one, so a number shorter than that is
// terminated.
ParkDNRecord Park(const char* dn, DWORD permLineId) {
  ParkDNRecord r;
  std::strncpy(r.ParkDN, dn, sizeof r.ParkDN - 1);
  r.dwPermanentLineID = permLineId;
  return r;
}

// The park numbers: fetched in batches of 100 until the server has no more;
// the enumeration is closed whatever happened once it opened; a server
// failure anywhere means the provider must reconnect.
TEST(ParkNumberFetch, BatchesUntilNoMoreThenCloseAndEachFailureEndsTheFetch) {
  // A refusal by the server becomes kResultServerFailed, while kResultSendFailed is returned as it
  // is and, on a fetch, skips the close. parks is 0 for each failure, even where the first batch
  // of two had arrived or only the close was refused: a partial list is not handed out.
  struct Case {
    const char* name;
    std::vector<DWORD> opens, fetches, closes;
    DWORD result;
    Names asked;
    size_t parks;
  } const cases[] = {
      {"two batches", {}, {}, {}, 0, {"ParkListOpen", "ParkListFetch", "ParkListFetch", "ParkListClose"}, 3},
      {"the open refused", {kServerRefused}, {}, {}, kResultServerFailed, {"ParkListOpen"}, 0},
      {"the open not sent", {kResultSendFailed}, {}, {}, kResultSendFailed, {"ParkListOpen"}, 0},
      {"a fetch refused",
       {},
       {0, kServerRefused},
       {},
       kResultServerFailed,
       {"ParkListOpen", "ParkListFetch", "ParkListFetch", "ParkListClose"},
       0},
      {"a fetch not sent: no close",
       {},
       {kResultSendFailed},
       {},
       kResultSendFailed,
       {"ParkListOpen", "ParkListFetch"},
       0},
      {"the close refused",
       {},
       {},
       {kServerRefused},
       kResultServerFailed,
       {"ParkListOpen", "ParkListFetch", "ParkListFetch", "ParkListClose"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRequests requests;
    // Two batches of 2 and 1 give the 3 parks of the first case. Its two fetches show that the end
    // is known with the last batch, without a further empty fetch.
    requests.parkBatches = {{Park("7001", 1), Park("7002", 2)}, {Park("7003", 3)}};
    requests.Answer("ParkListOpen", c.opens);
    requests.Answer("ParkListFetch", c.fetches);
    requests.Answer("ParkListClose", c.closes);
    std::vector<ParkDNInfo> parks;
    EXPECT_EQ(halvo::pseudo::FetchParkDNs(&requests, &parks), c.result);
    EXPECT_EQ(requests.Names(), c.asked);
    const auto made = requests.Requests();
    // Starts at 1 because request 0 is the open; each later fetch and close must name the same
    // enumeration handle.
    for (size_t i = 1; i < made.size(); ++i) EXPECT_EQ(made[i].handle, 0x300u) << made[i].name;
    // With more than one request the second is the first fetch, which asks for 100 records however
    // few the batch holds.
    if (made.size() > 1) {
      EXPECT_EQ(made[1].words, std::vector<DWORD>{100});
    }
    // ASSERT, since parks[2] is read below. That record comes from the second batch, so it also
    // shows that batches are appended in order.
    ASSERT_EQ(parks.size(), c.parks);
    if (c.parks != 0) {
      EXPECT_STREQ(parks[2].ParkDN, "7003");
      EXPECT_EQ(parks[2].dwPermanentLineID, 3u);
    }
  }
  std::vector<ParkDNInfo> parks;
  // Without a session the fetch returns at once with a value of its own, distinct from the 0 of
  // success.
  EXPECT_EQ(halvo::pseudo::FetchParkDNs(nullptr, &parks), DWORD(-1));
}

}  // namespace
