#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/eventlog/EventLog.h"
#include "rovido/base/trace/EventReport.h"
#include "rovido/base/trace/Trace.h"

namespace {

std::mutex gLinesLock;
std::vector<std::pair<int, std::string>> gLines;

void Sink(int level, const char* text) {
  std::lock_guard<std::mutex> guard(gLinesLock);
  gLines.emplace_back(level, text);
}
void OtherSink(int, const char*) {}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    _RovIdoTraceSet(Sink);
    _RovIdoTraceLevelSet(0);
    _RovIdoEventLevelSet(0);
  }
  void TearDown() override {
    _RovIdoTraceLevelSet(0);
    _RovIdoEventLevelSet(0);
  }
  halvo::ScopedEventLogCapture events_;
};

TEST_F(TraceTest, LevelsRouteToSinkAndEventLog) {
  struct Case {
    int traceLevel, eventLevel, line;
    bool toSink;
    WORD eventType;  // 0: no event
  } cases[] = {
      {0, 0, 0, true, 1},  {0, 0, 1, false, 0}, {0, 0, 2, false, 0}, {4, 0, 0, true, 1},
      {4, 0, 1, true, 4},  {4, 0, 2, true, 2},  {4, 0, 3, true, 0},  {4, 0, 4, true, 0},
      {4, 4, 3, true, 4},  {4, 3, 4, true, 0},  {2, 4, 3, false, 0}, {3, 3, 3, true, 4},
  };
  for (const auto& c : cases) {
    gLines.clear();
    events_.Clear();
    _RovIdoTraceLevelSet(c.traceLevel);
    _RovIdoEventLevelSet(c.eventLevel);
    cltrace(c.line, "line %d", c.line);
    SCOPED_TRACE(testing::Message() << c.traceLevel << "/" << c.eventLevel << "/" << c.line);
    ASSERT_EQ(gLines.size(), c.toSink ? 1u : 0u);
    if (c.toSink) {
      EXPECT_EQ(gLines[0].first, c.line);
      EXPECT_EQ(gLines[0].second, std::string(RtpTracePrefix(c.line)) + "line " + std::to_string(c.line));
    }
    auto records = events_.Records();
    ASSERT_EQ(records.size(), c.eventType ? 1u : 0u);
    if (c.eventType) {
      EXPECT_EQ(records[0].type, c.eventType);
      EXPECT_EQ(records[0].source, "HALVORTP");
      EXPECT_EQ(records[0].eventId, 0xC0000001u);
    }
  }
}

TEST_F(TraceTest, PrefixesAndClamps) {
  EXPECT_STREQ(RtpTracePrefix(0), "[error]   ");
  EXPECT_STREQ(RtpTracePrefix(1), "[always]  ");
  EXPECT_STREQ(RtpTracePrefix(2), "[warning] ");
  EXPECT_STREQ(RtpTracePrefix(3), "[info]    ");
  EXPECT_STREQ(RtpTracePrefix(4), "[debug]   ");
  EXPECT_EQ(_RovIdoTraceLevelSet(-3), 0);
  EXPECT_EQ(_RovIdoTraceLevelSet(9), 4);
  EXPECT_EQ(_RovIdoTraceLevelGet(), 4);
  EXPECT_EQ(EpApiTraceLevelSet(2), 2);
  EXPECT_EQ(_RovIdoEventLevelSet(12), 4);
  EXPECT_EQ(_RovIdoEventLevelGet(), 4);
  _RovIdoTraceLevelSet(4);
  cltrace(12, "deep");
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0].first, 4);
  EXPECT_EQ(gLines[0].second, "[debug]   deep");
}

TEST_F(TraceTest, NullSinkKeepsTheOneInForce) {
  EXPECT_EQ(_RovIdoTraceSet(nullptr), &Sink);
  EXPECT_EQ(_RovIdoTraceGet(), &Sink);
  EXPECT_EQ(_RovIdoTraceSet(OtherSink), &OtherSink);
  _RovIdoTraceSet(Sink);
}

TEST_F(TraceTest, PercentBecomesNumberSignOnlyInTheEventLog) {
  clerror("100%s done", "%");
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0].second, "[error]   100% done");
  auto records = events_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].strings.at(0), "[error]   100# done");
}

TEST_F(TraceTest, ErrorsAndSystemErrorsWhateverTheLevel) {
  clsyserror(5, "open %s", "x");
  clsyserror(424242, "open");
  ASSERT_EQ(gLines.size(), 2u);
  EXPECT_EQ(gLines[0].second, "[error]   open x : (5:0x5) Access is denied.");
  EXPECT_EQ(gLines[1].second, "[error]   open : (424242:0x67932) Error description not available");
  ExcptHandler("boom %d", 1);
  ASSERT_EQ(gLines.size(), 3u);
  EXPECT_EQ(gLines[2].second, "[error]   \n\n<EXCEPTION>\nboom 1<\\EXCEPTION>\n");
  EXPECT_EQ(events_.Count(), 3u);
}

TEST_F(TraceTest, OverlongLinesAreCutWithinTheBuffer) {
  _RovIdoTraceLevelSet(4);
  std::string big(20000, 'x');
  cltrace(3, "%s", big.c_str());
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0].second.size(), 8190u);
  clsyserror(5, "%s", big.c_str());
  EXPECT_LE(gLines.back().second.size(), 8191u);
  std::string longText(2000, 'y');
  ExcptHandler("%s", longText.c_str());
  EXPECT_EQ(gLines.back().second.size(), 10 + std::string("\n\n<EXCEPTION>\n<\\EXCEPTION>\n").size() + 511);
}

TEST_F(TraceTest, ExternalTraceGoesOnlyToTheSink) {
  EXPECT_TRUE(PrintExternalTrace(3, "raw line"));
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], std::make_pair(3, std::string("raw line")));
  EXPECT_EQ(events_.Count(), 0u);
}

TEST_F(TraceTest, ReportsCarryTheirTypesPrefix) {
  EXPECT_FALSE(ReportEvent2(nullptr, 1, 0, nullptr));
  EXPECT_FALSE(ReportWarning(0, nullptr, nullptr));
  EXPECT_TRUE(ReportError(0, nullptr, "e%d", 1));
  EXPECT_TRUE(ReportWarning(0, nullptr, "w%d", 2));
  EXPECT_TRUE(ReportInfo(0, nullptr, "i%d", 3));
  EXPECT_TRUE(ReportInfo("plain 50%", 0, nullptr));
  auto records = events_.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].type, 1);
  EXPECT_EQ(records[0].strings[0], "[error]   e1");
  EXPECT_EQ(records[1].type, 2);
  EXPECT_EQ(records[1].strings[0], "[warning] w2");
  EXPECT_EQ(records[2].type, 4);
  EXPECT_EQ(records[2].strings[0], "[info]    i3");
  EXPECT_EQ(records[3].strings[0], "plain 50#");
}

}  // namespace
